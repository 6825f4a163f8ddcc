/*
 * Grants a single slot through leases and queues the callers that find it taken. acquire()
 * suspends on its waiter's event, and either releaseStep() or a stop request takes that waiter out
 * of the queue under the lock and then sets the event.
 */
#include "local/localinferencegate.h"

#include "async/asyncevent.h"

#include <algorithm>

namespace pellix::local {

struct LocalInferenceGate::Waiter {
    quint64 id = 0;
    std::shared_ptr<Lease> lease;  // set under the gate's lock before `done`
    async::AsyncEvent done;
};

// The callback is taken out under the lock but run outside it, so a second release finds nothing
// to run.
void LocalInferenceGate::Lease::release() {
    std::function<void()> callback;
    {
        std::lock_guard lock(m_lock);
        callback = std::exchange(m_onRelease, nullptr);
    }
    if (callback) callback();
}

std::shared_ptr<LocalInferenceGate::Lease> LocalInferenceGate::makeLease() {
    std::weak_ptr<LocalInferenceGate> weak = weak_from_this();
    // Held weakly: a lease that outlives its gate releases into nothing.
    return std::make_shared<Lease>([weak] {
        if (const auto gate = weak.lock()) gate->releaseStep();
    });
}

void LocalInferenceGate::releaseStep() {
    std::shared_ptr<Waiter> next;
    {
        std::lock_guard lock(m_lock);
        if (m_waiters.empty()) {
            m_busy = false;
            return;
        }
        next = m_waiters.front();
        m_waiters.pop_front();
        // busy stays true through the hand-over, so a newcomer queues behind.
        next->lease = makeLease();
    }
    // Set after the lock is dropped, because the resumed waiter takes the same lock to fetch its
    // lease.
    next->done.set();
}

QCoro::Task<std::shared_ptr<LocalInferenceGate::Lease>> LocalInferenceGate::acquire(std::stop_token stop) {
    if (stop.stop_requested()) co_return std::shared_ptr<Lease>();
    const auto self = shared_from_this();  // a suspended caller keeps its gate alive
    auto waiter = std::make_shared<Waiter>();
    {
        std::lock_guard lock(m_lock);
        waiter->id = ++m_nextId;
        if (stop.stop_requested()) co_return std::shared_ptr<Lease>();
        if (!m_busy) {
            m_busy = true;
            waiter->lease = makeLease();
            co_return std::move(waiter->lease);
        }
        m_waiters.push_back(waiter);
    }
    {
        // If the stop came just before this, the callback runs at once inside the constructor and
        // the wait below ends immediately.
        std::stop_callback withdraw(stop, [this, waiter] {
            {
                std::lock_guard lock(m_lock);
                const auto it = std::find(m_waiters.begin(), m_waiters.end(), waiter);
                if (it == m_waiters.end()) return;  // already granted
                m_waiters.erase(it);
            }
            waiter->done.set();
        });
        co_await waiter->done.wait();
    }
    // The lease is still null here when the waiter withdrew.
    std::lock_guard lock(m_lock);
    co_return std::move(waiter->lease);
}

std::size_t LocalInferenceGate::waitingCount() const {
    std::lock_guard lock(m_lock);
    return m_waiters.size();
}

bool LocalInferenceGate::isBusy() const {
    std::lock_guard lock(m_lock);
    return m_busy;
}

}  // namespace pellix::local
