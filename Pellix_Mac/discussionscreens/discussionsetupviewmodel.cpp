/*
 * Gathers the choices for a new group discussion in memory and turns them into a stored thread and
 * a running orchestrator. Setters and toggles change plain members and emit one shared changed()
 * signal, on which the bound properties are read again. Model lists and reference documents arrive
 * through coroutines that outlast the call that spawned them, so each one checks that the view
 * model still exists before writing to it. Selected agents are either ids of stored profiles or
 * drafts from a team preset. start() resolves both kinds, saves them with the thread, and runs the
 * discussion once the save has succeeded.
 */
#include "Pellix_Mac/discussionscreens/discussionsetupviewmodel.h"

#include "async/poolwork.h"
#include "discussion/agentteampreset.h"
#include "discussion/groupchatorchestrator.h"
#include "memory/memorypolicy.h"
#include "providerdefaults/modeldefaults.h"
#include "providerdefaults/providerkey.h"
#include "store/chatthread.h"
#include "store/customprovider.h"
#include "store/discussionconfig.h"
#include "store/mcpserverconfig.h"
#include "store/modelliveness.h"
#include "store/providernames.h"
#include "text/textutil.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStringDecoder>

#include <algorithm>

namespace pellix::discussionscreens {

namespace {

// The built-in providers the picker offers, in its order; each shown by its one name.
constexpr const char *builtInProviders[] = {"openai", "anthropic", "gemini", "openrouter", "ollama", "local"};

// Plain C strings keep the table constexpr; they hold UTF-8, since one goal contains a non-ASCII
// character, so readers convert them with fromUtf8.
struct GoalSuggestion {
    const char *symbol;
    const char *title;
    const char *goal;
};
// The position in this table is the suggestion's identity: goalSuggestions() lists the rows in
// this order and toggleGoalSuggestion() takes the same index, 0 to 7 for the eight rows.
constexpr GoalSuggestion goalTable[] = {
    {"lightbulb.fill", "Brainstorm Ideas",
     "Generate creative ideas and explore different angles on the topic. Each agent should propose unique ideas and build on others' suggestions."},
    {"scalemass.fill", "Debate Pros & Cons",
     "Have a structured debate examining arguments for and against. Agents should take different stances, present evidence, and challenge each other's reasoning."},
    {"wrench.and.screwdriver.fill", "Problem Solving",
     "Collaboratively diagnose the problem, propose solutions, evaluate trade-offs, and converge on the best approach."},
    {"doc.text.magnifyingglass", "Research & Analyze",
     "Deep-dive into the topic with thorough analysis. Each agent should contribute domain-specific insights and synthesize findings."},
    {"chart.line.uptrend.xyaxis", "Strategy Planning",
     "Develop a strategic plan with goals, milestones, risks, and contingencies. Agents should challenge assumptions and refine the strategy."},
    {"paintbrush.fill", "Creative Writing",
     "Collaborate on a creative piece \xE2\x80\x94 story, script, or content. Agents should contribute different elements and iterate on each other's work."},
    {"checkmark.shield.fill", "Code Review",
     "Review code architecture, identify issues, suggest improvements, and discuss best practices. Focus on quality, performance, and maintainability."},
    {"person.2.fill", "Role Play Scenario",
     "Simulate a real-world scenario where each agent plays their assigned role. Interact naturally and work through the scenario together."},
};

// A failed fetch comes back as an empty list, so callers can't tell it from a store without rows.
// The context must not be null; callers check it first.
template <class T>
std::vector<std::shared_ptr<T>> fetchAll(store::ModelContext *context, std::optional<QString> sortKey = std::nullopt) {
    store::FetchDescriptor<T> descriptor;
    if (sortKey) descriptor.sortBy = {store::SortDescriptor{*sortKey, true}};
    auto rows = context->fetch(descriptor);
    return rows ? *rows : std::vector<std::shared_ptr<T>>{};
}

// Three outcomes share this type: text set means success, error set means a refusal with a message
// for the user, and both empty means the file could not be opened or decoded, which shows no
// message.
struct ImportResult {
    std::optional<QString> text;
    QString error;
};

// Runs on a pool thread, so it works from the path and its own locals and touches no view model
// state.
ImportResult readDocument(const QString &path) {
    const QFileInfo info(path);
    // The size is checked before opening, so an oversized file costs no read. The limit is 2 *
    // 1024 * 1024 = 2097152 bytes, and a file of exactly that size is accepted.
    if (info.size() > DiscussionSetupViewModel::maxImportBytes)
        return {std::nullopt, QStringLiteral("\u201C%1\u201D is larger than 2 MB; only a few thousand characters are used. "
                                             "Paste the part you need instead.")
                                  .arg(info.fileName())};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    // Read at most one byte past the limit: the file may have grown since it was measured.
    const QByteArray bytes = file.read(DiscussionSetupViewModel::maxImportBytes + 1);
    // The extra byte tells the cases apart: 2097152 bytes read is still within the limit, while
    // 2097153 means there was more than the limit allows.
    if (bytes.size() > DiscussionSetupViewModel::maxImportBytes)
        return {std::nullopt, QStringLiteral("\u201C%1\u201D is larger than 2 MB.").arg(info.fileName())};
    // Stateless: a sequence cut off at the end is an error, not left pending.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder works lazily, and the conversion to QString is what runs it. With auto here,
    // hasError() below would be asked before anything had been decoded.
    QString text = decoder(bytes);
    if (decoder.hasError()) return {};
    return {std::move(text), QString()};
}

}  // namespace

// ---- SetupAgentListModel

QVariant SetupAgentListModel::data(const QModelIndex &index, int role) const {
    // Rejects invalid indexes, rows out of range and indexes with a parent, which is what makes
    // the unchecked access to m_agents below valid.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const auto &a = m_agents[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case nameRole: return a->name();
    case agentIdRole: return a->id();
    case lineRole: return shell::agentDetailLine(*a);
    case avatarRole: return a->avatarSystemImage();
    case colorRole: return a->themeColorHex();
    case characterRole: return a->characterId().value_or(QString());
    // Selection is not part of the profile; it comes from the id set that the view model pushes in
    // through reset() and setSelected().
    case selectedRole: return m_selected.contains(a->id());
    default: return {};
    }
}

