#pragma once

#include "account/plusapierror.h"
#include "account/plushttpcaller.h"
#include "async/asyncchannel.h"
#include "async/sleep.h"
#include "includedai/aiwire.h"
#include "includedai/plusstreamingtransport.h"
#include "includedaibase/includedai.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace pellix::includedai {

// The provider's interface to the account server.
class IncludedAIAPI {
public:
    virtual ~IncludedAIAPI() = default;
    // Throws IncludedAIError, or PlusCancelled when stopped.
    virtual QCoro::Task<AIUsage> getUsage(std::stop_token stop) = 0;
    // Zero or more deltas and one done, or an end with IncludedAIError (PlusCancelled when the
    // call was stopped). Dropping the stream stops the call and its transfer.
    virtual async::AsyncStream<AIStreamEvent> streamChat(AIChatRequest request) = 0;
};

struct AIRetryPolicy {
    int maxAttempts = 2;  // attempts in all, the first included
    double baseDelay = 0.6;
    double maxDelay = 2.5;
    double maxRetryAfter = 5.0;
    bool operator==(const AIRetryPolicy &) const = default;
};

// One unsuccessful answer as the client understood it.
struct PlusAIFailure {
    int status = 0;
    account::PlusErrorCode code = account::PlusErrorCode::unknown;
    std::optional<QString> requestId;
    std::optional<qint64> retryAfterSeconds;
    std::optional<QDateTime> resetsAt;
    QStringList fieldPaths;
    bool operator==(const PlusAIFailure &) const = default;
};

namespace PlusAIFailures {
// Never fails: what does not read stays absent.
PlusAIFailure fromAnswer(int status, const account::PlusHeaders &headers, const QByteArray &body,
                         const QString &clientRequestId);
IncludedAIProblem problem(const PlusAIFailure &failure);
// The error of an account-layer failure.
IncludedAIError error(const account::PlusAPIError &error);
// Network kinds that mean no connection.
bool isOffline(network::URLErrorKind kind);
}  // namespace PlusAIFailures

class PlusAIClient final : public IncludedAIAPI {
public:
    struct Dependencies {
        account::PlusEndpoint endpoint;
        std::shared_ptr<account::PlusIdTokenProvider> tokens;
        std::shared_ptr<account::PlusHTTPTransport> transport;  // the usage query
        std::shared_ptr<PlusStreamingTransport> streamer;       // the chat call
        AIRetryPolicy retry;
        QString clientTag;
        std::function<AILimits()> limits;
        account::PlusRandom random;
        async::SleepFunction sleep;
    };

    static constexpr qint64 maxLineBytes = 65536;
    static constexpr qint64 maxErrorBytes = 65536;
    static constexpr qint64 maxOutputChars = 200000;

    explicit PlusAIClient(Dependencies dependencies);

    QCoro::Task<AIUsage> getUsage(std::stop_token stop) override;
    async::AsyncStream<AIStreamEvent> streamChat(AIChatRequest request) override;

private:
    std::shared_ptr<const Dependencies> m_deps;
};

}  // namespace pellix::includedai
