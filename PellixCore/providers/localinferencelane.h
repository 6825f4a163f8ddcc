#pragma once

#include <QCoro/QCoroTask>

#include <QtGlobal>

#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>

namespace pellix::providers {

// Lets one on-device model run at a time across the process (the composition root makes the one). Waiters are served in arrival
// order; a waiter whose stop is requested leaves the queue. Thread-safe.
class LocalInferenceLane {
public:
    LocalInferenceLane() = default;
    LocalInferenceLane(const LocalInferenceLane &) = delete;
    LocalInferenceLane &operator=(const LocalInferenceLane &) = delete;

    // True once the caller holds the lane; false when stopped first. Never throws.
    QCoro::Task<bool> acquire(std::stop_token stop = {});
    // Called by the holder: hands the lane to the first waiter, or frees it.
    void release();

    bool busy() const;
    std::size_t waiting() const;

    struct Waiter;

private:
    mutable std::mutex m_mutex;
    bool m_busy = false;
    std::deque<std::shared_ptr<Waiter>> m_waiters;
    quint64 m_nextId = 0;
};

}  // namespace pellix::providers