// These names are what QML delegates bind to. A role added to the enum needs an entry here and a
// case in data().
QHash<int, QByteArray> SetupAgentListModel::roleNames() const {
    return {{agentIdRole, "agentId"},      {nameRole, "name"},         {lineRole, "line"},       {avatarRole, "avatarSystemImage"},
            {colorRole, "themeColorHex"}, {characterRole, "characterId"}, {selectedRole, "selected"}};
}

// Rows and selection are replaced inside one model reset, so a view doesn't read new rows against
// the old selection.
void SetupAgentListModel::reset(std::vector<std::shared_ptr<store::AgentProfile>> agents, QSet<QString> selected) {
    beginResetModel();
    m_agents = std::move(agents);
    m_selected = std::move(selected);
    endResetModel();
}

// Announces just the selected role for all rows, so delegates and the scroll position stay, unlike
// with a reset. Three agents give the range 0 to 2; with none, the last row would be -1, hence the
// guard.
void SetupAgentListModel::setSelected(QSet<QString> selected) {
    m_selected = std::move(selected);
    if (!m_agents.empty()) Q_EMIT dataChanged(index(0), index(int(m_agents.size()) - 1), {selectedRole});
}

// ---- DiscussionSetupViewModel

DiscussionSetupViewModel::DiscussionSetupViewModel(DiscussionSetupServices services, QObject *parent)
    : EditorSheet(parent), m_services(std::move(services)), m_agentRows(new SetupAgentListModel(this)),
      m_model(providers::ModelDefaults::openAI) {
    // Fills the rows before any view asks for them. Models are not fetched here but in appeared().
    reloadAgents();
    // Agents added or deleted elsewhere while the sheet is open.
    if (auto *context = m_services.context) {
        // With this as the connection's context object, Qt drops the connection when the sheet
        // goes away, even though the store context may live on.
        connect(context, &store::ModelContext::didSave, this, [this] { reloadAgents(); });
        connect(context, &store::ModelContext::didMergeChanges, this, [this] { reloadAgents(); });
    }
}

