/*
 * Runs stored agents unattended, when their schedule is due, when a bound folder changes or by
 * hand, and delivers each result as messages in a chat thread. The batch methods pick agent ids
 * and call run() for one after another; run() spawns a task owned by that agent, which loops over
 * runOnce(), and runOnce() hands a usable reply to deliver(). m_running keeps an agent from
 * working twice at a time, and m_followUps remembers folder changes that arrive meanwhile. Runner,
 * context and models can vanish during an await, so the code holds weak references or ids across
 * the long ones and looks things up again afterwards.
 */
#include "agents/standingagentrunner.h"

#include "agents/agentfailure.h"
#include "async/racetimeout.h"
#include "lock/applockintentgate.h"
#include "budget/aiconsentmanager.h"
#include "budget/budgetgate.h"
#include "budget/requestturn.h"
#include "memory/memoryextractionservice.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"
#include "store/modelliveness.h"
#include "store/ownedwork.h"
#include "store/standingagent.h"
#include "text/textutil.h"

#include <QDateTime>

namespace pellix::agents {

using store::StandingAgent;

namespace StandingAgentSchedule {

// The first preferred hour at or after the last run plus the interval. With an interval of 86400
// seconds and hour 9, a last run on Monday at 08:30 gives Tuesday 08:30 and so Tuesday 09:00; one
// on Monday at 14:00 gives Tuesday 14:00, which is past 9, and so Wednesday 09:00. An agent that
// has never run has no next time.
std::optional<store::Date> nextRunAt(const StandingAgent &agent, const QTimeZone &zone) {
    const auto last = agent.lastRunAt();
    if (!last) return std::nullopt;
    const store::Date earliest = *last + std::chrono::seconds(store::runIntervalSeconds(agent.frequency()));
    const QDateTime local = store::toQDateTime(earliest).toTimeZone(zone);
    // QTime is invalid outside 0 to 23, so a stored hour beyond that range is pulled to its nearer
    // end.
    const QTime hour(int(std::clamp<qint64>(agent.preferredHour(), 0, 23)), 0);
    QDateTime at(local.date(), hour, zone);
    if (at < local) at = QDateTime(local.date().addDays(1), hour, zone);
    return store::fromQDateTime(at);
}

bool isDue(const StandingAgent &agent, store::Date now, const QTimeZone &zone) {
    if (!agent.isEnabled()) return false;
    const auto last = agent.lastRunAt();
    // An agent that has never run is due at once. So is one whose last run lies in the future, as
    // after the clock was set back; otherwise it would wait until the clock had caught up.
    if (!last || *last > now) return true;
    const auto next = nextRunAt(agent, zone);
    return next && now >= *next;
}

}  // namespace StandingAgentSchedule

namespace FolderTrigger {

QString key(const QString &agentId) { return QStringLiteral("standingAgent.") + agentId + QStringLiteral(".triggerFolderId"); }

std::optional<QString> folderId(const platform::Defaults &defaults, const QString &agentId) {
    const QVariant v = defaults.value(key(agentId));
    // A stored value of another type counts as no binding instead of being converted to a string.
    if (v.typeId() != QMetaType::QString) return std::nullopt;
    return v.toString();
}

void set(platform::Defaults &defaults, const std::optional<QString> &folderId, const QString &agentId) {
    if (folderId) defaults.setValue(key(agentId), *folderId);
    else defaults.remove(key(agentId));
}

}  // namespace FolderTrigger

namespace {

store::Date nowFrom(const platform::Clock *clock) {
    // The clock gives milliseconds and the store takes microseconds, hence the factor of 1000.
    return clock ? store::fromMicroseconds(clock->nowMs() * 1000) : store::currentDate();
}

// Returns ids and not models, because the callers await between agents and a row may be deleted by
// then. A failed fetch gives an empty list, so the batch does nothing.
std::vector<QString> agentIds(store::ModelContext &context, const std::function<bool(const StandingAgent &)> &keep) {
    std::vector<QString> ids;
    if (auto rows = context.fetch(store::FetchDescriptor<StandingAgent>()))
        for (const auto &a : *rows)
            if (keep(*a)) ids.push_back(a->id());
    return ids;
}

// Gates that hold before anything is sent: consent, unwatched use of a cloud provider, the cap.
void requireMayRun(const StandingAgentRunner::Services &s, const QString &providerId, StandingAgentRunner::Trigger trigger) {
    // Without a consent service each run is refused, while a missing backgroundPermitted lets the
    // run pass. A manual run skips the background check because the user started it.
    if (!s.consent || !s.consent->permits(providerId)) throw budget::AIConsentManager::ConsentRequiredError(providerId);
    if (trigger != StandingAgentRunner::Trigger::manual && s.backgroundPermitted && !s.backgroundPermitted(providerId))
        throw std::runtime_error(
            QStringLiteral("Scheduled agents may not use %1 while cloud models for background tasks are switched off "
                           "(Settings \u203a Privacy & Data).")
                .arg(providerId)
                .toStdString());
    if (!s.completion) throw memory::MemoryCompletionMissing();
}

}  // namespace

std::shared_ptr<StandingAgentRunner> StandingAgentRunner::make(Services services) {
    // The runner has to be owned by a shared_ptr from the start: the methods take
    // weak_from_this(), which would be empty otherwise, and their loops would end at once.
    return std::shared_ptr<StandingAgentRunner>(new StandingAgentRunner(std::move(services)));
}

StandingAgentRunner::StandingAgentRunner(Services services) : m_services(std::move(services)) {}

// Only the role goes here; the goal itself is sent as the user's message of the conversation.
QString StandingAgentRunner::systemPrompt(const QString &agentName) {
    return QStringLiteral("You are \u201c") + agentName +
           QStringLiteral("\u201d, a standing agent that runs automatically on a schedule for the user. Carry out the task "
                          "below and respond with a clear, self-contained result the user can read at a glance. Do not ask "
                          "follow-up questions \u2014 you are running unattended.");
}

QCoro::Task<int> StandingAgentRunner::runDueAgents(QPointer<store::ModelContext> context, std::stop_token stop) {
    if (!context) co_return 0;
    const store::Date now = nowFrom(m_services.clock.get());
    const QTimeZone zone = m_services.zone;
    // The due agents are chosen once, against a single time, so one that becomes due while the
    // batch works waits for the next call.
    const auto ids = agentIds(*context, [&](const StandingAgent &a) { return StandingAgentSchedule::isDue(a, now, zone); });
    std::weak_ptr<StandingAgentRunner> weak = weak_from_this();
    int delivered = 0;
    for (const QString &id : ids) {
        auto self = weak.lock();
        if (!self || !context || stop.stop_requested()) break;
        auto running = self->run(id, context, Trigger::schedule, stop);
        // Let go before the await, so that a batch in progress does not keep the runner alive. The
        // next turn of the loop locks it again and stops if it is gone.
        self.reset();
        const auto ran = co_await std::move(running);
        delivered += ran;
    }
    co_return delivered;
}

QCoro::Task<int> StandingAgentRunner::runAgentsBoundTo(QString folderId, QPointer<store::ModelContext> context,
                                                       std::stop_token stop) {
    if (!context || !m_services.defaults) co_return 0;
    const auto defaults = m_services.defaults;
    const auto ids = agentIds(*context, [&](const StandingAgent &a) {
        // An agent without a binding yields none, which equals no folder id, not even an empty
        // one.
        return a.isEnabled() && FolderTrigger::folderId(*defaults, a.id()) == folderId;
    });
    std::weak_ptr<StandingAgentRunner> weak = weak_from_this();
    int delivered = 0;
    for (const QString &id : ids) {
        auto self = weak.lock();
        if (!self || !context) break;
        auto running = self->run(id, context, Trigger::folder, stop);
        self.reset();
        const auto ran = co_await std::move(running);
        delivered += ran;
    }
    co_return delivered;
}

QCoro::Task<bool> StandingAgentRunner::run(QString agentId, QPointer<store::ModelContext> context, Trigger trigger,
                                           std::stop_token stop) {
    if (!context) co_return false;
    // The mark is set by runOnce(), not here. A schedule or manual trigger that meets a working
    // agent is dropped, and its caller gets false.
    if (m_running.contains(agentId)) {
        // A change while the agent works is seen by one more run after this one, not lost.
        if (trigger == Trigger::folder) m_followUps.insert(agentId);
        co_return false;
    }
    // Shared because the task body writes it and may outlive this coroutine. It turns true once
    // any pass of the loop has delivered, so a failed follow-up does not hide an earlier success.
    auto delivered = std::make_shared<bool>(false);
    std::weak_ptr<StandingAgentRunner> weak = weak_from_this();
    async::TaskHandle task = workOf(agentId)->tasks.spawn(std::nullopt, context->container(),
                                           [weak, agentId, context, trigger, delivered](std::stop_token s) -> QCoro::Task<void> {
                                               Trigger next = trigger;
                                               for (;;) {
                                                   auto once = runOnce(weak, agentId, context, next, s);
                                                   const bool ranOnce = co_await std::move(once);
                                                   *delivered = ranOnce || *delivered;
                                                   auto self = weak.lock();
                                                   // Removing the id both asks whether a change came in
                                                   // and clears it, so changes during the follow-up can
                                                   // ask for yet another pass.
                                                   if (!self || s.stop_requested() || !self->m_followUps.remove(agentId))
                                                       co_return;
                                                   // A follow-up counts as a folder run even after a
                                                   // manual start, so the background check applies to
                                                   // it.
                                                   next = Trigger::folder;
                                               }
                                           });
    // The caller's stop reaches the run, which ends at its next await.
    std::stop_callback onStop(stop, [task] { task.cancel(); });
    // Nothing of the runner is touched after this await, only the locals, so it may be destroyed
    // in the meantime.
    co_await task.waitUntilDone();
    co_return bool(*delivered);
}

namespace {

// The tokens of a run's calls, saved on their own unless the run delivered them with its result;
// then the run's paid turn is let go.
struct RunUsage {
    QString providerId;
    QString model;
    std::function<void(const QString &, const QString &, const llm::TokenCounts &)> save;
    std::shared_ptr<llm::TokenCounts> spent = std::make_shared<llm::TokenCounts>();
    std::shared_ptr<budget::RequestTurn> turn;
    // Set just before deliver(), whose assistant message carries the counts; saving them here as
    // well would count them twice.
    bool delivered = false;
    ~RunUsage() {
        // Runs on each way out of runOnce(), early returns and a vanished runner included. The
        // save comes before the turn ends, so that the next request in the queue reads a spend
        // that has these tokens in it.
        if (!delivered && save && spent->any()) save(providerId, model, *spent);
        if (turn) turn->end();
    }
};

QCoro::Task<QString> callInTurn(AgentCompletion completion, std::shared_ptr<budget::RequestTurn> turn, QString providerId,
                                QString model, QString systemPrompt, QString userPrompt,
                                std::shared_ptr<llm::TokenCounts> reported, std::stop_token stop) {
    // Asked anew for each model call, so a run that reaches the cap halfway is refused at its next
    // call and not only at its start.
    auto clearing = budget::RequestTurn::clear(turn, stop);
    const budget::RequestTurn::Cleared cleared = co_await std::move(clearing);
    if (cleared == budget::RequestTurn::Cleared::refused) {
        const auto notice = turn->refusal().value_or(budget::BudgetGate::Notice{});
        throw budget::BudgetGate::BudgetExceededError(notice.display, notice.spoken);
    }
    if (cleared == budget::RequestTurn::Cleared::stopped) throw std::runtime_error("Stopped before anything was sent.");
    // The caller may pass none, but the turn reads the counts after the call, so there must be an
    // object to fill.
    if (!reported) reported = std::make_shared<llm::TokenCounts>();
    // The model is copied where the other strings are moved, because it is needed again once the
    // call has ended.
    auto calling = completion(std::move(providerId), model, std::move(systemPrompt), std::move(userPrompt), reported, stop);
    std::optional<QString> text;
    std::exception_ptr failed;
    try {
        text = co_await std::move(calling);
    } catch (...) {
        failed = std::current_exception();
    }
    // The turn holds what was reported however the call ended, so the next request reads it.
    turn->answered(model, reported->promptTokens, reported->completionTokens, false);
    if (failed) std::rethrow_exception(failed);
    co_return std::move(*text);
}

// Each call of the run read against the cap in its turn; the run adds up what each reported.
AgentCompletion inTurn(AgentCompletion completion, std::shared_ptr<budget::RequestTurn> turn) {
    // Without a budget there is no turn, and the completion is used as it is.
    if (!turn) return completion;
    return [completion, turn](QString providerId, QString model, QString systemPrompt, QString userPrompt,
                              std::shared_ptr<llm::TokenCounts> reported, std::stop_token stop) {
        // The lambda only forwards and is no coroutine: completion and turn are copied into
        // callInTurn's frame, so a call in progress does not depend on the lambda still existing.
        return callInTurn(completion, turn, std::move(providerId), std::move(model), std::move(systemPrompt),
                          std::move(userPrompt), std::move(reported), std::move(stop));
    };
}

}  // namespace

QCoro::Task<bool> StandingAgentRunner::runOnce(std::weak_ptr<StandingAgentRunner> weak, QString agentId,
                                               QPointer<store::ModelContext> context, Trigger trigger, std::stop_token stop) {
    auto self = weak.lock();
    if (!self || !context) co_return false;
    auto agent = store::liveModel<StandingAgent>(*context, agentId);
    if (!agent) co_return false;
    const QString goal = agent->goal().trimmed();
    // Checked again although run() did so, because two tasks can be spawned before either has set
    // the mark. No await lies between this check and the insert, so only one of them gets through.
    if (goal.isEmpty() || self->m_running.contains(agentId)) co_return false;
    self->m_running.insert(agentId);
    // A reference into the runner, valid only while `self` is held; it must not be used after the
    // reset that precedes the long await.
    const Services &s = self->m_services;
    // Read before any work, so that a clearing of the memory during the run can be told from an
    // earlier one when the summary is stored.
    const qint64 clearEpoch = s.memoryClearEpoch ? s.memoryClearEpoch() : 0;
    const QString name = agent->name();
    const QString providerId = agent->providerId();
    const QString model = agent->model();
    // The row may be deleted or changed while the run awaits, so the model is dropped here and
    // fetched again by id afterwards.
    agent.reset();

    std::optional<QString> outcome;
    std::exception_ptr failure;
    // The run's calls go out in one paid turn, each read against the cap in it, held until their
    // tokens are saved: with the delivered result, or on their own when none is delivered.
    RunUsage usage{providerId, model, s.saveUsage};
    // The gates are inside the try as well, so a refused consent or a reached cap ends up as the
    // agent's failure reason like a failed call.
    try {
        requireMayRun(s, providerId, trigger);
        if (s.budget) {
            usage.turn = budget::RequestTurn::queued(s.budget, providerId, false, UnattendedRun::toolCallLimit + 1);
            auto joining = budget::RequestTurn::join(usage.turn, stop);
            const bool joined = co_await std::move(joining);
            if (!joined) throw std::runtime_error("Stopped before anything was sent.");
        }
        std::vector<llm::LLMTool> tools;
        if (s.availableTools) {
            auto listing = s.availableTools(context, stop);
            auto listed = co_await std::move(listing);
            tools = UnattendedRun::offerable(std::move(listed), s.isServerTool);
        }
        // Instructions for tools are added only when some can be offered; an agent without tools
        // gets the plain prompt.
        QString system = systemPrompt(name);
        if (!tools.empty()) system += UnattendedRun::toolInstructions(tools);
        // usage.spent is shared with the conversation, so tokens counted before a timeout or an
        // error are still there when `usage` is destroyed.
        UnattendedRun::Services conversation{inTurn(s.completion, usage.turn), s.policy, s.execute, s.deadlines,
                                             usage.spent};
        // A run that hangs must not hold its agent, nor the agents after it.
        auto racing = async::raceTimeout<QString>(
            s.runDeadline,
            [=](std::stop_token st) { return UnattendedRun::reply(system, goal, providerId, model, tools, conversation, st); },
            stop);
        self.reset();
        outcome = co_await std::move(racing);
        // No outcome means either the deadline or a stop. Only the deadline is an error; a stopped
        // run falls through and leaves without a failure reason.
        if (!outcome && !stop.stop_requested()) throw AgentDeadlineError(QStringLiteral("The agent did not finish in time."));
    } catch (...) {
        failure = std::current_exception();
    }
    self = weak.lock();
    if (!self) co_return false;
    // Comes before each of the returns that follow. If the id stayed in the set, this agent could
    // not run again for as long as the runner lives.
    self->m_running.remove(agentId);
    // A stop also covers errors caught above, so "Stopped before anything was sent." is not stored
    // as a failure of the agent.
    if (!context || stop.stop_requested()) co_return false;
    agent = store::liveModel<StandingAgent>(*context, agentId);
    if (!agent) co_return false;
    if (failure || !outcome) {
        if (failure) {
            // lastRunAt is left alone, so a scheduled agent that failed remains due and is tried
            // again by the next runDueAgents().
            agent->setLastFailureReason(failureDescription(failure));
            (void)context->save();
        }
        co_return false;
    }
    const QString result = outcome->trimmed();
    // A reply of nothing but whitespace is empty after trimming and counts as a failure, so no
    // blank message reaches the thread.
    if (result.isEmpty()) {
        agent->setLastFailureReason(emptyReplyFailure);
        (void)context->save();
        co_return false;
    }
    agent.reset();
    usage.delivered = true;
    // The counts go in by value, while `usage` keeps the paid turn until deliver() has finished
    // and this frame is destroyed.
    auto delivering = deliver(weak, agentId, goal, result, *usage.spent, clearEpoch, context, stop);
    self.reset();
    co_await std::move(delivering);
    co_return true;
}

QCoro::Task<void> StandingAgentRunner::deliver(std::weak_ptr<StandingAgentRunner> weak, QString agentId, QString goal,
                                               QString result, llm::TokenCounts spent, qint64 clearEpoch,
                                               QPointer<store::ModelContext> context, std::stop_token stop) {
    auto self = weak.lock();
    if (!self || !context) co_return;
    auto agent = store::liveModel<StandingAgent>(*context, agentId);
    if (!agent) co_return;
    const Services &s = self->m_services;
    // One time serves the thread, both messages and lastRunAt, so the next interval counts from
    // the delivery and not from the start of the run.
    const store::Date now = nowFrom(s.clock.get());
    std::shared_ptr<store::ChatThread> thread;
    if (const auto target = agent->targetThreadId()) thread = store::liveModel<store::ChatThread>(*context, *target);
    // Reached on the first delivery and again when the target thread was deleted. The new thread's
    // id is stored on the agent, so later results are appended to the same conversation.
    if (!thread) {
        thread = store::ChatThread::make(text::makeUUIDString(), agent->name(), now, store::ThreadMode::singleChat, std::nullopt);
        thread->setSelectedProviderId(agent->providerId());
        thread->setSelectedModel(agent->model());
        context->insert(thread);
        agent->setTargetThreadId(thread->id());
    }
    auto asked = store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::user, goal, now, std::nullopt,
                                          std::nullopt, std::nullopt, agent->name());
    // The run's tokens go with its reply, so the month's spend counts them.
    auto answered = store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::assistant, result, now,
                                             agent->providerId(), agent->model(), std::nullopt, agent->name(),
                                             spent.promptTokens, spent.completionTokens, spent.totalTokens);
    thread->appendMessage(asked);
    thread->appendMessage(answered);
    agent->setLastRunAt(now);
    agent->setLastFailureReason(std::nullopt);
    (void)context->save();
    if (s.reloadWidgets) s.reloadWidgets(QStringLiteral("StandingAgentWidget"));

    // Everything the memory and the notification need is copied out here, because agent, thread
    // and runner are released before the await below.
    const QString name = agent->name();
    const QString threadId = thread->id();
    // A thread with no setting of its own counts as using memory.
    const bool remember = thread->useMemory().value_or(true) && s.remember;
    const auto notify = s.notify;
    const bool locked = s.appLockEnabled && s.appLockEnabled();
    if (remember) {
        chat::MemoryStoreRequest request;
        // The limit applies to the result alone: for an agent called "News" and a reply of 1200
        // characters, the text is the 7 characters of "[News] " plus the first 500, so 507.
        request.text = QLatin1Char('[') + name + QStringLiteral("] ") + result.left(500);
        request.threadId = threadId;
        request.agentName = name;
        request.category = QStringLiteral("summary");
        request.importance = 0.6;
        request.unlessClearedSince = clearEpoch;
        // Called before `self` is released, since `s` refers into the runner.
        auto storing = s.remember(request, context, stop);
        agent.reset();
        thread.reset();
        self.reset();
        try {
            co_await std::move(storing);
        } catch (...) {
            // A memory that could not be stored leaves the delivered result as it is.
        }
    }
    // A fresh UUID in the identifier keeps a new result from replacing the notification of an
    // earlier one.
    if (notify)
        notify(QStringLiteral("pellix.standingagent.") + text::makeUUIDString(), name,
               lock::NotificationContentPolicy::body(result, locked));
}

std::shared_ptr<StandingAgentRunner::AgentWork> StandingAgentRunner::workOf(const QString &agentId) {
    // The lookup inserts an empty entry for an unknown agent, which is filled and registered once;
    // later runs of that agent share the same owner.
    auto &work = m_work[agentId];
    if (!work) {
        work = std::make_shared<AgentWork>();
        if (m_services.ownedWork) m_services.ownedWork->registerOwner(work, {store::WorkSubject::agent(agentId)});
    }
    return work;
}

QCoro::Task<void> StandingAgentRunner::quiesce() {
    // Iterating over a copy also matters because workOf() may insert into m_work during an await,
    // which could invalidate the iterators.
    const auto work = m_work;  // a run started meanwhile has an owner of its own, quiesced with the store
    for (const auto &owner : work) {
        auto quiescing = owner->quiesce();
        co_await std::move(quiescing);
    }
}

}  // namespace pellix::agents
