/*
 * Carries out one API call as a loop of attempts: build the headers, get an ID token if the call
 * needs one, send, then return the answer, retry or throw. Failures of the token request and of
 * the send draw on the same attempt counter and back-off. Failures reach the caller as
 * PlusAPIError or PlusCancelled, and a stop request takes precedence over whatever error came with
 * it.
 */
#include "account/plushttpcaller.h"

#include "async/exceptions.h"
#include "network/urlerror.h"
#include "text/textutil.h"

#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <exception>

namespace pellix::account {

namespace {

// Replaces the value of an equal name, so the last writer wins. Names are compared
// case-sensitively: "accept" would be added beside "Accept".
void setHeader(PlusRequestHeaders &headers, const QString &name, const QString &value) {
    for (auto &[n, v] : headers)
        if (n == name) {
            v = value;
            return;
        }
    headers.append({name, value});
}

QByteArray encodedQuery(const QList<PlusQueryItem> &query) {
    QByteArray out;
    for (const auto &item : query) {
        if (!out.isEmpty()) out += '&';
        out += QUrl::toPercentEncoding(item.name);
        // An item without a value is written as its bare name, one with an empty value as "name=".
        // The name "a b" with the value "c&d" becomes "a%20b=c%26d".
        if (item.value) out += '=' + QUrl::toPercentEncoding(*item.value);
    }
    return out;
}

// What a failed token request or send means for the call.
enum class Failure { apiError, cancelled, urlError, other };

Failure classify(const std::exception_ptr &error, const std::stop_token &stop) {
    // The stop token is asked first, since a stopped request may surface as any kind of error.
    if (stop.stop_requested() || async::holds<PlusCancelled>(error)) return Failure::cancelled;
    if (async::holds<PlusAPIError>(error)) return Failure::apiError;
    if (async::holds<network::URLError>(error)) return Failure::urlError;
    return Failure::other;
}

}  // namespace

PlusRandom standardPlusRandom() {
    return [](double ceiling) {
        if (!(ceiling > 0) || !std::isfinite(ceiling)) return 0.0;
        // Without a working libsodium the wait is the full ceiling, with no jitter.
        if (sodium_init() < 0) return ceiling;
        quint64 bits = 0;
        randombytes_buf(&bits, sizeof bits);
        // 53 random bits over [0, 1], both ends included.
        const double unit = double(bits >> 11) / double((quint64(1) << 53) - 1);
        return std::min(ceiling, unit * ceiling);
    };
}

std::optional<QUrl> PlusHTTPCaller::buildURL(const QStringList &path, const QList<PlusQueryItem> &query) const {
    auto url = endpoint.url(path);
    if (!url) return std::nullopt;
    if (query.isEmpty()) return url;
    QUrl withQuery = *url;
    withQuery.setQuery(QString::fromLatin1(encodedQuery(query)), QUrl::StrictMode);
    if (!withQuery.isValid()) return url;
    return withQuery;
}

double PlusHTTPCaller::backoff(int attempt, std::optional<qint64> retryAfterSeconds) const {
    // The ceiling doubles with each attempt: a baseDelay of 1 and a maxDelay of 10 give 1, 2, 4,
    // 8, then 10. Capping the exponent keeps the power small for large attempt numbers.
    const int exponent = std::min(attempt - 1, 20);
    const double ceiling = std::min(retry.baseDelay * std::pow(2.0, exponent), retry.maxDelay);
    const double jittered = ceiling > 0 ? random(ceiling) : 0.0;
    if (!retryAfterSeconds) return jittered;
    // The server's hint is a lower bound, itself capped: a hint of 120 with a maxRetryAfter of 30
    // waits at least 30 seconds.
    return std::max(jittered, std::min(retry.maxRetryAfter, double(*retryAfterSeconds)));
}

PlusAPIError PlusHTTPCaller::malformed(const Answer &answer) {
    const auto it = answer.response.headers.constFind(QStringLiteral("x-request-id"));
    return PlusAPIError::malformedResponse(it != answer.response.headers.cend() ? *it : answer.requestId);
}

QCoro::Task<PlusHTTPCaller::Answer> PlusHTTPCaller::exchange(Call call, std::stop_token stop) const {
    if (call.body && call.body->size() > maxRequestBytes) throw PlusAPIError::tooLarge(true);
    const std::optional<QUrl> url = buildURL(call.path, call.query);
    if (!url || !endpoint.owns(*url)) throw PlusAPIError::endpointRefused();
    // Made once before the loop, so all attempts of a call carry the same id.
    const QString requestId = clientTag + u'-' + text::makeUUIDString().toLower();
    if (stop.stop_requested()) throw PlusCancelled();

    int attempt = 1;
    bool renewed = false;
    bool forceRefresh = false;
    QString sentToken;  // the ID token of the last send
    // Waits the back-off before the next attempt; false when the call was stopped meanwhile.
    auto wait = [this, &stop](int failedAttempt, std::optional<qint64> hint) -> QCoro::Task<bool> {
        const double seconds = backoff(failedAttempt, hint);
        const auto ms = std::chrono::milliseconds(std::llround(std::max(0.0, seconds) * 1000.0));
        co_await sleep(ms, stop);
        co_return !stop.stop_requested();
    };

    for (;;) {
        PlusRequestHeaders headers{{QStringLiteral("Accept"), QStringLiteral("application/json")},
                                   {QStringLiteral("X-Request-Id"), requestId}};
        // The order decides who wins: the call's headers can replace the two defaults, while
        // Content-Type and Authorization, set later, replace the call's.
        for (const auto &[name, value] : call.headers) setHeader(headers, name, value);
        if (call.body) setHeader(headers, QStringLiteral("Content-Type"), QStringLiteral("application/json; charset=utf-8"));

        if (call.authenticated && !tokens) throw PlusAPIError::notSignedIn();
        if (call.authenticated) {
            std::optional<QString> token;
            std::exception_ptr failure;
            try {
                token = co_await tokens->idToken(forceRefresh, stop);
            } catch (...) {
                // Kept for later because co_await isn't allowed inside a catch handler, and the
                // retry has to wait.
                failure = std::current_exception();
            }
            if (!token) {
                switch (classify(failure, stop)) {
                case Failure::cancelled: throw PlusCancelled();
                case Failure::apiError: std::rethrow_exception(failure);
                case Failure::other: throw PlusAPIError::notSignedIn();
                case Failure::urlError: break;
                }
                if (attempt >= retry.maxAttempts)
                    throw PlusAPIError::network(async::exceptionAs<network::URLError>(failure)->kind());
                const bool goOn = co_await wait(attempt, std::nullopt);
                if (!goOn) throw PlusCancelled();
                ++attempt;
                continue;
            }
            // Cleared only once a token has arrived, so a forced renewal that fails on the network
            // is still forced on the next attempt.
            forceRefresh = false;
            sentToken = *token;
            setHeader(headers, QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *token);
        }

        std::optional<PlusHTTPResponse> response;
        std::exception_ptr failure;
        PlusHTTPRequest request{call.method, *url, headers, call.body};
        try {
            response = co_await transport->send(std::move(request), maxResponseBytes, stop);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!response) {
            std::optional<network::URLErrorKind> kind;
            switch (classify(failure, stop)) {
            case Failure::cancelled: throw PlusCancelled();
            case Failure::apiError: std::rethrow_exception(failure);
            case Failure::urlError:
                kind = async::exceptionAs<network::URLError>(failure)->kind();
                // A transport that reports cancellation ends the call even if no stop was
                // requested.
                if (kind == network::URLErrorKind::cancelled) throw PlusCancelled();
                break;
            // An unrecognised error is retried like a network failure and, on the last attempt,
            // reported without a kind.
            case Failure::other: break;
            }
            if (attempt >= retry.maxAttempts) throw PlusAPIError::network(kind);
            const bool goOn = co_await wait(attempt, std::nullopt);
            if (!goOn) throw PlusCancelled();
            ++attempt;
            continue;
        }

        if (response->status >= 200 && response->status <= 299) co_return Answer{std::move(*response), requestId};
        if (response->status >= 300 && response->status <= 399) throw PlusAPIError::endpointRefused();

        PlusServerError serverError = decodeError(response->status, response->headers, response->body, requestId);
        // Any 401 is met with one freshly issued token: a server that signs with a new key
        // refuses every earlier token as unauthenticated, not expired. A fresh one refused too
        // means this sign-in no longer opens the account.
        if (call.authenticated && serverError.status == 401) {
            if (!renewed) {
                if (stop.stop_requested()) throw PlusCancelled();
                // The renewal neither waits nor counts as an attempt, so a maxAttempts of 3 allows
                // up to four sends. The renewed flag keeps a server that goes on answering 401
                // from looping forever.
                renewed = true;
                forceRefresh = true;
                continue;
            }
            tokens->tokenRefused(sentToken);
        }
        PlusAPIError error = PlusAPIError::server(serverError);
        // The limit is tested after a send, so even a maxAttempts of 0 sends once.
        if (!error.isRetryable() || attempt >= retry.maxAttempts) throw error;
        const bool goOn = co_await wait(attempt, serverError.retryAfterSeconds);
        if (!goOn) throw PlusCancelled();
        ++attempt;
    }
}

QCoro::Task<void> PlusHTTPCaller::send(Call call, std::stop_token stop) const {
    co_await exchange(std::move(call), stop);
}

}  // namespace pellix::account
