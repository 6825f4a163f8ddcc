/*
 * Backs the list of standing agents and the sheet that creates or edits one. The list's rows are
 * rebuilt from the store whenever the store watch signals, and the editor it opens works on its
 * own copies of an agent's fields, touching the record only in save(). Run now and delete go on in
 * spawned tasks that capture handles and ids instead of the view model, so they can outlast the
 * sheet. Which agent is running by hand is kept in a ManualStandingRun shared through the
 * services, and a second manual run is refused while it holds an id.
 */
#include "Pellix_Mac/agentscreens/standingscreens.h"

#include "Pellix_Mac/settings/watchedfolderssectionviewmodel.h"
#include "Pellix_Mac/shell/storewatch.h"
#include "agents/standingagentrunner.h"
#include "async/taskhandle.h"
#include "knowledge/knowledgeindexcoordinator.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "providerdefaults/modeldefaults.h"
#include "store/modelcontext.h"
#include "store/modelliveness.h"
#include "store/ownedwork.h"
#include "store/providernames.h"
#include "text/textutil.h"

#include <QQmlEngine>

#include <algorithm>

namespace pellix::agentscreens {

using store::StandingAgent;

namespace {

// Without a clock in the services the system time is used; with one, captions and the time given
// to a new agent both follow it.
QDateTime nowOf(const std::shared_ptr<const platform::Clock> &clock) {
    return clock ? clock->now() : QDateTime::currentDateTime();
}

// The sheet asks for notifications and goes on whatever the answer.
void askForNotifications(const std::function<QCoro::Task<bool>()> &request) {
    // Calling an empty std::function throws, so a missing request ends here.
    if (!request) return;
    (void)async::spawnOnMain([request](std::stop_token) -> QCoro::Task<void> {
        // The lambda owns a copy of the callable, so the services it came from may go away while
        // the question is still open.
        auto asking = request();
        co_await std::move(asking);
    });
}

}  // namespace

// One status is picked in a fixed order: a recorded failure hides the run times even if an earlier
// run succeeded, then "never run", then the last and next times. A daily agent set to hour 8 that
// has neither failed nor run reads "Daily · ~8:00 · never run".
QString standingAgentCaption(const StandingAgent &agent, const QDateTime &now, const char *locale) {
    QString status;
    if (const auto failure = agent.lastFailureReason()) {
        status = QStringLiteral("Last attempt failed: ") + *failure;
    } else if (const auto last = agent.lastRunAt(); !last) {
        status = QStringLiteral("never run");
    } else {
        status = QStringLiteral("last ") + settings::WatchedFoldersSectionViewModel::relativeTime(store::toQDateTime(*last), now, locale);
        // The next time is added only if the agent can estimate one, so a caption may end after
        // the last run.
        if (const auto next = agent.approximateNextRunAt(store::fromQDateTime(now)))
            status += QStringLiteral(" \u00b7 next \u2248 ") +
                      settings::WatchedFoldersSectionViewModel::relativeTime(store::toQDateTime(*next), now, locale);
    }
    // The hour isn't padded and the minutes are fixed text: 8 gives "~8:00" and 0 gives "~0:00".
    return store::displayName(agent.frequency()) + QStringLiteral(" \u00b7 ~") + QString::number(agent.preferredHour()) +
           QStringLiteral(":00 \u00b7 ") + status;
}

// ---- Editor.

const std::vector<StandingAgentEditorViewModel::Provider> &StandingAgentEditorViewModel::providerTable() {
    // Built once on first use and then shared, so the reference and iterators into it stay valid.
    // The id is what goes into the agent; the label is only shown.
    static const std::vector<Provider> table{
        {QStringLiteral("openai"), store::providerDisplayName(QStringLiteral("openai")), providers::ModelDefaults::openAIFast},
        {QStringLiteral("anthropic"), store::providerDisplayName(QStringLiteral("anthropic")), providers::ModelDefaults::anthropicFast},
        {QStringLiteral("gemini"), store::providerDisplayName(QStringLiteral("gemini")), providers::ModelDefaults::geminiFast},
        {QStringLiteral("openrouter"), store::providerDisplayName(QStringLiteral("openrouter")), providers::ModelDefaults::openRouterFast},
    };
    return table;
}

// The starting model matches the default provider id "openai", so a new agent has a consistent
// pair before anything is picked. The services are copied in, and the sheet keeps its own shared
// handles.
StandingAgentEditorViewModel::StandingAgentEditorViewModel(StandingScreenServices services, std::optional<QString> agentId,
                                                           QObject *parent)
    : settings::EditorSheet(parent), m_services(std::move(services)), m_model(providers::ModelDefaults::openAIFast) {
    // The folder options and the note are read from the coordinator on demand, so its signal is
    // passed on to make bindings read them again.
    if (m_services.folders)
        connect(m_services.folders, &knowledge::KnowledgeIndexCoordinator::changed, this, &StandingAgentEditorViewModel::changed);
    // For a new agent the member defaults stand as they are.
    if (!agentId || !m_services.context) return;
    const auto agent = store::liveModel<StandingAgent>(*m_services.context, *agentId);
    if (!agent) return;
    // Set only once the record is found: save() takes a filled m_agentId to mean update and an
    // empty one to mean insert.
    m_agentId = agent->id();
    m_name = agent->name();
    m_goal = agent->goal();
    m_providerId = agent->providerId();
    m_model = agent->model();
    m_frequency = agent->frequency();
    m_hour = int(agent->preferredHour());
    // The folder trigger is kept in the defaults under the agent's id, not on the record. An empty
    // string means no folder.
    if (m_services.defaults)
        m_folderId = agents::FolderTrigger::folderId(*m_services.defaults, agent->id()).value_or(QString());
}

QVariantList StandingAgentEditorViewModel::providers() const {
    QVariantList out;
    for (const auto &p : providerTable()) out.push_back(QVariantMap{{"id", p.id}, {"label", p.label}});
    return out;
}

QVariantList StandingAgentEditorViewModel::folderOptions() const {
    // The empty id here is the same value m_folderId uses for no folder, and save() turns it into
    // no trigger.
    QVariantList out{QVariantMap{{"id", QString()}, {"label", QStringLiteral("No folder")}}};
    if (m_services.folders)
        for (const auto &f : m_services.folders->folders()) out.push_back(QVariantMap{{"id", f.id}, {"label", f.folderName()}});
    return out;
}

QString StandingAgentEditorViewModel::folderNote() const {
    // A missing coordinator and an empty folder list get the same hint.
    const bool none = !m_services.folders || m_services.folders->folders().empty();
    return QStringLiteral("Runs as soon as a watched folder's index picks up added, changed or removed files") +
           (none ? QStringLiteral(" \u2014 add a watched folder under Knowledge Bases first") : QString()) +
           QStringLiteral(". Standing agents can use read-only tools (search, fetch, files, calendar lookups); nothing that "
                          "writes runs unattended.");
}

// Trimming serves this test alone. A name of only spaces is refused, while one with spaces around
// it is stored with them.
bool StandingAgentEditorViewModel::canSave() const {
    return !text::trimmedBlanks(m_name).isEmpty() && !text::trimmedBlanks(m_goal).isEmpty();
}

// The equality check keeps a two-way QML binding from echoing forever. The signal also makes
// canSave be read again, as it depends on the name and goal.
void StandingAgentEditorViewModel::setName(const QString &v) {
    if (m_name == v) return;
    m_name = v;
    Q_EMIT changed();
}

void StandingAgentEditorViewModel::setGoal(const QString &v) {
    if (m_goal == v) return;
    m_goal = v;
    Q_EMIT changed();
}

void StandingAgentEditorViewModel::setModel(const QString &v) {
    if (m_model == v) return;
    m_model = v;
    Q_EMIT changed();
}

void StandingAgentEditorViewModel::setFrequencyRaw(const QString &v) {
    // An unknown raw value is ignored without a signal, and the current frequency stays.
    const auto f = store::standingAgentFrequencyFromRaw(v);
    if (!f || *f == m_frequency) return;
    m_frequency = *f;
    Q_EMIT changed();
}

void StandingAgentEditorViewModel::setPreferredHour(int hour) {
    // Clamped before the comparison: 30 becomes 23, and if the hour is already 23 nothing is
    // emitted.
    hour = std::clamp(hour, 0, 23);
    if (m_hour == hour) return;
    m_hour = hour;
    Q_EMIT changed();
}

void StandingAgentEditorViewModel::setTriggerFolderId(const QString &v) {
    if (m_folderId == v) return;
    m_folderId = v;
    Q_EMIT changed();
}

// There is no equality check, so picking the current provider again puts its default model back
// over a typed one. An id outside the table is still taken, but the model then stays as it was.
void StandingAgentEditorViewModel::chooseProvider(const QString &id) {
    m_providerId = id;
    const auto &table = providerTable();
    const auto row = std::find_if(table.begin(), table.end(), [&](const Provider &p) { return p.id == id; });
    if (row != table.end()) m_model = row->defaultModel;
    Q_EMIT changed();
}

// The order matters: record, then folder trigger, then the notification question. Each later step
// is reached only if the store accepted the record.
bool StandingAgentEditorViewModel::save() {
    if (!canSave() || !m_services.context) return false;
    auto &context = *m_services.context;
    std::shared_ptr<StandingAgent> agent;
    bool inserted = false;
    if (m_agentId) {
        // Looked up again by id, since the record may have been deleted while the sheet was open.
        agent = store::liveModel<StandingAgent>(context, *m_agentId);
        // Deleted meanwhile: nothing is written and no trigger set.
        if (!agent) return saved();
        agent->setName(m_name);
        agent->setGoal(m_goal);
        agent->setProviderId(m_providerId);
        agent->setModel(m_model);
        agent->setFrequency(m_frequency);
        agent->setPreferredHour(m_hour);
    } else {
        // The id is made here, so the trigger below can be keyed by agent->id() for new and edited
        // agents alike.
        agent = StandingAgent::make(text::makeUUIDString(), m_name, m_goal, m_providerId, m_model, true, m_frequency, m_hour,
                                    std::nullopt, std::nullopt, store::fromQDateTime(nowOf(m_services.clock)),
                                    std::nullopt, QStringLiteral("clock.badge"), QStringLiteral("#5E5CE6"));
        context.insert(agent);
        inserted = true;
    }
    const auto written = m_services.saveStore ? m_services.saveStore() : context.save();
    if (!written) {
        // Left pending, the agent would show in the list and vanish at the next launch.
        if (inserted) context.remove(agent);
        // Leaves before the trigger is touched, so a refused save can't change which folder starts
        // the agent.
        return fail(written.error().message());
    }
    // The trigger follows the record only once the record is stored.
    if (m_services.defaults)
        agents::FolderTrigger::set(*m_services.defaults, m_folderId.isEmpty() ? std::nullopt : std::optional(m_folderId),
                                   agent->id());
    // Started but not awaited: save() returns while the question may still be open.
    askForNotifications(m_services.requestNotificationAuthorization);
    return saved();
}

// ---- List.

StandingAgentsViewModel::StandingAgentsViewModel(StandingScreenServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services)),
      m_agents(new AgentScreenRows<StandingListRow>(
          {{"name", [](const StandingListRow &r) { return QVariant(r.agent->name()); }},
           {"agentId", [](const StandingListRow &r) { return QVariant(r.agent->id()); }},
           {"caption", [](const StandingListRow &r) { return QVariant(r.caption); }},
           {"failed", [](const StandingListRow &r) { return QVariant(r.agent->lastFailureReason().has_value()); }},
           {"isEnabled", [](const StandingListRow &r) { return QVariant(r.agent->isEnabled()); }},
           {"systemImage", [](const StandingListRow &r) { return QVariant(r.agent->systemImage()); }},
           {"themeColorHex", [](const StandingListRow &r) { return QVariant(r.agent->themeColorHex()); }}},
          this)) {
    // From here on manualRun is never null, which runningAgentId() and runNow() rely on. A shared
    // one passed in lets a reopened list show a run started earlier.
    if (!m_services.manualRun) m_services.manualRun = std::make_shared<ManualStandingRun>();
    connect(m_services.manualRun.get(), &ManualStandingRun::changed, this, &StandingAgentsViewModel::changed);
    if (m_services.storeWatch) {
        // deleteAgent() depends on this connection: it announces through the watch and never
        // reloads the list itself.
        connect(m_services.storeWatch, &shell::StoreWatch::changed, this, &StandingAgentsViewModel::reload);
        connect(m_services.storeWatch, &shell::StoreWatch::saved, this, &StandingAgentsViewModel::reload);
    }
    reload();
}

