#include "budget/paidrequestlane.h"

#include "async/asyncevent.h"

#include <algorithm>
#include <utility>

namespace pellix::budget {

struct PaidRequestLane::Waiter {
    async::AsyncEvent ready;
    double mayCost = 0;
    bool granted = false;  // set on the UI thread only, by handOn
};

PaidRequestLane::Lease::Lease(Lease &&other) noexcept
    : m_state(std::exchange(other.m_state, nullptr)), m_mayCost(std::exchange(other.m_mayCost, 0)) {}

PaidRequestLane::Lease &PaidRequestLane::Lease::operator=(Lease &&other) noexcept {
    if (this != &other) {
        release();
        m_state = std::exchange(other.m_state, nullptr);
        m_mayCost = std::exchange(other.m_mayCost, 0);
    }
    return *this;
}

void PaidRequestLane::Lease::release() {
    const auto state = std::exchange(m_state, nullptr);
    if (!state) return;
    --state->inFlight;
    if (m_mayCost > 0) {
        // Summed and taken away in any order: never left a rounding error above nothing.
        state->pricedCost = std::max(0.0, state->pricedCost - m_mayCost);
    } else {
        --state->unpriced;
    }
    if (state->inFlight == 0) state->pricedCost = 0;
    m_mayCost = 0;
    handOn(*state);
}

// The longest waiter takes the turn the moment the lane is empty, so no newcomer slips in
// before it resumes.
void PaidRequestLane::handOn(State &state) {
    if (state.inFlight > 0 || state.waiters.empty()) return;
    const auto next = std::move(state.waiters.front());
    state.waiters.pop_front();
    next->granted = true;
    enter(state, next->mayCost);
    next->ready.set();
}

void PaidRequestLane::enter(State &state, double mayCost) {
    ++state.inFlight;
    if (mayCost > 0) state.pricedCost += mayCost;
    else ++state.unpriced;
}

PaidRequestLane::Lease PaidRequestLane::admit(const std::shared_ptr<State> &state, double mayCost) {
    enter(*state, mayCost);
    return Lease(state, mayCost);
}

PaidRequestLane::Lease PaidRequestLane::hold(double mayCost) { return admit(m_state, mayCost); }

QCoro::Task<std::optional<PaidRequestLane::Lease>> PaidRequestLane::waitForTurn(std::stop_token stop, double mayCost) {
    const auto state = m_state;  // the lane may go while this waits
    if (stop.stop_requested()) co_return std::nullopt;
    if (state->inFlight == 0 && state->waiters.empty()) co_return admit(state, mayCost);
    const auto waiter = std::make_shared<Waiter>();
    waiter->mayCost = mayCost;
    state->waiters.push_back(waiter);
    // A frame destroyed while it waits leaves the queue, or passes on a turn it was handed.
    struct Leaving {
        std::shared_ptr<State> state;
        std::shared_ptr<Waiter> waiter;
        bool settled = false;
        ~Leaving() {
            if (settled) return;
            if (waiter->granted) {
                Lease(state, waiter->mayCost).release();
            } else {
                std::erase(state->waiters, waiter);
            }
        }
    } leaving{state, waiter};
    {
        std::stop_callback wake(stop, [waiter] { waiter->ready.set(); });
        co_await waiter->ready.wait();
    }
    leaving.settled = true;
    if (waiter->granted) co_return Lease(state, waiter->mayCost);
    std::erase(state->waiters, waiter);
    handOn(*state);
    co_return std::nullopt;
}

}  // namespace pellix::budget
