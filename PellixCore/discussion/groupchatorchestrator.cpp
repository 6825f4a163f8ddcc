/*
 * Runs one group discussion between agents and the user on a chat thread. Starting or resuming
 * passes the consent and budget checks, sets the flags and spawns a run: opening round, open turns
 * with a chosen speaker, user turns at intervals, then the vote, the summary and its memory. The
 * run and the methods that stop it share the running and paused flags, the pending user wait and
 * the live streaming message. Whoever stops a run writes the thread's final state, and the
 * cancelled run leaves it alone. Since the store can change during a wait, the stop token, the
 * context and the thread are tested again afterwards.
 */
#include "discussion/groupchatorchestrator.h"

#include "async/sleep.h"
#include "budget/aiconsentmanager.h"
#include "budget/budgetgate.h"
#include "budget/requestturn.h"
#include "discussion/discussionlog.h"
#include "discussion/discussionsummary.h"
#include "discussion/discussiontranscript.h"
#include "discussion/groupdiscussionactivityhook.h"
#include "discussion/speakerselection.h"
#include "discussion/userwait.h"
#include "store/chatmessage.h"
#include "store/ownedwork.h"
#include "text/textutil.h"
#include "toolapproval/toolapprovalpolicy.h"
#include "toolapproval/toolapprovaltypes.h"
#include "toolsafety/promptguard.h"
#include "toolsafety/secretredactor.h"

#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>

