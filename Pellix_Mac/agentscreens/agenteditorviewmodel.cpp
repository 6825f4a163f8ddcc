/*
 * Holds an agent's fields while a sheet edits them, and fetches the chosen provider's model ids in
 * the background. Construction fills the fields from the store, or with defaults, and starts the
 * first fetch. Setters change members and emit changed; save is where the agent is written. A
 * fetch goes from startFetch through the API key and the list to applyModels, which drops results
 * that no longer match the chosen provider or the newest keyed fetch.
 */
#include "Pellix_Mac/agentscreens/agenteditorviewmodel.h"

#include "providerdefaults/modeldefaults.h"
#include "providerdefaults/providerkey.h"
#include "store/companioncharacter.h"
#include "store/customprovider.h"
#include "store/mcpserverconfig.h"
#include "store/modelliveness.h"
#include "store/providernames.h"

#include <QPointer>
#include <QQmlEngine>
#include "text/textutil.h"

#include <algorithm>

namespace pellix::agentscreens {

namespace {

// The built-in providers the picker offers, in its order; each shown by its one name.
constexpr const char *builtInProviders[] = {"openai", "anthropic", "gemini", "openrouter", "ollama", "local"};

std::vector<std::shared_ptr<store::CustomProvider>> customProviders(store::ModelContext *context) {
    auto rows = context->fetch(store::FetchDescriptor<store::CustomProvider>());
    return rows ? *rows : std::vector<std::shared_ptr<store::CustomProvider>>{};
}

// The order matters beyond display: loadAgent preselects the first web search server it meets in
// this list. A failed fetch gives an empty list.
std::vector<std::shared_ptr<store::MCPServerConfig>> serversByName(store::ModelContext *context) {
    store::FetchDescriptor<store::MCPServerConfig> byName;
    byName.sortBy = {store::SortDescriptor{QStringLiteral("name"), true}};
    auto rows = context->fetch(byName);
    return rows ? *rows : std::vector<std::shared_ptr<store::MCPServerConfig>>{};
}

}  // namespace

const QString AgentEditorViewModel::defaultSystemPrompt = QStringLiteral("You are a helpful AI assistant.");

// loadAgent must run before startFetch, which reads m_providerId; the other way round, an existing
// agent would get the default provider's list. The model set here lasts only if loadAgent finds no
// agent.
AgentEditorViewModel::AgentEditorViewModel(AgentEditorServices services, std::optional<QString> existingAgentId,
                                           QObject *parent)
    : EditorSheet(parent), m_services(std::move(services)), m_existingId(std::move(existingAgentId)),
      m_model(providers::ModelDefaults::openAI) {
    loadAgent();
    startFetch(true);
}

// A task that resumes after this finds its stop requested or its QPointer null, and returns
// without touching the object.
AgentEditorViewModel::~AgentEditorViewModel() {
    if (m_keyedFetch) m_keyedFetch->cancel();
    for (const auto &f : m_buttonFetches) f.cancel();
}

// An id whose agent is gone leaves the defaults in place, but m_existingId stays set, so save
// still takes its edit branch and creates nothing.
void AgentEditorViewModel::loadAgent() {
    std::shared_ptr<store::AgentProfile> agent;
    if (m_existingId) agent = store::liveModel<store::AgentProfile>(*m_services.context, *m_existingId);
    if (agent) {
        m_name = agent->name();
        m_systemPrompt = agent->systemPrompt();
        m_providerId = agent->providerId();
        m_model = agent->model();
        m_customModelText = agent->model();
        m_avatar = agent->avatarSystemImage();
        m_colorHex = agent->themeColorHex();
        m_characterId = agent->characterId();
        m_useTools = agent->useTools().value_or(true);
        // A stored list is final, even an empty one: that agent has no servers enabled. An agent
        // with no list at all falls through to the web search default below, provided its tools
        // are on.
        if (const auto list = agent->enabledMCPServers()) {
            m_enabledServers = QSet<QString>(list->begin(), list->end());
            return;
        }
        if (!m_useTools) return;
    }
    for (const auto &server : serversByName(m_services.context))
        if (server->serverType() == QLatin1String("web_search")) {
            m_enabledServers.insert(server->id());
            break;
        }
}

// An id the catalog doesn't know reads the same as no character, but m_characterId keeps it and
// save writes it back.
QString AgentEditorViewModel::characterName() const {
    if (!m_characterId) return QStringLiteral("No Character");
    const auto c = store::CompanionCharacterCatalog::character(*m_characterId);
    return c ? c->name : QStringLiteral("No Character");
}

// Loading wins over the rest, so a list left from the previous provider isn't offered while the
// new one is on its way. With an empty list the answer is manual even after
// chooseFromAvailableModels.
QString AgentEditorViewModel::modelArea() const {
    if (m_fetching) return QStringLiteral("loading");
    if (m_availableModels.isEmpty() || m_showCustomModelField) return QStringLiteral("manual");
    return QStringLiteral("picker");
}

bool AgentEditorViewModel::canSave() const { return !text::trimmedBlanks(m_name).isEmpty(); }

QVariantList AgentEditorViewModel::providers() const {
    QVariantList out;
    for (const char *id : builtInProviders)
        out.append(QVariantMap{{"id", QString::fromLatin1(id)}, {"name", store::providerDisplayName(QString::fromLatin1(id))}, {"custom", false}});
    for (const auto &p : customProviders(m_services.context))
        out.append(QVariantMap{{"id", p->id()}, {"name", p->name()}, {"custom", true}});
    return out;
}

QVariantList AgentEditorViewModel::mcpServers() const {
    QVariantList out;
    for (const auto &s : serversByName(m_services.context))
        out.append(QVariantMap{{"id", s->id()}, {"name", s->name()}, {"enabled", m_enabledServers.contains(s->id())}});
    return out;
}

QStringList AgentEditorViewModel::avatarOptions() {
    return {"person.crop.circle.fill", "brain.head.profile.fill", "lightbulb.fill", "graduationcap.fill",
            "wrench.and.screwdriver.fill", "paintbrush.fill", "chart.bar.fill", "doc.text.fill",
            "globe", "shield.fill", "terminal.fill", "cpu.fill",
            "wand.and.stars", "theatermasks.fill", "book.fill", "stethoscope",
            "hammer.fill", "eye.fill", "sparkles", "leaf.fill"};
}

QStringList AgentEditorViewModel::colorOptions() {
    return {"#007AFF", "#FF3B30", "#34C759", "#FF9500", "#AF52DE", "#FF2D55",
            "#5856D6", "#00C7BE", "#FFD60A", "#8E8E93", "#30D158", "#64D2FF"};
}

QString AgentEditorViewModel::defaultModel() { return providers::ModelDefaults::openAI; }

QString AgentEditorViewModel::providerDisplayName() const {
    const QString name = store::providerDisplayName(m_providerId, m_services.context);
    // An id nothing names (a custom provider deleted since) is shown capitalised.
    return name == m_providerId ? text::capitalisedWords(m_providerId) : name;
}

void AgentEditorViewModel::setName(const QString &v) {
    m_name = v;
    Q_EMIT changed();
}
void AgentEditorViewModel::setSystemPrompt(const QString &v) {
    m_systemPrompt = v;
    Q_EMIT changed();
}
// Choosing the same provider again does nothing, not even a new fetch. The id is stored before
// startFetch because the fetch takes its provider from m_providerId.
void AgentEditorViewModel::setProviderId(const QString &v) {
    if (v == m_providerId) return;
    m_providerId = v;
    Q_EMIT changed();
    startFetch(true);
}
void AgentEditorViewModel::setModel(const QString &v) {
    m_model = v;
    Q_EMIT changed();
}
void AgentEditorViewModel::setSelectedAvatar(const QString &v) {
    m_avatar = v;
    Q_EMIT changed();
}
void AgentEditorViewModel::setSelectedColorHex(const QString &v) {
    m_colorHex = v;
    Q_EMIT changed();
}
void AgentEditorViewModel::setSelectedCharacterId(const QString &v) {
    m_characterId = v.isEmpty() ? std::nullopt : std::optional<QString>(v);
    Q_EMIT changed();
}
void AgentEditorViewModel::setCustomModelText(const QString &v) {
    m_customModelText = v;
    m_model = v;
    Q_EMIT changed();
}

void AgentEditorViewModel::setServerEnabled(const QString &serverId, bool on) {
    if (on)
        m_enabledServers.insert(serverId);
    else
        m_enabledServers.remove(serverId);
    Q_EMIT changed();
}

void AgentEditorViewModel::fetchAvailableModels() { startFetch(false); }

// Copies the model in first, as setModel leaves m_customModelText alone and the field could
// otherwise show an older id.
void AgentEditorViewModel::enterModelManually() {
    m_showCustomModelField = true;
    m_customModelText = m_model;
    Q_EMIT changed();
}

void AgentEditorViewModel::chooseFromAvailableModels() {
    m_showCustomModelField = false;
    Q_EMIT changed();
}

sharedviews::CharacterPickerModel *AgentEditorViewModel::makeCharacterPicker() {
    auto *picker = new sharedviews::CharacterPickerModel(
        m_characterId, m_services.characterDownloads,
        [editor = QPointer(this)](std::optional<QString> characterId) {
            if (editor) editor->setSelectedCharacterId(characterId.value_or(QString()));
        },
        this);
    // Pins ownership to C++, so the QML garbage collector never deletes an object that deleteLater
    // below is to delete.
    QQmlEngine::setObjectOwnership(picker, QQmlEngine::CppOwnership);
    connect(picker, &sharedviews::CharacterPickerModel::dismissed, picker, &QObject::deleteLater);
    return picker;
}

// keyed is true at opening and on a provider change, false for the button. Both kinds hide the
// manual field; applyModels brings it back if the new list lacks the model.
void AgentEditorViewModel::startFetch(bool keyed) {
    m_fetching = true;
    m_showCustomModelField = false;
    Q_EMIT changed();
    // Stays empty for a built-in provider. It is read now, together with the id, so the task works
    // on one matching pair whatever is chosen during its awaits.
    std::optional<QString> baseURL;
    for (const auto &p : customProviders(m_services.context))
        if (p->id() == m_providerId) {
            baseURL = p->sendableBaseURL();
            break;
        }
    // A keyed fetch replaces the one before; the button's runs on beside it.
    quint64 generation = 0;
    if (keyed) {
        generation = ++m_keyedGeneration;
        if (m_keyedFetch) m_keyedFetch->cancel();
    }
    QPointer<AgentEditorViewModel> self(this);
    auto task = async::spawnOnMain([self, keychain = m_services.keychain, fetch = m_services.fetchModels,
                                    providerId = m_providerId, baseURL, generation](std::stop_token stop) -> QCoro::Task<void> {
        auto readingKey = providers::readProviderAPIKey(keychain, providerId);
        const QString apiKey = co_await std::move(readingKey);
        QStringList models;
        if (fetch) models = co_await fetch(providerId, apiKey, baseURL);
        // Either await may have outlasted the sheet or been overtaken by a newer keyed fetch, so
        // both are checked after the last one and before self is used.
        if (stop.stop_requested() || !self) co_return;
        self->applyModels(providerId, generation, models);
    });
    if (keyed) {
        m_keyedFetch = task;
    } else {
        // Finished handles go first, so repeated presses don't pile them up; the rest are kept for
        // the destructor to cancel.
        std::erase_if(m_buttonFetches, [](const async::TaskHandle &t) { return t.isDone(); });
        m_buttonFetches.push_back(task);
    }
}

void AgentEditorViewModel::applyModels(const QString &providerId, quint64 generation, const QStringList &models) {
    // A list for a provider no longer chosen would offer models that provider doesn't have.
    if (providerId != m_providerId) return;
    // The provider test alone isn't enough. Opening on provider A is fetch 1, changing to B is 2
    // and back to A is 3: a late result of 1 names the right provider, but 1 is not 3, so it is
    // dropped. Generation 0 marks the button's fetch, which skips this test.
    if (generation != 0 && generation != m_keyedGeneration) return;
    m_availableModels = models;
    // The early returns above leave this set, for the newer fetch to clear.
    m_fetching = false;
    // The model is kept even if the list lacks it, as can happen after a provider change; the
    // manual field then shows it.
    if (models.isEmpty() || !models.contains(m_model)) {
        m_showCustomModelField = true;
        m_customModelText = m_model;
    }
    Q_EMIT changed();
}

std::expected<void, store::StoreError> AgentEditorViewModel::saveStore() {
    return m_services.saveStore ? m_services.saveStore() : m_services.context->save();
}

bool AgentEditorViewModel::save() {
    if (!canSave()) return false;
    const QString name = text::trimmedBlanks(m_name);
    // A QSet has no fixed order, so the stored list may be ordered differently from one save to
    // the next.
    const QStringList servers(m_enabledServers.begin(), m_enabledServers.end());
    if (m_existingId) {
        auto agent = store::liveModel<store::AgentProfile>(*m_services.context, *m_existingId);
        // Deleted meanwhile: nothing is written and nothing recreated.
        if (!agent) return saved();
        agent->setName(name);
        agent->setSystemPrompt(m_systemPrompt);
        agent->setProviderId(m_providerId);
        agent->setModel(m_model);
        agent->setAvatarSystemImage(m_avatar);
        agent->setThemeColorHex(m_colorHex);
        agent->setCharacterId(m_characterId);
        agent->setUseTools(m_useTools);
        // Written even if the agent had no list before. From then on loadAgent finds a stored list
        // and no longer preselects a web search server.
        agent->setEnabledMCPServers(servers);
        if (auto written = saveStore(); !written) return fail(written.error().message());
        return saved();
    }
    auto agent = store::AgentProfile::make(
        text::makeUUIDString(), name,
        m_systemPrompt.isEmpty() ? defaultSystemPrompt : m_systemPrompt, m_providerId, m_model, m_useTools, servers,
        m_avatar, m_colorHex, m_characterId);
    m_services.context->insert(agent);
    if (auto written = saveStore(); !written) {
        // Left pending, the agent would show in the list and vanish at the next launch.
        m_services.context->remove(agent);
        return fail(written.error().message());
    }
    return saved();
}

}  // namespace pellix::agentscreens
