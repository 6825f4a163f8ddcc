/*
 * Holds a value behind a lock for readers on any thread, and queues coroutines that need exclusive
 * use of something. The mutex keeps a held flag and a queue of events under a short std::mutex,
 * which is released before any coroutine waits. Unlocking either clears the flag or wakes the
 * front waiter.
 */
#pragma once

#include "async/asyncevent.h"

#include <QCoro/QCoroTask>

#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace pellix::syncservice {

// A value the engine's closures read from any thread while the service writes it.
template <class T>
class SyncLockedBox {
public:
    explicit SyncLockedBox(T value = {}) : m_value(std::move(value)) {}
    // Returns a copy made under the lock. A get followed by a set is two separate steps, so a
    // write from another thread can fall between them and be lost.
    T get() const {
        std::lock_guard guard(m_lock);
        return m_value;
    }
    void set(T value) {
        std::lock_guard guard(m_lock);
        m_value = std::move(value);
    }

private:
    mutable std::mutex m_lock;
    T m_value;
};

// A first-come, first-served coroutine mutex, not reentrant: the holder hands it straight to
// the longest waiter, so no newcomer takes it in between.
class SyncAsyncMutex {
public:
    class Guard {
    public:
        explicit Guard(SyncAsyncMutex *m) : m_mutex(m) {}
        // The moved-from guard is left null, so one unlock happens per lock however often the
        // guard moves or release is called.
        Guard(Guard &&o) noexcept : m_mutex(std::exchange(o.m_mutex, nullptr)) {}
        Guard &operator=(Guard &&) = delete;
        ~Guard() { release(); }
        void release() {
            if (auto *m = std::exchange(m_mutex, nullptr)) m->unlock();
        }

    private:
        SyncAsyncMutex *m_mutex;
    };

    QCoro::Task<void> lock() {
        std::shared_ptr<async::AsyncEvent> turn;
        {
            std::lock_guard guard(m_lock);
            if (!m_held) {
                m_held = true;
                co_return;
            }
            turn = std::make_shared<async::AsyncEvent>();
            m_waiters.push_back(turn);
        }
        // An unlock on another thread may set the event before this wait starts, so the event has
        // to stay set. On waking, the lock is already owned.
        co_await turn->wait();
    }
    QCoro::Task<Guard> scoped() {
        auto locking = lock();
        co_await std::move(locking);
        co_return Guard(this);
    }
    void unlock() {
        std::shared_ptr<async::AsyncEvent> next;
        {
            std::lock_guard guard(m_lock);
            // With a waiter queued, m_held stays true and ownership passes on.
            if (m_waiters.empty()) {
                m_held = false;
                return;
            }
            next = std::move(m_waiters.front());
            m_waiters.pop_front();
        }
        // Set outside m_lock, since a waiter that resumed right here and called lock or unlock
        // would block on it.
        next->set();
    }
    bool isHeld() const {
        std::lock_guard guard(m_lock);
        return m_held;
    }

private:
    mutable std::mutex m_lock;
    bool m_held = false;
    std::deque<std::shared_ptr<async::AsyncEvent>> m_waiters;
};

}  // namespace pellix::syncservice
