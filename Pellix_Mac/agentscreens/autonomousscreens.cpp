/*
 * Drives the autonomous agent screens: a list of stored runs, a form for a new run, and a live
 * view of one run over its own engine. The list opens a stored run in Resume mode and passes its
 * agents to the form, which opens a run view in StartNew mode. Making a run view does not start
 * its engine; the first call to shown does. After that, engine and store signals lead to refresh,
 * which rebuilds the step rows and emits changed. Closing a view calls leave before deleteLater,
 * so working engines are told to cancel at once.
 */
#include "Pellix_Mac/agentscreens/autonomousscreens.h"

#include "Pellix_Mac/settings/watchedfolderssectionviewmodel.h"
#include "Pellix_Mac/shell/appnotificationcenter.h"
#include "Pellix_Mac/shell/storewatch.h"
#include "agents/autonomousagentengine.h"
#include "async/taskhandle.h"
#include "platform/clock.h"
#include "store/modelcontext.h"
#include "store/modeldeletion.h"
#include "store/ownedwork.h"
#include "toolapproval/toolapprovaltypes.h"

#include <QQmlEngine>

#include <algorithm>

namespace pellix::agentscreens {

using store::AutonomousAgentRunStatus;
using store::AutonomousAgentStepApprovalState;

namespace {

// Counted in QString's UTF-16 units, not in characters.
constexpr qsizetype traceResultLimit = 400;

// The object needs a parent: C++ ownership keeps the QML engine from collecting it, and nothing
// here deletes it.
template <typename T>
T *keptByParent(T *object) {
    QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    return object;
}

}  // namespace

// There is no default case, so a compiler can warn about a status without a label; a value outside
// the enum gives two empty strings.
RunStatusLabel runStatusLabel(AutonomousAgentRunStatus status) {
    switch (status) {
    case AutonomousAgentRunStatus::planning: return {QStringLiteral("Planning"), QStringLiteral("systemBlue")};
    case AutonomousAgentRunStatus::pendingApproval: return {QStringLiteral("Needs approval"), QStringLiteral("systemOrange")};
    case AutonomousAgentRunStatus::executing: return {QStringLiteral("Running"), QStringLiteral("systemBlue")};
    case AutonomousAgentRunStatus::completed: return {QStringLiteral("Completed"), QStringLiteral("systemGreen")};
    case AutonomousAgentRunStatus::failed: return {QStringLiteral("Stopped"), QStringLiteral("statusDanger")};
    case AutonomousAgentRunStatus::stepLimitReached: return {QStringLiteral("Step limit reached"), QStringLiteral("statusDanger")};
    }
    return {};
}

// Up to 400 units pass unchanged. From 900 units the first 400 are kept and an ellipsis is added,
// 401 in all; if the 400th is the first half of a surrogate pair it goes too, leaving 399 and the
// ellipsis.
QString traceResultText(const QString &result) {
    if (result.size() <= traceResultLimit) return result;
    qsizetype cut = traceResultLimit;
    if (result.at(cut - 1).isHighSurrogate()) --cut;  // never half a character
    return result.left(cut) + QChar(0x2026);
}

// ---- Run view.

AutonomousRunViewModel::AutonomousRunViewModel(const AutonomousScreenServices &services, QString goal, QObject *parent)
    : QObject(parent), m_services(services), m_engine(services.makeEngine()), m_goal(std::move(goal)),
      m_steps(new AgentScreenRows<StepRow>(
          {{"toolName", [](const StepRow &r) { return QVariant(r.step->toolName()); }},
           {"stepId", [](const StepRow &r) { return QVariant(r.step->id()); }},
           {"planningNote", [](const StepRow &r) { return QVariant(r.step->planningNote().value_or(QString())); }},
           {"declaresComplete",
            [](const StepRow &r) { return QVariant(r.step->toolName() == agents::AutonomousAgentEngine::completedToolName); }},
           {"symbol", [](const StepRow &r) { return QVariant(QString(r.step->isWrite() ? "pencil.circle" : "eye.circle")); }},
           {"resultText", [](const StepRow &r) { return QVariant(traceResultText(r.step->resultJSON().value_or(QString()))); }},
           // "result", "denied", "pending" or "waiting"
           {"outcome",
            [](const StepRow &r) {
                // A stored result comes before the approval state, so even a denied step shows
                // "result" once it has one. A step that is neither denied nor pending and has no
                // result yet is "waiting".
                if (r.step->resultJSON()) return QVariant(QStringLiteral("result"));
                switch (r.step->approvalState()) {
                case AutonomousAgentStepApprovalState::denied: return QVariant(QStringLiteral("denied"));
                case AutonomousAgentStepApprovalState::pending: return QVariant(QStringLiteral("pending"));
                default: return QVariant(QStringLiteral("waiting"));
                }
            }},
           {"attachmentId",
            [](const StepRow &r) {
                // Both attachment roles are empty unless the attachment is an image, so a view can
                // test the id alone.
                const auto a = r.step->attachment();
                return QVariant(a && a->isImage() ? a->id : QString());
            }},
           {"attachmentData",
            [](const StepRow &r) {
                const auto a = r.step->attachment();
                return QVariant(a && a->isImage() ? a->base64Data : QString());
            }}},
          this)) {
    connect(m_engine.get(), &agents::AutonomousAgentEngine::stateChanged, this, &AutonomousRunViewModel::refresh);
    // A step's result is written to a record the engine already listed.
    if (m_services.storeWatch) connect(m_services.storeWatch, &shell::StoreWatch::saved, this, &AutonomousRunViewModel::refresh);
    if (m_services.center)
        m_services.center->observe(shell::AppNotifications::computerUseKillSwitch, this, [this](const QVariant &) {
            // Only a working run is cancelled; one that waits for an answer stays as it is. A run
            // started through shown had a context, since shown does nothing without one.
            if (m_engine->isRunning()) m_engine->cancel(*m_services.context);
        });
}

AutonomousRunViewModel::AutonomousRunViewModel(const AutonomousScreenServices &services, StartNew mode, QObject *parent)
    : AutonomousRunViewModel(services, mode.goal, parent) {
    // The move comes last because the delegated constructor has already copied the goal out of
    // mode.
    m_startNew = std::move(mode);
}

// The run is dereferenced straight away and must not be null; the agent may be.
AutonomousRunViewModel::AutonomousRunViewModel(const AutonomousScreenServices &services, Resume mode, QObject *parent)
    : AutonomousRunViewModel(services, mode.run->goal(), parent) {
    m_resume = std::move(mode);
}

// Covers a view destroyed along with its parent, where nobody called leave first.
AutonomousRunViewModel::~AutonomousRunViewModel() { leave(); }

void AutonomousRunViewModel::shown() {
    // Shown again (back from another screen, a re-layout) is not a second run.
    if (m_started || !m_services.context) return;
    // Set before the engine is called, so a second shown arriving while it starts returns early.
    // Without a context the flag stays false, and a later call gets the same early return.
    m_started = true;
    // start dereferences the agent, so StartNew must carry one. resume takes a pointer, which is
    // null when the run's agent is gone.
    if (m_startNew) m_engine->start(m_startNew->goal, *m_startNew->agent, m_startNew->stepLimit, *m_services.context);
    else if (m_resume) m_engine->resume(m_resume->run, m_resume->agent.get(), *m_services.context);
    // Fills the trace at once, without relying on the engine to signal.
    refresh();
}

// Rows share the engine's step records, so the getters read their current values; the reset is
// what makes views ask for them again.
void AutonomousRunViewModel::refresh() {
    std::vector<StepRow> rows;
    for (const auto &s : m_engine->steps()) rows.push_back({s});
    m_steps->replace(std::move(rows));
    Q_EMIT changed();
}

bool AutonomousRunViewModel::isRunning() const { return m_engine->isRunning(); }
bool AutonomousRunViewModel::showsThinking() const { return m_engine->isRunning() && !m_engine->pendingApprovalStep(); }
bool AutonomousRunViewModel::hasPendingStep() const { return m_engine->pendingApprovalStep() != nullptr; }

// The engine must have a step to ask about, must not be working, and the run itself must be
// waiting. approve, askToDeny and confirmDeny each check this again, so a click that comes too
// late does nothing to the run.
bool AutonomousRunViewModel::canAnswer() const {
    const auto &run = m_engine->currentRun();
    return hasPendingStep() && !m_engine->isRunning() && run && run->status() == AutonomousAgentRunStatus::pendingApproval;
}

// What is approved is read whole: a model's bidi override or invisible character shows as an escape.
QString AutonomousRunViewModel::pendingToolName() const {
    const auto step = m_engine->pendingApprovalStep();
    return step ? toolapproval::approvalDisplayText(step->toolName()) : QString();
}

QString AutonomousRunViewModel::pendingArguments() const {
    const auto step = m_engine->pendingApprovalStep();
    return step ? toolapproval::approvalDisplayText(step->argumentsJSON()) : QString();
}

QString AutonomousRunViewModel::errorMessage() const { return m_engine->errorText(); }

void AutonomousRunViewModel::setDenyReason(const QString &reason) {
    // Setting the same text emits nothing, which stops a two-way QML binding from going round.
    if (m_denyReason == reason) return;
    m_denyReason = reason;
    Q_EMIT changed();
}

// Unlike leave, this does not ask whether the engine is working, so the cancel also reaches a run
// that waits for an answer.
void AutonomousRunViewModel::stop() {
    if (m_services.context) m_engine->cancel(*m_services.context);
}

void AutonomousRunViewModel::leave() {
    if (m_engine->isRunning() && m_services.context) m_engine->cancel(*m_services.context);
}

void AutonomousRunViewModel::approve() {
    if (canAnswer()) m_engine->approve(*m_services.context);
}

void AutonomousRunViewModel::askToDeny() {
    if (!canAnswer()) return;
    m_showingDeny = true;
    Q_EMIT changed();
}

void AutonomousRunViewModel::cancelDeny() {
    m_showingDeny = false;
    Q_EMIT changed();
}

void AutonomousRunViewModel::confirmDeny() {
    m_showingDeny = false;
    // The run may have moved on while the sheet was open; then no denial is sent, and the typed
    // reason is still cleared. Only an entirely empty reason gets the standard text, as spaces are
    // not trimmed.
    if (canAnswer())
        m_engine->deny(m_denyReason.isEmpty() ? QStringLiteral("Denied by user") : m_denyReason, *m_services.context);
    m_denyReason.clear();
    Q_EMIT changed();
}

// ---- Setup.

AutonomousSetupViewModel::AutonomousSetupViewModel(const AutonomousScreenServices &services,
                                                   std::vector<std::shared_ptr<store::AgentProfile>> agents, QObject *parent)
    : QObject(parent), m_services(services), m_agents(std::move(agents)) {
    if (!m_agents.empty()) m_selectedAgentId = m_agents.front()->id();
}

QVariantList AutonomousSetupViewModel::agentOptions() const {
    QVariantList out;
    for (const auto &a : m_agents) out.push_back(QVariantMap{{"id", a->id()}, {"name", a->name()}});
    return out;
}

// The id is not checked against the agents here; start looks it up and does nothing if it is
// unknown.
void AutonomousSetupViewModel::setSelectedAgentId(const QString &id) {
    if (m_selectedAgentId == id) return;
    m_selectedAgentId = id;
    Q_EMIT changed();
}

void AutonomousSetupViewModel::setGoal(const QString &goal) {
    if (m_goal == goal) return;
    m_goal = goal;
    Q_EMIT changed();
}

void AutonomousSetupViewModel::setStepLimit(int limit) {
    // Clamping comes first, so the remainder below is never negative and the result cannot fall
    // under the minimum. 3 becomes 5 and 240 becomes 100.
    limit = std::clamp(limit, minimumSteps, maximumSteps);
    // Rounds down to a step counted from the minimum: for 37, (37 - 5) % 5 is 2, which gives 35.
    limit -= (limit - minimumSteps) % stepIncrement;
    if (m_stepLimit == limit) return;
    m_stepLimit = limit;
    Q_EMIT changed();
}

bool AutonomousSetupViewModel::canStart() const {
    // A goal of nothing but spaces does not count, matching the trimmed goal that start passes on.
    return !m_selectedAgentId.isEmpty() && !m_goal.trimmed().isEmpty();
}

void AutonomousSetupViewModel::start() {
    if (!canStart()) return;
    const auto agent = std::find_if(m_agents.begin(), m_agents.end(), [&](const auto &a) { return a->id() == m_selectedAgentId; });
    if (agent == m_agents.end()) return;
    // The earlier run view is left before its pointer is overwritten; otherwise its engine would
    // go on working with no view to stop it.
    back();
    m_run = keptByParent(new AutonomousRunViewModel(
        m_services, AutonomousRunViewModel::StartNew{m_goal.trimmed(), *agent, m_stepLimit}, this));
    Q_EMIT changed();
}

void AutonomousSetupViewModel::back() {
    // m_run is a QPointer, so it is also null when the view has already been destroyed.
    if (!m_run) return;
    m_run->leave();
    m_run->deleteLater();
    m_run = nullptr;
    Q_EMIT changed();
}

// ---- List.

AutonomousRunsViewModel::AutonomousRunsViewModel(AutonomousScreenServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services)),
      m_runs(new AgentScreenRows<RunListRow>(
          {{"goal", [](const RunListRow &r) { return QVariant(r.run->goal()); }},
           {"runId", [](const RunListRow &r) { return QVariant(r.run->id()); }},
           {"statusWord", [](const RunListRow &r) { return QVariant(runStatusLabel(r.run->status()).word); }},
           {"statusColor", [](const RunListRow &r) { return QVariant(runStatusLabel(r.run->status()).color); }},
           {"when", [](const RunListRow &r) { return QVariant(r.when); }}},
          this)) {
    // Both signals rebuild the whole list, so a run's status word follows each save and not only
    // additions and removals.
    if (m_services.storeWatch) {
        connect(m_services.storeWatch, &shell::StoreWatch::changed, this, &AutonomousRunsViewModel::reload);
        connect(m_services.storeWatch, &shell::StoreWatch::saved, this, &AutonomousRunsViewModel::reload);
    }
    reload();
}