DiscussionSetupViewModel::~DiscussionSetupViewModel() {
    // Cancelling asks the coroutines to stop but does not wait for them. One that resumes later
    // ends at its own check of the stop token and the QPointer.
    for (const auto &t : m_tasks) t.cancel();
}

// Replaces the rows and marks them again from m_selection. An agent deleted elsewhere leaves the
// rows, but its id stays selected until start() looks it up.
void DiscussionSetupViewModel::reloadAgents() {
    if (!m_services.context) return;
    QSet<QString> selected;
    for (const auto &s : m_selection) selected.insert(s.id);
    m_agentRows->reset(fetchAll<store::AgentProfile>(m_services.context), std::move(selected));
}

QVariantList DiscussionSetupViewModel::playbooks() {
    QVariantList out;
    for (const auto p : discussion::allDiscussionPlaybooks)
        out.append(QVariantMap{{QStringLiteral("raw"), discussion::rawValue(p)},
                               {QStringLiteral("name"), discussion::name(p)},
                               {QStringLiteral("icon"), discussion::icon(p)},
                               {QStringLiteral("description"), discussion::description(p)}});
    return out;
}

QString DiscussionSetupViewModel::playbookDescription() const {
    return m_playbook == discussion::DiscussionPlaybook::freeDiscussion ? QString() : discussion::description(m_playbook);
}

// Equal bounds print one number: 3 and 3 give "Recommended: 3 agents", 2 and 4 give a range. This
// is advice; canStart() does not consult it.
QString DiscussionSetupViewModel::recommendationText() const {
    if (m_playbook == discussion::DiscussionPlaybook::freeDiscussion) return {};
    const auto range = discussion::recommendedAgentCount(m_playbook);
    if (range.lowerBound == range.upperBound) return QStringLiteral("Recommended: %1 agents").arg(range.lowerBound);
    return QStringLiteral("Recommended: %1\u2013%2 agents").arg(range.lowerBound).arg(range.upperBound);
}

QVariantList DiscussionSetupViewModel::goalSuggestions() {
    QVariantList out;
    for (const auto &g : goalTable)
        out.append(QVariantMap{{QStringLiteral("symbol"), QString::fromUtf8(g.symbol)},
                               {QStringLiteral("title"), QString::fromUtf8(g.title)},
                               {QStringLiteral("goal"), QString::fromUtf8(g.goal)}});
    return out;
}

QString DiscussionSetupViewModel::documentLengthText() const {
    // Uses the same count as showsTruncationWarning(), so the number shown and the warning agree:
    // 8000 gives no warning, 8001 does.
    return QStringLiteral("%1 characters").arg(text::graphemeCount(m_documentText));
}

bool DiscussionSetupViewModel::showsTruncationWarning() const { return text::graphemeCount(m_documentText) > 8000; }

QVariantList DiscussionSetupViewModel::presets() {
    QVariantList out;
    for (const auto &p : discussion::AgentTeamPreset::allPresets())
        out.append(QVariantMap{{QStringLiteral("name"), p.name()}, {QStringLiteral("icon"), p.icon()}});
    return out;
}

QString DiscussionSetupViewModel::participantsCountText() const {
    // The 6 is written out here and in the refusal text in start(), so a change to maxParticipants
    // has to reach both.
    return QStringLiteral("%1/6 selected").arg(selectedCount());
}

QStringList DiscussionSetupViewModel::selectedAgentIds() const {
    QStringList out;
    for (const auto &s : m_selection) out << s.id;
    return out;
}

