#pragma once

#include "async/asyncchannel.h"

#include <QCoro/QCoroTask>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <optional>

namespace pellix::async {

// Runs blocking work (a lookup, a handshake, a file read) on a pool, the global one unless told;
// the awaiting coroutine resumes on its own thread.
template <class T>
QCoro::Task<T> onPool(QThreadPool &pool, std::function<T()> work) {
    struct Boxed {  // boxed: a channel of bool would hold a vector<bool>
        T value;
    };
    auto [sender, results] = async::AsyncChannel<Boxed>::make();
    pool.start([sender = std::move(sender), work = std::move(work)]() mutable {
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
