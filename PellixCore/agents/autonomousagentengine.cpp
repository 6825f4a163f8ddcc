/*
 * Drives a stored agent run toward its goal, one model turn and at most one tool call at a time,
 * until the model answers in plain text, the step limit is reached, approval is needed or
 * something fails. The public calls set up state and spawn a coroutine; runLoop plans with
 * planNextStep, stores the chosen step, runs it through runTool and records the result before
 * planning again. The store holds the run and its steps, while m_steps is a copy reloaded after
 * changes. Coroutines hold the engine weakly across awaits and look the run up again afterwards,
 * because either may be gone by then.
 */
#include "agents/autonomousagentengine.h"

#include "agents/agentfailure.h"
#include "agents/providerroute.h"
#include "agents/unattendedrun.h"
#include "async/racetimeout.h"
#include "budget/aiconsentmanager.h"
#include "budget/budgetgate.h"
#include "llm/streamedtext.h"
#include "platform/secretstorage.h"
#include "store/agentprofile.h"
#include "store/autonomousagentrun.h"
#include "store/autonomousagentstep.h"
#include "store/modelcontext.h"
#include "store/modelliveness.h"
#include "store/ownedwork.h"
#include "text/textutil.h"
#include "toolapproval/toolapprovalpolicy.h"
#include "toolsafety/toolresultjson.h"

#include <algorithm>
#include <map>

