/*
 * Runs work items on one background thread when they fall due, earliest first. after() may be
 * called from any thread: it queues the item under the lock and wakes the loop, which sleeps until
 * the earliest due time. Items run one after another, so a slow one delays those behind it.
 */
#include "PellixJS/jsdelayedqueue.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace pellix::js {

namespace {

class ThreadDelayedQueue final : public JSDelayedQueue {
public:
    // The thread uses the lock, the condition and the queue at once, so m_thread must stay the
    // last member: members are built in order of declaration.
    ThreadDelayedQueue() : m_thread([this] { loop(); }) { m_thread.detach(); }

    void after(double seconds, std::function<void()> work) override {
        // Negative delays become 0, and infinity or NaN becomes 1e7 seconds, which keeps the
        // conversion to clock ticks from overflowing.
        const double s = std::isfinite(seconds) ? std::clamp(seconds, 0.0, 1e7) : 1e7;
        const auto due = std::chrono::steady_clock::now() +
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
        {
            std::lock_guard g(m_lock);
            m_items.push(Item{due, m_sequence++, std::move(work)});
        }
        m_wake.notify_one();
    }

private:
    struct Item {
        std::chrono::steady_clock::time_point due;
        unsigned long long sequence;
        std::function<void()> work;
        // Items due at the same instant run in the order they were added.
        bool operator>(const Item &o) const { return due != o.due ? due > o.due : sequence > o.sequence; }
    };

    void loop() {
        std::unique_lock lock(m_lock);
        for (;;) {
            if (m_items.empty()) {
                m_wake.wait(lock);
                continue;
            }
            const auto due = m_items.top().due;
            if (std::chrono::steady_clock::now() < due) {
                // A wake-up may mean that an earlier item has arrived, so the loop looks at the
                // top again.
                m_wake.wait_until(lock, due);
                continue;
            }
            // top() is const, hence the cast. Moving the work out leaves due and sequence intact,
            // so pop() still orders correctly.
            auto work = std::move(const_cast<Item &>(m_items.top()).work);
            m_items.pop();
            // Work runs unlocked because it may call after() itself, as the sandbox's watchdog
            // does.
            lock.unlock();
            work();
            lock.lock();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> m_items;
    unsigned long long m_sequence = 0;
    std::thread m_thread;
};

}  // namespace

JSDelayedQueue &jsDelayedQueue() {
    // Never deleted, since the detached thread goes on using it until the process exits.
    static ThreadDelayedQueue *queue = new ThreadDelayedQueue;
    return *queue;
}

}  // namespace pellix::js
