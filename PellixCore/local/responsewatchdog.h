#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace pellix::local {

// Gives up on a reply that makes no progress: once started, when `timeout` has passed since the
// last progress while no tool call runs, `onTimeout` is called once (on the ticking thread).
// Every operation may be called from any thread.
class ResponseWatchdog : public std::enable_shared_from_this<ResponseWatchdog> {
public:
    using Clock = std::chrono::steady_clock;

    static std::shared_ptr<ResponseWatchdog> make(std::chrono::milliseconds timeout, std::chrono::milliseconds tick,
                                                  std::function<void()> onTimeout);
    ~ResponseWatchdog();

    // Starts the ticking unless it runs already or the watchdog has finished.
    void start();
    // Finishes the watchdog; it never fires afterwards.
    void cancel();
    void markProgress();
    void toolCallBegan();
    // Also counts as progress.
    void toolCallEnded();

    bool isFinished() const;

private:
    ResponseWatchdog(std::chrono::milliseconds timeout, std::chrono::milliseconds tick, std::function<void()> onTimeout);
    static void tickLoop(std::weak_ptr<ResponseWatchdog> weak);

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    const std::chrono::milliseconds m_timeout;
    const std::chrono::milliseconds m_tick;
    const std::function<void()> m_onTimeout;
    Clock::time_point m_lastProgress;
    int m_toolCallsInFlight = 0;
    bool m_finished = false;
    bool m_started = false;
};

}  // namespace pellix::local