// Custom providers are read from the store on each call, so one added elsewhere appears at the
// next read. Without a context the list holds the built-in ones alone.
QVariantList DiscussionSetupViewModel::providers() const {
    QVariantList out;
    for (const char *id : builtInProviders)
        out.append(QVariantMap{{QStringLiteral("id"), QString::fromLatin1(id)},
                               {QStringLiteral("label"), store::providerDisplayName(QString::fromLatin1(id))},
                               {QStringLiteral("custom"), false}});
    if (!m_services.context) return out;
    for (const auto &c : fetchAll<store::CustomProvider>(m_services.context))
        out.append(QVariantMap{{QStringLiteral("id"), c->id()},
                               {QStringLiteral("label"), QStringLiteral("\u26A1 ") + c->name()},
                               {QStringLiteral("custom"), true}});
    return out;
}

QString DiscussionSetupViewModel::modelArea() const {
    // Loading is tested first because m_availableModels still holds the previous provider's list
    // during a fetch. An empty result ends in manual entry.
    if (m_fetching) return QStringLiteral("loading");
    return m_availableModels.isEmpty() ? QStringLiteral("manual") : QStringLiteral("picker");
}

QString DiscussionSetupViewModel::defaultModel() { return providers::ModelDefaults::openAI; }

QVariantList DiscussionSetupViewModel::interventionOptions() {
    // The value 0 stands for no pauses, the case participationFooter() catches with its test for
    // less than 1. The loop then adds 2 to 5, so 1 is not offered.
    QVariantList out{QVariantMap{{QStringLiteral("value"), 0}, {QStringLiteral("label"), QStringLiteral("Never (observe only)")}}};
    for (int n = 2; n <= 5; ++n)
        out.append(QVariantMap{{QStringLiteral("value"), n}, {QStringLiteral("label"), QStringLiteral("Every %1 agent turns").arg(n)}});
    return out;
}

QString DiscussionSetupViewModel::participationFooter() const {
    if (m_interval < 1) return QStringLiteral("Agents will discuss autonomously. You can still stop the discussion at any time.");
    return QStringLiteral("You'll get a chance to add thoughts, redirect, or ask questions after every %1 agent turns. "
                          "You can always skip your turn.")
        .arg(m_interval);
}

// The enabled flag comes from this sheet's own set, not from the stored server, so switching one
// here affects the new discussion and leaves the server's settings alone.
QVariantList DiscussionSetupViewModel::mcpServers() const {
    QVariantList out;
    if (!m_services.context) return out;
    for (const auto &s : fetchAll<store::MCPServerConfig>(m_services.context, QStringLiteral("name")))
        out.append(QVariantMap{{QStringLiteral("id"), s->id()},
                               {QStringLiteral("name"), s->name()},
                               {QStringLiteral("enabled"), m_enabledServers.contains(s->id())}});
    return out;
}

QString DiscussionSetupViewModel::capabilitiesFooter() {
    return QStringLiteral("Memory gives agents access to key facts from past conversations using smart AI extraction and "
                          "on-device vector embeddings. Each agent gets their own scoped memory alongside shared "
                          "cross-thread knowledge.\n") +
           memory::MemoryPolicy::offSwitchFooter +
           QStringLiteral("\nTools allow agents to perform web searches and fetch URLs autonomously.");
}

bool DiscussionSetupViewModel::canStart() const {
    // m_starting blocks a second Start while one is under way. The upper bound is tested here as
    // well as in toggleAgent(), because a team preset fills the selection without going through
    // that method.
    return !m_starting && selectedCount() >= 2 && selectedCount() <= maxParticipants && !m_topicTitle.isEmpty() &&
           !m_initialPrompt.isEmpty();
}

