#pragma once

#include "async/executor.h"

#include <QCoro/QCoroTask>
#include <QTimer>

#include <chrono>
#include <optional>
#include <stop_token>

namespace pellix::async {

// co_await sleepFor(d, token): true when the whole duration passed, false when the token
// stopped it. A stop wakes the sleeper on a later turn of its own thread, never inside the
// call that requested the stop. Await it in a statement or declaration, never straight in an
// `if`/`while` condition: g++ 12 then hands the awaiter a wrong coroutine handle.
class SleepAwaiter {
public:
    SleepAwaiter(std::chrono::milliseconds duration, std::stop_token token);
    // Moved only before it is awaited (as co_await's machinery may do).
    SleepAwaiter(SleepAwaiter &&other) noexcept
        : m_duration(other.m_duration), m_token(std::move(other.m_token)), m_shared(std::move(other.m_shared)) {}
    ~SleepAwaiter();

    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> h);
    bool await_resume() const noexcept;

private:
    struct Shared {
        std::atomic<bool> fired{false};
        bool completed = false;
        detail::Suspension suspension;
    };
    std::chrono::milliseconds m_duration;
    std::stop_token m_token;
    std::shared_ptr<Shared> m_shared;
    QTimer *m_timer = nullptr;
    std::optional<std::stop_callback<std::function<void()>>> m_onStop;
};

inline SleepAwaiter sleepFor(std::chrono::milliseconds duration, std::stop_token token = {}) {
    return SleepAwaiter(duration, std::move(token));
}

// An injectable sleep for services whose timing tests drive.
using SleepFunction = std::function<QCoro::Task<bool>(std::chrono::milliseconds, std::stop_token)>;
SleepFunction realSleep();

}  // namespace pellix::async