AutonomousRunsViewModel::~AutonomousRunsViewModel() = default;

void AutonomousRunsViewModel::reload() {
    if (!m_services.context) return;
    // Read once, so all rows measure their age from the same moment.
    const QDateTime now = m_services.clock ? m_services.clock->now() : QDateTime::currentDateTime();
    store::FetchDescriptor<store::AutonomousAgentRun> runs;
    runs.sortBy = {{QStringLiteral("createdAt"), false}};
    std::vector<RunListRow> rows;
    // A failed fetch leaves the rows empty and so clears the list. The agents below differ: a
    // failed fetch keeps the previous ones.
    if (auto fetched = m_services.context->fetch(runs))
        for (const auto &r : *fetched)
            rows.push_back({r, settings::WatchedFoldersSectionViewModel::relativeTime(store::toQDateTime(r->createdAt()), now)});
    m_runs->replace(std::move(rows));
    store::FetchDescriptor<store::AgentProfile> agents;
    agents.sortBy = {{QStringLiteral("name"), true}};
    if (auto fetched = m_services.context->fetch(agents)) m_agents = std::move(*fetched);
    Q_EMIT changed();
}

bool AutonomousRunsViewModel::open(const QString &runId) {
    // The open run is closed even when the new id is not found, so a false result also means that
    // no run view is open.
    closeRun();
    const auto &rows = m_runs->rows();
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const RunListRow &r) { return r.run->id() == runId; });
    if (row == rows.end()) return false;
    // Stays null when the run names no agent or the agent is no longer in the list; the run opens
    // all the same.
    std::shared_ptr<store::AgentProfile> agent;
    if (const auto agentId = row->run->agentProfileId())
        for (const auto &a : m_agents)
            if (a->id() == *agentId) agent = a;
    m_openRun = keptByParent(new AutonomousRunViewModel(m_services, AutonomousRunViewModel::Resume{row->run, agent}, this));
    Q_EMIT changed();
    return true;
}