// This and the setters below return early on an equal value, so a two-way binding that writes back
// what it just read does not set off another round of changed().
void DiscussionSetupViewModel::setTopicTitle(const QString &v) {
    if (m_topicTitle == v) return;
    m_topicTitle = v;
    Q_EMIT changed();
}
void DiscussionSetupViewModel::setInitialPrompt(const QString &v) {
    if (m_initialPrompt == v) return;
    m_initialPrompt = v;
    Q_EMIT changed();
}
void DiscussionSetupViewModel::setGroundingDocumentText(const QString &v) {
    if (m_documentText == v) return;
    m_documentText = v;
    Q_EMIT changed();
}
void DiscussionSetupViewModel::setGroundingDocumentTitle(const QString &v) {
    if (m_documentTitle == v) return;
    m_documentTitle = v;
    Q_EMIT changed();
}
void DiscussionSetupViewModel::setOrchestratorModel(const QString &v) {
    if (m_model == v) return;
    m_model = v;
    Q_EMIT changed();
}
void DiscussionSetupViewModel::setMaxTurns(int v) {
    // The lower bound follows the selection, so each agent can have a turn: with 4 agents
    // selected, a request for 2 becomes 4. Clamping comes before the comparison, so a request that
    // ends at the current value emits nothing.
    v = std::clamp(v, minTurns(), int(discussion::GroupChatOrchestrator::maxTurnLimit));
    if (m_maxTurns == v) return;
    m_maxTurns = v;
    Q_EMIT changed();
}
void DiscussionSetupViewModel::setUserInterventionInterval(int v) {
    if (m_interval == v) return;
    m_interval = v;
    Q_EMIT changed();
}
void DiscussionSetupViewModel::setUseMemory(bool v) {
    if (m_useMemory == v) return;
    m_useMemory = v;
    Q_EMIT changed();
}
void DiscussionSetupViewModel::setEnableVoting(bool v) {
    if (m_voting == v) return;
    m_voting = v;
    Q_EMIT changed();
}
void DiscussionSetupViewModel::setEnableAutoSummary(bool v) {
    if (m_autoSummary == v) return;
    m_autoSummary = v;
    Q_EMIT changed();
}
void DiscussionSetupViewModel::setEnableConsensusTracking(bool v) {
    if (m_tracking == v) return;
    m_tracking = v;
    Q_EMIT changed();
}

// The new id must be stored before the fetch starts, because fetchOrchestratorModels() reads
// m_providerId. The old model name stays until the fetched list shows that it does not fit.
void DiscussionSetupViewModel::setOrchestratorProviderId(const QString &v) {
    if (m_providerId == v) return;
    m_providerId = v;
    Q_EMIT changed();
    fetchOrchestratorModels();
}

void DiscussionSetupViewModel::selectPlaybook(const QString &raw) {
    const auto p = discussion::discussionPlaybookFromRaw(raw);
    // An unknown raw value is ignored and leaves the current playbook in place.
    if (!p || *p == m_playbook) return;
    m_playbook = *p;
    Q_EMIT changed();
}

void DiscussionSetupViewModel::toggleGoalSuggestion(int index) {
    if (index < 0 || index >= int(std::size(goalTable))) return;
    // Choosing the active suggestion again removes the mark but keeps the prompt text, which the
    // user may have edited. clearGoalSuggestion() is the one that empties both.
    if (m_goalIndex == index) {
        m_goalIndex.reset();
    } else {
        m_goalIndex = index;
        m_initialPrompt = QString::fromUtf8(goalTable[index].goal);
    }
    Q_EMIT changed();
}

void DiscussionSetupViewModel::clearGoalSuggestion() {
    m_goalIndex.reset();
    m_initialPrompt.clear();
    Q_EMIT changed();
}

