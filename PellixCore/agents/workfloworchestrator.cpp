/*
 * Runs a thread's saved steps as model requests and writes the results back to the same thread.
 * startWorkflow spawns runWorkflow, which picks the ready steps from m_steps, spawns a runStep for
 * them and looks again once they have ended. The coroutines meet only through m_steps: a step's
 * status and output decide what the next pass may start and what its prompt contains. They carry a
 * weak pointer over the long waits and lock it again afterwards, so a run does not keep its
 * orchestrator alive.
 */
#include "agents/workfloworchestrator.h"

#include "agents/agentfailure.h"
#include "agents/providerroute.h"
#include "budget/aiconsentmanager.h"
#include "budget/budgetgate.h"
#include "platform/secretstorage.h"
#include "store/agentprofile.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"
#include "store/ownedwork.h"
#include "text/textutil.h"

#include <QSet>

namespace pellix::agents {

namespace {

// A failure the client wrote as reply text fails the step; it is never its output.
class StepFailureNotice : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace

// Registration needs a shared pointer to the finished object, which the constructor cannot hand
// out, so construction and registration are joined here.
std::shared_ptr<WorkflowOrchestrator> WorkflowOrchestrator::make(std::shared_ptr<store::ChatThread> thread,
                                                                 std::shared_ptr<const WorkflowServices> services) {
    auto o = std::shared_ptr<WorkflowOrchestrator>(new WorkflowOrchestrator(std::move(thread), std::move(services)));
    if (o->m_services->ownedWork) o->m_services->ownedWork->registerOwner(o, {store::WorkSubject::thread(o->m_thread->id())});
    return o;
}

WorkflowOrchestrator::WorkflowOrchestrator(std::shared_ptr<store::ChatThread> thread,
                                           std::shared_ptr<const WorkflowServices> services)
    : m_thread(std::move(thread)), m_services(std::move(services)), m_anchor(*m_thread) {
    loadSteps();
}

// Text that does not parse leaves the current steps as they are and emits nothing. Three steps a,
// b, c without dependencies become a, b after a, c after b; a single dependency anywhere turns
// this off, and steps without one then start together. The links added here are written out by the
// next persistSteps.
void WorkflowOrchestrator::loadSteps() {
    auto loaded = WorkflowSteps::fromJSON(m_thread->discussionConfigJSON());
    if (!loaded) return;
    const bool anyDependency =
        std::any_of(loaded->begin(), loaded->end(), [](const WorkflowStep &s) { return !s.dependsOn.isEmpty(); });
    // A list without any dependency runs in its order, one step after another.
    if (loaded->size() >= 2 && !anyDependency)
        for (size_t i = 1; i < loaded->size(); ++i) (*loaded)[i].dependsOn = QStringList{(*loaded)[i - 1].id};
    // No run is under way when this is reached, so a step saved as in progress has nobody working
    // on it. Left so, it would never be picked again, as runWorkflow starts pending steps only.
    for (WorkflowStep &s : *loaded)
        if (s.status == StepStatus::inProgress) s.status = StepStatus::pending;
    m_steps = std::move(*loaded);
    Q_EMIT stepsChanged();
}

// Running steps address m_steps by index, so replacing the list under them would send a result to
// the wrong step.
void WorkflowOrchestrator::reloadFromConfig() {
    if (!m_isRunning) loadSteps();
}

// Saves the whole list, including siblings of the same wave that are still in progress; loadSteps
// turns those back to pending when they are read again.
void WorkflowOrchestrator::persistSteps(store::ModelContext &context) {
    m_thread->setDiscussionConfigJSON(WorkflowSteps::toJSON(m_steps));
    (void)context.save();
}

// The index is not checked here; callers compare it with m_steps.size() first.
void WorkflowOrchestrator::setStatus(size_t index, StepStatus status) {
    m_steps[index].status = status;
    Q_EMIT stepsChanged();
}

void WorkflowOrchestrator::setRunning(bool running) {
    if (m_isRunning == running) return;
    m_isRunning = running;
    Q_EMIT runningChanged();
}

// The flag goes up before the task is spawned, so a second call made before the task gets its turn
// returns at once.
void WorkflowOrchestrator::startWorkflow(QPointer<store::ModelContext> context) {
    if (m_isRunning || !context) return;
    setRunning(true);
    std::weak_ptr<WorkflowOrchestrator> weak = weak_from_this();
    m_workflowTask = m_bound.spawn(std::nullopt, context->container(), [weak, context](std::stop_token stop) -> QCoro::Task<void> {
        auto running = runWorkflow(weak, context, stop);
        co_await std::move(running);
        if (auto self = weak.lock()) {
            // The handle goes before the flag: a listener of runningChanged may start the next run
            // at once, and a reset after that would drop the new run's handle.
            self->m_workflowTask.reset();
            self->setRunning(false);
        }
    });
}

// Cancelling only asks. isRunning stays true until the task has ended, so no new run can start
// while the old one is still putting its steps back.
void WorkflowOrchestrator::cancelWorkflow() {
    if (!m_workflowTask) {
        setRunning(false);
        return;
    }
    m_workflowTask->cancel();
    // A run cancelled before its turn came never starts its body, which is what clears it.
    async::spawnOnMain([weak = weak_from_this(), task = *m_workflowTask](std::stop_token) -> QCoro::Task<void> {
        auto ended = task.waitUntilDone();
        co_await std::move(ended);
        auto self = weak.lock();
        // The run may have cleared its own handle by now, or a newer run may have taken its place;
        // only the handle that was cancelled here is cleared.
        if (!self || !self->m_workflowTask || !(*self->m_workflowTask == task)) co_return;
        self->m_workflowTask.reset();
        self->setRunning(false);
    });
}

// Completed steps keep their output, so work is not repeated. With a completed, b failed and c
// failed for want of b, both b and c become pending and the next run begins at b.
void WorkflowOrchestrator::retryFailedSteps(store::ModelContext &context) {
    if (m_isRunning || m_steps.empty()) return;
    bool changed = false;
    for (WorkflowStep &s : m_steps)
        if (s.status == StepStatus::failed) {
            s.status = StepStatus::pending;
            s.output.reset();
            changed = true;
        }
    if (!changed) return;
    Q_EMIT stepsChanged();
    persistSteps(context);
}

// Clears the handle and the flag itself, because a task that never got to start would not do so.
// The object may go during the wait, so only the weak pointer is used after it.
QCoro::Task<void> WorkflowOrchestrator::quiesce() {
    std::weak_ptr<WorkflowOrchestrator> weak = weak_from_this();
    auto quiescing = m_bound.quiesce();
    co_await std::move(quiescing);
    if (auto self = weak.lock()) {
        self->m_workflowTask.reset();
        self->setRunning(false);
    }
}

// With b and c depending on a, and d on both, the waves are a, then b and c, then d. A slow step
// holds back the whole next wave, even steps that do not depend on it.
QCoro::Task<void> WorkflowOrchestrator::runWorkflow(std::weak_ptr<WorkflowOrchestrator> weak,
                                                    QPointer<store::ModelContext> context, std::stop_token stop) {
    while (!stop.stop_requested()) {
        std::vector<size_t> ready;
        {
            // The strong pointer lives only in this block, so it is released before the wave is
            // awaited.
            auto self = weak.lock();
            if (!self || !context) co_return;
            // Rebuilt from m_steps on each pass, which is how the results of the last wave open
            // the next. Steps that share an id count as one: either of them completing satisfies a
            // dependent.
            QSet<QString> completed;
            for (const WorkflowStep &s : self->m_steps)
                if (s.status == StepStatus::completed) completed.insert(s.id);
            for (size_t i = 0; i < self->m_steps.size(); ++i) {
                const WorkflowStep &s = self->m_steps[i];
                if (s.status == StepStatus::pending &&
                    std::all_of(s.dependsOn.cbegin(), s.dependsOn.cend(), [&](const QString &d) { return completed.contains(d); }))
                    ready.push_back(i);
            }
            if (ready.empty()) break;
            // Marked before any child starts, so one signal covers the wave and the next pass
            // cannot pick the same steps.
            for (size_t i : ready) self->m_steps[i].status = StepStatus::inProgress;
            Q_EMIT self->stepsChanged();
        }
        // One child per ready step, started in order; the wave is awaited whole.
        std::vector<async::TaskHandle> wave;
        for (size_t i : ready)
            wave.push_back(async::spawnOnMain([weak, i, context](std::stop_token s) { return runStep(weak, i, context, s); }));
        // The children have stop tokens of their own, so a stop of the run has to be passed on. If
        // the stop came before this line, the callback runs right here.
        std::stop_callback cancelWave(stop, [wave] {
            for (const auto &child : wave) child.cancel();
        });
        for (const auto &child : wave) co_await child.waitUntilDone();
    }
    // A stopped run leaves its pending steps pending, so the next start continues from them
    // instead of finding them failed.
    if (stop.stop_requested()) co_return;
    auto self = weak.lock();
    if (!self || !context || !self->m_anchor.isLive(*context)) co_return;
    // What never became ready (a failed or missing dependency, a cycle) fails, silently.
    bool changed = false;
    for (WorkflowStep &s : self->m_steps)
        if (s.status == StepStatus::pending) {
            s.status = StepStatus::failed;
            changed = true;
        }
    if (changed) {
        Q_EMIT self->stepsChanged();
        self->persistSteps(*context);
    }
}

// No agent id, an empty one, "default", or an id whose profile is not found all end in the
// thread's own provider and model.
WorkflowOrchestrator::Agent WorkflowOrchestrator::resolveAgent(const WorkflowStep &step, store::ModelContext &context) const {
    if (step.agentId && !step.agentId->isEmpty() && *step.agentId != QLatin1String("default")) {
        store::FetchDescriptor<store::AgentProfile> fetch(store::Predicate::equal(QStringLiteral("id"), store::StoreValue(*step.agentId)));
        if (auto rows = context.fetch(fetch); rows && !rows->empty()) {
            const auto &a = rows->front();
            return {a->providerId(), a->model(), a->systemPrompt() + agentStepInstruction, a->name()};
        }
    }
    return {m_thread->selectedProviderId().value_or(QStringLiteral("openai")), m_thread->resolvedModel(), defaultSystemPrompt,
            std::nullopt};
}

// For the task "Add" depending on a, whose output is 42, this gives "Task: Add", "Previous
// context:" and "- [a]: 42" on three lines. A dependency without output is left out, but the
// heading stays.
QString WorkflowOrchestrator::prompt(const WorkflowStep &step, const std::vector<WorkflowStep> &steps) {
    QString text = QStringLiteral("Task: ") + step.taskDescription + QLatin1Char('\n');
    if (step.dependsOn.isEmpty()) return text;
    text += QStringLiteral("Previous context:\n");
    for (const QString &id : step.dependsOn) {
        const auto it = std::find_if(steps.cbegin(), steps.cend(), [&](const WorkflowStep &s) { return s.id == id; });
        if (it != steps.cend() && it->output)
            text += QStringLiteral("- [") + id + QStringLiteral("]: ") + *it->output + QLatin1Char('\n');
    }
    return text;
}

// Errors in the request are caught and judged only after the owner is locked again, so a lost
// owner or a stop takes precedence over a failure. A failed step still gets a message in the
// thread.
QCoro::Task<void> WorkflowOrchestrator::runStep(std::weak_ptr<WorkflowOrchestrator> weak, size_t index,
                                                QPointer<store::ModelContext> context, std::stop_token stop) {
    auto self = weak.lock();
    if (!self || !context || index >= self->m_steps.size()) co_return;
    // A copy, because the waits below release the orchestrator and a reference into m_steps might
    // not outlive them.
    const WorkflowStep step = self->m_steps[index];
    if (stop.stop_requested()) {
        self->setStatus(index, StepStatus::pending);
        co_return;
    }
    if (!self->m_anchor.isLive(*context)) co_return;
    const Agent agent = self->resolveAgent(step, *context);
    const QString promptText = prompt(step, self->m_steps);
    // Shared separately from the orchestrator, so saveUsage can still be reached when the
    // orchestrator has gone during the stream.
    const auto services = self->m_services;

    QString reply;
    llm::TokenCounts reported;
    std::exception_ptr failure;
    // Held until the step's tokens are saved with its message.
    std::optional<budget::PaidRequestLane::Lease> paidTurn;
    try {
        if (!services->consent || !services->consent->permits(agent.providerId))
            throw budget::AIConsentManager::ConsentRequiredError(agent.providerId);
        if (services->budget) {
            self.reset();
            auto waiting = budget::BudgetGate::requirePaidTurn(services->budget, agent.providerId, false, stop);
            paidTurn = co_await std::move(waiting);
            // This text reaches the thread only if the token is not set; after a requested stop
            // the step returns to pending further down.
            if (!paidTurn) throw std::runtime_error("Stopped before anything was sent.");
            self = weak.lock();
            if (!self || !context) throw std::runtime_error("The workflow ended.");
        }
        std::shared_ptr<llm::LLMClient> client = self->m_clientOverride;
        if (!client) {
            client = services->clientFactory
                         ? services->clientFactory(agent.providerId, customBaseURL(*context, agent.providerId))
                         : nullptr;
        }
        if (!client) throw std::runtime_error("No model client is available for this provider.");
        const QString key = services->keychain ? services->keychain->getKey(agent.providerId).value_or(QString()) : QString();
        llm::LLMRequest request;
        request.systemPrompt = agent.systemPrompt;
        request.messages.push_back(llm::LLMMessage{QStringLiteral("user"), promptText, {}, {}, {}, {}});
        request.model = agent.model;
        request.stream = true;
        // Released for the whole stream, which may be long; the local client pointer keeps the
        // client alive meanwhile.
        self.reset();
        auto stream = client->stream(request, key);
        QString notice;
        while (!stop.stop_requested()) {
            auto next = stream.next(stop);
            // Empty both at the end of the stream and on a stop, so the token is checked to tell
            // them apart. A stream that ended with an error throws here and fails the step.
            std::optional<llm::LLMEvent> event = co_await std::move(next);
            // Counted even when a stop came with it: what the provider reported was used.
            if (event) reported.note(*event);
            if (!event || stop.stop_requested()) break;
            (event->isFailureNotice ? notice : reply) += event->tokenDelta;
        }
        // Any notice fails the step, even when reply text came before it; that text is then
        // dropped.
        if (!notice.isEmpty() && !stop.stop_requested()) throw StepFailureNotice(notice.trimmed().toStdString());
    } catch (...) {
        failure = std::current_exception();
    }
    self = weak.lock();
    // A step that writes no message files what its provider reported on its own.
    const auto saveOnItsOwn = [&] {
        if (services->saveUsage && reported.any()) services->saveUsage(agent.providerId, agent.model, reported);
    };
    if (!self || !context) {
        saveOnItsOwn();
        co_return;
    }
    // Covers a stop during the request as well as one just after the full answer: the reply is
    // dropped and the step runs again from the start next time.
    if (stop.stop_requested()) {
        if (index < self->m_steps.size()) self->setStatus(index, StepStatus::pending);
        saveOnItsOwn();
        co_return;
    }
    if (index >= self->m_steps.size() || !self->m_anchor.isLive(*context)) {
        saveOnItsOwn();
        co_return;
    }
    const store::Date now = store::currentDate();
    std::shared_ptr<store::ChatMessage> message;
    if (failure) {
        // Its dependents can no longer become ready, so runWorkflow marks them failed once no
        // other step can run.
        self->setStatus(index, StepStatus::failed);
        message = store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::assistant,
                                           QStringLiteral("**Step Failed:** ") + step.taskDescription +
                                               QStringLiteral("\n\nError: ") + failureDescription(failure),
                                           now, std::nullopt, std::nullopt, std::nullopt, agent.agentName);
        // A step that failed mid-answer was paid for as far as it went: its tokens go with it.
        if (reported.any()) {
            message->setProviderType(agent.providerId);
            message->setProviderModel(agent.model);
            message->setPromptTokens(reported.promptTokens);
            message->setCompletionTokens(reported.completionTokens);
            message->setTotalTokens(reported.totalTokens);
        }
    } else {
        // The output is set before the status, since setStatus emits stepsChanged and a listener
        // that sees a completed step may read its output.
        self->m_steps[index].output = reply;
        self->setStatus(index, StepStatus::completed);
        // The step's tokens go with its message, so the month's spend counts them.
        message = store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::assistant,
                                           QStringLiteral("**Step Completed:** ") + step.taskDescription +
                                               QStringLiteral("\n\n") + reply,
                                           now, agent.providerId, agent.model, std::nullopt, agent.agentName,
                                           reported.promptTokens, reported.completionTokens, reported.totalTokens);
    }
    // Appended before persistSteps, so its single save comes after both the message and the new
    // step state are in place.
    self->m_thread->appendMessage(message);
    self->persistSteps(*context);
}

}  // namespace pellix::agents
