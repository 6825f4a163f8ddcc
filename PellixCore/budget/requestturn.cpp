#include "budget/requestturn.h"

#include <algorithm>

namespace pellix::budget {

RequestTurn::RequestTurn(std::shared_ptr<const BudgetGate> gate, QString providerId, bool honoringRaise, int requests,
                         double eachUSD)
    : m_gate(std::move(gate)), m_lane(m_gate->lane()), m_providerId(std::move(providerId)),
      m_honoringRaise(honoringRaise), m_requests(std::max(0, requests)), m_each(std::max(0.0, eachUSD)) {}

std::shared_ptr<RequestTurn> RequestTurn::startNow(std::shared_ptr<const BudgetGate> gate, QString providerId,
                                                   bool honoringRaise, int requests, double eachUSD) {
    auto turn = std::make_shared<RequestTurn>(std::move(gate), std::move(providerId), honoringRaise, requests, eachUSD);
    const BudgetGate &g = *turn->m_gate;
    if (!g.billsProvider(turn->m_providerId)) return turn;
    // What is in flight may all be counted before this turn is: it starts now only if the cap
    // would not be reached by them, so the cap is passed by this turn's first request at most.
    if (!g.countsAgainstCap(turn->m_providerId) || turn->m_lane->inFlight() == 0 ||
        turn->room() > turn->m_lane->inFlightCost())
        turn->m_lease = turn->m_lane->hold(turn->m_each, turn->m_requests);
    return turn;
}

std::shared_ptr<RequestTurn> RequestTurn::queued(std::shared_ptr<const BudgetGate> gate, QString providerId,
                                                 bool honoringRaise, int requests) {
    return std::make_shared<RequestTurn>(std::move(gate), std::move(providerId), honoringRaise, requests, 0);
}

double RequestTurn::room() const {
    return m_gate->capUSD(m_honoringRaise) - m_gate->currentSpend() - m_held;
}

void RequestTurn::reprice() { m_lease.reprice(m_held, m_requests + (m_sending ? 1 : 0), m_each); }

void RequestTurn::expect(int requests) {
    m_requests = std::max(0, requests);
    reprice();
}

// A wait ends with the caller's stop or with the turn let go.
struct RequestTurn::EitherStop {
    std::stop_source source;
    std::stop_callback<std::function<void()>> byCaller;
    std::stop_callback<std::function<void()>> byEnd;
    EitherStop(const std::stop_token &caller, const std::stop_token &ending)
        : byCaller(caller, [this] { source.request_stop(); }), byEnd(ending, [this] { source.request_stop(); }) {}
};

QCoro::Task<bool> RequestTurn::join(std::shared_ptr<RequestTurn> turn, std::stop_token stop) {
    if (turn->m_ended || stop.stop_requested()) co_return false;
    if (turn->m_lease.isHeld() || !turn->m_gate->billsProvider(turn->m_providerId)) co_return true;
    if (!turn->m_gate->countsAgainstCap(turn->m_providerId)) {
        // No cap: counted, so a cap set meanwhile is read with it.
        turn->m_lease = turn->m_lane->hold(turn->m_each, turn->m_requests);
        co_return true;
    }
    const EitherStop either(stop, turn->m_ending.get_token());
    auto waiting = turn->m_lane->waitForTurn(either.source.get_token(), turn->m_each, turn->m_requests);
    auto lease = co_await std::move(waiting);
    if (!lease || turn->m_ended) co_return false;
    turn->m_lease = std::move(*lease);
    co_return true;
}

QCoro::Task<RequestTurn::Cleared> RequestTurn::clear(std::shared_ptr<RequestTurn> turn, std::stop_token stop) {
    if (turn->m_refusal) co_return Cleared::refused;
    const std::shared_ptr<const BudgetGate> gate = turn->m_gate;
    auto joining = join(turn, stop);
    const bool joined = co_await std::move(joining);
    if (!joined) co_return Cleared::stopped;
    if (!gate->billsProvider(turn->m_providerId)) co_return Cleared::go;
    while (gate->countsAgainstCap(turn->m_providerId)) {
        const double others = turn->m_lane->inFlightCost() - turn->m_lease.cost();
        if (turn->room() > others) break;
        // Nothing else runs: what the others hold is billed, and with it the cap is reached.
        if (turn->m_lane->running() <= 1) {
            const double spent = gate->currentSpend() + turn->m_held + std::max(0.0, others);
            turn->m_refusal = gate->capNotice(spent, turn->m_honoringRaise);
            co_return Cleared::refused;
        }
        // Until the requests running beside it are counted; it holds up nobody meanwhile.
        turn->m_sending = false;
        turn->reprice();
        const EitherStop either(stop, turn->m_ending.get_token());
        auto aside = PaidRequestLane::stepAside(turn->m_lease, either.source.get_token());
        const bool back = co_await std::move(aside);
        if (!back || turn->m_ended || stop.stop_requested()) co_return Cleared::stopped;
    }
    if (turn->m_requests > 0) --turn->m_requests;
    turn->m_sending = true;
    turn->reprice();
    co_return Cleared::go;
}

void RequestTurn::answered(const QString &model, qint64 promptTokens, qint64 completionTokens, bool saved) {
    m_sending = false;
    if (promptTokens || completionTokens) {
        const double cost = m_gate->costOf(m_providerId, model, promptTokens, completionTokens);
        m_lane->noteCost(cost);
        if (!saved) m_held += cost;
    }
    reprice();
}

void RequestTurn::end() {
    m_ended = true;
    m_ending.request_stop();
    m_lease.release();
}

}  // namespace pellix::budget
