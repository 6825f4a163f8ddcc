#include "budget/paidclient.h"

#include "async/taskhandle.h"

namespace pellix::budget {

PaidClient::PaidClient(std::shared_ptr<llm::LLMClient> inner, QString providerId, std::shared_ptr<const PaidMeter> meter,
                       bool honoringRaise, bool takesTurn)
    : m_inner(std::move(inner)), m_providerId(std::move(providerId)), m_meter(std::move(meter)),
      m_honoringRaise(honoringRaise), m_takesTurn(takesTurn) {}

QString PaidClient::providerId() const { return m_inner->providerId(); }

namespace {

void note(PaidUsage &usage, const llm::LLMEvent &event) {
    // The last count of each kind, as the reply's readers take them.
    if (const auto n = event.promptTokens()) usage.promptTokens = *n;
    if (const auto n = event.completionTokens()) usage.completionTokens = *n;
    if (const auto n = event.totalTokens()) usage.totalTokens = *n;
}

// The cap read in a turn the caller holds: a lease that holds nothing, or the refusal.
BudgetGate::PaidTurn heldTurn(const BudgetGate &gate, const QString &providerId, bool honoringRaise) {
    if (auto notice = gate.blockNotice(providerId, honoringRaise)) return BudgetGate::PaidTurn{nullptr, std::move(notice)};
    return BudgetGate::PaidTurn{std::make_shared<PaidRequestLane::Lease>(), std::nullopt};
}

QCoro::Task<void> forward(std::shared_ptr<llm::LLMClient> inner, std::shared_ptr<const PaidMeter> meter,
                          QString providerId, bool honoringRaise, bool takesTurn, llm::LLMRequest request,
                          QString apiKey, async::AsyncSender<llm::LLMEvent> out) {
    // The reader going away ends the wait for a turn, and the request with it.
    const std::stop_token readerGone = out.stopToken();
    BudgetGate::PaidTurn turn;
    if (takesTurn) {
        auto taking = BudgetGate::takePaidTurn(meter->gate, providerId, honoringRaise, readerGone);
        turn = co_await std::move(taking);
    } else if (!readerGone.stop_requested()) {
        turn = heldTurn(*meter->gate, providerId, honoringRaise);
    }
    if (turn.refusal) {
        out.fail(BudgetGate::BudgetExceededError(turn.refusal->display, turn.refusal->spoken));
        co_return;
    }
    if (!turn.lease) {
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
    if (usage.any()) {
        if (meter->recordUsage) meter->recordUsage(usage);
        meter->gate->noteAnswer(providerId, usage.model, usage.promptTokens.value_or(0), usage.completionTokens.value_or(0));
    }
    turn.lease.reset();
    if (error) out.fail(error);
    else out.finish();
}

}  // namespace

async::AsyncStream<llm::LLMEvent> PaidClient::stream(const llm::LLMRequest &request, const QString &apiKey) {
    const auto meter = m_meter;
    if (!meter || !meter->gate || !meter->gate->billsProvider(m_providerId)) return m_inner->stream(request, apiKey);
    auto [sender, events] = llm::makeEventChannel();
    async::spawnOnMain([inner = m_inner, meter, providerId = m_providerId, honoringRaise = m_honoringRaise,
                        takesTurn = m_takesTurn, request, apiKey,
                        sender = std::move(sender)](std::stop_token) -> QCoro::Task<void> {
        return forward(inner, meter, providerId, honoringRaise, takesTurn, request, apiKey, sender);
    });
    return std::move(events);
}

}  // namespace pellix::budget
