#include "lan/localityguardedclient.h"

#include "async/taskhandle.h"
#include "lan/lancopy.h"

namespace pellix::lan {

LocalityGuardedClient::LocalityGuardedClient(std::shared_ptr<llm::LLMClient> inner, QString host,
                                             std::shared_ptr<LocalityGuard> guard)
    : m_inner(std::move(inner)), m_host(std::move(host)), m_guard(std::move(guard)) {}

QString LocalityGuardedClient::providerId() const { return m_inner->providerId(); }

llm::LLMEvent LocalityGuardedClient::refusalEvent() {
    llm::LLMEvent event;
    event.tokenDelta = LANCopy::localityRefused();
    event.isStop = true;
    return event;
}

namespace {

QCoro::Task<void> forward(std::shared_ptr<llm::LLMClient> inner, std::shared_ptr<LocalityGuard> guard, QString host,
                          llm::LLMRequest request, QString apiKey, async::AsyncSender<llm::LLMEvent> out) {
    if (!guard->allowsHost(host)) {
        guard->noteRefusal();
        out.send(LocalityGuardedClient::refusalEvent());
        out.finish();
        co_return;
    }
    const quint64 refusalsBefore = guard->refusals();
    auto events = inner->stream(request, apiKey);
    // A stop event is held back so that a refusal can still end the reply in its place.
    std::optional<llm::LLMEvent> pendingStop;
    std::exception_ptr error;
    // The reader going away wakes the wait, so a silent server is let go at once.
    const std::stop_token readerGone = out.stopToken();
    while (true) {
        std::optional<llm::LLMEvent> event;
        try {
            event = co_await events.next(readerGone);
        } catch (...) {
            error = std::current_exception();
        }
        if (out.consumerGone()) co_return;  // dropping `events` stops the inner client
        if (error || !event) break;
        if (event->isStop) {
            pendingStop = std::move(event);
            continue;
        }
        if (pendingStop) out.send(*std::exchange(pendingStop, std::nullopt));
        // Waits while the reader is behind, so the inner stream's own bound holds through here.
        auto putting = out.put(std::move(*event));
        const bool put = co_await std::move(putting);
        if (!put) co_return;
    }
    if (guard->refusals() != refusalsBefore) {
        out.send(LocalityGuardedClient::refusalEvent());
        out.finish();
        co_return;
    }
    if (pendingStop) out.send(std::move(*pendingStop));
    if (error) out.fail(error);
    else out.finish();
}

}  // namespace

async::AsyncStream<llm::LLMEvent> LocalityGuardedClient::stream(const llm::LLMRequest &request, const QString &apiKey) {
    auto [sender, events] = llm::makeEventChannel();
    async::spawnOnMain([inner = m_inner, guard = m_guard, host = m_host, request, apiKey,
                        sender = std::move(sender)](std::stop_token) -> QCoro::Task<void> {
        return forward(inner, guard, host, request, apiKey, sender);
    });
    return std::move(events);
}

}  // namespace pellix::lan
