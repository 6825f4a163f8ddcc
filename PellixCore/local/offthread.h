#pragma once

#include "async/asyncevent.h"

#include <QCoro/QCoroTask>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::local {

// Runs work on the shared thread pool and resumes the caller on its own thread with the result.
template <class T>
QCoro::Task<T> offThread(std::function<T()> work) {
    struct Shared {
        std::optional<T> value;
        async::AsyncEvent done;
    };
    auto shared = std::make_shared<Shared>();
    QThreadPool::globalInstance()->start([shared, work = std::move(work)] {
        shared->value.emplace(work());
        shared->done.set();
    });
    co_await shared->done.wait();
    co_return std::move(*shared->value);
}

}  // namespace pellix::local