void DiscussionSetupViewModel::importReferenceDocument(const QUrl &file) {
    // A URL that is not a local file is dropped without any signal, so importFinished() does not
    // follow.
    if (!file.isLocalFile()) return;
    const QString path = file.toLocalFile();
    m_importing = true;
    m_importError.clear();
    Q_EMIT changed();
    QPointer<DiscussionSetupViewModel> self(this);
    // Finished handles are dropped whenever a new task is added, so the list does not grow with
    // each import or fetch.
    std::erase_if(m_tasks, [](const async::TaskHandle &t) { return t.isDone(); });
    m_tasks.push_back(async::spawnOnMain([self, path](std::stop_token stop) -> QCoro::Task<void> {
        auto reading = async::onPool<ImportResult>([path] { return readDocument(path); });
        ImportResult result = co_await std::move(reading);
        // Both conditions are tested after the wait, since the sheet may have been destroyed while
        // the pool was reading. No member may be touched before this line.
        if (stop.stop_requested() || !self) co_return;
        self->m_importing = false;
        self->m_importError = result.error;
        // Without text the earlier document and title stay as they were; just the error and the
        // importing flag change.
        if (result.text) {
            self->m_documentText = *result.text;
            self->m_documentTitle = QFileInfo(path).fileName();
        }
        // State is announced before importFinished(), so a listener to the latter finds bindings
        // already told of the new text or error.
        Q_EMIT self->changed();
        Q_EMIT self->importFinished();
    }));
}

void DiscussionSetupViewModel::clearReferenceDocument() {
    m_documentText.clear();
    m_documentTitle.clear();
    m_importError.clear();
    Q_EMIT changed();
}

// The index is the position in presets(). Topic, prompt, turns and the whole selection are
// overwritten, not merged.
void DiscussionSetupViewModel::applyTeamPreset(int index) {
    const auto &all = discussion::AgentTeamPreset::allPresets();
    if (index < 0 || index >= all.size()) return;
    const auto &preset = all[index];
    m_topicTitle = preset.name();
    m_initialPrompt = preset.suggestedGoal();
    m_maxTurns = int(preset.suggestedTurns());
    m_selection.clear();
    for (const auto &t : preset.agents()) {
        // A stored agent whose name matches, ignoring case, is used in place of the preset's
        // version, so applying a preset does not duplicate it. When several match, the first row
        // wins.
        const auto &stored = m_agentRows->agents();
        const auto found = std::find_if(stored.begin(), stored.end(),
                                        [&](const auto &a) { return a->name().toLower() == t.name.toLower(); });
        if (found != stored.end()) {
            m_selection.push_back({(*found)->id(), nullptr});
            continue;
        }
        // The draft takes the provider and model chosen at this moment; picking others afterwards
        // does not change it. It stays out of the store until start() inserts it.
        auto draft = store::AgentProfile::make(text::makeUUIDString(), t.name, t.systemPrompt, m_providerId, m_model,
                                               std::nullopt, std::nullopt, t.avatarSystemImage, t.themeColorHex,
                                               std::nullopt);
        m_selection.push_back({draft->id(), draft});
    }
    // Runs after the turns were set, so it can raise them: a preset suggesting 4 turns with 5
    // agents ends at 5.
    selectionChanged();
}

void DiscussionSetupViewModel::toggleAgent(const QString &agentId) {
    const auto it = std::find_if(m_selection.begin(), m_selection.end(), [&](const Selected &s) { return s.id == agentId; });
    // Removal works for any selected id, drafts included. Adding needs a free place and a stored
    // agent, so a draft that was toggled off can't be toggled back on; applying the preset again
    // makes a new one.
    if (it != m_selection.end()) {
        std::erase_if(m_selection, [&](const Selected &s) { return s.id == agentId; });
    } else {
        if (selectedCount() >= maxParticipants) return;
        const auto &stored = m_agentRows->agents();
        if (std::none_of(stored.begin(), stored.end(), [&](const auto &a) { return a->id() == agentId; })) return;
        m_selection.push_back({agentId, nullptr});
    }
    selectionChanged();
}

// This raises and does not lower: at 3 turns a fourth agent makes it 4, and removing that agent
// leaves it at 4.
void DiscussionSetupViewModel::raiseTurnsToSelection() { m_maxTurns = std::max(m_maxTurns, minTurns()); }

