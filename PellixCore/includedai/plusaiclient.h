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

// Reads a reply's server-sent events one line of UTF-8 at a time: deltas as they come, then the
// done event, or the error the reply ends with. Pure, so it can be fed arbitrary lines.
class PlusAIReplyReader {
public:
    using Emit = std::function<void(AIStreamEvent)>;
    PlusAIReplyReader(QString replyId, Emit emit) : m_replyId(std::move(replyId)), m_emit(std::move(emit)) {}
    // The events appended to sink, which the caller hands on.
    PlusAIReplyReader(QString replyId, std::vector<AIStreamEvent> &sink) : m_replyId(std::move(replyId)), m_sink(&sink) {}

    // False once the reply is over (the end marker or a failure): read no further line. A
    // lasting line's bytes stay readable until keepLines(), so the reader need not copy them.
    bool line(QByteArrayView line, bool lasting = false);
    // The lasting lines handed so far are about to go: keeps what the event still needs.
    void keepLines();
    // The body ended.
    void end();
    const std::optional<IncludedAIError> &failure() const { return m_failure; }

private:
    enum class Payload { more, failed, done };
    Payload handle(QByteArrayView payload);
    // An event the common shape does not cover; nothing once it failed the reply.
    std::optional<AIChunkDTO> readEvent(QByteArrayView payload);
    // Moves the texts out of chunk; plainAscii when its texts are ASCII without control
    // characters, each character then a cluster of its own.
    Payload take(AIChunkDTO &chunk, bool plainAscii = false);
    void fail(IncludedAIProblem problem, std::optional<QString> requestId);
    void finish();
    void deliver(AIStreamEvent event) {
        if (m_sink)
            m_sink->push_back(std::move(event));
        else
            m_emit(std::move(event));
    }

    QString m_replyId;
    Emit m_emit;
    std::vector<AIStreamEvent> *m_sink = nullptr;
    QByteArray m_data;  // the event's text so far, its room kept from event to event
    QByteArrayView m_lastingData;  // instead, while it is one lasting line's
    bool m_dataLasts = false;
    AIChunkDTO m_chunk;  // the last event read by hand, its room kept the same way
    text::TextSlab m_slab;  // the deltas' texts, a burst of them in one allocation
    bool m_hasData = false;
    bool m_doneSeen = false;
    bool m_over = false;
    std::optional<QString> m_finishReason;
    std::optional<AIUsageInfo> m_usage;
    qint64 m_outputChars = 0;
    std::optional<IncludedAIError> m_failure;
};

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
