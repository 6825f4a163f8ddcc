#include "async/sleep.h"

#include <QCoro/QCoroTask>

namespace pellix::async {

SleepAwaiter::SleepAwaiter(std::chrono::milliseconds duration, std::stop_token token)
    : m_duration(duration), m_token(std::move(token)), m_shared(std::make_shared<Shared>()) {}

SleepAwaiter::~SleepAwaiter() {
    m_onStop.reset();  // waits for a stop callback running on another thread
    if (m_shared) m_shared->suspension.invalidate();
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
    }
}

bool SleepAwaiter::await_ready() const noexcept {
    if (m_token.stop_requested()) return true;
    if (m_duration.count() <= 0) {
        m_shared->completed = true;
        return true;
    }
    return false;
}

void SleepAwaiter::await_suspend(std::coroutine_handle<> h) {
    m_shared->suspension = detail::Suspension::capture(h);
    auto shared = m_shared;
    m_timer = new QTimer();
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(m_timer, &QTimer::timeout, [shared] {
        if (shared->fired.exchange(true)) return;
        shared->completed = true;
        shared->suspension.resumeLater();
    });
    m_timer->start(m_duration);
    if (m_token.stop_possible()) {
        m_onStop.emplace(m_token, [shared] {
            if (shared->fired.exchange(true)) return;
            shared->suspension.resumeLater();
        });
    }
}

bool SleepAwaiter::await_resume() const noexcept { return m_shared->completed; }

SleepFunction realSleep() {
    return [](std::chrono::milliseconds d, std::stop_token t) -> QCoro::Task<bool> {
        co_return co_await sleepFor(d, t);
    };
}

}  // namespace pellix::async
