#pragma once

#include "account/plushttpcaller.h"
#include "text/json.h"

#include <QDateTime>

#include <stdexcept>

namespace pellix::account {

struct PlusFlags {
    bool syncEnabled = false;
    bool sharesEnabled = false;
    bool creditsEnabled = false;
    bool agentsEnabled = false;
    bool attestationEnforced = false;  // kept with the flags, read by no logic here

    // Every key required as a JSON Boolean; other keys ignored. Throws PlusDecodingError.
    static PlusFlags fromJson(const text::Json &json);
    text::OrderedJson toJson() const;
    bool operator==(const PlusFlags &) const = default;
};

struct PlusAccount {
    QString userId;
    std::optional<QDateTime> createdAt;
    qint64 syncUsedBytes = 0;
    qint64 syncQuotaBytes = 0;
    qint64 syncRecordCount = 0;

    // "userId" required; a "createdAt" that does not read is absent; a "sync" object with a
    // wrongly typed count gives zeros. Throws PlusDecodingError.
    static PlusAccount fromJson(const text::Json &json);
    bool operator==(const PlusAccount &) const = default;
};

// A reply that does not decode into its record.
class PlusDecodingError : public std::runtime_error {
public:
    enum class Kind { typeMismatch, keyNotFound, dataCorrupted };
    PlusDecodingError(Kind kind, QString codingPath, QString description);
    Kind kind() const { return m_kind; }
    const QString &codingPath() const { return m_codingPath; }
    const QString &description() const { return m_description; }

private:
    Kind m_kind;
    QString m_codingPath;
    QString m_description;
};

// The account server's flags, account record and account deletion.
class PlusAPI {
public:
    virtual ~PlusAPI() = default;
    virtual QCoro::Task<PlusFlags> getFlags(std::stop_token stop = {}) = 0;
    virtual QCoro::Task<PlusAccount> getAccount(std::stop_token stop = {}) = 0;
    virtual QCoro::Task<void> deleteAccount(std::stop_token stop = {}) = 0;
};

class PlusAPIClient final : public PlusAPI {
public:
    static constexpr qint64 maxRequestBytes = 98304;
    static constexpr qint64 maxResponseBytes = 262144;
    // The request ids this system sends start with it ("linux-…"), as sync's do.
    static constexpr const char *defaultClientTag = "linux";

    PlusAPIClient(PlusEndpoint endpoint, std::shared_ptr<PlusIdTokenProvider> tokens,
                  std::shared_ptr<PlusHTTPTransport> transport, PlusRetryPolicy retry, QString clientTag,
                  PlusRandom random, async::SleepFunction sleep);

    QCoro::Task<PlusFlags> getFlags(std::stop_token stop = {}) override;
    QCoro::Task<PlusAccount> getAccount(std::stop_token stop = {}) override;
    QCoro::Task<void> deleteAccount(std::stop_token stop = {}) override;

    const PlusHTTPCaller &caller() const { return m_caller; }

    // RFC 3339 in exactly two forms, tried in order: without and with a fraction of a second;
    // "Z" or a "+hh:mm"/"-hh:mm" offset. Nothing else (no date alone, no space for the "T").
    static std::optional<QDateTime> parseDate(const QString &text);
    // A required date: a JSON string that parseDate reads, else PlusDecodingError (type
    // mismatch for a non-string, "not an RFC 3339 timestamp" for an unreadable text).
    static QDateTime decodeDate(const text::Json &value, const QString &codingPath);
    // A reply body as JSON within the reader's bounds; PlusDecodingError when it is not.
    static text::Json decodeBody(const QByteArray &body);

private:
    PlusHTTPCaller m_caller;
};

// Whether text holds a byte outside ASCII letters, digits, "-", "." and "_".
bool isUnsafeWireIdentifier(const QString &text);

}  // namespace pellix::account
