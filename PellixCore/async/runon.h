#pragma once

#include "async/asyncevent.h"
#include "async/executor.h"
#include "async/taskhandle.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace pellix::async {

namespace detail {
template <class T>
struct RunOnState {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    AsyncEvent done;
};
}  // namespace detail

// Runs work on a later turn of context's thread (the thread of an object confined to its own
// loop) and resumes the caller on a later turn of its own thread with the result or the error.
// The work is started there whatever becomes of the caller, and runs to its end.
template <class T>
QCoro::Task<T> runOn(QObject *context, std::function<QCoro::Task<T>()> work) {
    auto state = std::make_shared<detail::RunOnState<T>>();
    postTo(context, [state, work = std::move(work)]() mutable {
        spawnNow([state, work = std::move(work)](std::stop_token) -> QCoro::Task<void> {
            try {
                auto task = work();
                if constexpr (std::is_void_v<T>) {
                    co_await std::move(task);
                } else {
                    T result = co_await std::move(task);
                    state->value.emplace(std::move(result));
                }
            } catch (...) {
                state->error = std::current_exception();
            }
            state->done.set();
        });
    });
    co_await state->done.wait();
    if (state->error) std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>) co_return std::move(*state->value);
}

}  // namespace pellix::async
