#pragma once

#include "async/asyncevent.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <stop_token>

namespace pellix::async {

using TaskBody = std::function<QCoro::Task<void>(std::stop_token)>;

// A started unit of work: cancel it through its stop source (idempotent) and await its end
// from any number of places.
class TaskHandle {
public:
    TaskHandle();  // a handle that is already done

    void cancel() const;
    bool isCancelled() const;
    bool isDone() const;
    std::stop_token stopToken() const;

    // co_await handle.waitUntilDone(); resumes on a later turn once the body has returned.
    AsyncEvent::Awaiter waitUntilDone() const { return m_state->done.wait(); }

    bool operator==(const TaskHandle &other) const { return m_state == other.m_state; }

    struct State {
        std::stop_source stop;
        AsyncEvent done;
    };
    static TaskHandle makePending();
    const std::shared_ptr<State> &state() const { return m_state; }

private:
    explicit TaskHandle(std::shared_ptr<State> s) : m_state(std::move(s)) {}
    std::shared_ptr<State> m_state;
};

namespace detail {
// Runs body to its end, logs what escapes it and marks the handle done.
QCoro::Task<void> runToEnd(std::shared_ptr<TaskHandle::State> state, TaskBody body);
}

// Starts body on a later turn of the main loop, never inside the caller. The body receives
// the handle's stop token; nothing it throws escapes.
TaskHandle spawnOnMain(TaskBody body);

// The same, started right away on the current thread (for work already on a posted turn).
TaskHandle spawnNow(TaskBody body);

}  // namespace pellix::async