namespace pellix::discussion {

namespace {

// A message of this provider type without an agent name is a notice, which the transcript leaves
// out. The summary also carries orchestratorName, and storeSummaryInMemory finds it by that pair.
const QString orchestratorType = QStringLiteral("orchestrator");
const QString orchestratorName = QStringLiteral("Orchestrator");
constexpr qsizetype documentCut = 4000;
constexpr qsizetype fenceLimit = 24000;
constexpr qsizetype memoryReplyLimit = 3000;
constexpr qsizetype summaryMemoryLimit = 5000;
constexpr qsizetype summaryReplyLimit = 100'000;
// The least time between two shown updates of a streaming text. Updates in between are dropped
// without loss, because a later one carries the whole text so far.
constexpr qint64 liveUpdateMs = 50;
constexpr int maxFollowUps = 4;  // at most five responses a turn

std::shared_ptr<store::ChatMessage> newMessage(store::MessageRole role, const QString &content,
                                               std::optional<QString> providerType = std::nullopt,
                                               std::optional<QString> providerModel = std::nullopt,
                                               std::optional<QString> agentName = std::nullopt) {
    return store::ChatMessage::make(text::makeUUIDString(), role, content, store::currentDate(), providerType, providerModel,
                                    std::nullopt, agentName);
}

QString prefix(const QString &s, qsizetype n) { return text::graphemePrefix(s, n); }

}  // namespace

std::shared_ptr<GroupChatOrchestrator> GroupChatOrchestrator::make(
    std::shared_ptr<store::ChatThread> thread, QList<std::shared_ptr<store::AgentProfile>> agents, QString providerId,
    QString model, qint64 maxTurns, qint64 interval, QList<store::DiscussionConfig::CustomProviderEntry> customProviders,
    GroupChatServices services) {
    // Copied out first, because services is moved into the constructor below.
    auto ownedWork = services.ownedWork;
    // Set-up that needs a weak or shared pointer to the object happens here and not in the
    // constructor, where no shared_ptr owns it yet.
    std::shared_ptr<GroupChatOrchestrator> o(new GroupChatOrchestrator(std::move(thread), std::move(agents),
                                                                       std::move(providerId), std::move(model), maxTurns,
                                                                       interval, std::move(customProviders),
                                                                       std::move(services)));
    if (!o->m_services.models.recordUsage) {
        // The callback is stored inside the object it refers to; a strong pointer here would form
        // a cycle and the orchestrator would never be destroyed.
        std::weak_ptr<GroupChatOrchestrator> weak = o;
        o->m_services.models.recordUsage = [weak](const DiscussionCallUsage &usage) {
            if (auto self = weak.lock()) self->recordUsage(usage);
        };
    }
    // Deleting the thread or an agent, or swapping the store, waits for this discussion first.
    if (ownedWork) {
        store::WorkSubjects subjects{store::WorkSubject::thread(o->m_anchor.id)};
        for (const auto &agent : o->m_agents)
            if (agent) subjects.insert(store::WorkSubject::agent(agent->id()));
        ownedWork->registerOwner(o, subjects);
    }
    return o;
}

// The thread must not be null, as m_anchor is built from it. Two initialisers read members set
// before them, m_interval the clamped m_maxTurns and m_anchor the moved-in m_thread, so the
// declaration order in the class matters. An interval of 30 with 20 turns becomes 20; an interval
// of 0 turns off the user turns between agents and the final one.
GroupChatOrchestrator::GroupChatOrchestrator(std::shared_ptr<store::ChatThread> thread,
                                             QList<std::shared_ptr<store::AgentProfile>> agents, QString providerId,
                                             QString model, qint64 maxTurns, qint64 interval,
                                             QList<store::DiscussionConfig::CustomProviderEntry> customProviders,
                                             GroupChatServices services)
    : m_thread(std::move(thread)),
      m_agents(std::move(agents)),
      m_providerId(std::move(providerId)),
      m_model(std::move(model)),
      // A stored configuration is not trusted to stay within what the setup offers.
      m_maxTurns(std::clamp<qint64>(maxTurns, minTurns, maxTurnLimit)),
      m_interval(std::clamp<qint64>(interval, 0, m_maxTurns)),
      m_customProviders(std::move(customProviders)),
      m_services(std::move(services)),
      m_anchor(*m_thread),
      m_toolSession(std::make_shared<toolapproval::ToolApprovalSession>()) {
    // Later code dereferences the agents without testing them, so null entries are removed before
    // anything else sees the list.
    m_agents.removeAll(nullptr);
}

GroupChatOrchestrator::~GroupChatOrchestrator() {
    // A coroutine still waiting for the user's answer is released with "no answer" instead of
    // staying suspended.
    if (m_userWait) m_userWait->deliver(std::nullopt);
}

// ---- observable state: each setter publishes only a change ----

void GroupChatOrchestrator::setRunning(bool v) {
    if (m_isRunning == v) return;
    // The field is stored before the signal goes out, so a directly connected slot reads the new
    // value, and a nested call with that value returns at once.
    m_isRunning = v;
    Q_EMIT isRunningChanged();
}
void GroupChatOrchestrator::setPaused(bool v) {
    if (m_isPaused == v) return;
    m_isPaused = v;
    Q_EMIT isPausedChanged();
}
void GroupChatOrchestrator::setWaitingForUser(bool v) {
    if (m_isWaitingForUser == v) return;
    m_isWaitingForUser = v;
    Q_EMIT isWaitingForUserChanged();
}
void GroupChatOrchestrator::setUserTurnPrompt(const QString &v) {
    if (m_userTurnPrompt == v) return;
    m_userTurnPrompt = v;
    Q_EMIT userTurnPromptChanged();
}
void GroupChatOrchestrator::setCurrentSpeaker(std::optional<QString> v) {
    if (m_currentSpeaker == v) return;
    m_currentSpeaker = std::move(v);
    Q_EMIT currentSpeakerChanged();
}
void GroupChatOrchestrator::setCurrentTurn(qint64 v) {
    if (m_currentTurn == v) return;
    m_currentTurn = v;
    Q_EMIT currentTurnChanged();
}
// Callers copy the live message, change the copy and pass it in. A change made directly in
// m_streaming would compare equal here and no signal would follow.
void GroupChatOrchestrator::setStreaming(std::optional<chat::StreamingMessage> v) {
    if (m_streaming == v) return;
    m_streaming = std::move(v);
    Q_EMIT activeStreamingMessageChanged();
}

// ---- life cycle ----

void GroupChatOrchestrator::stopForDeletedChat() {
    // The path for a thread that no longer exists: it clears what is shown, releases the user wait
    // and cancels the run, but writes nothing to the thread or the store. The run itself may call
    // it, in which case the cancel is a request that takes effect when the caller returns or next
    // tests its token.
    setRunning(false);
    setPaused(false);
    setWaitingForUser(false);
    setStreaming(std::nullopt);
    setCurrentSpeaker(std::nullopt);
    if (m_userWait) m_userWait->deliver(std::nullopt);
    m_userWait.reset();
    if (m_runTask) m_runTask->cancel();
    if (m_services.hook) m_services.hook->reportEnd(QStringLiteral("Discussion ended"));
}

void GroupChatOrchestrator::clearStreamingMessage(const QString &id) {
    // The id guards against a late turn: after an interruption a newer turn may already show its
    // own message, which the old one must not clear.
    if (!m_streaming || m_streaming->id != id) return;
    setStreaming(std::nullopt);
    setCurrentSpeaker(std::nullopt);
}

// Asks for the provider of each agent in list order and returns the first refusal. Without a
// budget gate nothing is blocked.
std::optional<QString> GroupChatOrchestrator::budgetBlockNotice() const {
    if (!m_services.models.budget) return std::nullopt;
    for (const auto &agent : m_agents)
        if (auto notice = m_services.models.budget->blockNotice(agent->providerId(), false)) return notice->display;
    return std::nullopt;
}

QCoro::Task<void> GroupChatOrchestrator::quiesce() {
    // Holds the object for the length of the await, even if the caller lets go of it meanwhile.
    auto self = shared_from_this();
    setRunning(false);
    if (m_userWait) m_userWait->deliver(std::nullopt);
    m_userWait.reset();
    if (m_runTask) m_runTask->cancel();
    // Waits for everything spawned through m_bound: runs, pending interruptions and consensus
    // recordings, not just the current run. Other code can execute during this wait, so the
    // running flag is cleared once more afterwards.
    co_await m_bound.quiesce();
    m_runTask.reset();
    setRunning(false);
}

void GroupChatOrchestrator::launchRun(store::ModelContext &context, bool resuming) {
    // The task holds a weak pointer until it begins, so a run still in the queue does not keep the
    // orchestrator alive; once begun, self does.
    auto weak = weak_from_this();
    Context ctx(&context);
    std::shared_ptr<store::OwnedWork> ownedWork = m_services.ownedWork;
    m_runTask = m_bound.spawn(std::nullopt, context.container(), [weak, ctx, ownedWork, resuming](std::stop_token stop) -> QCoro::Task<void> {
        auto self = weak.lock();
        if (!self) co_return;
        // One writer per thread: whoever else works on it (a discussion screen made earlier,
        // a report) is stopped before this run writes.
        if (ownedWork) {
            auto quiescing = ownedWork->cancelAndQuiesce({store::WorkSubject::thread(self->m_anchor.id)}, self.get());
            co_await std::move(quiescing);
        }
        // Stopping the other writers can take a while, in which this run may have been cancelled
        // or the context may have gone.
        if (stop.stop_requested() || !ctx) co_return;
        auto running = self->runDiscussion(ctx, resuming, stop);
        co_await std::move(running);
    });
}

void GroupChatOrchestrator::prepareTracker(bool keepExisting) {
    if (!enableConsensusTracking) return;
    // A resume keeps the tracker with the claims gathered so far, while a start builds a new one.
    // A new tracker takes over the claims stored with the thread before the signal, so listeners
    // find them in place.
    if (keepExisting && m_tracker) return;
    m_tracker = std::make_unique<ConsensusTracker>(m_providerId, m_model, m_customProviders, m_services.models);
    m_tracker->clientOverride = clientOverride;
    if (const auto json = m_thread->consensusDataJSON()) m_tracker->setItems(ConsensusTracker::decodeItems(*json));
    Q_EMIT consensusTrackerChanged();
}

void GroupChatOrchestrator::appendNotice(store::ModelContext &context, const QString &content) {
    m_thread->appendMessage(newMessage(store::MessageRole::assistant, content));
    (void)context.save();
}

bool GroupChatOrchestrator::appendMessage(const std::shared_ptr<store::ChatMessage> &message, store::ModelContext &context) {
    // False means that nothing was saved and the discussion was taken down. Callers that drop the
    // result must test the flags, the token or the thread before they go on.
    if (threadGone(context)) {
        stopForDeletedChat();
        return false;
    }
    m_thread->appendMessage(message);
    (void)context.save();
    return true;
}

void GroupChatOrchestrator::postOrchestratorMessage(const QString &text, store::ModelContext &context) {
    (void)appendMessage(newMessage(store::MessageRole::assistant, text, orchestratorType, m_model), context);
}

void GroupChatOrchestrator::pauseForRefusal(const QString &reason, store::ModelContext &context) {
    // The reason is posted first, while the thread is still being written by this run. Posting may
    // discover that the thread was deleted, which clears m_isRunning, and then there is nothing
    // left to pause. The pause cancels the current run, so callers return right after this.
    postOrchestratorMessage(QStringLiteral("\u26A0\uFE0F ") + reason, context);
    if (m_isRunning) pauseDiscussion(context);
}

std::optional<QString> GroupChatOrchestrator::baseURLFor(const QString &providerId) const {
    return customBaseURL(m_customProviders, providerId);
}

void GroupChatOrchestrator::recordUsage(const DiscussionCallUsage &usage) {
    // The context is set by start and resume; before that, usage reported here is dropped.
    if (m_usageContext) saveCallUsage(*m_usageContext, usage);
}

void GroupChatOrchestrator::recordTurnNumber(store::ModelContext &context) {
    if (threadGone(context)) return;
    // Sets the number without saving, so it reaches the store with a later save of the context.
    m_thread->setCurrentTurnNumber(m_currentTurn);
}

bool GroupChatOrchestrator::passesGates(store::ModelContext &context, const QString &action) {
    // A missing consent manager counts as consent not given, whereas a missing budget gate counts
    // as no limit. Consent is tested first, so at most one notice is posted for an attempt.
    if (!m_services.models.consent || !m_services.models.consent->hasConsented()) {
        appendNotice(context, QStringLiteral("\u26A0\uFE0F **Cloud AI Consent Required**\n\nGroup discussions use cloud AI "
                                             "providers. Please grant data-sharing consent in **Settings \u2192 Privacy & "
                                             "Data** before ") + action + u'.');
        return false;
    }
    if (const auto notice = budgetBlockNotice()) {
        appendNotice(context, QStringLiteral("\u26A0\uFE0F **Monthly budget reached**\n\n") + *notice);
        return false;
    }
    return true;
}

void GroupChatOrchestrator::startDiscussion(store::ModelContext &context, const QString &initialPrompt) {
    // One run per orchestrator: a second start would put a second writer on the thread.
    if (m_started || m_isRunning) return;
    // Counts the agents left after null entries were removed; with fewer than two the call does
    // nothing.
    if (m_agents.size() < 2) return;
    if (!passesGates(context, QStringLiteral("starting a discussion"))) return;
    // Set only after the checks above, so a start refused for consent or budget can be tried again
    // on the same object.
    m_started = true;
    m_usageContext = &context;
    QStringList names;
    for (const auto &agent : std::as_const(m_agents)) names << agent->name();
    m_thread->appendMessage(newMessage(store::MessageRole::user, QStringLiteral("**Discussion Topic:** ") + m_thread->title() +
                                                                      QStringLiteral("\n\n**Goal:** ") + initialPrompt +
                                                                      QStringLiteral("\n\n**Participants:** ") +
                                                                      names.join(QStringLiteral(", "))));
    m_thread->setDiscussionStateRaw(store::rawValue(store::DiscussionState::running));
    (void)context.save();
    // The flags and counters must be in place before launchRun, because the run reads them:
    // m_isRunning after the user's opening turn, and m_currentTurn to find where the opening round
    // begins.
    setRunning(true);
    setPaused(false);
    setCurrentTurn(0);
    m_turnsSinceLastUser = 0;
    if (m_services.hook) m_services.hook->reportStart(m_thread->title(), m_maxTurns);
    prepareTracker(false);
    // The document is read once per start or resume and kept in members. A change to the thread's
    // document during a run shows up at the next resume.
    m_groundingDocument = m_thread->groundingDocumentText();
    m_groundingDocumentTitle = m_thread->groundingDocumentTitle();
    launchRun(context, false);
}

void GroupChatOrchestrator::resumeDiscussion(store::ModelContext &context) {
    if (m_isRunning) return;
    // Completed discussions may be resumed as well as paused ones; only one that never started is
    // turned away.
    if (m_thread->discussionState() == store::DiscussionState::notStarted) return;
    if (!passesGates(context, QStringLiteral("resuming"))) return;
    m_started = true;
    m_usageContext = &context;
    // The stored turn number wins. Without one, turns are counted from the thread as assistant
    // messages with an agent name, so three agent replies give turn 3.
    qint64 turn = 0;
    if (const auto stored = m_thread->currentTurnNumber()) turn = *stored;
    else
        for (const auto &m : m_thread->messages())
            if (m->roleRaw() == QLatin1String("assistant") && m->agentName()) ++turn;
    // The turn also serves as an index into the agents for the opening round, so a negative stored
    // value becomes 0. The count of turns since the user last had the floor is not reset, unlike
    // on a start.
    setCurrentTurn(std::max<qint64>(0, turn));
    m_thread->setDiscussionStateRaw(store::rawValue(store::DiscussionState::running));
    (void)context.save();
    setRunning(true);
    setPaused(false);
    if (m_services.hook) m_services.hook->reportStart(m_thread->title(), m_maxTurns);
    prepareTracker(true);
    m_groundingDocument = m_thread->groundingDocumentText();
    m_groundingDocumentTitle = m_thread->groundingDocumentTitle();
    launchRun(context, true);
}

void GroupChatOrchestrator::pauseDiscussion(store::ModelContext &context) { stopByUser(context, true); }

void GroupChatOrchestrator::endDiscussion(store::ModelContext &context) { stopByUser(context, false); }

void GroupChatOrchestrator::stopByUser(store::ModelContext &context, bool pausing) {
    if (threadGone(context)) {
        stopForDeletedChat();
        return;
    }
    // The order of the two flags matters to listeners: when pausing, isRunningChanged arrives with
    // the paused flag already set, so it can be told apart from an end. When ending, the paused
    // flag goes last.
    if (pausing) setPaused(true);
    setRunning(false);
    if (!pausing) setPaused(false);
    setStreaming(std::nullopt);
    setCurrentSpeaker(std::nullopt);
    m_thread->setDiscussionStateRaw(store::rawValue(pausing ? store::DiscussionState::paused : store::DiscussionState::completed));
    // Recorded here because the cancelled run returns without doing it.
    m_thread->setCurrentTurnNumber(m_currentTurn);
    if (m_services.hook) m_services.hook->reportEnd(pausing ? QStringLiteral("Discussion paused") : QStringLiteral("Discussion ended"));
    store::saveOnNextTurn(context, false);
    // The wait is released and the run cancelled last, so that by the time the run wakes up the
    // flags and the stored state are already final.
    if (m_userWait) m_userWait->deliver(std::nullopt);
    m_userWait.reset();
    if (m_runTask) m_runTask->cancel();
    m_runTask.reset();
}

void GroupChatOrchestrator::interruptAndInject(const QString &message, store::ModelContext &context) {
    if (!m_isRunning || m_isPaused) return;
    // The handle is copied because launchRun later puts the new run in m_runTask, while the
    // spawned task still has to wait for the old one. That wait happens in a task of its own,
    // since a run cannot await its own end.
    std::optional<async::TaskHandle> old = m_runTask;
    if (m_runTask) m_runTask->cancel();
    if (m_userWait) m_userWait->deliver(std::nullopt);
    m_userWait.reset();
    auto weak = weak_from_this();
    Context ctx(&context);
    (void)m_bound.spawn(std::nullopt, context.container(), [weak, ctx, old, message](std::stop_token stop) -> QCoro::Task<void> {
        // One writer per thread: the interrupted run ends before the message lands after it.
        if (old) co_await old->waitUntilDone();
        auto self = weak.lock();
        if (!self || !ctx || stop.stop_requested()) co_return;
        if (self->threadGone(*ctx)) {
            self->stopForDeletedChat();
            co_return;
        }
        if (!self->m_isRunning || self->m_isPaused) co_return;  // paused or ended meanwhile
        self->setStreaming(std::nullopt);
        self->setCurrentSpeaker(std::nullopt);
        // An empty message only interrupts: the run restarts without a new user message.
        if (!message.isEmpty()) self->m_thread->appendMessage(newMessage(store::MessageRole::user, message));
        // The interrupted turn counts as used. With three agents and the second one interrupted,
        // m_currentTurn goes from 1 to 2, the resume notice says turn 3 and the opening round goes
        // on with the third agent.
        self->setCurrentTurn(self->m_currentTurn + 1);
        self->m_turnsSinceLastUser = 0;
        self->m_thread->setCurrentTurnNumber(self->m_currentTurn);
        (void)ctx->save();
        self->launchRun(*ctx, true);
    });
}

void GroupChatOrchestrator::submitUserMessage(const QString &text) {
    // An empty text counts as a skip. The wait is dropped afterwards, so a second submission has
    // nothing to answer until the next user turn begins.
    if (m_userWait) m_userWait->deliver(text.isEmpty() ? std::nullopt : std::optional<QString>(text));
    m_userWait.reset();
}

void GroupChatOrchestrator::skipUserTurn() {
    if (m_userWait) m_userWait->deliver(std::nullopt);
    m_userWait.reset();
}

void GroupChatOrchestrator::finishDiscussion(store::ModelContext &context) {
    setRunning(false);
    // A deleted thread gets no state written, but the hook is still told that the discussion
    // ended.
    if (threadGone(context)) {
        if (m_services.hook) m_services.hook->reportEnd(QStringLiteral("Discussion ended"));
        return;
    }
    // A pause may have been written while the run was on its way here; it must survive, or the
    // thread would be marked completed.
    if (m_thread->discussionState() != store::DiscussionState::paused)
        m_thread->setDiscussionStateRaw(store::rawValue(store::DiscussionState::completed));
    m_thread->setCurrentTurnNumber(m_currentTurn);
    if (m_services.hook) m_services.hook->reportEnd(QStringLiteral("Discussion complete"));
    store::saveOnNextTurn(context, false);
}

// ---- the rounds ----

QCoro::Task<void> GroupChatOrchestrator::runDiscussion(Context context, bool resuming, std::stop_token stop) {
    // Keeps the object alive across the awaits below. There are two ways out before the end: a
    // requested stop returns without writing any state, while a discussion that is no longer
    // running but was neither stopped nor paused goes through finish.
    auto self = shared_from_this();
    const auto finish = [&] {
        if (context) finishDiscussion(*context);
    };
    if (!context) co_return;
    if (resuming) {
        postOrchestratorMessage(QStringLiteral("\u25B6\uFE0F *Discussion resumed. Continuing from turn ") +
                                    QString::number(m_currentTurn + 1) + QStringLiteral(".*"),
                                *context);
    } else {
        postOrchestratorMessage(QStringLiteral("\U0001F399\uFE0F *You're up first \u2014 set the direction for this discussion.*"),
                                *context);
        // On a new discussion the user speaks before any agent; a resumed one goes straight on.
        auto turnStep1 = waitForUserTurn(context, false, true, stop);
        co_await std::move(turnStep1);
        // A stopped run leaves the state its stopper wrote.
        if (stop.stop_requested()) co_return;
        if (!m_isRunning) {
            finish();
            co_return;
        }
    }
    if (!context) co_return;

    if (m_currentTurn < m_agents.size()) {
        if (!resuming) {
            QString notice = playbook == DiscussionPlaybook::freeDiscussion
                                 ? QStringLiteral("\U0001F4CB *Opening round \u2014 each agent shares their initial perspective.*")
                                 : icon(playbook) + QStringLiteral(" *Opening round \u2014 ") + name(playbook) +
                                       QStringLiteral(" format. Each agent shares their initial perspective.*");
            if (m_groundingDocumentTitle && !m_groundingDocumentTitle->isEmpty())
                notice += QStringLiteral("\n\U0001F4C4 *Analyzing: ") + *m_groundingDocumentTitle + u'*';
            postOrchestratorMessage(notice, *context);
        }
        // During the opening round the turn number is also the index of the next agent. Four
        // agents resumed at turn 2 leave the third and fourth to speak.
        const auto round = m_agents.mid(m_currentTurn);
        for (const auto &agent : round) {
            if (!goingOn()) break;
            if (!context || threadGone(*context)) {
                stopForDeletedChat();
                co_return;
            }
            auto turnStep2 = runAgentTurn(agent, context, true, stop);
            co_await std::move(turnStep2);
            // A refused model call has paused the discussion and cancelled this run, so it leaves
            // here before the turn is counted, and a resume begins with the same agent again.
            if (stop.stop_requested() || !context) co_return;
            setCurrentTurn(m_currentTurn + 1);
            ++m_turnsSinceLastUser;
            recordTurnNumber(*context);
            co_await async::sleepFor(m_services.openingPause, stop);
            if (stop.stop_requested() || !context) co_return;
            // The opening round tests the interval after a turn, the open round before one. With
            // an interval of 2 and three agents, the user is asked after the second agent; the
            // third brings the count to 1, the first open turn to 2, and the user is asked again
            // before the second open turn.
            if (m_interval > 0 && m_turnsSinceLastUser >= m_interval) {
                auto turnStep3 = waitForUserTurn(context, false, false, stop);
                co_await std::move(turnStep3);
            }
        }
        if (!goingOn()) {
            if (!m_isPaused && !stop.stop_requested()) finish();
            co_return;
        }
    }

    // The limit includes the opening round: 10 turns with 3 agents leave 7 open ones. If the
    // agents already used up the limit, the result is zero or negative, the loop is skipped and
    // the run goes on to the closing steps.
    const qint64 openTurns = m_maxTurns - m_currentTurn;
    if (openTurns > 0 && context)
        postOrchestratorMessage(QStringLiteral("\U0001F504 *Open discussion round \u2014 the orchestrator selects speakers based on relevance.*"),
                                *context);
    for (qint64 i = 0; i < openTurns; ++i) {
        if (!goingOn() || !context) break;
        if (m_interval > 0 && m_turnsSinceLastUser >= m_interval) {
            auto turnStep4 = waitForUserTurn(context, false, false, stop);
            co_await std::move(turnStep4);
            if (!goingOn()) break;
        }
        auto turnStep5 = selectNextSpeaker(context, stop);
        auto speaker = co_await std::move(turnStep5);
        // selectNextSpeaker returns null after a stop or a refusal, and then nobody speaks.
        if (!goingOn() || !speaker || !context) break;
        auto turnStep6 = runAgentTurn(speaker, context, false, stop);
        co_await std::move(turnStep6);
        if (stop.stop_requested() || !context) co_return;
        setCurrentTurn(m_currentTurn + 1);
        ++m_turnsSinceLastUser;
        recordTurnNumber(*context);
        co_await async::sleepFor(m_services.openPause, stop);
        if (stop.stop_requested()) co_return;
    }

    if (!context) co_return;
    if (!goingOn() || stop.stop_requested()) {
        if (!m_isPaused && !stop.stop_requested()) finish();
        co_return;
    }
    // With user turns switched off by an interval of 0, the user gets no final turn either.
    if (m_interval > 0) {
        auto turnStep7 = waitForUserTurn(context, true, false, stop);
        co_await std::move(turnStep7);
    }
    if (goingOn() && enableVoting && !stop.stop_requested()) {
        auto turnStep8 = runVotingRound(context, stop);
        co_await std::move(turnStep8);
    }
    if (goingOn() && !stop.stop_requested() && context) {
        // A summary is written in both cases: enableAutoSummary only chooses between the
        // structured and the plain form. It has to be posted before storeSummaryInMemory, which
        // reads it back from the thread.
        auto turnStep9 = generateSummary(context, enableAutoSummary, stop);
        co_await std::move(turnStep9);
        if (stop.stop_requested()) co_return;
        auto turnStep10 = storeSummaryInMemory(context, stop);
        co_await std::move(turnStep10);
    }
    // A stopped run leaves the state its stopper wrote.
    if (stop.stop_requested() || m_isPaused) co_return;
    finish();
}

// ---- user turns ----

void GroupChatOrchestrator::beginUserTurn(const QString &prompt, const std::shared_ptr<UserWait> &wait, std::stop_token stop) {
    // The prompt is set before the waiting flag, so whoever reacts to the flag finds the right
    // text.
    setUserTurnPrompt(prompt);
    if (!stop.stop_requested() && goingOn()) {
        setWaitingForUser(true);
        // A wait left over from before is answered with nothing, so that its coroutine is not left
        // suspended once the pointer is replaced.
        if (m_userWait) m_userWait->deliver(std::nullopt);
        m_userWait = wait;
        return;
    }
    // The discussion stopped before the wait could be offered to the user. Nobody would ever
    // answer it, so it is resolved here and the caller's await returns.
    wait->deliver(std::nullopt);
}

QCoro::Task<void> GroupChatOrchestrator::waitForUserTurn(Context context, bool isFinal, bool isOpening, std::stop_token stop) {
    auto wait = UserWait::make();
    if (testHookBeforeUserWait) co_await testHookBeforeUserWait();
    const QString prompt =
        isOpening ? QStringLiteral("\U0001F399\uFE0F *You're opening the discussion \u2014 set the direction, ask a question, or share your initial thoughts.*")
        : isFinal ? QStringLiteral("\U0001F3A4 *Final chance to add your thoughts before the summary.*")
                  : QStringLiteral("\U0001F3A4 *Your turn \u2014 share thoughts, redirect, or ask a question. Skip to let agents continue.*");
    beginUserTurn(prompt, wait, stop);
    // The stop token goes along so that cancelling the run can end the wait too.
    const std::optional<QString> answer = co_await wait->wait(stop);
    setWaitingForUser(false);
    // Reset even when the user skips; otherwise the count would stay at the interval and the user
    // would be asked again before every turn.
    m_turnsSinceLastUser = 0;
    if (answer && !answer->isEmpty() && context && !stop.stop_requested())
        (void)appendMessage(newMessage(store::MessageRole::user, *answer), *context);
}

// ---- agent turns ----

QCoro::Task<void> GroupChatOrchestrator::runAgentTurn(std::shared_ptr<store::AgentProfile> agentRef, Context context,
                                                      bool isOpeningRound, std::stop_token stop) {
    // One agent's turn: take what is needed from the store, build the system prompt, then ask the
    // model until a response calls no tools or the limit is reached. The text grows in the live
    // streaming message, and the reply that is saved is read back from there. If that message is
    // replaced or cleared on the way, the turn saves nothing.
    if (!context) co_return;
    // Taken before anything else, so that memories made from this turn can be tied to it: if the
    // user clears the memory while the agent is answering, unlessClearedSince lets the store tell.
    const qint64 epoch = m_services.memory ? m_services.memory->clearEpoch() : 0;
    // Looked up again by id because the agent may have been deleted since the discussion was set
    // up. A missing agent takes the discussion down just as a missing thread does.
    const auto agent = store::liveModel<store::AgentProfile>(*context, agentRef->id());
    if (threadGone(*context) || !agent) {
        stopForDeletedChat();
        co_return;
    }
    // The snapshot: nothing later in the turn reads the store again.
    const QString agentName = agent->name();
    const QString providerId = agent->providerId();
    const QString agentModel = agent->model();
    const QString persona = agent->systemPrompt();
    const QString topic = m_thread->title();
    const QString threadId = m_anchor.id;
    const bool memoryOn = m_thread->useMemory().value_or(true);
    const QString history = conversationSoFarText(*m_thread);
    const auto messages = m_thread->messages();
    const auto newest = newestMessages(messages, 1);
    // Memories are searched with the topic and the start of the newest message, so the recall
    // follows where the conversation is now.
    const QString memoryQuery = topic + u' ' + (newest.isEmpty() ? QString() : prefix(newest.front()->content(), 200));
    QStringList others, all;
    qint64 index = -1;
    for (qsizetype i = 0; i < m_agents.size(); ++i) {
        all << m_agents[i]->name();
        // An agent listed twice takes the role of its first place.
        if (m_agents[i]->id() != agent->id()) others << m_agents[i]->name();
        else if (index < 0) index = i;
    }
    // Keeps the index valid for systemPromptOverlay if the agent was not found in the list.
    if (index < 0) index = 0;

    const QString streamId = text::makeUUIDString();
    setCurrentSpeaker(agentName);
    chat::StreamingMessage live;
    live.id = streamId;
    live.providerType = providerId;
    live.providerModel = agentModel;
    live.agentName = agentName;
    setStreaming(live);
    if (m_services.hook) m_services.hook->reportUpdate(agentName, m_currentTurn, m_maxTurns, averageConsensus(m_tracker.get()));

    // One guard serves the whole turn: it fences the document and the memories, writes the
    // preamble that closes the system prompt, and goes to the tool policy with each call. Separate
    // guards would have boundaries the preamble does not describe.
    PromptGuard guard{PromptGuard::makeBoundary()};
    QString memoryText;
    if (memoryOn && m_services.memory) {
        auto recalling = memoryContext(m_services.memory, memoryQuery, agentName, threadId, stop);
        memoryText = co_await std::move(recalling);
    }
    if (stop.stop_requested()) {
        clearStreamingMessage(streamId);
        co_return;
    }
    const QString overlay = systemPromptOverlay(playbook, index, agentName, m_agents.size());
    QString reference;
    if (m_groundingDocument && !m_groundingDocument->isEmpty()) {
        const QString title = m_groundingDocumentTitle.value_or(QStringLiteral("Untitled Document"));
        QString doc = *m_groundingDocument;
        // The cut is measured before fencing: a document of 5,000 UTF-16 units is sent as its
        // first 4,000 plus the note.
        if (doc.size() > documentCut) doc = doc.left(documentCut) + QStringLiteral("\n\n[Document truncated for context window...]");
        reference = QStringLiteral("\n## Reference Document: ") + title +
                    QStringLiteral("\nThe following document has been provided for analysis. Interpret it through your "
                                   "professional lens and expertise.\n") +
                    guard.wrap(doc, UntrustedKind::file(), title, fenceLimit);
    }
    const QString instructions =
        QStringList{QStringLiteral("## Instructions"), QStringLiteral("- Respond to the conversation naturally based on your persona."),
                    QStringLiteral("- Be concrete, substantive, and do NOT repeat what has already been said."),
                    QStringLiteral("- You MUST output ONLY your response. Do absolutely NOT prefix your response with \"[") +
                        agentName + QStringLiteral("]: \" or \"As ") + agentName + QStringLiteral("...\"."),
                    QStringLiteral("- Do not output any names in brackets. Just speak directly.")}
            .join(u'\n');
    QString body = QStringLiteral("You are ") + agentName + QStringLiteral(", participating in a group discussion.\n\n## Your Identity & Role\n") +
                   persona + u'\n';
    if (!overlay.isEmpty()) body += QStringLiteral("\n## Discussion Format\n") + overlay;
    body += QStringLiteral("\n\n## Discussion Context\n- Topic: ") + topic + QStringLiteral("\n- Participants: You (") + agentName +
            QStringLiteral("), and others: ") + others.join(QStringLiteral(", "));
    body += isOpeningRound ? QStringLiteral("\n- Phase: Opening round \u2014 share your initial perspective\n")
                           : QStringLiteral("\n- Phase: Open discussion \u2014 build on what others have said\n");
    if (!memoryText.isEmpty())
        body += QStringLiteral("\n## Your Memory\nThe following are relevant facts from past conversations. Use them naturally "
                               "when relevant. Do not mention accessing memory.\n") +
                guard.wrap(memoryText, UntrustedKind::memory(), std::nullopt, fenceLimit);
    // The instructions come last in the body because the two lines added below continue their
    // bullet list.
    body += u'\n' + reference + QStringLiteral("\n\n") + instructions;
    body += isOpeningRound ? QStringLiteral("\n") : QStringLiteral("\n- Respond to specific points raised by other participants.\n");
    if (!reference.isEmpty()) body += QStringLiteral("- Reference the provided document in your analysis when relevant.");

    llm::LLMRequest request;
    request.systemPrompt = body + QStringLiteral("\n\n") + guard.preamble();
    // The conversation goes in as one user message of labelled lines, not as a message per
    // speaker, so the agent's own earlier replies also appear as history under its name.
    request.messages.push_back({QStringLiteral("user"),
                                QStringLiteral("Conversation History:\n\n") + history +
                                    QStringLiteral("\n\nNow it's your turn. Respond as ") + agentName + u':',
                                {}, {}, {}, {}});
    request.model = agentModel;
    request.stream = true;

    // Tools: the agent's choice, else the thread's, else on.
    const bool useTools = agent->useTools().value_or(m_thread->useTools().value_or(true));
    // The agent's own server list replaces the thread's; the two are not merged.
    const std::optional<QStringList> servers =
        agent->enabledMCPServers() ? agent->enabledMCPServers() : m_thread->enabledMCPServers();
    QSet<QString> offered;
    // Tools are listed if general tool use is on or at least one server is enabled, so an agent
    // with tools off can still use its servers. The names sent to the model are kept in offered,
    // which the tool policy receives with each call.
    if (m_services.tools && (useTools || (servers && !servers->isEmpty()))) {
        auto listing = m_services.tools->getAvailableTools(context, servers, useTools, stop);
        std::vector<llm::LLMTool> tools = co_await std::move(listing);
        for (const auto &tool : tools) offered.insert(tool.function.name);
        if (!tools.empty()) request.tools = std::move(tools);
    }
    if (stop.stop_requested() || !context) {
        clearStreamingMessage(streamId);
        co_return;
    }

    // The turn's responses go out in one paid turn, each read against the cap in it (a refusal
    // pauses the discussion), held until their usage is saved with the reply.
    std::shared_ptr<budget::RequestTurn> paidTurn;
    // Five responses are announced when tools are present and one when not, so the tool list has
    // to be settled before this point.
    if (m_services.models.budget)
        paidTurn = budget::RequestTurn::queued(m_services.models.budget, providerId, false,
                                               request.tools ? maxFollowUps + 1 : 1);

    QElapsedTimer sinceUpdate;
    sinceUpdate.start();
    // Every response of the turn is paid for: the sum goes with the saved reply, or on its own
    // when the turn saves nothing.
    struct TurnUsage {
        DiscussionCallUsage sum;
        std::function<void(const DiscussionCallUsage &)> record;
        bool saved = false;
        void add(const DiscussionCallUsage &u) {
            // A count nobody reported stays absent and does not become 0: absent plus 120 gives
            // 120, and 120 plus absent stays 120.
            const auto plus = [](std::optional<qint64> &to, const std::optional<qint64> &v) {
                if (v) to = to.value_or(0) + *v;
            };
            plus(sum.promptTokens, u.promptTokens);
            plus(sum.completionTokens, u.completionTokens);
            plus(sum.totalTokens, u.totalTokens);
        }
        // Runs on whichever way the coroutine is left, so a turn that was stopped, refused or lost
        // its thread still has its usage recorded.
        ~TurnUsage() {
            if (!saved && sum.any() && record) record(sum);
        }
    } usage{{providerId, agentModel, {}, {}, {}}, m_services.models.recordUsage};
    // The copy handed to the model calls has no recorder, because usage already adds up the turn;
    // with both in place a response could be counted twice.
    DiscussionModelServices turnServices = m_services.models;
    turnServices.recordUsage = nullptr;
    turnServices.turn = paidTurn;
    std::map<qint64, llm::LLMToolCall> fragments;
    QString shownBefore;  // earlier responses, tool markers and result notes
    auto weak = weak_from_this();
    // The sink holds references to locals of this coroutine, so it may be used only while the turn
    // is still running.
    DiscussionEventSink sink = [weak, streamId, &sinceUpdate, &fragments, &shownBefore](const llm::LLMEvent &event,
                                                                                       const QString &textSoFar) {
        // A retry notice is shown and the rest of its event ignored.
        if (const auto &retry = event.retryNotice()) {
            auto self = weak.lock();
            if (!self || !self->m_streaming || self->m_streaming->id != streamId) return;
            auto shown = *self->m_streaming;
            shown.retryNotice = retry->message();
            self->setStreaming(shown);
            return;
        }
        // Tool calls arrive in pieces, and the position in the event tells which call a piece
        // belongs to: arguments "{\"a\":" followed by "1}" become one object. This is done before
        // the tests of the live message and the update interval, since a dropped piece would leave
        // a broken call.
        if (const auto &calls = event.toolCalls())
            for (size_t i = 0; i < calls->size(); ++i) {
                const auto &piece = (*calls)[i];
                auto [it, fresh] = fragments.try_emplace(qint64(i), piece);
                if (fresh) continue;
                it->second.name += piece.name;
                it->second.arguments += piece.arguments;
                if (it->second.id.isEmpty()) it->second.id = piece.id;
            }
        auto self = weak.lock();
        if (!self || !self->m_streaming || self->m_streaming->id != streamId) return;
        auto shown = *self->m_streaming;
        // Only the display is limited. The last part of a response may be skipped here, and
        // showProgress puts in the full text once the response is complete.
        if (sinceUpdate.elapsed() <= liveUpdateMs) return;
        sinceUpdate.restart();
        shown.content = shownBefore + textSoFar;
        shown.retryNotice.reset();
        // These counts are for display; the saved message takes its numbers from usage.sum.
        if (event.promptTokens()) shown.promptTokens = event.promptTokens();
        if (event.completionTokens()) shown.completionTokens = event.completionTokens();
        if (event.totalTokens()) shown.totalTokens = event.totalTokens();
        self->setStreaming(shown);
    };
    // Writes to the live message without the time limit of the sink. The saved reply is taken from
    // that message, so its text and images have to be complete after each response and tool call.
    const auto showProgress = [&](const QString &content, std::optional<store::ChatAttachment> image) {
        if (!m_streaming || m_streaming->id != streamId) return;
        auto shown = *m_streaming;
        shown.content = content;
        if (image) shown.inlineImages.append(*image);
        setStreaming(shown);
    };
    const auto session = m_toolSession;
    for (int followUps = 0;; ++followUps) {
        // Without this the calls of the previous response would be joined to the new ones and run
        // again.
        fragments.clear();
        auto asking = askDiscussionModel(turnServices, providerId, baseURLFor(providerId), clientOverride, request, stop, 0, sink);
        DiscussionModelReply reply = co_await std::move(asking);
        usage.add(reply.usage);
        // A stopped turn saves, stores and posts nothing.
        if (stop.stop_requested() || !context) {
            clearStreamingMessage(streamId);
            co_return;
        }
        // A refusal saves no reply, not even the text of earlier responses in this turn; what
        // those cost is still recorded when usage is destroyed.
        if (reply.refused) {
            clearStreamingMessage(streamId);
            pauseForRefusal(*reply.error, *context);
            co_return;
        }
        QString responseText = reply.text;
        // An error other than a refusal does not stop the discussion: it becomes part of the
        // visible reply, after whatever text had arrived.
        if (reply.error) responseText += QStringLiteral("\n\n*[Error: ") + *reply.error + QStringLiteral("]*");
        const auto calls = llm::LLMToolCall::executable(fragments);
        showProgress(shownBefore + responseText, std::nullopt);
        if (calls.empty()) break;

        shownBefore += responseText;
        for (const auto &call : calls) shownBefore += QStringLiteral("\n\n*[Calling tool: ") + call.name + QStringLiteral("]*\n");
        showProgress(shownBefore, std::nullopt);
        // The model gets back its plain text and its calls, without the markers and error notes
        // that the user sees in shownBefore.
        request.messages.push_back({QStringLiteral("assistant"), reply.text, {}, {}, calls, {}});
        for (const auto &call : calls) {
            // Pause and end stop the calls still to come, not only the next response.
            if (stop.stop_requested() || !context) {
                clearStreamingMessage(streamId);
                co_return;
            }
            // Each call's own image, never one another chat's tool left behind.
            auto image = std::make_shared<std::optional<store::ChatAttachment>>();
            // The image is shared so that the executor fills the same optional the loop reads
            // afterwards. A coroutine lambda keeps its captures in the closure, so execute has to
            // outlive the call it starts.
            toolapproval::ToolApprovalPolicy::Executor execute =
                [tools = m_services.tools, image](QString name, QString arguments, std::stop_token s) -> QCoro::Task<QString> {
                if (!tools) co_return toolapproval::ToolApprovalPolicy::errorText(QStringLiteral("No tools are available."));
                auto running = tools->executeToolCall(std::move(name), std::move(arguments), s);
                chat::ToolExecution done = co_await std::move(running);
                *image = done.generatedImage;
                co_return done.result;
            };
            QString result;
            if (m_services.toolPolicy) {
                auto running = m_services.toolPolicy->run(call.name, call.arguments, offered, session, agentName,
                                                          toolapproval::ToolApprovalPolicy::Interaction::interactive, guard,
                                                          execute, stop);
                result = co_await std::move(running);
            } else {
                // Without a policy nobody can approve the call, so it is not run and the model is
                // told why.
                result = toolapproval::ToolApprovalPolicy::errorText(
                    QStringLiteral("'") + call.name +
                    QStringLiteral("' needs your approval and no approval prompt is available, so it was not run."));
            }
            // Every call that was reached gets a result message, an error text included, because
            // chat models expect an answer for each call id they issued.
            request.messages.push_back({QStringLiteral("tool"), result, call.id, call.name, {}, {}});
            shownBefore += QStringLiteral("*[Tool result received]*\n\n");
            showProgress(shownBefore, *image);
        }
        if (stop.stop_requested() || !context) {
            clearStreamingMessage(streamId);
            co_return;
        }
        // followUps runs from 0 to 4, which makes five responses. Tools called by the fifth still
        // run and are noted in the reply, but no further response reads their results.
        if (followUps == maxFollowUps) break;
    }
    // The message was cleared or replaced while the last steps ran, so this turn no longer owns
    // what is shown and must not save it.
    if (!m_streaming || m_streaming->id != streamId) co_return;
    if (threadGone(*context)) {
        stopForDeletedChat();
        co_return;
    }
    // Copied before the next await, during which m_streaming may change.
    const QString content = m_streaming->content;
    // The images this turn's own tool calls made are kept with its reply, as a chat's are.
    const QList<store::ChatAttachment> images = m_streaming->inlineImages;

    auto turnStep11 = storeTurnMemory(content, agentName, providerId, topic, epoch, context, stop);
    co_await std::move(turnStep11);
    if (stop.stop_requested() || !context) {
        clearStreamingMessage(streamId);
        co_return;
    }
    if (threadGone(*context)) {
        stopForDeletedChat();
        co_return;
    }
    m_thread->appendMessage(store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::assistant, content,
                                                     store::currentDate(), providerId, agentModel, std::nullopt, agentName,
                                                     usage.sum.promptTokens, usage.sum.completionTokens,
                                                     usage.sum.totalTokens, images));
    // Set once the message carries the counts. Any return before this leaves it false, and the
    // destructor records the usage instead.
    usage.saved = true;
    // Cleared after the message was appended, so the reply is in the thread before its live copy
    // disappears.
    clearStreamingMessage(streamId);
    (void)context->save();
    if (m_services.speakTurn) m_services.speakTurn(content, agentName);