namespace pellix::agents {

using store::AutonomousAgentRun;
using store::AutonomousAgentRunStatus;
using store::AutonomousAgentStep;
using store::AutonomousAgentStepApprovalState;
using Approval = store::AutonomousAgentStepApprovalState;
using toolapproval::AutonomousToolClassifier;

namespace {

// The run vanished from the store while the model answered.
struct RunDeleted {};

// A failure the client wrote as reply text: the run fails with it, it is never a summary.
class ModelFailureNotice : public std::exception {
public:
    // m_what is built from m_text, so m_text must stay declared first: members are initialised in
    // declaration order, whatever order this list has.
    explicit ModelFailureNotice(QString text) : m_text(std::move(text)), m_what(m_text.toStdString()) {}
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_text;
    // Owns the bytes that what() points to; a temporary conversion made inside what() would leave
    // a dangling pointer.
    std::string m_what;
};

// A failed save is dropped on purpose of the cast: the run carries on with the values held in the
// context.
void trySave(store::ModelContext &context) { (void)context.save(); }

// Changes the row only in memory; callers follow it with trySave, often after more edits, so that
// one save covers them together.
void touch(AutonomousAgentRun &run, AutonomousAgentRunStatus status) {
    run.setStatus(status);
    run.setUpdatedAt(store::currentDate());
}

// The window of the model, as characters of tool results the history may hold.
constexpr qint64 defaultWindowTokens = 128000;
constexpr qint64 charactersPerToken = 3;  // below the usual four: leaves room for prompt and reply
// Length a cut result is shortened to. makeRequest leaves results of up to twice this, 2000
// characters, whole, since cutting them would gain little.
constexpr qsizetype shortenedResult = 1000;

}  // namespace

// Takes what planning needs from the profile, so the coroutines never have to hold the profile
// object across an await.
AgentSnapshot AgentSnapshot::of(const store::AgentProfile &p) {
    return {p.id(), p.name(), p.systemPrompt(), p.providerId(), p.model(), p.useTools(), p.enabledMCPServers()};
}

// An engine has to be owned by a shared_ptr: registerWork uses shared_from_this, and the spawned
// tasks rely on weak_from_this.
std::shared_ptr<AutonomousAgentEngine> AutonomousAgentEngine::make(std::shared_ptr<const AutonomousAgentServices> services) {
    return std::shared_ptr<AutonomousAgentEngine>(new AutonomousAgentEngine(std::move(services)));
}

AutonomousAgentEngine::AutonomousAgentEngine(std::shared_ptr<const AutonomousAgentServices> services)
    : m_services(std::move(services)) {}

AutonomousAgentEngine::~AutonomousAgentEngine() = default;

// Searches the loaded m_steps rather than the store, so it is only as fresh as the last
// reloadSteps. Null when no step waits.
std::shared_ptr<AutonomousAgentStep> AutonomousAgentEngine::pendingApprovalStep() const {
    for (const auto &s : m_steps)
        if (s->approvalState() == Approval::pending) return s;
    return nullptr;
}

// Looks the run up by id each time instead of trusting m_currentRun, whose row may have been
// deleted meanwhile. Null when no run was set or the row is gone.
std::shared_ptr<AutonomousAgentRun> AutonomousAgentEngine::liveRun(store::ModelContext &context) const {
    return m_runId ? store::liveModel<AutonomousAgentRun>(context, *m_runId) : nullptr;
}

void AutonomousAgentEngine::setRunning(bool running) {
    // Repeated calls with the same value emit nothing, so exit paths may call this without
    // checking first.
    if (m_isRunning == running) return;
    m_isRunning = running;
    Q_EMIT stateChanged();
}

void AutonomousAgentEngine::setError(std::optional<QString> message) {
    if (m_errorMessage == message) return;
    m_errorMessage = std::move(message);
    Q_EMIT stateChanged();
}

// Replaces the copy with the run's rows in ordinal order. If the fetch fails or no run is set the
// list stays empty, and the signal goes out either way.
void AutonomousAgentEngine::reloadSteps(store::ModelContext &context) {
    m_steps.clear();
    if (m_runId) {
        store::FetchDescriptor<AutonomousAgentStep> fetch(store::Predicate::equal(QStringLiteral("runId"), store::StoreValue(*m_runId)),
                                                          {{QStringLiteral("ordinal"), true}});
        if (auto rows = context.fetch(fetch)) m_steps = std::move(*rows);
    }
    Q_EMIT stateChanged();
}

// Sets the fields directly instead of through setRunning, so listeners get one signal with the
// cleared steps, the stopped state and the message together.
void AutonomousAgentEngine::endDeleted() {
    m_currentRun.reset();
    m_steps.clear();
    m_isRunning = false;
    m_errorMessage = deletedMessage;
    Q_EMIT stateChanged();
}

// Keeps the task handle, which is what cancel uses to stop the work.
void AutonomousAgentEngine::spawn(store::ModelContext &context, async::TaskBody body) {
    m_activeTask = m_bound.spawn(std::nullopt, context.container(), std::move(body));
}

// Registers the engine under the run and, when known, its agent, so the work can be found through
// either subject. Without the service this does nothing.
void AutonomousAgentEngine::registerWork(const QString &runId, const std::optional<QString> &agentId) {
    if (!m_services->ownedWork) return;
    store::WorkSubjects subjects{store::WorkSubject::run(runId)};
    if (agentId) subjects.insert(store::WorkSubject::agent(*agentId));
    m_services->ownedWork->registerOwner(shared_from_this(), subjects);
}

// Names of the steps that hold a result or were approved, in step order and with repeats. A step
// still waiting for approval is left out, as it has neither.
QStringList AutonomousAgentEngine::priorToolNames() const {
    QStringList names;
    for (const auto &s : m_steps)
        if (s->resultJSON() || s->approvalState() == Approval::approved) names << s->toolName();
    return names;
}

// Defers the question until the classifier calls the returned function. The callback and both
// strings are captured by value, so the closure does not need the engine; with no callback set the
// answer is false.
AutonomousToolClassifier::FrontmostAppAllowed AutonomousAgentEngine::frontmost(const QString &name,
                                                                             const QString &arguments) const {
    auto allowed = m_services->targetAppAllowed;
    return [allowed, name, arguments] { return allowed && allowed(name, arguments); };
}

// The ask-before-every-tool setting wins outright; otherwise the classifier decides from this call
// together with the tools used earlier in the run.
bool AutonomousAgentEngine::needsApproval(const QString &name, const QString &arguments) const {
    if (m_services->askBeforeEveryTool && m_services->askBeforeEveryTool()) return true;
    return AutonomousToolClassifier::requiresApproval(name, arguments, priorToolNames(), frontmost(name, arguments),
                                                      m_services->isServerTool);
}

// Creates the run and launches its loop. A blank goal or an engine already running makes this
// return without any change or signal.
void AutonomousAgentEngine::start(const QString &goal, const store::AgentProfile &agentProfile, qint64 stepLimit,
                                  store::ModelContext &context) {
    const QString trimmed = goal.trimmed();
    if (trimmed.isEmpty() || m_isRunning) return;
    if (m_services->beginComputerUseRun) m_services->beginComputerUseRun();
    const store::Date now = store::currentDate();
    // The limit is raised to at least 1, so a request for 0 or a negative number of steps still
    // gets one turn instead of ending at the first check in runLoop.
    auto run = AutonomousAgentRun::make(text::makeUUIDString(), trimmed, agentProfile.id(), agentProfile.providerId(),
                                        agentProfile.model(), AutonomousAgentRunStatus::planning, std::max<qint64>(stepLimit, 1),
                                        0, 0, 0, 0, now, now);
    // The run has to be in the context before the task is spawned, because runLoop finds it by id
    // and quits when it is not there.
    context.insert(run);
    trySave(context);
    m_currentRun = run;
    m_runId = run->id();
    m_agent = AgentSnapshot::of(agentProfile);
    m_steps.clear();
    m_errorMessage.reset();
    // The offered names belong to one run's latest request, so a list left from an earlier run
    // must not be used to judge this one's calls.
    m_lastOfferedToolNames.reset();
    Q_EMIT stateChanged();
    registerWork(run->id(), agentProfile.id());
    // The task captures a weak engine and a QPointer: it neither keeps the engine alive nor
    // touches a context that has been destroyed.
    spawn(context, [weak = weak_from_this(), ctx = QPointer<store::ModelContext>(&context)](std::stop_token stop) {
        return runLoop(weak, ctx, stop);
    });
}

// Static, with the engine passed weakly, so a long model or tool wait does not hold it in memory.
// Each pass checks the limit, plans, stores the step, runs the tool and records its result; all
// other outcomes leave through co_return.
QCoro::Task<void> AutonomousAgentEngine::runLoop(std::weak_ptr<AutonomousAgentEngine> weak,
                                                 QPointer<store::ModelContext> context, std::stop_token stop) {
    {
        auto self = weak.lock();
        if (!self || !context || !self->m_agent) co_return;
        auto run = self->liveRun(*context);
        if (!run) co_return;
        self->m_isRunning = true;
        self->m_errorMessage.reset();
        run->setStatus(AutonomousAgentRunStatus::planning);
        trySave(*context);
        Q_EMIT self->stateChanged();
        if (stop.stop_requested()) {
            self->setRunning(false);
            co_return;
        }
    }
    for (;;) {
        {
            // This block ends before the await below, which releases the strong references to the
            // engine and the run while the model answers.
            auto self = weak.lock();
            if (!self || !context) co_return;
            auto run = self->liveRun(*context);
            if (!run) {
                self->endDeleted();
                co_return;
            }
            // With a limit of 3, tool steps take ordinals 0, 1 and 2; the count is then 3 and the
            // run stops here without another model turn. A plain-text answer given as the third
            // step still completes the run, since that path returns before coming back here.
            if (run->currentStepCount() >= run->stepLimit()) {
                touch(*run, AutonomousAgentRunStatus::stepLimitReached);
                trySave(*context);
                self->setRunning(false);
                co_return;
            }
        }
        std::optional<Decision> decision;
        std::exception_ptr failure;
        try {
            auto planning = planNextStep(weak, context, stop);
            decision = co_await std::move(planning);
        } catch (...) {
            // Held rather than handled here, so that the stop check comes first: a run stopped in
            // mid-request is dropped quietly and not marked as failed by the resulting error.
            failure = std::current_exception();
        }
        auto self = resumed(weak, context, stop);
        if (!self) co_return;
        auto run = self->liveRun(*context);
        if (!run) {
            self->endDeleted();
            co_return;
        }
        if (failure) {
            bool deleted = false;
            try {
                // Rethrowing is the way to ask an exception_ptr for its type. RunDeleted is not a
                // std::exception and must be singled out here, or a deleted run would be reported
                // as a failed request.
                std::rethrow_exception(failure);
            } catch (const RunDeleted &) {
                deleted = true;
            } catch (...) {
            }
            if (deleted) {
                self->endDeleted();
                co_return;
            }
            touch(*run, AutonomousAgentRunStatus::failed);
            trySave(*context);
            // Message and running flag are set before a single signal, so no listener sees a
            // stopped run without its error.
            self->m_errorMessage = failureDescription(failure);
            self->m_isRunning = false;
            Q_EMIT self->stateChanged();
            co_return;
        }

        // A step's ordinal is the count before it was added, and the count goes up with each
        // insert. Keeping the two together gives ordinals 0, 1, 2 and so on without gaps or
        // duplicates.
        const qint64 ordinal = run->currentStepCount();
        const store::Date now = store::currentDate();
        // No tool call means the model is finished. Its summary is stored as a step of its own
        // under completedToolName, which makeRequest leaves out of any history.
        if (!decision->toolCall) {
            context->insert(AutonomousAgentStep::make(text::makeUUIDString(), run->id(), ordinal, decision->summary,
                                                      completedToolName, QStringLiteral("{}"), std::nullopt, false,
                                                      Approval::notNeeded, now));
            run->setCurrentStepCount(ordinal + 1);
            touch(*run, AutonomousAgentRunStatus::completed);
            trySave(*context);
            self->reloadSteps(*context);
            self->setRunning(false);
            co_return;
        }
        const llm::LLMToolCall call = *decision->toolCall;
        // A call to a tool outside the last request's list is never run. It is stored with an
        // error as its result, so the model reads the refusal on the next turn, and it uses up a
        // step, so a model that keeps repeating it still meets the limit.
        if (self->m_lastOfferedToolNames && !self->m_lastOfferedToolNames->contains(call.name)) {
            const QString error = toolapproval::ToolApprovalPolicy::errorText(
                QStringLiteral("Tool '") + call.name + QStringLiteral("' was not offered in this request, so it was not run."));
            context->insert(AutonomousAgentStep::make(text::makeUUIDString(), run->id(), ordinal, decision->note, call.name,
                                                      call.arguments, error, false, Approval::notNeeded, now));
            run->setCurrentStepCount(ordinal + 1);
            run->setUpdatedAt(now);
            trySave(*context);
            self->reloadSteps(*context);
            continue;
        }
        // Has to be decided before the new step is inserted and loaded, so that the earlier tool
        // names do not include this call itself.
        const bool approval = self->needsApproval(call.name, call.arguments);
        const bool writes = AutonomousToolClassifier::isWrite(call.name, self->m_services->isServerTool);
        // Stored without a result before the tool starts. If the process ends while the tool runs,
        // resume finds this open step and can tell that the action may already have happened.
        auto step = AutonomousAgentStep::make(text::makeUUIDString(), run->id(), ordinal, decision->note, call.name,
                                              call.arguments, std::nullopt, writes,
                                              approval ? Approval::pending : Approval::notNeeded, now);
        context->insert(step);
        run->setCurrentStepCount(ordinal + 1);
        // The coroutine ends here instead of waiting for the user. approve later starts a new one
        // through executeStep, and deny closes the run.
        if (approval) {
            touch(*run, AutonomousAgentRunStatus::pendingApproval);
            trySave(*context);
            self->reloadSteps(*context);
            self->setRunning(false);
            co_return;
        }
        touch(*run, AutonomousAgentRunStatus::executing);
        trySave(*context);
        self->reloadSteps(*context);
        // The id and the services are taken out first, because the engine, run and step references
        // are released for as long as the tool runs.
        const QString stepId = step->id();
        const auto services = self->m_services;
        self.reset();
        run.reset();
        step.reset();

        auto running = runTool(services, call.name, call.arguments, stop);
        chat::ToolExecution execution = co_await std::move(running);
        self = resumed(weak, context, stop);
        // A false return means the run or step was deleted meanwhile; endDeleted has then already
        // updated the state, so there is nothing left to do.
        if (!self || !self->recordToolResult(*context, stepId, std::move(execution), false)) co_return;
    }
}

// The check to make after an await, before touching any state. Null tells the caller to return at
// once. On a stop only the running flag is cleared and the run's stored status stays as it was;
// cancel writes the failed status itself.
std::shared_ptr<AutonomousAgentEngine> AutonomousAgentEngine::resumed(const std::weak_ptr<AutonomousAgentEngine> &weak,
                                                                      const QPointer<store::ModelContext> &context,
                                                                      const std::stop_token &stop) {
    auto self = weak.lock();
    if (!self || !context) return nullptr;
    if (stop.stop_requested()) {
        self->setRunning(false);
        return nullptr;
    }
    return self;
}

// Looks up both rows by id, since the caller let go of them while the tool ran. The result must be
// saved before the next planning turn: a step without one reads as pending approval in the
// history.
bool AutonomousAgentEngine::recordToolResult(store::ModelContext &context, const QString &stepId,
                                             chat::ToolExecution execution, bool approved) {
    auto run = liveRun(context);
    auto step = store::liveModel<AutonomousAgentStep>(context, stepId);
    if (!run || !step) {
        endDeleted();
        return false;
    }
    if (execution.generatedImage) step->setAttachment(execution.generatedImage);
    step->setResultJSON(execution.result);
    if (approved) run->setStatus(AutonomousAgentRunStatus::executing);
    trySave(context);
    reloadSteps(context);
    return true;
}

// Works from the shared services alone, so no engine is needed while the tool runs. A missing tool
// service or a passed deadline becomes an error result instead of an exception, which lets the run
// go on and the model react to it.
QCoro::Task<chat::ToolExecution> AutonomousAgentEngine::runTool(std::shared_ptr<const AutonomousAgentServices> services,
                                                                QString name, QString arguments, std::stop_token stop) {
    if (!services->tools) co_return chat::ToolExecution{toolapproval::ToolApprovalPolicy::errorText(QStringLiteral("No tools are available.")), {}};
    auto tools = services->tools;
    auto racing = async::raceTimeout<chat::ToolExecution>(
        services->toolDeadline, [tools, name, arguments](std::stop_token s) { return tools->executeToolCall(name, arguments, s); },
        stop);
    std::optional<chat::ToolExecution> done = co_await std::move(racing);
    if (!done)
        co_return chat::ToolExecution{toolapproval::ToolApprovalPolicy::errorText(
                                          QLatin1Char('\'') + name + QStringLiteral("' did not answer in time, so it was stopped.")),
                                      {}};
    co_return std::move(*done);
}

// One model turn: checks consent and budget, copies the history, lists the tools, streams the
// reply, saves the tokens and reduces the reply to a tool call or a summary. Problems leave as
// exceptions, which runLoop sorts into deleted or failed.
QCoro::Task<AutonomousAgentEngine::Decision> AutonomousAgentEngine::planNextStep(std::weak_ptr<AutonomousAgentEngine> weak,
                                                                                 QPointer<store::ModelContext> context,
                                                                                 std::stop_token stop) {
    auto self = weak.lock();
    if (!self || !context || !self->m_agent) throw RunDeleted{};
    // Copies for use after the awaits below, where the engine is released and its fields may
    // belong to another run.
    const AgentSnapshot agent = *self->m_agent;
    const QString runId = *self->m_runId;
    const auto services = self->m_services;
    const QString goal = self->liveRun(*context) ? self->liveRun(*context)->goal() : QString();
    // A missing consent service counts as a refusal, so nothing is sent to the provider without a
    // positive answer.
    if (!services->consent || !services->consent->permits(agent.providerId))
        throw budget::AIConsentManager::ConsentRequiredError(agent.providerId);
    // Held until this step's tokens are saved on the run.
    std::optional<budget::PaidRequestLane::Lease> paidTurn;
    if (services->budget) {
        // Waiting for a paid turn can take long, so the engine is let go first and locked again
        // once the lease is there.
        self.reset();
        auto waiting = budget::BudgetGate::requirePaidTurn(services->budget, agent.providerId, false, stop);
        paidTurn = co_await std::move(waiting);
        if (!paidTurn || stop.stop_requested()) throw RunDeleted{};
        self = weak.lock();
        if (!self || !context) throw RunDeleted{};
    }
    const QString key = services->keychain ? services->keychain->getKey(agent.providerId).value_or(QString()) : QString();
    std::shared_ptr<llm::LLMClient> client =
        services->clientFactory ? services->clientFactory(agent.providerId, customBaseURL(*context, agent.providerId)) : nullptr;
    if (!client) throw std::runtime_error("No model client is available for this provider.");
    // Plain values instead of the stored step objects, so the request can be built after the
    // engine is released and even if rows are deleted in between.
    std::vector<StepSnapshot> history;
    for (const auto &s : self->m_steps)
        history.push_back({s->id(), s->ordinal(), s->planningNote(), s->toolName(), s->argumentsJSON(), s->resultJSON(),
                           s->approvalState() == Approval::denied});
    self.reset();

    std::vector<llm::LLMTool> tools;
    if (services->tools) {
        // An agent that has no explicit tool setting is treated as allowed to use tools.
        auto listing = services->tools->getAvailableTools(context, agent.enabledMCPServers, agent.useTools.value_or(true), stop);
        tools = co_await std::move(listing);
    }
    self = weak.lock();
    if (!self || !context) throw RunDeleted{};
    QSet<QString> offered;
    for (const auto &t : tools) offered.insert(t.function.name);
    // Recorded before the request goes out; runLoop holds the model's answer against exactly this
    // set.
    self->m_lastOfferedToolNames = offered;
    self.reset();

    const qint64 window = services->contextWindow ? services->contextWindow(agent.providerId, agent.model) : defaultWindowTokens;
    // A new boundary is made for every request. The window is floored at 1000 tokens, so even a
    // zero or tiny reported window leaves the history 3000 characters; the default window gives
    // 128000 * 3 = 384000.
    const llm::LLMRequest request = makeRequest(goal, agent, std::move(history), tools,
                                                PromptGuard{PromptGuard::makeBoundary(), toolResultLimit},
                                                std::max<qint64>(window, 1000) * charactersPerToken);

    struct Reply {
        QString text;
        QString failureNotice;
        std::map<int, llm::LLMToolCall> calls;
    };
    // Kept apart from the reply: what the provider reported is spent however the step ends.
    const auto reported = std::make_shared<llm::TokenCounts>();
    auto reading = async::raceTimeout<Reply>(
        services->planningDeadline,
        [client, request, key, reported](std::stop_token s) -> QCoro::Task<Reply> {
            Reply r;
            auto stream = client->stream(request, key);
            while (true) {
                auto next = stream.next(s);
                std::optional<llm::LLMEvent> event = co_await std::move(next);
                // Noted before the stop check, so usage carried by the last event received is
                // counted even when the reading ends there.
                if (event) reported->note(*event);
                if (!event || s.stop_requested()) break;
                (event->isFailureNotice ? r.failureNotice : r.text) += event->tokenDelta;
                if (const auto &calls = event->toolCalls())
                    for (size_t i = 0; i < calls->size(); ++i) {
                        const llm::LLMToolCall &piece = (*calls)[i];
                        // Pieces are joined by their position in the event's list. A first piece
                        // with name "read" and arguments {"a" followed by one with an empty name
                        // and arguments :1} becomes one call to "read" with {"a":1}. try_emplace
                        // leaves an existing entry alone, so the code below appends to it.
                        auto [held, fresh] = r.calls.try_emplace(int(i), piece);
                        if (fresh) continue;
                        // The id is filled in once and never appended to, unlike the name and
                        // arguments.
                        if (held->second.id.isEmpty()) held->second.id = piece.id;
                        held->second.name += piece.name;
                        held->second.arguments += piece.arguments;
                    }
                if (event->isStop) break;
            }
            co_return r;
        },
        stop);
    std::optional<Reply> reply;
    std::exception_ptr failed;
    try {
        // An empty result means the deadline passed. An exception is kept for later, because the
        // tokens have to be saved first.
        reply = co_await std::move(reading);
    } catch (...) {
        failed = std::current_exception();
    }
    // The step's tokens go on the run, whether it answered, met its deadline, was stopped or
    // failed mid-stream; the run's row is where the month's spend reads them.
    auto run = context ? store::liveModel<AutonomousAgentRun>(*context, runId) : nullptr;
    // Needs only the context, not the engine, so the spend is kept even if the engine is gone. The
    // counts are added, because a run spans many requests: 1200 prompt tokens before and 300 now
    // give 1500.
    if (run && reported->any()) {
        run->setPromptTokens(run->promptTokens() + reported->promptTokens);
        run->setCompletionTokens(run->completionTokens() + reported->completionTokens);
        run->setTotalTokens(run->totalTokens() + reported->totalTokens);
        trySave(*context);
    }
    if (stop.stop_requested()) throw RunDeleted{};  // the caller sees the stop and drops this
    if (failed) std::rethrow_exception(failed);
    if (!reply) throw AgentDeadlineError(QStringLiteral("The model did not answer in time."));

    self = weak.lock();
    if (!self || !context || !run) throw RunDeleted{};
    // A failure notice outranks any text or tool call that came with it, so a call from a broken
    // reply is never carried out.
    if (!reply->failureNotice.isEmpty()) throw ModelFailureNotice(reply->failureNotice.trimmed());

    Decision decision;
    const QString note = reply->text.trimmed();
    // The map is ordered by position, so the first call that has a name wins and further calls in
    // the same reply are dropped. That keeps the run at one tool per turn, as the system prompt
    // tells the model.
    for (const auto &[position, call] : reply->calls)
        if (!call.name.isEmpty()) {
            decision.toolCall = call;
            if (!note.isEmpty()) decision.note = note;
            co_return decision;
        }
    // An empty reply also ends the run; the fixed text stands in so that the final step is not
    // blank.
    decision.summary = note.isEmpty() ? finishedWithoutAction : note;
    co_return decision;
}

// Builds the whole conversation anew each turn from the goal and the step copies, with no state
// carried between requests.
llm::LLMRequest AutonomousAgentEngine::makeRequest(const QString &goal, const AgentSnapshot &agent,
                                                   std::vector<StepSnapshot> steps, const std::vector<llm::LLMTool> &tools,
                                                   const PromptGuard &guard, qint64 historyCharacters) {
    std::stable_sort(steps.begin(), steps.end(), [](const auto &a, const auto &b) { return a.ordinal < b.ordinal; });
    // Closing summaries are not tool calls, and sending one as a call would show the model a tool
    // that does not exist.
    std::erase_if(steps, [](const StepSnapshot &s) { return s.toolName == completedToolName; });

    // The results as sent; when together they would not fit, the oldest are cut short first.
    std::vector<QString> contents;
    qint64 total = 0;
    for (const StepSnapshot &s : steps) {
        QString content;
        // Denial records go in as they are, while tool output is wrapped by the guard, which marks
        // it with the tool it came from.
        if (s.denied) content = s.resultJSON.value_or(QStringLiteral("{\"denied\": true}"));
        else if (s.resultJSON) content = guard.wrapToolResult(s.toolName, *s.resultJSON);
        else content = QStringLiteral("{\"status\": \"pending approval\"}");
        // Arguments and notes count toward the size too, though only results are ever cut.
        total += content.size() + s.argumentsJSON.size() + s.planningNote.value_or(QString()).size();
        contents.push_back(std::move(content));
    }
    // Goes from the oldest step and stops as soon as the total fits. With a limit of 384000 and a
    // total of 400000, a first result of 50000 that comes back as 1100 leaves 351100, so the later
    // ones stay whole. If cutting every eligible result is not enough, the request is still sent
    // at the larger size.
    for (size_t i = 0; i < steps.size() && total > historyCharacters; ++i) {
        if (steps[i].denied || !steps[i].resultJSON || contents[i].size() <= shortenedResult * 2) continue;
        // Wraps the raw result again instead of trimming the wrapped text, which could cut off the
        // guard's closing part.
        const QString shorter = guard.wrap(*steps[i].resultJSON, UntrustedKind::toolResult(steps[i].toolName), std::nullopt,
                                           shortenedResult);
        total -= contents[i].size() - shorter.size();
        contents[i] = shorter;
    }

    llm::LLMRequest request;
    request.messages.push_back(llm::LLMMessage{QStringLiteral("user"), goal, {}, {}, {}, {}});
    for (size_t i = 0; i < steps.size(); ++i) {
        const StepSnapshot &s = steps[i];
        llm::LLMMessage call{QStringLiteral("assistant"), s.planningNote.value_or(QString()), {}, {}, {}, {}};
        // The step's own id serves as the call id here and in the tool message after it. The two
        // must match, since that is how a result is tied to its call; the id the provider gave is
        // not stored on the step.
        call.toolCalls = std::vector<llm::LLMToolCall>{{s.id, s.toolName, s.argumentsJSON}};
        request.messages.push_back(std::move(call));
        request.messages.push_back(llm::LLMMessage{QStringLiteral("tool"), contents[i], s.id, s.toolName, {}, {}});
    }
    // The agent's own prompt comes first, then the rules the loop depends on: one tool per turn,
    // and plain text to end the run. Changing this wording changes when planNextStep sees a
    // summary.
    request.systemPrompt =
        agent.systemPrompt + QStringLiteral("\n\nYou are \"") + agent.name +
        QStringLiteral("\", now acting autonomously toward a goal on the user's behalf \u2014 everything above still applies. "
                       "You act by calling exactly ONE tool per turn \u2014 never more than one \u2014 and you will be shown "
                       "that tool's result before deciding your next action. Some tools require the user's explicit approval "
                       "before they run; you will not be told which ones, so always pick whichever real next step best serves "
                       "the goal.\n\nWhen the goal is fully accomplished, or you determine it cannot be accomplished with the "
                       "tools available, respond with plain text (no tool call) summarizing the outcome \u2014 this ends the "
                       "run. Do not ask the user a follow-up question; you are running unattended.\n\n") +
        guard.preamble();
    request.model = agent.model;
    request.stream = true;
    request.tools = tools;
    return request;
}

// The reason is free text, so it is escaped; a quotation mark in it would otherwise end the JSON
// string early.
QString AutonomousAgentEngine::denialRecord(const QString &reason) {
    return QStringLiteral("{\"denied\": true, \"reason\": \"") + jsonEscaped(reason) + QStringLiteral("\"}");
}

// Takes up a stored run, for instance after a restart. Its steps are loaded whatever its status,
// but work starts only for a run that was planning or executing. A null profile means the agent no
// longer exists.
void AutonomousAgentEngine::resume(std::shared_ptr<AutonomousAgentRun> run, const store::AgentProfile *agentProfile,
                                   store::ModelContext &context) {
    if (!run || m_isRunning) return;
    m_currentRun = run;
    m_runId = run->id();
    m_agent = agentProfile ? std::optional(AgentSnapshot::of(*agentProfile)) : std::nullopt;
    m_errorMessage.reset();
    registerWork(run->id(), agentProfile ? std::optional(agentProfile->id()) : std::nullopt);
    reloadSteps(context);
    const auto status = run->status();
    const bool active = status == AutonomousAgentRunStatus::planning || status == AutonomousAgentRunStatus::executing;
    // Without an agent there is no prompt, provider or model to go on with, so an unfinished run
    // is closed as failed. Runs that had already ended keep their status.
    if (!m_agent && (active || status == AutonomousAgentRunStatus::pendingApproval)) {
        touch(*run, AutonomousAgentRunStatus::failed);
        trySave(context);
        Q_EMIT stateChanged();
        return;
    }
    // A run waiting for approval stops here with its steps loaded, which is what approve and deny
    // need to find the pending step. Ended runs are only shown.
    if (!active) return;

    std::shared_ptr<AutonomousAgentStep> last;
    for (const auto &s : m_steps)
        if (!last || s->ordinal() > last->ordinal()) last = s;
    // An open step was stored but never got a result, so the earlier process ended around its tool
    // call. Pending steps are excluded because their tool never started.
    const bool unfinished = last && !last->resultJSON() && last->approvalState() != Approval::pending &&
                            !last->toolName().startsWith(QStringLiteral("(none"));
    if (unfinished) {
        // Only an action that changes nothing may run twice; anything else may have done its work.
        const bool repeatable = last->approvalState() != Approval::approved &&
                                !AutonomousToolClassifier::requiresApproval(last->toolName(), last->argumentsJSON(),
                                                                            frontmost(last->toolName(), last->argumentsJSON()),
                                                                            m_services->isServerTool) &&
                                !AutonomousToolClassifier::isWrite(last->toolName(), m_services->isServerTool) &&
                                !(m_services->askBeforeEveryTool && m_services->askBeforeEveryTool());
        if (!repeatable) {
            // The marker fills the open result, so the step no longer looks unfinished, and the
            // run fails rather than risk doing the action twice. A read that needs no approval is
            // repeated instead, below.
            last->setResultJSON(interruptedMarker);
            touch(*run, AutonomousAgentRunStatus::failed);
            trySave(context);
            reloadSteps(context);
            return;
        }
        run->setStatus(AutonomousAgentRunStatus::executing);
        trySave(context);
        spawn(context, [weak = weak_from_this(), ctx = QPointer<store::ModelContext>(&context), id = last->id(),
                        name = last->toolName(), args = last->argumentsJSON()](std::stop_token stop) {
            return executeStep(weak, ctx, id, name, args, false, stop);
        });
        return;
    }
    // Every stored call has its result, so the run simply plans its next step.
    spawn(context, [weak = weak_from_this(), ctx = QPointer<store::ModelContext>(&context)](std::stop_token stop) {
        return runLoop(weak, ctx, stop);
    });
}

// Lets the waiting step run. Without a live run in the pending status and a pending step this does
// nothing, so a second press after the first has no effect.
void AutonomousAgentEngine::approve(store::ModelContext &context) {
    auto run = liveRun(context);
    auto step = pendingApprovalStep();
    if (!run || !step || run->status() != AutonomousAgentRunStatus::pendingApproval) return;
    // resume may have loaded the run without a profile; the tool is then not run, because nobody
    // could plan the step after it.
    if (!m_agent) {
        m_errorMessage = agentMissingMessage;
        touch(*run, AutonomousAgentRunStatus::failed);
        trySave(context);
        reloadSteps(context);
        return;
    }
    // Saved before the tool starts. If the process ends during the call, resume sees an approved
    // step without a result and does not repeat it.
    step->setApprovalState(Approval::approved);
    run->setStatus(AutonomousAgentRunStatus::executing);
    trySave(context);
    reloadSteps(context);
    spawn(context, [weak = weak_from_this(), ctx = QPointer<store::ModelContext>(&context), id = step->id(),
                    name = step->toolName(), args = step->argumentsJSON()](std::stop_token stop) {
        return executeStep(weak, ctx, id, name, args, true, stop);
    });
}

// A denial ends the run as failed; the model gets no turn to try something else. The reason is
// kept as the step's result.
void AutonomousAgentEngine::deny(const QString &reason, store::ModelContext &context) {
    auto run = liveRun(context);
    auto step = pendingApprovalStep();
    if (!run || !step || run->status() != AutonomousAgentRunStatus::pendingApproval) return;
    step->setApprovalState(Approval::denied);
    step->setResultJSON(denialRecord(reason));
    touch(*run, AutonomousAgentRunStatus::failed);
    trySave(context);
    reloadSteps(context);
    setRunning(false);
}

void AutonomousAgentEngine::cancel(store::ModelContext &context) {
    // The stop goes out first and is only a request: the coroutine notices it after its current
    // await and then just clears the running flag, so the failed status has to be written here.
    if (m_activeTask) m_activeTask->cancel();
    m_activeTask.reset();
    m_isRunning = false;
    if (auto run = liveRun(context)) {
        touch(*run, AutonomousAgentRunStatus::failed);
        // A step left waiting would let Approve take a cancelled run up again.
        if (auto step = pendingApprovalStep()) {
            step->setApprovalState(Approval::denied);
            step->setResultJSON(denialRecord(QStringLiteral("The run was cancelled.")));
        }
        trySave(context);
        reloadSteps(context);
    }
    // Sent even when the run's row is gone, since the running flag was changed directly above.
    Q_EMIT stateChanged();
}


// Runs one step that is already stored, either approved by the user or repeated by resume, and
// then hands over to runLoop for the rest of the run.
QCoro::Task<void> AutonomousAgentEngine::executeStep(std::weak_ptr<AutonomousAgentEngine> weak,
                                                     QPointer<store::ModelContext> context, QString stepId, QString toolName,
                                                     QString argumentsJSON, bool approved, std::stop_token stop) {
    std::shared_ptr<const AutonomousAgentServices> services;
    std::optional<AgentSnapshot> agent;
    {
        auto self = weak.lock();
        if (!self || !context) co_return;
        // Without a live run and an agent nothing may be executed, so this is checked before the
        // first await.
        if (!self->liveRun(*context) || !self->m_agent) {
            self->setRunning(false);
            co_return;
        }
        self->setRunning(true);
        services = self->m_services;
        agent = self->m_agent;
    }
    // Starts the agent's servers, so their tool names are known before the call.
    if (services->tools) {
        auto listing = services->tools->getAvailableTools(context, agent->enabledMCPServers, agent->useTools.value_or(true), stop);
        co_await std::move(listing);
    }
    auto running = runTool(services, toolName, argumentsJSON, stop);
    chat::ToolExecution execution = co_await std::move(running);
    {
        auto self = resumed(weak, context, stop);
        // The result must be on the step before runLoop starts, as the next request is built from
        // the reloaded steps.
        if (!self || !self->recordToolResult(*context, stepId, std::move(execution), approved)) co_return;
    }
    auto looping = runLoop(weak, context, stop);
    co_await std::move(looping);
}

// Waits for the bound work to settle. Only a weak reference is held meanwhile, so the engine may
// be destroyed during the wait, and its state is touched only if it still exists.
QCoro::Task<void> AutonomousAgentEngine::quiesce() {
    std::weak_ptr<AutonomousAgentEngine> weak = weak_from_this();
    auto quiescing = m_bound.quiesce();
    co_await std::move(quiescing);
    if (auto self = weak.lock()) {
        self->m_activeTask.reset();
        self->setRunning(false);
    }
}

}  // namespace pellix::agents
