#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace pellix::budget {

// Finishes a background task exactly once, with success or with failure after an expiry's
// grace period, whichever comes first. Any thread; the completion runs outside the lock.
class BackgroundTaskCompletion {
public:
    using Completion = std::function<void(bool success)>;
    // Runs action after the given number of seconds, on whatever thread it likes.
    using Scheduler = std::function<void(double graceSeconds, std::function<void()> action)>;

    explicit BackgroundTaskCompletion(Completion complete);

    bool isFinished() const;
    // True when this call finished the task.
    bool finish(bool success);
    void expire(const std::function<void()> &cancelWork, double grace, const Scheduler &after);

private:
    struct State {
        std::mutex lock;
        bool finished = false;
        Completion complete;
        bool finish(bool success);
    };
    // Shared with a pending grace action, which may outlive this object.
    std::shared_ptr<State> m_state;
};

}  // namespace pellix::budget