    if (enableConsensusTracking && m_tracker) {
        // The recording runs on its own so the next agent need not wait for it. The tracker
        // belongs to m_tracker and may be replaced or destroyed in the meantime, hence a pointer
        // that turns null.
        QPointer<ConsensusTracker> tracker(m_tracker.get());
        auto thread = m_thread;
        auto anchor = m_anchor;
        (void)m_bound.spawn(std::nullopt, context->container(),
                            [tracker, agentName, content, all, thread, anchor, context](std::stop_token s) {
                                return recordConsensusTurn(tracker, agentName, content, all, thread, anchor, context, s);
                            });
    }
}

QCoro::Task<void> GroupChatOrchestrator::storeTurnMemory(QString content, QString agentName, QString providerId, QString topic,
                                                         qint64 epoch, Context context, std::stop_token stop) {
    auto memory = m_services.memory;
    // The thread's own switch counts as on when it was never set. The caller has just worked with
    // the thread, so it is read here without another test for deletion.
    if (!memory || !memory->autoStoreEnabled() || !m_thread->useMemory().value_or(true)) co_return;
    // What is remembered, and sent for extraction, never holds the key of the call that wrote it.
    const QString key = m_services.models.keychain ? m_services.models.keychain->getKey(providerId).value_or(QString()) : QString();
    const QString reply = SecretRedactor::redact(prefix(content, memoryReplyLimit), key.isEmpty() ? QStringList{} : QStringList{key});
    if (reply.isEmpty()) co_return;
    const QString threadId = m_anchor.id;
    std::vector<chat::ExtractedFact> facts;
    if (m_services.extraction && m_services.extraction->smartExtractionEnabled()) {
        // The extractor gets the topic with the first 500 characters as context and the redacted
        // reply as the text to read, under a time limit so a slow extraction cannot hold up the
        // discussion.
        auto extracting = extractFactsWithTimeout(m_services.extraction, topic + QStringLiteral(": ") + prefix(reply, 500), reply,
                                                  providerId, m_services.extractionLimit, stop);
        facts = co_await std::move(extracting);
    }
    if (stop.stop_requested()) co_return;
    // The lambda captures locals by reference and is itself a coroutine, so its task has to be
    // awaited while this function is still running, as both uses do.
    const auto store = [&](chat::MemoryStoreRequest request) -> QCoro::Task<void> {
        try {
            auto storing = memory->storeWithDedup(std::move(request), context, stop);
            co_await std::move(storing);
        } catch (...) {
            // best effort: a memory that cannot be stored is skipped
        }
    };
    if (!facts.empty()) {
        // Facts are stored one by one with the stop tested between them, so a cancelled turn may
        // leave some of its facts stored.
        for (const auto &fact : facts) {
            if (stop.stop_requested()) co_return;
            chat::MemoryStoreRequest r;
            r.text = fact.text;
            r.threadId = threadId;
            r.agentName = agentName;
            r.tags = {fact.category, QStringLiteral("extracted"), QStringLiteral("discussion")};
            r.category = fact.category;
            r.importance = memory->computeImportance(fact.text, {fact.category}, fact.category, false);
            r.summary = prefix(fact.text, 80);
            r.unlessClearedSince = epoch;
            auto turnStep12 = store(std::move(r));
            co_await std::move(turnStep12);
        }
        co_return;
    }
    // With no facts, because extraction is off or found none, the whole redacted reply is stored
    // as one memory. Its importance is a fixed 0.5, where a fact has one computed from its text
    // and category.
    chat::MemoryStoreRequest r;
    r.text = u'[' + agentName + QStringLiteral("] ") + reply;
    r.threadId = threadId;
    r.agentName = agentName;
    r.tags = {QStringLiteral("agent_turn"), QStringLiteral("discussion")};
    r.category = QStringLiteral("discussion");
    r.importance = 0.5;
    r.summary = prefix(reply, 80);
    r.unlessClearedSince = epoch;
    auto turnStep13 = store(std::move(r));
    co_await std::move(turnStep13);
}

