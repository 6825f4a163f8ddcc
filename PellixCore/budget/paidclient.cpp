#include "budget/paidclient.h"

#include "async/taskhandle.h"

namespace pellix::budget {

PaidClient::PaidClient(std::shared_ptr<llm::LLMClient> inner, QString providerId, std::shared_ptr<const PaidMeter> meter,
                       bool honoringRaise)
    : m_inner(std::move(inner)), m_providerId(std::move(providerId)), m_meter(std::move(meter)),
      m_honoringRaise(honoringRaise) {}

PaidClient::PaidClient(std::shared_ptr<llm::LLMClient> inner, QString providerId, std::shared_ptr<const PaidMeter> meter,
                       std::shared_ptr<RequestTurn> turn, bool savesUsage)
    : m_inner(std::move(inner)), m_providerId(std::move(providerId)), m_meter(std::move(meter)), m_turn(std::move(turn)),
      m_savesUsage(savesUsage) {}

QString PaidClient::providerId() const { return m_inner->providerId(); }

namespace {

void note(PaidUsage &usage, const llm::LLMEvent &event) {
    // The last count of each kind, as the reply's readers take them.
    if (const auto n = event.promptTokens()) usage.promptTokens = *n;
    if (const auto n = event.completionTokens()) usage.completionTokens = *n;
    if (const auto n = event.totalTokens()) usage.totalTokens = *n;
}

// ownTurn: the turn is this request's alone and is let go once its tokens are recorded.
QCoro::Task<void> forward(std::shared_ptr<llm::LLMClient> inner, std::shared_ptr<const PaidMeter> meter,
                          std::shared_ptr<RequestTurn> turn, bool ownTurn, bool savesUsage, QString providerId,
                          llm::LLMRequest request, QString apiKey, async::AsyncSender<llm::LLMEvent> out) {
    // The reader going away ends the wait for a turn, and the request with it.
    const std::stop_token readerGone = out.stopToken();
    auto clearing = RequestTurn::clear(turn, readerGone);
    const RequestTurn::Cleared cleared = co_await std::move(clearing);
    if (cleared == RequestTurn::Cleared::refused) {
        const BudgetGate::Notice notice = turn->refusal().value_or(BudgetGate::Notice{});
        if (ownTurn) turn->end();
        out.fail(BudgetGate::BudgetExceededError(notice.display, notice.spoken));
        co_return;
    }
    if (cleared == RequestTurn::Cleared::stopped) {
        if (ownTurn) turn->end();
        out.finish();
        co_return;
    }
    PaidUsage usage{providerId, request.model, std::nullopt, std::nullopt, std::nullopt};
    std::exception_ptr error;
    {
        auto events = inner->stream(request, apiKey);
        // Once the answer has stopped only its usage may follow: that is read even when the
        // reader has gone, while a reader leaving mid-answer drops the transfer.
        bool answered = false;
        bool readerLeft = false;
        while (true) {
            std::optional<llm::LLMEvent> event;
            try {
                auto next = events.next(answered ? std::stop_token() : readerGone);
                event = co_await std::move(next);
            } catch (...) {
                error = std::current_exception();
            }
            if (error || !event) break;
            note(usage, *event);
            answered = answered || event->isStop;
            if (readerLeft) continue;
            auto putting = out.put(std::move(*event));
            const bool put = co_await std::move(putting);
            if (!put) {
                if (!answered) break;
                readerLeft = true;
            }
        }
    }
    if (usage.any() && savesUsage && meter->recordUsage) meter->recordUsage(usage);
    if (usage.any() && !savesUsage && meter->heldUsage) meter->heldUsage(usage);
    turn->answered(usage.model, usage.promptTokens.value_or(0), usage.completionTokens.value_or(0), savesUsage);
    if (ownTurn) turn->end();
    if (error) out.fail(error);
    else out.finish();
}

}  // namespace

async::AsyncStream<llm::LLMEvent> PaidClient::stream(const llm::LLMRequest &request, const QString &apiKey) {
    const auto meter = m_meter;
    if (!meter || !meter->gate || !meter->gate->billsProvider(m_providerId)) return m_inner->stream(request, apiKey);
    const bool ownTurn = !m_turn;
    auto turn = ownTurn ? RequestTurn::queued(meter->gate, m_providerId, m_honoringRaise) : m_turn;
    auto [sender, events] = llm::makeEventChannel();
    async::spawnOnMain([inner = m_inner, meter, turn = std::move(turn), ownTurn, savesUsage = ownTurn || m_savesUsage,
                        providerId = m_providerId, request, apiKey,
                        sender = std::move(sender)](std::stop_token) -> QCoro::Task<void> {
        return forward(inner, meter, turn, ownTurn, savesUsage, providerId, request, apiKey, sender);
    });
    return std::move(events);
}

}  // namespace pellix::budget
