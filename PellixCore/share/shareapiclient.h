#pragma once

#include "account/plushttpcaller.h"
#include "network/httptransport.h"
#include "share/sharerecords.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace pellix::share {

// The share server's six operations. Every failure is account::PlusAPIError or
// account::PlusCancelled.
class ShareAPI {
public:
    virtual ~ShareAPI() = default;
    virtual QCoro::Task<ShareCreated> createShare(QString ciphertextBase64, int expiresInDays, QString idempotencyKey,
                                                  std::stop_token stop = {}) = 0;
    virtual QCoro::Task<ShareListPage> listShares(int limit, std::optional<QString> cursor, std::stop_token stop = {}) = 0;
    virtual QCoro::Task<void> revokeShare(QString id, std::stop_token stop = {}) = 0;
    virtual QCoro::Task<void> revokeShare(QString id, QString deleteToken, std::stop_token stop = {}) = 0;
    virtual QCoro::Task<SharePublic> fetchShare(QString id, std::stop_token stop = {}) = 0;
    virtual QCoro::Task<void> reportShare(QString id, ShareReportReason reason, std::optional<QString> details,
                                          std::stop_token stop = {}) = 0;
};

// Sets an operation's own headers and query on every request it passes on, so each attempt
// carries the same values.
class ShareRequestDecorator final : public account::PlusHTTPTransport {
public:
    ShareRequestDecorator(std::shared_ptr<account::PlusHTTPTransport> base, account::PlusRequestHeaders headers,
                          QList<account::PlusQueryItem> query);
    QCoro::Task<account::PlusHTTPResponse> send(account::PlusHTTPRequest request, qint64 maxResponseBytes,
                                                std::stop_token stop) override;
    // The request as it goes to the base transport.
    account::PlusHTTPRequest decorated(account::PlusHTTPRequest request) const;

private:
    std::shared_ptr<account::PlusHTTPTransport> m_base;
    account::PlusRequestHeaders m_headers;
    QList<account::PlusQueryItem> m_query;
};

using PlusTransportFactory = std::function<std::shared_ptr<account::PlusHTTPTransport>()>;

class ShareAPIClient final : public ShareAPI {
public:
    static constexpr const char *hostClientTag = "linux";

    ShareAPIClient(account::PlusEndpoint endpoint, std::shared_ptr<account::PlusIdTokenProvider> tokens,
                   PlusTransportFactory makeTransport, account::PlusRetryPolicy retry, QString clientTag,
                   account::PlusRandom random, async::SleepFunction sleep);

    // The share host's policy: three attempts, waits from 0.5 s up to 8 s, Retry-After up to 20 s.
    static account::PlusRetryPolicy hostRetryPolicy() { return account::PlusRetryPolicy(3, 0.5, 8, 20); }
    // A new account-server transport with a 30 s request time-out on every call.
    static PlusTransportFactory standardTransport(std::shared_ptr<network::HttpTransport> http);

    static bool isShareId(const QString &text);
    // minLength to maxLength UTF-8 bytes, all from the Base64url alphabet.
    static bool isTokenText(const QString &text, int minLength, int maxLength);

    QCoro::Task<ShareCreated> createShare(QString ciphertextBase64, int expiresInDays, QString idempotencyKey,
                                          std::stop_token stop = {}) override;
    QCoro::Task<ShareListPage> listShares(int limit, std::optional<QString> cursor, std::stop_token stop = {}) override;
    QCoro::Task<void> revokeShare(QString id, std::stop_token stop = {}) override;
    QCoro::Task<void> revokeShare(QString id, QString deleteToken, std::stop_token stop = {}) override;
    QCoro::Task<SharePublic> fetchShare(QString id, std::stop_token stop = {}) override;
    QCoro::Task<void> reportShare(QString id, ShareReportReason reason, std::optional<QString> details,
                                  std::stop_token stop = {}) override;

    // The create's body, byte for byte.
    static QByteArray createBody(const QString &ciphertextBase64, int expiresInDays);
    static QByteArray reportBody(ShareReportReason reason, const std::optional<QString> &details);

private:
    account::PlusHTTPCaller caller(account::PlusRetryPolicy policy, account::PlusRequestHeaders headers,
                                   QList<account::PlusQueryItem> query, qint64 maxRequestBytes,
                                   qint64 maxResponseBytes) const;

    account::PlusEndpoint m_endpoint;
    std::shared_ptr<account::PlusIdTokenProvider> m_tokens;
    PlusTransportFactory m_makeTransport;
    account::PlusRetryPolicy m_retry;
    QString m_clientTag;
    account::PlusRandom m_random;
    async::SleepFunction m_sleep;
};

}  // namespace pellix::share
