#pragma once

#include "async/asyncchannel.h"

#include <QCoro/QCoroTask>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
#endif

namespace pellix::async {

// Starts work on a pool. The pool hands it to its thread under Qt's own lock, which the thread
// sanitizer cannot see (Qt is not built with it): marked here, what the caller wrote before the
// start is not taken for a race with the work that reads it.
inline void startOnPool(QThreadPool &pool, std::function<void()> work) {
#if defined(__SANITIZE_THREAD__)
    auto handOver = std::make_shared<char>(0);
    __tsan_release(handOver.get());
    pool.start([handOver, work = std::move(work)] {
        __tsan_acquire(handOver.get());
        work();
    });
#else
    pool.start(std::move(work));
#endif
}

// Runs blocking work (a lookup, a handshake, a file read) on a pool, the global one unless told;
// the awaiting coroutine resumes on its own thread.
template <class T>
QCoro::Task<T> onPool(QThreadPool &pool, std::function<T()> work) {
    struct Boxed {  // boxed: a channel of bool would hold a vector<bool>
        T value;
    };
    auto [sender, results] = async::AsyncChannel<Boxed>::make();
    startOnPool(pool, [sender = std::move(sender), work = std::move(work)]() mutable {
        // An exception must not leave the pool's thread (Qt ends the process): the waiter gets it.
        std::optional<Boxed> result;
        std::exception_ptr failed;
        try {
            result.emplace(Boxed{work()});
        } catch (...) {
            failed = std::current_exception();
        }
        work = nullptr;  // captured state goes on this thread, before the waiter reads the result
        if (failed) return sender.fail(std::move(failed));
        sender.send(std::move(*result));
        sender.finish();
    });
    std::optional<Boxed> result = co_await results.next();
    co_return std::move(result->value);
}

template <class T>
QCoro::Task<T> onPool(std::function<T()> work) {
    auto running = onPool<T>(*QThreadPool::globalInstance(), std::move(work));
    co_return co_await std::move(running);
}

}  // namespace pellix::async
