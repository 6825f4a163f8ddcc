/*
 * Lets synchronous code wait for a coroutine: a small wrapper awaits the task and sets a flag,
 * while the caller keeps processing events until it sees that flag.
 */
#pragma once

#include <QCoreApplication>
#include <QEventLoop>

#include <QCoro/QCoroTask>

#include <optional>
#include <utility>

namespace pellix::bench {

// Runs the event loop until the task has answered, and gives its value.
template <class T>
T runLoop(QCoro::Task<T> task) {
    std::optional<T> result;
    bool done = false;
    auto wrap = [&](QCoro::Task<T> t) -> QCoro::Task<void> {
        result = co_await std::move(t);
        done = true;
    };
    // QCoro tasks start at once, so one that never suspends has set done before the loop, which
    // then never sleeps waiting for an event.
    auto outer = wrap(std::move(task));
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return std::move(*result);
}

inline void runLoop(QCoro::Task<void> task) {
    bool done = false;
    auto wrap = [&](QCoro::Task<void> t) -> QCoro::Task<void> {
        co_await std::move(t);
        done = true;
    };
    auto outer = wrap(std::move(task));
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

}  // namespace pellix::bench
