#pragma once

#include <QCoro/QCoroTask>

#include <deque>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace pellix::budget {

// The paid requests in flight, whose cost the month's spend cannot count until their usage is
// saved. A request that may wait (an ask from another program) takes its turn only once none
// is running, so the cap is checked against every earlier answer's cost; one that need not
// wait (a chat reply far from the cap, anything while there is no cap) is only counted, so
// asks queue behind it. Each lease says what it may cost: what its turn was billed and has not
// saved, and the requests it may still send, each at least the most one answer was seen to
// cost. A lease whose turn waits for the others (stepped aside) counts only what it holds
// unsaved and holds up nobody's turn. Used on the UI thread; a stop may come from any thread.
class PaidRequestLane {
    struct Waiter;
    struct Entry {
        double held = 0;    // billed and not yet saved
        int requests = 1;   // those it may still send, the one running included
        double each = 0;    // the most one of them may cost as far as its own request tells
        bool aside = false; // waiting for its turn while the others are counted
        std::weak_ptr<Waiter> waiting;
    };
    struct State {
        std::vector<std::shared_ptr<Entry>> leases;
        double costliest = 0;
        std::deque<std::shared_ptr<Waiter>> waiters;
        double costOf(const Entry &entry) const;
        int running() const;
    };

public:
    // Counts one request (or turn of requests) in flight until it is destroyed.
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
        // What it counts in flight now.
        double cost() const;
        // held: billed and not yet saved; requests: those it may still send, each at most each
        // as far as its own request tells.
        void reprice(double held, int requests, double each);

    private:
        friend class PaidRequestLane;
        Lease(std::shared_ptr<State> state, std::shared_ptr<Entry> entry) : m_state(std::move(state)), m_entry(std::move(entry)) {}
        std::shared_ptr<State> m_state;
        std::shared_ptr<Entry> m_entry;
    };

    PaidRequestLane() : m_state(std::make_shared<State>()) {}

    // Counted at once, whatever is in flight. mayCost: the most the request may cost, in US
    // dollars, as far as its own request tells.
    Lease hold(double mayCost = 0, int requests = 1);
    // Once nothing is running and every earlier waiter had its turn; nothing when stopped first.
    QCoro::Task<std::optional<Lease>> waitForTurn(std::stop_token stop, double mayCost = 0, int requests = 1);
    // The lease's turn waits while the others are counted: it counts only what it holds unsaved
    // and queues behind the earlier waiters; true once its turn came back, false when stopped or
    // let go first. Nothing of it is read after the wait but through the lease.
    static QCoro::Task<bool> stepAside(Lease &lease, std::stop_token stop);

    int inFlight() const { return int(m_state->leases.size()); }
    // Those in flight that are not waiting for their turn.
    int running() const { return m_state->running(); }
    int waiting() const { return int(m_state->waiters.size()); }
    // What the requests in flight may cost together.
    double inFlightCost() const;
    // What the turns waiting aside were billed and have not saved.
    double heldAside() const;
    // The most one answer was noted to cost.
    double costliest() const { return m_state->costliest; }
    // What an answer turned out to cost, in US dollars: the lane's measure of one.
    void noteCost(double usd) {
        if (usd > m_state->costliest) m_state->costliest = usd;
    }

private:
    static void handOn(State &state);
    static void leave(const std::shared_ptr<State> &state, const std::shared_ptr<Waiter> &waiter);
    static QCoro::Task<bool> awaitTurn(std::shared_ptr<State> state, std::shared_ptr<Waiter> waiter, std::stop_token stop);
    static QCoro::Task<bool> waitAside(std::shared_ptr<State> state, std::shared_ptr<Entry> entry, std::stop_token stop);

    std::shared_ptr<State> m_state;
};

}  // namespace pellix::budget