QString StandingAgentsViewModel::footnote() {
    return QStringLiteral("Standing agents use your own API key and run while Pellix is open: at launch and on their "
                          "schedule. Each self-throttles to its chosen frequency.");
}

QString StandingAgentsViewModel::runningAgentId() const { return m_services.manualRun->agentId.value_or(QString()); }

// Rows are replaced as a whole and captions are worked out here, so "3 hours ago" stands still
// until the next reload. A failed fetch leaves the list empty.
void StandingAgentsViewModel::reload() {
    if (!m_services.context) return;
    store::FetchDescriptor<StandingAgent> fetch;
    fetch.sortBy = {{QStringLiteral("createdAt"), false}};
    // Read once, so all captions are measured from the same moment.
    const QDateTime now = nowOf(m_services.clock);
    std::vector<StandingListRow> rows;
    if (auto agents = m_services.context->fetch(fetch))
        for (const auto &a : *agents) rows.push_back({a, standingAgentCaption(*a, now)});
    m_agents->replace(std::move(rows));
    Q_EMIT changed();
}

// Searches the rows on show, not the store. The shared pointer keeps the object alive when a
// reload replaces the rows.
std::shared_ptr<StandingAgent> StandingAgentsViewModel::agentById(const QString &id) const {
    for (const auto &row : m_agents->rows())
        if (row.agent->id() == id) return row.agent;
    return nullptr;
}

