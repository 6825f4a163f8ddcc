#include "providers/downloadtaskbox.h"

namespace pellix::providers {

void DownloadTaskBox::attach(std::shared_ptr<DownloadTask> task) {
    bool cancel = false;
    {
        std::lock_guard lock(m_lock);
        m_task = task;
        cancel = m_cancelRequested;
    }
    // Outside the lock: the task's cancel may call back into its observers.
    if (cancel && task) task->cancel();
}

void DownloadTaskBox::cancel() {
    std::shared_ptr<DownloadTask> task;
    {
        std::lock_guard lock(m_lock);
        m_cancelRequested = true;
        task = m_task;
    }
    if (task) task->cancel();
}

std::shared_ptr<DownloadTask> DownloadTaskBox::task() const {
    std::lock_guard lock(m_lock);
    return m_task;
}

bool DownloadTaskBox::cancelRequested() const {
    std::lock_guard lock(m_lock);
    return m_cancelRequested;
}

void DownloadTaskBox::setObservation(std::function<void()> endObservation) {
    std::lock_guard lock(m_lock);
    m_observation = std::move(endObservation);
}

void DownloadTaskBox::endObservation() {
    std::function<void()> end;
    {
        std::lock_guard lock(m_lock);
        end = std::exchange(m_observation, nullptr);
    }
    if (end) end();
}

}  // namespace pellix::providers