// ---- speaker choice, votes, summaries ----

QCoro::Task<std::shared_ptr<store::AgentProfile>> GroupChatOrchestrator::selectNextSpeaker(Context context, std::stop_token stop) {
    // The speaker comes from the first source that gives one: the playbook's order, the model's
    // choice, then plain rotation by turn number. m_lastSpeakerIndex is updated in each case,
    // since the playbook's order depends on it.
    if (!context || threadGone(*context)) {
        if (context) stopForDeletedChat();
        // The value does not matter here: the caller tests the running state and the context
        // before it uses the speaker.
        co_return m_agents.value(0);
    }
    const qint64 n = m_agents.size();
    if (playbook != DiscussionPlaybook::freeDiscussion) {
        const auto p = nextSpeaker(playbook, n, m_currentTurn, m_lastSpeakerIndex);
        // A playbook may name nobody, and an index outside the list is treated the same way; the
        // choice then goes to the model.
        if (p && *p >= 0 && *p < n) {
            m_lastSpeakerIndex = *p;
            co_return m_agents.value(*p);  // a copy: the task moves from what it returns
        }
    }
    const SelectionSnapshot snapshot = selectionSnapshot(*m_thread, m_agents, *context);
    auto asking = askForNextSpeaker(m_services.models, m_providerId, baseURLFor(m_providerId), clientOverride, m_model, snapshot,
                                    stop);
    const SpeakerChoice choice = co_await std::move(asking);
    if (stop.stop_requested() || !context) co_return std::shared_ptr<store::AgentProfile>();
    if (choice.refused) {
        // A refused choice goes no further: the discussion pauses and says why.
        pauseForRefusal(choice.error.value_or(QString()), *context);
        co_return std::shared_ptr<store::AgentProfile>();
    }
    if (choice.rosterIndex) {
        // The choice is an index into the snapshot's roster, not into m_agents, so it is carried
        // over by id. If no agent has that id, the rotation below decides.
        const QString id = snapshot.roster[*choice.rosterIndex].id;
        for (qint64 i = 0; i < n; ++i)
            if (m_agents[i]->id() == id) {
                m_lastSpeakerIndex = i;
                co_return m_agents.value(i);
            }
    }
    // With three agents, turn 7 gives 7 % 3 = 1, the second agent. The test of n avoids a division
    // by zero.
    const qint64 p = n > 0 ? m_currentTurn % n : 0;
    m_lastSpeakerIndex = p;
    co_return m_agents.value(p);
}

