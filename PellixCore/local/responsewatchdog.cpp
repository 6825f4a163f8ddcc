/*
 * Runs a detached thread that wakes every tick and compares the time since the last progress with
 * the timeout. The other methods only change state under m_lock, which that thread reads on its
 * next pass. m_finished is final: once set by cancel or by the timeout, the loop ends and start
 * does nothing.
 */
#include "local/responsewatchdog.h"

#include <thread>

namespace pellix::local {

// Objects must be owned by a shared_ptr, because start hands the thread a weak_from_this. The
// constructor is private, which rules out make_shared.
std::shared_ptr<ResponseWatchdog> ResponseWatchdog::make(std::chrono::milliseconds timeout,
                                                         std::chrono::milliseconds tick,
                                                         std::function<void()> onTimeout) {
    return std::shared_ptr<ResponseWatchdog>(new ResponseWatchdog(timeout, tick, std::move(onTimeout)));
}

ResponseWatchdog::ResponseWatchdog(std::chrono::milliseconds timeout, std::chrono::milliseconds tick,
                                   std::function<void()> onTimeout)
    : m_timeout(timeout), m_tick(tick), m_onTimeout(std::move(onTimeout)), m_lastProgress(Clock::now()) {}

ResponseWatchdog::~ResponseWatchdog() = default;

void ResponseWatchdog::start() {
    {
        std::lock_guard lock(m_lock);
        if (m_started || m_finished) return;
        m_started = true;
        // Time between make and start doesn't count towards the timeout.
        m_lastProgress = Clock::now();
    }
    std::thread(tickLoop, weak_from_this()).detach();
}

void ResponseWatchdog::cancel() {
    {
        std::lock_guard lock(m_lock);
        m_finished = true;
    }
    // Ends the current wait at once instead of at the next tick. An onTimeout already under way is
    // not waited for.
    m_wake.notify_all();
}

void ResponseWatchdog::markProgress() {
    std::lock_guard lock(m_lock);
    m_lastProgress = Clock::now();
}

void ResponseWatchdog::toolCallBegan() {
    std::lock_guard lock(m_lock);
    ++m_toolCallsInFlight;
}

void ResponseWatchdog::toolCallEnded() {
    std::lock_guard lock(m_lock);
    // An end without a beginning stays at 0; a negative count would keep the timeout test from
    // matching.
    m_toolCallsInFlight = std::max(0, m_toolCallsInFlight - 1);
    m_lastProgress = Clock::now();
}

bool ResponseWatchdog::isFinished() const {
    std::lock_guard lock(m_lock);
    return m_finished;
}

void ResponseWatchdog::tickLoop(std::weak_ptr<ResponseWatchdog> weak) {
    for (;;) {
        // A strong hold only for one pass: released owners end the loop at the next pass.
        const std::shared_ptr<ResponseWatchdog> self = weak.lock();
        if (!self) return;
        // Declared after self, so the mutex is unlocked before self can free the watchdog.
        std::unique_lock lock(self->m_lock);
        self->m_wake.wait_for(lock, self->m_tick, [&] { return self->m_finished; });
        if (self->m_finished) return;
        // Checked once per tick, so a 60 s timeout with a 5 s tick fires after roughly 60 to 65 s.
        if (self->m_toolCallsInFlight == 0 && Clock::now() - self->m_lastProgress >= self->m_timeout) {
            self->m_finished = true;
            // The callback may call cancel or isFinished, which would deadlock on a mutex still
            // held here.
            lock.unlock();
            if (self->m_onTimeout) self->m_onTimeout();
            return;
        }
    }
}

}  // namespace pellix::local
