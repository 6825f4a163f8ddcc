#pragma once

#include "account/plusapierror.h"
#include "account/plusconfig.h"
#include "async/sleep.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

namespace pellix::account {

struct PlusRetryPolicy {
    PlusRetryPolicy(int maxAttempts, double baseDelay, double maxDelay, double maxRetryAfter)
        : maxAttempts(maxAttempts < 1 ? 1 : maxAttempts), baseDelay(baseDelay), maxDelay(maxDelay),
          maxRetryAfter(maxRetryAfter) {}
    int maxAttempts;  // sends per call, not counting the resend after a token renewal
    double baseDelay;  // seconds
    double maxDelay;
    double maxRetryAfter;
    bool operator==(const PlusRetryPolicy &) const = default;
};

// Header fields by name, exactly as they are sent.
using PlusRequestHeaders = QList<std::pair<QString, QString>>;

struct PlusHTTPRequest {
    QByteArray method;
    QUrl url;
    PlusRequestHeaders headers;
    std::optional<QByteArray> body;
    bool operator==(const PlusHTTPRequest &) const = default;
};

struct PlusHTTPResponse {
    int status = 0;
    PlusHeaders headers;  // names in lower case
    QByteArray body;
    bool operator==(const PlusHTTPResponse &) const = default;
};

// The wire: never follows a redirect; a body over the cap throws PlusAPIError tooLarge
// (inbound); a network failure throws network::URLError; a stop throws PlusCancelled or
// URLError cancelled. Accepts any number of sends at once.
class PlusHTTPTransport {
public:
    virtual ~PlusHTTPTransport() = default;
    virtual QCoro::Task<PlusHTTPResponse> send(PlusHTTPRequest request, qint64 maxResponseBytes,
                                               std::stop_token stop) = 0;
};

// The signed-in account's ID token. forceRefresh asks for a newly issued one. Throws
// PlusAPIError (unchanged to the caller), PlusCancelled, network::URLError (retried) or
// anything else (notSignedIn).
class PlusIdTokenProvider {
public:
    virtual ~PlusIdTokenProvider() = default;
    virtual QCoro::Task<QString> idToken(bool forceRefresh, std::stop_token stop) = 0;
    // The server refused `token` although it was issued for this call's renewal: the sign-in no
    // longer opens the account. Called on the call's thread.
    virtual void tokenRefused(const QString &token) { (void)token; }
};

// Maps a back-off ceiling d to the delay slept: the standard one is uniform on [0, d], drawn
// from libsodium.
using PlusRandom = std::function<double(double)>;
PlusRandom standardPlusRandom();

using PlusErrorDecoder = std::function<PlusServerError(int, const PlusHeaders &, const QByteArray &, const QString &)>;

struct PlusQueryItem {
    QString name;
    std::optional<QString> value;
};

// Every call to the account server goes through one of these: URL under the endpoint, the
// standard headers, the ID token, the body caps, retries and the token renewal.
struct PlusHTTPCaller {
    PlusEndpoint endpoint;
    std::shared_ptr<PlusIdTokenProvider> tokens;
    std::shared_ptr<PlusHTTPTransport> transport;
    PlusRetryPolicy retry;
    QString clientTag;
    qint64 maxRequestBytes = 0;
    qint64 maxResponseBytes = 0;
    PlusRandom random;
    async::SleepFunction sleep;
    PlusErrorDecoder decodeError;

    struct Call {
        QByteArray method;
        QStringList path;
        QList<PlusQueryItem> query;
        PlusRequestHeaders headers;
        std::optional<QByteArray> body;
        bool authenticated = false;
    };

    // A 2xx answer and the id it was sent under. Throws PlusAPIError or PlusCancelled.
    struct Answer {
        PlusHTTPResponse response;
        QString requestId;
    };
    QCoro::Task<Answer> exchange(Call call, std::stop_token stop) const;

    // exchange, then decode on the answer; a decode that throws gives malformedResponse with the
    // reply's "x-request-id", else the id sent.
    template <class T>
    QCoro::Task<T> send(Call call, std::function<T(const PlusHTTPResponse &)> decode, std::stop_token stop) const {
        Answer answer = co_await exchange(std::move(call), stop);
        std::optional<T> result;
        try {
            result.emplace(decode(answer.response));
        } catch (...) {
        }
        if (!result) throw malformed(answer);
        co_return std::move(*result);
    }
    QCoro::Task<void> send(Call call, std::stop_token stop) const;

    // The URL of a call, or nothing when a component is not one segment or the query breaks it.
    std::optional<QUrl> buildURL(const QStringList &path, const QList<PlusQueryItem> &query) const;
    // The delay before attempt n + 1 after attempt n failed, honouring a retry-after hint.
    double backoff(int attempt, std::optional<qint64> retryAfterSeconds) const;

private:
    static PlusAPIError malformed(const Answer &answer);
};

}  // namespace pellix::account