QCoro::Task<void> GroupChatOrchestrator::runVotingRound(Context context, std::stop_token stop) {
    if (!context) co_return;
    postOrchestratorMessage(QStringLiteral("\U0001F5F3\uFE0F *Voting round \u2014 each agent casts their vote.*"), *context);
    // Posting the notice may itself have found the thread deleted, so this is tested again before
    // the thread is read.
    if (!context || threadGone(*context)) {
        stopForDeletedChat();
        co_return;
    }
    // Taken once before the first vote, so all voters judge the same text and none sees another's
    // vote.
    const QString transcript = conversationSoFarText(*m_thread);
    QList<VoteResult> results;
    const auto voters = m_agents;
    for (const auto &ref : voters) {
        if (!goingOn() || stop.stop_requested() || !context) break;
        const auto agent = store::liveModel<store::AgentProfile>(*context, ref->id());
        // A deleted agent just loses its vote, while a deleted thread ends the round.
        if (!agent) {
            if (threadGone(*context)) {
                stopForDeletedChat();
                break;
            }
            continue;
        }
        Voter voter{agent->name(), agent->systemPrompt(), agent->model(), agent->providerId()};
        auto asking = askForVote(m_services.models, voter, transcript, baseURLFor(voter.providerId), clientOverride, stop);
        const auto vote = co_await std::move(asking);
        // A missing vote ends the round for the remaining agents too; the votes cast so far are
        // kept and posted.
        if (!vote || stop.stop_requested() || !goingOn()) break;
        results.append(*vote);
    }
    if (stop.stop_requested()) co_return;
    // Kept in a member because generateSummary passes the votes on to the structured summary.
    m_votingResults = results;
    Q_EMIT votingResultsChanged();
    if (context) postOrchestratorMessage(votingResultsText(results), *context);
}

