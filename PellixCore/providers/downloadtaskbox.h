#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace pellix::providers {

// A running download that can be stopped.
class DownloadTask {
public:
    virtual ~DownloadTask() = default;
    // A plain cancel: nothing is kept for resuming.
    virtual void cancel() = 0;
};

// Shared by one model download and its cancellation handler, which may run before the
// download task exists. Thread-safe.
class DownloadTaskBox {
public:
    DownloadTaskBox() = default;
    DownloadTaskBox(const DownloadTaskBox &) = delete;
    DownloadTaskBox &operator=(const DownloadTaskBox &) = delete;

    // Holds the task in place of any earlier one; cancels it at once when cancellation was
    // already asked for.
    void attach(std::shared_ptr<DownloadTask> task);
    // Asks for cancellation and cancels the task held, if any.
    void cancel();

    std::shared_ptr<DownloadTask> task() const;
    bool cancelRequested() const;

    // The progress observation, set once after attach; ended by the task's completion.
    void setObservation(std::function<void()> endObservation);
    void endObservation();

private:
    mutable std::mutex m_lock;
    std::shared_ptr<DownloadTask> m_task;
    bool m_cancelRequested = false;
    std::function<void()> m_observation;  // ends the observation when called
};

}  // namespace pellix::providers
