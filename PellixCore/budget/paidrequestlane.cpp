#include "budget/paidrequestlane.h"

#include "async/asyncevent.h"

#include <algorithm>
#include <utility>

namespace pellix::budget {

struct PaidRequestLane::Waiter {
    async::AsyncEvent ready;
    std::shared_ptr<Entry> entry;
    bool returning = false;  // a lease stepped aside, not a newcomer
    bool granted = false;    // set on the UI thread only, by handOn
};

double PaidRequestLane::State::costOf(const Entry &entry) const {
    if (entry.aside) return entry.held;
    return entry.held + std::max(0, entry.requests) * std::max(entry.each, costliest);
}

int PaidRequestLane::State::running() const {
    return int(std::count_if(leases.begin(), leases.end(), [](const auto &e) { return !e->aside; }));
}

double PaidRequestLane::inFlightCost() const {
    double sum = 0;
    for (const auto &e : m_state->leases) sum += m_state->costOf(*e);
    return sum;
}

double PaidRequestLane::heldAside() const {
    double sum = 0;
    for (const auto &e : m_state->leases)
        if (e->aside) sum += e->held;
    return sum;
}

PaidRequestLane::Lease::Lease(Lease &&other) noexcept
    : m_state(std::exchange(other.m_state, nullptr)), m_entry(std::exchange(other.m_entry, nullptr)) {}

PaidRequestLane::Lease &PaidRequestLane::Lease::operator=(Lease &&other) noexcept {
    if (this != &other) {
        release();
        m_state = std::exchange(other.m_state, nullptr);
        m_entry = std::exchange(other.m_entry, nullptr);
    }
    return *this;
}

void PaidRequestLane::Lease::release() {
    const auto state = std::exchange(m_state, nullptr);
    const auto entry = std::exchange(m_entry, nullptr);
    if (!state) return;
    std::erase(state->leases, entry);
    // A turn let go while it waited aside leaves the queue, and its wait ends.
    if (const auto waiter = entry->waiting.lock()) {
        std::erase(state->waiters, waiter);
        waiter->ready.set();
    }
    handOn(*state);
}

double PaidRequestLane::Lease::cost() const { return m_state ? m_state->costOf(*m_entry) : 0; }

void PaidRequestLane::Lease::reprice(double held, int requests, double each) {
    if (!m_entry) return;
    m_entry->held = std::max(0.0, held);
    m_entry->requests = std::max(0, requests);
    m_entry->each = std::max(0.0, each);
}

// The longest waiter takes the turn the moment nothing is running, so no newcomer slips in
// before it resumes.
void PaidRequestLane::handOn(State &state) {
    if (state.running() > 0 || state.waiters.empty()) return;
    const auto next = std::move(state.waiters.front());
    state.waiters.pop_front();
    next->granted = true;
    if (next->returning) next->entry->aside = false;
    else state.leases.push_back(next->entry);
    next->ready.set();
}

PaidRequestLane::Lease PaidRequestLane::hold(double mayCost, int requests) {
    auto entry = std::make_shared<Entry>();
    entry->each = std::max(0.0, mayCost);
    entry->requests = std::max(0, requests);
    m_state->leases.push_back(entry);
    return Lease(m_state, std::move(entry));
}

// Out of the queue without its turn: a newcomer that was handed one passes it on, a lease that
// stepped aside runs again (it is let go soon).
void PaidRequestLane::leave(const std::shared_ptr<State> &state, const std::shared_ptr<Waiter> &waiter) {
    std::erase(state->waiters, waiter);
    if (waiter->returning) {
        waiter->entry->aside = false;
        waiter->entry->waiting.reset();
    } else if (waiter->granted) {
        Lease(state, waiter->entry).release();
    }
    handOn(*state);
}

QCoro::Task<bool> PaidRequestLane::awaitTurn(std::shared_ptr<State> state, std::shared_ptr<Waiter> waiter,
                                             std::stop_token stop) {
    // A frame destroyed while it waits leaves the queue.
    struct Leaving {
        std::shared_ptr<State> state;
        std::shared_ptr<Waiter> waiter;
        bool settled = false;
        ~Leaving() {
            if (!settled) leave(state, waiter);
        }
    } leaving{state, waiter};
    if (!waiter->granted) {
        std::stop_callback wake(stop, [waiter] { waiter->ready.set(); });
        co_await waiter->ready.wait();
    }
    leaving.settled = true;
    waiter->entry->waiting.reset();
    if (waiter->granted) co_return true;
    // Stopped, or its lease let go meanwhile.
    leave(state, waiter);
    co_return false;
}

QCoro::Task<std::optional<PaidRequestLane::Lease>> PaidRequestLane::waitForTurn(std::stop_token stop, double mayCost,
                                                                                int requests) {
    const auto state = m_state;  // the lane may go while this waits
    if (stop.stop_requested()) co_return std::nullopt;
    auto entry = std::make_shared<Entry>();
    entry->each = std::max(0.0, mayCost);
    entry->requests = std::max(0, requests);
    if (state->running() == 0 && state->waiters.empty()) {
        state->leases.push_back(entry);
        co_return Lease(state, std::move(entry));
    }
    const auto waiter = std::make_shared<Waiter>();
    waiter->entry = entry;
    state->waiters.push_back(waiter);
    auto waiting = awaitTurn(state, waiter, std::move(stop));
    const bool granted = co_await std::move(waiting);
    if (!granted) co_return std::nullopt;
    co_return Lease(state, std::move(entry));
}

QCoro::Task<bool> PaidRequestLane::stepAside(Lease &lease, std::stop_token stop) {
    return waitAside(lease.m_state, lease.m_entry, std::move(stop));
}

QCoro::Task<bool> PaidRequestLane::waitAside(std::shared_ptr<State> state, std::shared_ptr<Entry> entry,
                                             std::stop_token stop) {
    if (!state || stop.stop_requested()) co_return false;
    const auto waiter = std::make_shared<Waiter>();
    waiter->entry = entry;
    waiter->returning = true;
    entry->aside = true;
    entry->waiting = waiter;
    state->waiters.push_back(waiter);
    // Stepping aside may leave nothing running: the longest waiter (this one, perhaps) goes on.
    handOn(*state);
    auto waiting = awaitTurn(state, waiter, std::move(stop));
    const bool back = co_await std::move(waiting);
    co_return back;
}

}  // namespace pellix::budget
