#include "budget/backgroundtaskcompletion.h"

namespace pellix::budget {

BackgroundTaskCompletion::BackgroundTaskCompletion(Completion complete) : m_state(std::make_shared<State>()) {
    m_state->complete = std::move(complete);
}

bool BackgroundTaskCompletion::State::finish(bool success) {
    {
        std::lock_guard guard(lock);
        if (finished) return false;
        finished = true;
    }
    if (complete) complete(success);
    return true;
}

bool BackgroundTaskCompletion::isFinished() const {
    std::lock_guard guard(m_state->lock);
    return m_state->finished;
}

bool BackgroundTaskCompletion::finish(bool success) { return m_state->finish(success); }

void BackgroundTaskCompletion::expire(const std::function<void()> &cancelWork, double grace, const Scheduler &after) {
    if (cancelWork) cancelWork();
    std::shared_ptr<State> state = m_state;
    if (after) after(grace, [state] { state->finish(false); });
}

}  // namespace pellix::budget