QCoro::Task<void> GroupChatOrchestrator::generateSummary(Context context, bool structured, std::stop_token stop) {
    if (!context) co_return;
    postOrchestratorMessage(structured ? DiscussionSummary::structuredNotice : DiscussionSummary::plainNotice, *context);
    if (!context || threadGone(*context)) {
        stopForDeletedChat();
        co_return;
    }
    chat::StreamingMessage live;
    live.id = text::makeUUIDString();
    live.providerType = orchestratorType;
    live.providerModel = m_model;
    live.agentName = orchestratorName;
    const QString streamId = live.id;
    // The live message gets its own id, and the sink below writes only while that id is shown, so
    // a late event cannot touch a newer message.
    setStreaming(live);
    const QString transcript = conversationSoFarText(*m_thread);
    llm::LLMRequest request = structured ? DiscussionSummary::structuredRequest(transcript, m_votingResults,
                                                                                enableConsensusTracking ? m_tracker.get() : nullptr,
                                                                                playbook, m_model)
                                         : DiscussionSummary::plainRequest(transcript, m_model);
    QElapsedTimer sinceUpdate;
    sinceUpdate.start();
    auto weak = weak_from_this();
    DiscussionEventSink sink = [weak, streamId, &sinceUpdate](const llm::LLMEvent &, const QString &textSoFar) {
        auto self = weak.lock();
        if (!self || !self->m_streaming || self->m_streaming->id != streamId) return;
        if (sinceUpdate.elapsed() <= liveUpdateMs) return;
        sinceUpdate.restart();
        auto shown = *self->m_streaming;
        shown.content = textSoFar;
        self->setStreaming(shown);
    };
    // Here the services are passed with their recorder, since this is a single call with no sum to
    // build up as in an agent's turn.
    auto asking = askDiscussionModel(m_services.models, m_providerId, baseURLFor(m_providerId), clientOverride,
                                     std::move(request), stop, summaryReplyLimit, sink);
    const DiscussionModelReply reply = co_await std::move(asking);
    if (stop.stop_requested() || !context) {
        if (m_streaming && m_streaming->id == streamId) setStreaming(std::nullopt);
        co_return;
    }
    // The live copy is removed before any outcome is handled, so a refusal notice or the finished
    // summary does not appear beside it.
    if (m_streaming && m_streaming->id == streamId) setStreaming(std::nullopt);
    if (reply.refused) {
        // No partial summary is saved after a refusal. The discussion is paused, and runDiscussion
        // returns without marking it completed.
        pauseForRefusal(*reply.error, *context);
        co_return;
    }
    QString text = reply.text;
    if (reply.error) text += DiscussionSummary::errorText(structured, *reply.error);
    (void)appendMessage(newMessage(store::MessageRole::assistant, text, orchestratorType, m_model, orchestratorName), *context);
}