// Everything that edits m_selection ends here. Turns and row marks are updated before changed()
// goes out, so readers see counts, limits and rows that agree.
void DiscussionSetupViewModel::selectionChanged() {
    raiseTurnsToSelection();
    QSet<QString> selected;
    for (const auto &s : m_selection) selected.insert(s.id);
    m_agentRows->setSelected(std::move(selected));
    Q_EMIT changed();
}

void DiscussionSetupViewModel::setServerEnabled(const QString &serverId, bool on) {
    if (on == m_enabledServers.contains(serverId)) return;
    if (on) m_enabledServers.insert(serverId);
    else m_enabledServers.remove(serverId);
    Q_EMIT changed();
}

void DiscussionSetupViewModel::fetchOrchestratorModels() {
    m_fetching = true;
    Q_EMIT changed();
    // Stays empty for a built-in provider; a custom one passes its own base URL.
    std::optional<QString> baseURL;
    if (m_services.context)
        for (const auto &p : fetchAll<store::CustomProvider>(m_services.context))
            if (p->id() == m_providerId) {
                baseURL = p->sendableBaseURL();
                break;
            }
    QPointer<DiscussionSetupViewModel> self(this);
    std::erase_if(m_tasks, [](const async::TaskHandle &t) { return t.isDone(); });
    // Provider id and URL are captured by value, because the user may pick another provider during
    // the waits below.
    m_tasks.push_back(async::spawnOnMain([self, keychain = m_services.keychain, fetch = m_services.fetchModels,
                                          providerId = m_providerId, baseURL](std::stop_token stop) -> QCoro::Task<void> {
        auto readingKey = providers::readProviderAPIKey(keychain, providerId);
        const QString apiKey = co_await std::move(readingKey);
        QStringList models;
        // With no fetch function the list stays empty, and the sheet falls back to manual entry.
        if (fetch) {
            auto fetching = fetch(providerId, apiKey, baseURL);
            models = co_await std::move(fetching);
        }
        // After this check a stale answer is dropped too: if the user went from openai to gemini,
        // the openai result returns without clearing m_fetching, and the gemini fetch does that
        // later.
        if (stop.stop_requested() || !self) co_return;
        // The fetch of the provider chosen now settles the loading row.
        if (self->m_providerId != providerId) co_return;
        self->m_availableModels = models;
        self->m_fetching = false;
        // A model the provider does not list is replaced by its first one. An empty list proves
        // nothing about the name, so a typed model is kept.
        if (!models.isEmpty() && !models.contains(self->m_model)) self->m_model = models.front();
        Q_EMIT self->changed();
    }));
}

void DiscussionSetupViewModel::appeared() {
    if (m_appeared) return;
    m_appeared = true;
    fetchOrchestratorModels();
    if (!m_services.context) return;
    // Turns on the first web search server in name order and stops there. As this runs once, a
    // user who switches it off does not find it on again after a file dialog.
    for (const auto &s : fetchAll<store::MCPServerConfig>(m_services.context, QStringLiteral("name")))
        if (s->serverType() == QLatin1String("web_search")) {
            m_enabledServers.insert(s->id());
            Q_EMIT changed();
            break;
        }
}

std::expected<void, store::StoreError> DiscussionSetupViewModel::saveStore() {
    // The fallback dereferences the context, which start() has checked before calling.
    return m_services.saveStore ? m_services.saveStore() : m_services.context->save();
}

