#pragma once

#include "async/asyncchannel.h"

#include <QCoro/QCoroTask>
#include <QThreadPool>

#include <functional>
#include <optional>

namespace pellix::async {

// Runs blocking work (a lookup, a handshake, a file read) on the global pool; the awaiting coroutine
// resumes on its own thread.
template <class T>
QCoro::Task<T> onPool(std::function<T()> work) {
    auto [sender, results] = async::AsyncChannel<T>::make();
    QThreadPool::globalInstance()->start([sender = std::move(sender), work = std::move(work)]() mutable {
        sender.send(work());
        sender.finish();
        work = nullptr;  // captured state goes on this thread, before the waiter reads the result
    });
    std::optional<T> result = co_await results.next();
    co_return std::move(*result);
}

}  // namespace pellix::async
