#include "async/asyncevent.h"

namespace pellix::async {

void AsyncEvent::set() const {
    std::vector<detail::Suspension> waiters;
    {
        std::lock_guard lock(m_impl->mutex);
        if (m_impl->isSet) return;
        m_impl->isSet = true;
        waiters.swap(m_impl->waiters);
    }
    for (const auto &w : waiters) w.resumeLater();
}

bool AsyncEvent::isSet() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->isSet;
}

bool AsyncEvent::Awaiter::await_ready() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->isSet;
}

bool AsyncEvent::Awaiter::await_suspend(std::coroutine_handle<> h) {
    std::lock_guard lock(m_impl->mutex);
    if (m_impl->isSet) return false;
    m_suspension = detail::Suspension::capture(h);
    m_impl->waiters.push_back(m_suspension);
    return true;
}

}  // namespace pellix::async