bool DiscussionSetupViewModel::start() {
    if (!canStart() || !m_services.context) return false;
    m_starting = true;
    Q_EMIT changed();
    auto &context = *m_services.context;
    // Refusals after this point go through here, so m_starting is lowered before the reason is
    // shown and the user can try again.
    const auto refuse = [this](const QString &why) {
        m_starting = false;
        return fail(why);
    };

    // Stored agents are looked up now: one deleted while the sheet was open is not brought back.
    QList<std::shared_ptr<store::AgentProfile>> agents;
    // The list is built in selection order, and that order carries over to the config's ids and
    // the orchestrator.
    for (const auto &s : m_selection) {
        if (s.draft) agents.append(s.draft);
        else if (auto live = store::liveModel<store::AgentProfile>(context, s.id)) agents.append(live);
    }
    // Fewer agents than selections means some were deleted. Their entries are removed, and the
    // start goes on if two remain: three selected with one gone runs with two, while two selected
    // with one gone is refused.
    if (agents.size() != qsizetype(m_selection.size())) {
        std::erase_if(m_selection, [&](const Selected &s) {
            return std::none_of(agents.begin(), agents.end(), [&](const auto &a) { return a->id() == s.id; });
        });
        selectionChanged();
        if (agents.size() < 2) return refuse(QStringLiteral("Some selected agents were deleted. Select 2 to 6 agents."));
    }

    // The thread is filled in completely before it is inserted, so the save below writes it with
    // all its settings.
    auto thread = store::ChatThread::make(text::makeUUIDString(), m_topicTitle, store::fromQDateTime(QDateTime::currentDateTimeUtc()),
                                          store::ThreadMode::agentGroup, std::nullopt);
    thread->setUseMemory(m_useMemory);
    thread->setUseTools(m_useTools);
    const QStringList servers(m_enabledServers.begin(), m_enabledServers.end());
    thread->setEnabledMCPServers(servers);
    if (!m_documentText.isEmpty()) {
        thread->setGroundingDocumentText(m_documentText);
        thread->setGroundingDocumentTitle(m_documentTitle.isEmpty() ? QStringLiteral("Untitled Document") : m_documentTitle);
    }
    // All custom providers are recorded, not just the orchestrator's, since each agent carries a
    // provider of its own.
    QList<store::DiscussionConfig::CustomProviderEntry> custom;
    for (const auto &p : fetchAll<store::CustomProvider>(&context)) custom.append({p->id(), p->sendableBaseURL()});
    QStringList ids;
    for (const auto &a : agents) ids << a->id();
    // The stored config repeats the values handed to the orchestrator below. A setting added to
    // one belongs in the other too, or the stored thread and the running discussion would differ.
    const store::DiscussionConfig config(m_providerId, m_model, m_maxTurns, m_interval, ids, custom, servers,
                                         discussion::rawValue(m_playbook), m_tracking, m_voting, m_autoSummary);
    thread->setDiscussionConfigJSON(config.toJSON());

    // Remembers just the drafts this call inserts, so undoing a failed save does not remove agents
    // that were in the store before.
    std::vector<std::shared_ptr<store::AgentProfile>> inserted;
    for (const auto &s : m_selection)
        if (s.draft && !s.draft->modelContext()) {
            context.insert(s.draft);
            inserted.push_back(s.draft);
        }
    context.insert(thread);
    if (auto written = saveStore(); !written) {
        // Nothing half-made is left to be saved by someone else's save.
        context.remove(thread);
        for (const auto &a : inserted) context.remove(a);
        return refuse(written.error().message());
    }

    // Made after the save succeeded, so a refused save leaves no discussion running.
    auto orchestrator = discussion::GroupChatOrchestrator::make(
        thread, agents, m_providerId, m_model, m_maxTurns, m_interval, custom,
        m_services.groupChatServices ? m_services.groupChatServices() : discussion::GroupChatServices{});
    // These switches are set before startDiscussion(), so the discussion has them from its first
    // turn.
    orchestrator->enableVoting = m_voting;
    orchestrator->enableAutoSummary = m_autoSummary;
    orchestrator->enableConsensusTracking = m_tracking;
    orchestrator->playbook = m_playbook;
    orchestrator->startDiscussion(context, m_initialPrompt);
    // Copied to a local because saved() closes the sheet, and the call after it should not depend
    // on this object's members. m_starting stays true on success, which keeps canStart() false.
    const auto onStart = m_services.onStart;
    saved();
    if (onStart) onStart(shell::SelectedDiscussion{thread, orchestrator});
    return true;
}

}  // namespace pellix::discussionscreens