void StandingAgentsViewModel::edit(const QString &agentId) {
    if (m_editor) m_editor->deleteLater();
    auto *editor = new StandingAgentEditorViewModel(m_services, agentId.isEmpty() ? std::nullopt : std::optional(agentId), this);
    // Keeps the QML engine from collecting the editor; its parent and the deleteLater calls decide
    // its lifetime.
    QQmlEngine::setObjectOwnership(editor, QQmlEngine::CppOwnership);
    connect(editor, &settings::EditorSheet::dismissed, this, [this, editor] {
        // Deferred because the editor is still emitting the signal that led here.
        editor->deleteLater();
        // A late dismissal of a replaced editor must not clear the newer one.
        if (m_editor == editor) m_editor = nullptr;
        reload();
    });
    m_editor = editor;
    Q_EMIT changed();
}

void StandingAgentsViewModel::setEnabled(const QString &agentId, bool on) {
    const auto agent = agentById(agentId);
    // A row exists only if reload() had a context, which is why the save below uses it unchecked.
    if (!agent || agent->isEnabled() == on) return;
    agent->setIsEnabled(on);
    (void)(m_services.saveStore ? m_services.saveStore() : m_services.context->save());  // the switch shows the change all the same
    reload();
}

void StandingAgentsViewModel::runNow(const QString &agentId) {
    const auto manual = m_services.manualRun;
    // Any manual run in progress blocks this one, whichever agent it is for.
    if (manual->agentId || !m_services.runner || !m_services.context) return;
    // Set before the task is spawned, so a second click is refused at once.
    manual->set(agentId);
    // Held by the run and its state, not by this sheet: closing it leaves the run going.
    std::weak_ptr<agents::StandingAgentRunner> runner = m_services.runner;
    // Becomes null if the context is destroyed while the task waits.
    QPointer<store::ModelContext> context(m_services.context);
    const auto request = m_services.requestNotificationAuthorization;
    (void)async::spawnOnMain([manual, runner, context, request, agentId](std::stop_token) -> QCoro::Task<void> {
        if (request) {
            auto asking = request();
            co_await std::move(asking);
        }
        auto r = runner.lock();
        // Checked after the wait, as the runner, context or agent may have gone while the question
        // was open.
        if (r && context && store::liveModel<StandingAgent>(*context, agentId)) {
            auto running = r->run(agentId, context, agents::StandingAgentRunner::Trigger::manual);
            // Dropped once the run's task exists, so waiting here doesn't keep the runner alive.
            r.reset();
            co_await std::move(running);
        }
        // Reached when the run was skipped too; otherwise the id would stay set and block later
        // manual runs.
        manual->set(std::nullopt);
    });
}

void StandingAgentsViewModel::deleteAgent(const QString &agentId) {
    if (!agentById(agentId) || !m_services.context) return;
    QPointer<store::ModelContext> context(m_services.context);
    QPointer<shell::StoreWatch> watch(m_services.storeWatch);
    auto *work = m_services.ownedWork;
    const auto defaults = m_services.defaults;
    (void)async::spawnOnMain([context, watch, work, defaults, agentId](std::stop_token) -> QCoro::Task<void> {
        // The agent's run ends before its record goes, so it writes to nothing deleted.
        if (work) {
            auto quiescing = work->cancelAndQuiesce({store::WorkSubject::agent(agentId)});
            co_await std::move(quiescing);
        }
        // The context may have gone while the agent's work was winding down.
        if (!context) co_return;
        if (const auto agent = store::liveModel<StandingAgent>(*context, agentId)) {
            context->remove(agent);
            (void)context->save();
        }
        // Done even if the record was already gone, so no trigger stays behind for a deleted
        // agent.
        if (defaults) agents::FolderTrigger::set(*defaults, std::nullopt, agentId);
        if (watch) watch->announce();
    });
}

}  // namespace pellix::agentscreens
