#include "budget/paidrequestlane.h"

#include "async/asyncevent.h"

#include <algorithm>
#include <utility>

namespace pellix::budget {

struct PaidRequestLane::Waiter {
    async::AsyncEvent ready;
    bool granted = false;  // set on the UI thread only, by handOn
};

PaidRequestLane::Lease::Lease(Lease &&other) noexcept : m_state(std::exchange(other.m_state, nullptr)) {}

PaidRequestLane::Lease &PaidRequestLane::Lease::operator=(Lease &&other) noexcept {
    if (this != &other) {
        release();
        m_state = std::exchange(other.m_state, nullptr);
    }
    return *this;
}

void PaidRequestLane::Lease::release() {
    const auto state = std::exchange(m_state, nullptr);
    if (!state) return;
    --state->inFlight;
    handOn(*state);
}

// The longest waiter takes the turn the moment the lane is empty, so no newcomer slips in
// before it resumes.
void PaidRequestLane::handOn(State &state) {
    if (state.inFlight > 0 || state.waiters.empty()) return;
    const auto next = std::move(state.waiters.front());
    state.waiters.pop_front();
    next->granted = true;
    ++state.inFlight;
    next->ready.set();
}

PaidRequestLane::Lease PaidRequestLane::hold() {
    ++m_state->inFlight;
    return Lease(m_state);
}

QCoro::Task<std::optional<PaidRequestLane::Lease>> PaidRequestLane::waitForTurn(std::stop_token stop) {
    const auto state = m_state;  // the lane may go while this waits
    if (stop.stop_requested()) co_return std::nullopt;
    if (state->inFlight == 0 && state->waiters.empty()) {
        ++state->inFlight;
        co_return Lease(state);
    }
    const auto waiter = std::make_shared<Waiter>();
    state->waiters.push_back(waiter);
    // A frame destroyed while it waits leaves the queue, or passes on a turn it was handed.
    struct Leaving {
        std::shared_ptr<State> state;
        std::shared_ptr<Waiter> waiter;
        bool settled = false;
        ~Leaving() {
            if (settled) return;
            if (waiter->granted) {
                --state->inFlight;
                handOn(*state);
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
    if (waiter->granted) co_return Lease(state);
    std::erase(state->waiters, waiter);
    handOn(*state);
    co_return std::nullopt;
}

}  // namespace pellix::budget
