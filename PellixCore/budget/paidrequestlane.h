#pragma once

#include <QCoro/QCoroTask>

#include <deque>
#include <memory>
#include <optional>
#include <stop_token>

namespace pellix::budget {

// The paid requests in flight, whose cost the month's spend cannot count until their usage is
// saved. A request that may wait (an ask from another program) takes its turn only once none
// is in flight, so the cap is checked against every earlier answer's cost; one that need not
// wait (a chat reply far from the cap, anything while there is no cap) is only counted, so
// asks queue behind it. Each request in flight says what it may cost, and the lane keeps the
// most one answer was seen to cost. Used on the UI thread; a stop may come from any thread.
class PaidRequestLane {
    struct Waiter;
    struct State {
        int inFlight = 0;
        double pricedCost = 0;  // of those in flight that said what they may cost
        int unpriced = 0;       // those that did not
        double costliest = 0;
        std::deque<std::shared_ptr<Waiter>> waiters;
    };

public:
    // Counts one request in flight until it is destroyed.
    class Lease {
    public:
        Lease() = default;
        Lease(Lease &&other) noexcept;
        Lease &operator=(Lease &&other) noexcept;
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        ~Lease() { release(); }
        void release();
        bool isHeld() const { return m_state != nullptr; }

    private:
        friend class PaidRequestLane;
        Lease(std::shared_ptr<State> state, double mayCost) : m_state(std::move(state)), m_mayCost(mayCost) {}
        std::shared_ptr<State> m_state;
        double m_mayCost = 0;
    };

    PaidRequestLane() : m_state(std::make_shared<State>()) {}

    // Counted at once, whatever is in flight. mayCost: the most the request may cost, in US
    // dollars, as far as is known.
    Lease hold(double mayCost = 0);
    // Once nothing is in flight and every earlier waiter had its turn; nothing when stopped first.
    QCoro::Task<std::optional<Lease>> waitForTurn(std::stop_token stop, double mayCost = 0);

    int inFlight() const { return m_state->inFlight; }
    int waiting() const { return int(m_state->waiters.size()); }
    // What the requests in flight may cost together; one that did not say is taken to cost as
    // much as the costliest answer.
    double inFlightCost() const { return m_state->pricedCost + m_state->unpriced * m_state->costliest; }
    // The most one answer was noted to cost.
    double costliest() const { return m_state->costliest; }
    // What an answer turned out to cost, in US dollars: the lane's measure of one.
    void noteCost(double usd) {
        if (usd > m_state->costliest) m_state->costliest = usd;
    }

private:
    static void handOn(State &state);
    static void enter(State &state, double mayCost);
    static Lease admit(const std::shared_ptr<State> &state, double mayCost);

    std::shared_ptr<State> m_state;
};

}  // namespace pellix::budget
