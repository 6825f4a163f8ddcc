#pragma once

#include "llm/llmtypes.h"
#include "llm/retrypolicy.h"
#include "network/httptransport.h"
#include "platform/clock.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <utility>

namespace pellix::llm {

// Sends a request again on a retryable status or a transient network error, within a policy.
class HTTPRetry {
public:
    // Waits a number of seconds (negative counts as 0); throws network::URLError cancelled
    // when the token stops it.
    using Sleep = std::function<QCoro::Task<void>(double seconds, std::stop_token stop)>;
    // A number in [0, 1).
    using Random = std::function<double()>;
    using OnRetry = std::function<void(const RetryNotice &)>;

    static const std::set<int> &retryableStatuses();
    static bool isRetryableStatus(int status);
    static bool isTransient(const std::exception_ptr &error);
    static bool isTransient(network::URLErrorKind kind);

    // Seconds a response asks to wait ("retry-after-ms", then "Retry-After" as seconds or
    // an HTTP date), or nothing.
    static std::optional<double> retryAfter(const network::HttpResponse &response, qint64 nowMs);
    static double backoff(int retry, const RetryPolicy &policy, double random);

    static QString statusDescription(int status);
    static QString transientDescription(network::URLErrorKind kind);
    static QString transientDescription(const std::exception_ptr &error);

    static Sleep defaultSleep();
    static Random defaultRandom();

    // The body stream and response of the first attempt not retried; or the error of the last.
    // Empty sleep/random give defaultSleep()/defaultRandom(); a null clock the system clock.
    static QCoro::Task<network::HttpBodyStreamPtr> bytes(network::HttpRequest request,
                                                         network::HttpTransport &session,
                                                         RetryPolicy policy = RetryPolicy::standard(),
                                                         Sleep sleep = {}, Random random = {},
                                                         OnRetry onRetry = {}, std::stop_token stop = {},
                                                         const platform::Clock *clock = nullptr);
    // The same with the whole body.
    static QCoro::Task<network::HttpDataReply> data(network::HttpRequest request,
                                                    network::HttpTransport &session,
                                                    RetryPolicy policy = RetryPolicy::standard(),
                                                    Sleep sleep = {}, Random random = {},
                                                    OnRetry onRetry = {}, std::stop_token stop = {},
                                                    const platform::Clock *clock = nullptr);
};

}  // namespace pellix::llm
