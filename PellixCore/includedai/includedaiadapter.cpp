/*
 * Answers one model request as a stream of model events, using either the hosted API or the
 * private cloud engine. stream() packs the shared objects and a copy of the request into a Reply
 * and starts run(), which asks the service for the engine and awaits hosted() or onDevice(). Both
 * paths send an optional note as the first text, then the pieces, then a stop event. Whatever they
 * throw comes back to run(), and end() alone closes the stream.
 */
#include "includedai/includedaiadapter.h"

#include "account/plusapierror.h"
#include "async/exceptions.h"

namespace pellix::includedai {

namespace {

using Sender = async::AsyncSender<llm::LLMEvent>;

llm::LLMEvent textEvent(QString text) {
    llm::LLMEvent event;
    event.tokenDelta = std::move(text);
    return event;
}

// Token counts are filled in only when usage is known. Cost and remaining allowance do not travel
// with the event; hosted() gives them to the service through onReply().
llm::LLMEvent stopEvent(const std::optional<AIUsageInfo> &usage) {
    llm::LLMEvent event;
    event.isStop = true;
    if (usage) {
        auto &extra = event.extra();
        extra.promptTokens = usage->promptTokens;
        extra.completionTokens = usage->completionTokens;
        extra.totalTokens = usage->totalTokens;
    }
    return event;
}

// The quota case keeps its detail, the reset date. serviceUnavailable and other leave the switch
// and share the unavailable problem.
IncludedAIError fromEngine(const PCCEngineError &error) {
    switch (error.kind()) {
    case PCCEngineError::Kind::quotaLimitReached:
        return IncludedAIError(IncludedAIProblem::pccQuotaReached(error.resetDate()), std::nullopt);
    case PCCEngineError::Kind::networkFailure: return IncludedAIError(IncludedAIProblem::offline, std::nullopt);
    case PCCEngineError::Kind::serviceUnavailable:
    case PCCEngineError::Kind::other: break;
    }
    return IncludedAIError(IncludedAIProblem::unavailable, std::nullopt);
}

// run() holds this by value in its coroutine frame, so the references taken by hosted() and
// onDevice() stay valid while they are suspended, and the shared pointers keep the service and
// engines alive if the adapter goes away mid-reply.
struct Reply {
    Sender sender;
    std::shared_ptr<IncludedAIService> service;
    std::shared_ptr<IncludedAIAPI> api;
    std::shared_ptr<PrivateCloudEngine> pcc;
    std::function<QString(IncludedAIRequestNote)> noteText;
    llm::LLMRequest request;
};

// The stream's one ending for an error raised on the way.
void end(const Reply &reply, std::exception_ptr failure, const std::stop_token &stop) {
    if (!failure) {
        reply.sender.finish();
        return;
    }
    // Tested before the error below, so a reply the consumer dropped ends quietly and is not
    // reported to the service as a problem.
    if (stop.stop_requested() || async::holds<account::PlusCancelled>(failure)) {
        reply.sender.finish();
        return;
    }
    if (auto error = async::exceptionAs<IncludedAIError>(failure)) {
        reply.service->onProblem(error->problem());
        reply.sender.fail(*error);
        return;
    }
    reply.sender.fail(std::move(failure));
}

QCoro::Task<void> hosted(const Reply &reply, std::stop_token stop) {
    const IncludedAIBuiltRequest built = IncludedAIRequestBuilder::build(reply.request, reply.service->limits());
    if (auto note = IncludedAIRequestBuilder::noteLine(built.notes, reply.noteText)) reply.sender.send(textEvent(*note));
    auto events = reply.api->streamChat(built.request);
    for (;;) {
        const std::optional<AIStreamEvent> event = co_await events.next(stop);
        if (!event) co_return;  // the end, or a stop (told apart by the caller's token)
        if (const auto *delta = std::get_if<AIStreamDelta>(&*event)) {
            reply.sender.send(textEvent(delta->text));
        } else {
            const auto &done = std::get<AIStreamDone>(*event);
            // The service books the usage before the consumer is sent the stop event. The loop
            // then reads on until the event stream itself ends.
            reply.service->onReply(done.usage);
            reply.sender.send(stopEvent(done.usage));
        }
    }
}

QCoro::Task<void> onDevice(const Reply &reply, std::stop_token stop) {
    if (!reply.pcc) throw IncludedAIError(IncludedAIProblem::notAvailable, std::nullopt);
    IncludedAIDeviceRequest built = IncludedAIRequestBuilder::buildForDevice(reply.request);
    if (auto note = IncludedAIRequestBuilder::noteLine(built.notes, reply.noteText)) reply.sender.send(textEvent(*note));
    auto pieces = reply.pcc->streamReply(built.system, std::move(built.messages), built.temperature, built.maxTokens);
    std::exception_ptr failure;
    try {
        for (;;) {
            const std::optional<QString> piece = co_await pieces.next(stop);
            if (!piece) break;
            reply.sender.send(textEvent(*piece));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Translated so that end() recognises the failure and tells the service; other exceptions
        // keep their type, which lets end() still spot a cancellation.
        if (auto engine = async::exceptionAs<PCCEngineError>(failure)) throw fromEngine(*engine);
        std::rethrow_exception(failure);
    }
    // An empty piece means the end or a stop, so the token decides whether the reply counts as
    // complete. This path has no usage to pass on.
    if (!stop.stop_requested()) reply.sender.send(stopEvent(std::nullopt));
}

QCoro::Task<void> run(Reply reply) {
    // The consumer's token, taken from the sender; the one spawnOnMain passes to the lambda is
    // ignored.
    const std::stop_token stop = reply.sender.stopToken();
    std::exception_ptr failure;
    try {
        auto checking = reply.service->checkBeforeSend();
        const IncludedAIEngine engine = co_await std::move(checking);
        if (engine == IncludedAIEngine::creditsProxy) {
            co_await hosted(reply, stop);
        } else {
            co_await onDevice(reply, stop);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    end(reply, std::move(failure), stop);
}

}  // namespace

IncludedAIAdapter::IncludedAIAdapter(std::shared_ptr<IncludedAIService> service, std::shared_ptr<IncludedAIAPI> api,
                                     std::shared_ptr<PrivateCloudEngine> pcc,
                                     std::function<QString(IncludedAIRequestNote)> noteText)
    : m_service(std::move(service)), m_api(std::move(api)), m_pcc(std::move(pcc)), m_noteText(std::move(noteText)) {}

QString IncludedAIAdapter::providerId() const { return IncludedAI::providerId; }

async::AsyncStream<llm::LLMEvent> IncludedAIAdapter::stream(const llm::LLMRequest &request, const QString &) {
    auto [sender, stream] = llm::makeEventChannel();
    // Everything here only waits for the service and the network, so it runs on the main loop;
    // the consumer dropping the stream fires the sender's stop token.
    Reply reply{sender, m_service, m_api, m_pcc, m_noteText, request};
    // mutable lets the captured Reply be moved into run(); in a const lambda the same std::move
    // would copy it.
    async::spawnOnMain([reply = std::move(reply)](std::stop_token) mutable { return run(std::move(reply)); });
    // A structured binding is not moved implicitly on return, hence the explicit move.
    return std::move(stream);
}

}  // namespace pellix::includedai
