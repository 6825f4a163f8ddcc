#pragma once

#include <QCoro/QCoroTask>

#include <deque>
#include <memory>
#include <optional>
#include <stop_token>

namespace pellix::budget {

// The paid requests in flight, whose cost the month's spend cannot count until their usage is
// saved. A request that may wait (an ask from another program) takes its turn only once none
// is in flight, so the cap is checked against every earlier answer's cost; one that may not
// wait (a chat reply the user sent) is only counted, so asks queue behind it. Used on the UI
// thread; a stop may come from any thread.
class PaidRequestLane {
    struct Waiter;
    struct State {
        int inFlight = 0;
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
        explicit Lease(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        std::shared_ptr<State> m_state;
    };

    PaidRequestLane() : m_state(std::make_shared<State>()) {}

    // Counted at once, whatever is in flight.
    Lease hold();
    // Once nothing is in flight and every earlier waiter had its turn; nothing when stopped first.
    QCoro::Task<std::optional<Lease>> waitForTurn(std::stop_token stop);

    int inFlight() const { return m_state->inFlight; }
    int waiting() const { return int(m_state->waiters.size()); }

private:
    static void handOn(State &state);

    std::shared_ptr<State> m_state;
};

}  // namespace pellix::budget
