#pragma once

#include "async/executor.h"

#include <memory>
#include <mutex>
#include <vector>

namespace pellix::async {

// A one-shot event that any number of coroutines can await. set() may come from any thread;
// each waiter resumes on a later turn of its own thread. Copies share one event.
class AsyncEvent {
    struct Impl {
        std::mutex mutex;
        bool isSet = false;
        std::vector<detail::Suspension> waiters;
    };

public:
    AsyncEvent() : m_impl(std::make_shared<Impl>()) {}

    void set() const;
    bool isSet() const;

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}
        Awaiter(Awaiter &&) = default;
        ~Awaiter() { m_suspension.invalidate(); }
        bool await_ready() const;
        bool await_suspend(std::coroutine_handle<> h);
        void await_resume() const noexcept {}

    private:
        std::shared_ptr<Impl> m_impl;
        detail::Suspension m_suspension;
    };

    Awaiter wait() const { return Awaiter(m_impl); }

private:
    std::shared_ptr<Impl> m_impl;
};

}  // namespace pellix::async
