#pragma once

#include <QCoro/QCoroTask>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace pellix::local {

// Admits one on-device GGUF inference at a time, first come first served. Releasing a lease
// hands the slot straight to the longest waiter; a waiter whose stop fires leaves the queue.
// Thread-safe.
class LocalInferenceGate : public std::enable_shared_from_this<LocalInferenceGate> {
public:
    class Lease {
    public:
        explicit Lease(std::function<void()> onRelease) : m_onRelease(std::move(onRelease)) {}
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        ~Lease() { release(); }
        // Only the first call has an effect.
        void release();

    private:
        std::mutex m_lock;
        std::function<void()> m_onRelease;
    };

    static std::shared_ptr<LocalInferenceGate> make() { return std::shared_ptr<LocalInferenceGate>(new LocalInferenceGate); }

    // The lease once the caller owns the slot; nothing when `stop` fired first (a stop after
    // the grant still gives the lease).
    QCoro::Task<std::shared_ptr<Lease>> acquire(std::stop_token stop = {});

    std::size_t waitingCount() const;
    bool isBusy() const;

    struct Waiter;

private:
    LocalInferenceGate() = default;
    std::shared_ptr<Lease> makeLease();
    void releaseStep();

    mutable std::mutex m_lock;
    bool m_busy = false;
    std::deque<std::shared_ptr<Waiter>> m_waiters;
    quint64 m_nextId = 0;
};

}  // namespace pellix::local
