#include "async/taskhandle.h"

#include <QLoggingCategory>

#include <exception>

Q_LOGGING_CATEGORY(lcAsync, "pellix.async")

namespace pellix::async {

TaskHandle::TaskHandle() : m_state(std::make_shared<State>()) { m_state->done.set(); }

TaskHandle TaskHandle::makePending() { return TaskHandle(std::make_shared<State>()); }

void TaskHandle::cancel() const { m_state->stop.request_stop(); }

bool TaskHandle::isCancelled() const { return m_state->stop.stop_requested(); }

bool TaskHandle::isDone() const { return m_state->done.isSet(); }

std::stop_token TaskHandle::stopToken() const { return m_state->stop.get_token(); }

namespace detail {

QCoro::Task<void> runToEnd(std::shared_ptr<TaskHandle::State> state, TaskBody body) {
    std::exception_ptr escaped;
    try {
        co_await body(state->stop.get_token());
    } catch (...) {
        escaped = std::current_exception();
    }
    if (escaped) {
        try {
            std::rethrow_exception(escaped);
        } catch (const std::exception &e) {
            qCWarning(lcAsync) << "task ended with an uncaught error:" << e.what();
        } catch (...) {
            qCWarning(lcAsync) << "task ended with an uncaught error";
        }
    }
    state->done.set();
}

}  // namespace detail

TaskHandle spawnOnMain(TaskBody body) {
    auto handle = TaskHandle::makePending();
    postToMain([state = handle.state(), body = std::move(body)]() mutable {
        detail::runToEnd(state, std::move(body));  // the frame frees itself when it ends
    });
    return handle;
}

TaskHandle spawnNow(TaskBody body) {
    auto handle = TaskHandle::makePending();
    detail::runToEnd(handle.state(), std::move(body));
    return handle;
}

}  // namespace pellix::async