QCoro::Task<void> GroupChatOrchestrator::storeSummaryInMemory(Context context, std::stop_token stop) {
    auto memory = m_services.memory;
    if (!memory || !memory->autoStoreEnabled() || !context) co_return;
    // Read just before the summary is looked up, so a clearing of the memory while it is being
    // stored can be noticed.
    const qint64 epoch = memory->clearEpoch();
    if (threadGone(*context) || !m_thread->useMemory().value_or(true)) co_return;
    QString summary;
    const auto messages = m_thread->messages();
    // Goes from the end of the thread, so that after a resume the latest summary is taken and not
    // an earlier one. Both tests are needed: notices have the same provider type but no agent
    // name.
    for (auto it = messages.crbegin(); it != messages.crend(); ++it)
        if ((*it)->providerType() == orchestratorType && (*it)->agentName() == orchestratorName) {
            summary = prefix((*it)->content(), summaryMemoryLimit);
            break;
        }
    // No summary in the thread, or an empty one, stores nothing.
    if (summary.isEmpty()) co_return;
    const QString title = m_thread->title();
    chat::MemoryStoreRequest r;
    r.text = QStringLiteral("Discussion Summary for '") + title + QStringLiteral("': ") + summary;
    r.threadId = m_anchor.id;
    r.agentName = orchestratorName;
    r.tags = {QStringLiteral("summary"), QStringLiteral("discussion")};
    r.category = QStringLiteral("summary");
    // Higher than the 0.5 given to a plain agent turn, so the summary ranks as the more important
    // memory of the two.
    r.importance = 0.85;
    r.summary = QStringLiteral("Discussion: ") + title;
    r.unlessClearedSince = epoch;
    try {
        auto storing = memory->storeWithDedup(std::move(r), context, stop);
        co_await std::move(storing);
    } catch (...) {
        // best effort
    }
}

}  // namespace pellix::discussion
