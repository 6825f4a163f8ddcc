#pragma once

#include "account/plusapiclient.h"
#include "account/plusapierror.h"
#include "text/syncjson.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <stop_token>

namespace pellix::sync {

// One record as the server returns it: routing fields in the clear, the sealed plaintext.
struct SyncRemoteRecord {
    QString id;
    QString type;
    QString hlc;
    QString keyId;
    qint64 schemaVersion = 1;
    qint64 version = 0;
    QString etag;  // normalised, without quotes
    bool deleted = false;
    qint64 sizeBytes = 0;
    std::optional<QString> ciphertext;
    bool operator==(const SyncRemoteRecord &) const = default;
};

struct SyncChangesPage {
    std::vector<SyncRemoteRecord> records;
    QString nextCursor;
    bool hasMore = false;
    // Outer absent: not told; inner absent: told there is no key bundle.
    std::optional<std::optional<QString>> keyBundleEtag;
    bool operator==(const SyncChangesPage &) const = default;
};

struct SyncRecordWrite {
    QString type;
    QString hlc;
    QString keyId;
    qint64 schemaVersion = 1;
    QString ciphertext;
    text::SyncJSON json() const;
    bool operator==(const SyncRecordWrite &) const = default;
};

struct SyncPutResult {
    SyncRemoteRecord record;
    bool created = false;
    bool operator==(const SyncPutResult &) const = default;
};

struct SyncKeyBundleRecord {
    QString keyId;
    QString bundleBase64;
    qint64 version = 0;
    QString etag;
    bool operator==(const SyncKeyBundleRecord &) const = default;
};

// A deletion's seal (SyncRecordCodec::sealDeletionToBase64) and the key it is under, sent beside
// the stamp; the server keeps it as the tombstone's ciphertext and key id.
struct SyncDeletionSeal {
    QString keyId;
    QString seal;
    bool operator==(const SyncDeletionSeal &) const = default;
};

// Readers of the wire records; nothing when the shape breaks a rule.
namespace SyncWire {
// Drops a leading weak prefix "W/" only, then the double quotes at both ends: a tag that holds
// "W/" elsewhere stays as it is, so a conditional write with it still matches.
QString normaliseTag(const QString &tag);
QString quotedTag(const QString &tag);  // for If-Match: unchanged when it starts with a quote
std::optional<SyncRemoteRecord> record(const text::SyncJSON &json, const account::PlusHeaders *headers);
std::optional<SyncKeyBundleRecord> keyBundle(const text::SyncJSON &json, const account::PlusHeaders *headers);
std::optional<SyncChangesPage> changesPage(const text::SyncJSON &json);
}  // namespace SyncWire

// The sync server as its callers see it. Failures: PlusAPIError, PlusCancelled.
class SyncAPI {
public:
    virtual ~SyncAPI() = default;
    virtual QCoro::Task<SyncChangesPage> changes(std::optional<QString> cursor, int limit, bool includeCiphertext,
                                                 std::stop_token stop = {}) = 0;
    virtual QCoro::Task<std::optional<SyncRemoteRecord>> getRecord(QString id, std::stop_token stop = {}) = 0;
    virtual QCoro::Task<SyncPutResult> putRecord(QString id, SyncRecordWrite body, std::optional<QString> ifMatch, bool createOnly,
                                                 std::stop_token stop = {}) = 0;
    virtual QCoro::Task<SyncRemoteRecord> deleteRecord(QString id, QString hlc, std::optional<QString> ifMatch,
                                                       std::optional<QString> type, std::stop_token stop = {}) = 0;
    // The same with the deletion's seal; one that carries no seal sends it as deleteRecord does.
    virtual QCoro::Task<SyncRemoteRecord> deleteSealed(QString id, QString hlc, std::optional<QString> ifMatch,
                                                       std::optional<QString> type, SyncDeletionSeal seal,
                                                       std::stop_token stop = {}) {
        (void)seal;
        return deleteRecord(std::move(id), std::move(hlc), std::move(ifMatch), std::move(type), stop);
    }
    virtual QCoro::Task<std::optional<SyncKeyBundleRecord>> getKeyBundle(std::stop_token stop = {}) = 0;
    virtual QCoro::Task<SyncKeyBundleRecord> putKeyBundle(QString keyId, QString bundleBase64, std::optional<QString> ifMatch,
                                                          std::stop_token stop = {}) = 0;
    virtual QCoro::Task<void> deleteAllSynced(bool keepKeyBundle, std::stop_token stop = {}) = 0;
    virtual QCoro::Task<account::PlusAccount> account(std::stop_token stop = {}) = 0;
};

// The one SyncAPI: each operation one authenticated call through the account caller, sent once.
class SyncAPIClient final : public SyncAPI {
public:
    static constexpr qint64 maxRequestBytes = 1'600'000;
    static constexpr qint64 maxResponseBytes = 12'582'912;
    struct SyncAPIDecodeError : std::exception {};

    SyncAPIClient(account::PlusEndpoint endpoint, std::shared_ptr<account::PlusIdTokenProvider> tokens,
                  std::shared_ptr<account::PlusHTTPTransport> transport, QString clientTag);

    QCoro::Task<SyncChangesPage> changes(std::optional<QString> cursor, int limit, bool includeCiphertext,
                                         std::stop_token stop = {}) override;
    QCoro::Task<std::optional<SyncRemoteRecord>> getRecord(QString id, std::stop_token stop = {}) override;
    QCoro::Task<SyncPutResult> putRecord(QString id, SyncRecordWrite body, std::optional<QString> ifMatch, bool createOnly,
                                         std::stop_token stop = {}) override;
    QCoro::Task<SyncRemoteRecord> deleteRecord(QString id, QString hlc, std::optional<QString> ifMatch,
                                               std::optional<QString> type, std::stop_token stop = {}) override;
    QCoro::Task<SyncRemoteRecord> deleteSealed(QString id, QString hlc, std::optional<QString> ifMatch, std::optional<QString> type,
                                               SyncDeletionSeal seal, std::stop_token stop = {}) override;
    QCoro::Task<std::optional<SyncKeyBundleRecord>> getKeyBundle(std::stop_token stop = {}) override;
    QCoro::Task<SyncKeyBundleRecord> putKeyBundle(QString keyId, QString bundleBase64, std::optional<QString> ifMatch,
                                                  std::stop_token stop = {}) override;
    QCoro::Task<void> deleteAllSynced(bool keepKeyBundle, std::stop_token stop = {}) override;
    QCoro::Task<account::PlusAccount> account(std::stop_token stop = {}) override;

    const account::PlusHTTPCaller &caller() const { return m_caller; }

private:
    account::PlusHTTPCaller m_caller;
    account::PlusAPIClient m_accountClient;
};

}  // namespace pellix::sync