void AutonomousRunsViewModel::closeRun() {
    if (!m_openRun) return;
    m_openRun->leave();
    m_openRun->deleteLater();
    m_openRun = nullptr;
    Q_EMIT changed();
}

void AutonomousRunsViewModel::showSetup() {
    // The old form closes before the check, so with no agents the call ends with no form open.
    closeSetup();
    if (!canCreate()) return;
    // The form takes the agents by value, so a reload while it is open does not change its
    // choices.
    m_setup = keptByParent(new AutonomousSetupViewModel(m_services, m_agents, this));
    Q_EMIT changed();
}

void AutonomousRunsViewModel::closeSetup() {
    if (!m_setup) return;
    // back leaves the form's run now; waiting for the form's deletion would let the engine work on
    // until the event loop came round.
    m_setup->back();
    m_setup->deleteLater();
    m_setup = nullptr;
    Q_EMIT changed();
}

void AutonomousRunsViewModel::deleteRuns(const QStringList &runIds) {
    if (!m_services.ownedWork || !m_services.context) return;
    std::vector<std::shared_ptr<store::AutonomousAgentRun>> runs;
    // Ids that are no longer in the list are skipped. The shared pointers collected here keep the
    // records alive until the task is done with them.
    for (const auto &row : m_runs->rows())
        if (runIds.contains(row.run->id())) runs.push_back(row.run);
    if (runs.empty()) return;
    // The task runs apart from this sheet, which may be dismissed meanwhile, so it captures
    // guarded pointers and not this object.
    QPointer<store::ModelContext> context(m_services.context);
    QPointer<shell::StoreWatch> watch(m_services.storeWatch);
    auto *work = m_services.ownedWork;
    (void)async::spawnOnMain([runs, context, watch, work](std::stop_token) -> QCoro::Task<void> {
        if (!context) co_return;
        co_await store::ModelDeletion::deleteAutonomousRuns(runs, *context, *work);
        // Announced only once the deletion has finished. The rows are not touched here; the list
        // reloads on the watch's signals.
        if (watch) watch->announce();
    });
}

void AutonomousRunsViewModel::dismiss() {
    // Run and form are closed before the signal, because dismissed leads to the deletion of this
    // object.
    closeRun();
    closeSetup();
    Q_EMIT dismissed();
}

}  // namespace pellix::agentscreens
