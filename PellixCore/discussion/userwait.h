#pragma once

#include "async/asyncevent.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace pellix::discussion {

// The one-shot meeting point of a discussion's user turn: the discussion task waits, the screen
// submits (a text) or skips (nothing), a stop delivers nothing. The first delivery wins, and one
// made before the wait begins is kept. Deliveries may come from any thread; the wait holds the
// object, so a screen may drop its reference at any time.
class UserWait : public std::enable_shared_from_this<UserWait> {
public:
    static std::shared_ptr<UserWait> make() { return std::shared_ptr<UserWait>(new UserWait()); }

    void deliver(std::optional<QString> text);
    // The delivered value; a stop of `stop` delivers nothing.
    QCoro::Task<std::optional<QString>> wait(std::stop_token stop = {});
    bool isDelivered() const;

private:
    UserWait() = default;
    mutable std::mutex m_lock;
    std::optional<std::optional<QString>> m_result;
    async::AsyncEvent m_delivered;
};

}  // namespace pellix::discussion
