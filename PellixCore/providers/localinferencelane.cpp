#include "providers/localinferencelane.h"

#include "async/asyncevent.h"

#include <algorithm>

namespace pellix::providers {

struct LocalInferenceLane::Waiter {
    quint64 id = 0;
    bool granted = false;  // written under the lane's mutex before `done` is set
    async::AsyncEvent done;
};

QCoro::Task<bool> LocalInferenceLane::acquire(std::stop_token stop) {
    if (stop.stop_requested()) co_return false;
    auto waiter = std::make_shared<Waiter>();
    {
        std::lock_guard lock(m_mutex);
        if (!m_busy) {
            m_busy = true;
            co_return true;
        }
        waiter->id = m_nextId++;
        m_waiters.push_back(waiter);
    }
    {
        // Whichever takes the entry out of the queue first decides: release() or the stop.
        std::stop_callback onStop(stop, [this, waiter] {
            std::lock_guard lock(m_mutex);
            const auto it = std::find_if(m_waiters.begin(), m_waiters.end(),
                                         [&](const auto &w) { return w->id == waiter->id; });
            if (it == m_waiters.end()) return;
            m_waiters.erase(it);
            waiter->granted = false;
            waiter->done.set();
        });
        co_await waiter->done.wait();
    }
    std::lock_guard lock(m_mutex);
    co_return bool(waiter->granted);
}

void LocalInferenceLane::release() {
    std::shared_ptr<Waiter> next;
    {
        std::lock_guard lock(m_mutex);
        if (m_waiters.empty()) {
            m_busy = false;
            return;
        }
        next = m_waiters.front();
        m_waiters.pop_front();
        next->granted = true;
    }
    next->done.set();
}

bool LocalInferenceLane::busy() const {
    std::lock_guard lock(m_mutex);
    return m_busy;
}

std::size_t LocalInferenceLane::waiting() const {
    std::lock_guard lock(m_mutex);
    return m_waiters.size();
}

}  // namespace pellix::providers
