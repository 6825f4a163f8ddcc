#pragma once

#include "async/asyncevent.h"
#include "async/sleep.h"

#include <QCoro/QCoroTask>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <type_traits>

namespace pellix::async {

// What raceTimeout gives: the work's value, or nothing when the time ran out first
// (for work without a value: true when it finished in time).
template <class T>
using RaceResult = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

namespace detail {

template <class T>
struct RaceState {
    std::stop_source workStop;
    std::stop_source timerStop;
    AsyncEvent decided;
    AsyncEvent workEnded;
    AsyncEvent timerEnded;
    std::atomic<bool> claimed{false};
    bool timedOut = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};

    bool claim() { return !claimed.exchange(true); }
};

template <class T>
QCoro::Task<void> raceWork(std::shared_ptr<RaceState<T>> s,
                           std::function<QCoro::Task<T>(std::stop_token)> work) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await work(s->workStop.get_token());
            s->value = true;
        } else {
            s->value = co_await work(s->workStop.get_token());
        }
    } catch (...) {
        s->error = std::current_exception();
    }
    if (s->claim()) s->decided.set();
    s->workEnded.set();
}

template <class T>
QCoro::Task<void> raceTimer(std::shared_ptr<RaceState<T>> s, std::chrono::milliseconds limit, SleepFunction sleep) {
    bool elapsed = false;
    if (sleep) {
        elapsed = co_await sleep(limit, s->timerStop.get_token());
    } else {
        elapsed = co_await sleepFor(limit, s->timerStop.get_token());
    }
    if (elapsed && s->claim()) {
        s->timedOut = true;
        s->decided.set();
    }
    s->timerEnded.set();
}

}  // namespace detail

// Runs work against a time limit. The loser is cancelled and awaited before this returns, so
// nothing of the race outlives it. A stop on `stop` is passed on to the work. `sleep` times the
// limit when given (an injected clock), else the event loop's timer.
template <class T>
QCoro::Task<RaceResult<T>> raceTimeout(std::chrono::milliseconds limit,
                                       std::function<QCoro::Task<T>(std::stop_token)> work,
                                       std::stop_token stop = {}, SleepFunction sleep = {}) {
    auto s = std::make_shared<detail::RaceState<T>>();
    std::stop_callback onStop(stop, [s] { s->workStop.request_stop(); });
    detail::raceTimer<T>(s, limit, std::move(sleep));
    detail::raceWork<T>(s, std::move(work));

    co_await s->decided.wait();
    if (s->timedOut) {
        s->workStop.request_stop();
        co_await s->workEnded.wait();
        co_return RaceResult<T>{};
    }
    s->timerStop.request_stop();
    co_await s->timerEnded.wait();
    if (s->error) std::rethrow_exception(s->error);
    co_return std::move(s->value);
}

}  // namespace pellix::async
