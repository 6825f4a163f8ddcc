#include "discussion/userwait.h"

#include <memory>

namespace pellix::discussion {

void UserWait::deliver(std::optional<QString> text) {
    {
        std::lock_guard lock(m_lock);
        if (m_result) return;
        m_result = std::move(text);
    }
    // Outside the lock: the waiter resumes on its own thread.
    m_delivered.set();
}

bool UserWait::isDelivered() const {
    std::lock_guard lock(m_lock);
    return m_result.has_value();
}

QCoro::Task<std::optional<QString>> UserWait::wait(std::stop_token stop) {
    const auto self = shared_from_this();
    {
        std::stop_callback onStop(stop, [this] { deliver(std::nullopt); });
        co_await m_delivered.wait();
    }
    std::lock_guard lock(m_lock);
    std::optional<QString> result = *m_result;  // a copy: every waiter gets the answer
    co_return result;
}

}  // namespace pellix::discussion
