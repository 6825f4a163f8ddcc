/*
 * Keeps the window's selections in one place and derives from them which screen each column shows.
 * A setter typically stores the selection, remakes the screen that depends on it, places the
 * selection guards through rewatch() and calls changed(), on which QML reads routes and screens
 * again. Store changes come in the other way: a guard clears its selection when the record is
 * gone. Screens that are replaced must outlive the change signal, so they are held in locals or
 * deleted later. Search hits, voice requests and draft handoffs all end in this same selection
 * state.
 */
#include "Pellix_Mac/shell/mainwindowviewmodel.h"

#include "Pellix_Mac/shell/globalsearchviewmodel.h"
#include "Pellix_Mac/shell/voiceconversationlauncher.h"
#include "sharedviews/selectionguards.h"
#include "store/predicate.h"
#include "text/textutil.h"

namespace pellix::shell {

using store::ChatThread;
using store::ThreadMode;

QVariantMap Route::toMap() const {
    return {{QStringLiteral("screen"), screen}, {QStringLiteral("title"), title}, {QStringLiteral("symbol"), symbol},
            {QStringLiteral("description"), description}, {QStringLiteral("id"), id}};
}

Route Route::placeholder(QString title, QString symbol, QString description) {
    return {QStringLiteral("placeholder"), std::move(title), std::move(symbol), std::move(description), {}};
}

// Title, symbol and description stay empty; a named screen is told apart by its name and record id
// alone.
Route Route::screenOf(QString name, QString id) { return {std::move(name), {}, {}, {}, std::move(id)}; }

// The table is indexed by the category's numeric value, so its order must follow the enum's and a
// new category needs its entry at the same position.
Route settingsPaneRoute(MacSettingsCategory category) {
    static const char *const panes[] = {
        "MacGeneralSettingsView", "MacProviderSettingsView", "MacMCPServerSettingsView", "MacComputerUseSettingsView",
        "MacPrivacySettingsView", "MacLocalModelsView", "MacLocalImageModelsView", "MacUsageDashboardView",
        "PlusSettingsScreen", "ShareSettingsScreen", "SyncSettingsScreen", "AgentsSettingsScreen",
        "IncludedAISettingsScreen", "MacHelpGuideView"};
    Route route = Route::screenOf(QString::fromLatin1(panes[size_t(category)]));
    route.title = title(category);
    return route;
}

bool settingsPaneInThisBuild(MacSettingsCategory category) {
    using C = MacSettingsCategory;
    // Sync's pane comes later: until then the list offers no way to an empty one.
    return category != C::sync;
}

// Two filters apply in turn: the switches decide which categories are visible, then those without
// a pane in this build drop out. The raw value is the same string that
// selectedSettingsCategoryRaw() returns, so a row can be matched to the selection.
QVariantList settingsCategoryRows(bool accountTierOn, bool agentsVisible) {
    QVariantList out;
    for (auto category : visibleSettingsCategories(accountTierOn, agentsVisible))
        if (settingsPaneInThisBuild(category))
            out.append(QVariantMap{{QStringLiteral("raw"), rawValue(category)},
                                   {QStringLiteral("title"), title(category)},
                                   {QStringLiteral("symbol"), symbol(category)}});
    return out;
}

MainWindowViewModel::MainWindowViewModel(MainWindowServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services)) {
    // Slots run in the order they were connected, so on a store change the guards can drop an
    // agent that is gone before its avatar is read.
    connect(m_services.storeWatch, &StoreWatch::changed, this, &MainWindowViewModel::checkSelectionGuards);
    // An edit of the selected agent's picture, saved here or merged from elsewhere.
    connect(m_services.storeWatch, &StoreWatch::changed, this, &MainWindowViewModel::refreshAgentAvatar);
    connect(m_services.storeWatch, &StoreWatch::saved, this, &MainWindowViewModel::refreshAgentAvatar);
    auto &center = *m_services.center;
    // The new visibility is not taken from the notification: changed() makes QML read
    // visibleSections again, and that asks workVisibility itself.
    center.observe(AppNotifications::workVisibilityChanged, this, [this](const QVariant &) {
        ++m_workVisibilityTick;
        changed();
    });
    center.observe(AppNotifications::voiceConversationRequested, this,
                   [this](const QVariant &) { handleVoiceConversationRequest(); });
    center.observe(AppNotifications::agentsDraftRequested, this, [this](const QVariant &) { handleDraftHandoff(); });
    // The hit is handled before the search closes, so the new selection is already in place when
    // the closing is signalled.
    m_globalSearch = std::make_unique<GlobalSearchViewModel>(context(), [this](const GlobalSearchResult &hit) {
        handleSearchSelection(hit);
        setShowingGlobalSearch(false);
    });
}

// Defined here because the header only forward-declares GlobalSearchViewModel, and deleting it
// through the unique_ptr needs the complete type. The conversion to QObject below needs it for the
// same reason.
MainWindowViewModel::~MainWindowViewModel() = default;

QObject *MainWindowViewModel::globalSearchObject() const { return m_globalSearch.get(); }

// ---- State.

void MainWindowViewModel::setSelectedSection(MacSidebarSection section) {
    // Choosing the section that already shows keeps its screens and whatever state they hold.
    if (section == m_section) return;
    m_section = section;
    // The memory screens start afresh each time the section shows; the old ones go once QML let go.
    auto oldSettings = std::move(m_memorySettingsScreen);
    std::unique_ptr<QObject> oldScreen;
    // Leaving memory also forgets the destination, so the section comes back with its placeholder
    // in the detail column rather than the last browser or graph.
    if (section != MacSidebarSection::memory) {
        m_memory.reset();
        oldScreen = std::move(m_memoryScreen);
    } else if (m_services.makeMemorySettings) {
        m_memorySettingsScreen = m_services.makeMemorySettings();
    }
    // Taken out whatever the new section is: going elsewhere leaves the member null, and coming to
    // the translator fills it anew.
    auto oldTranslator = std::move(m_translatorScreen);
    if (section == MacSidebarSection::translator && m_services.makeTranslatorScreen)
        m_translatorScreen = m_services.makeTranslatorScreen();
    // The locals above still own the old screens here, so QML can switch to the new pointers
    // before the old objects are destroyed at the end of the function.
    changed();
}

void MainWindowViewModel::setSelectedSectionRaw(const QString &raw) {
    // An empty selection (the row deselected) keeps the section.
    if (auto section = sidebarSectionFromRaw(raw)) setSelectedSection(*section);
}

QList<MacSidebarSection> MainWindowViewModel::visibleSections() const {
    // Without a workVisibility service the Work section counts as hidden.
    const bool workVisible = m_services.workVisibility && m_services.workVisibility->isVisible();
    QList<MacSidebarSection> out;
    for (auto section : allSidebarSections())
        if (section != MacSidebarSection::work || workVisible) out.append(section);
    return out;
}

QVariantList MainWindowViewModel::visibleSectionsList() const {
    QVariantList out;
    // The title is the section's raw value, the same string that selectedSectionRaw() returns, so
    // a list can match its rows to the selection.
    for (auto section : visibleSections())
        out.append(QVariantMap{{QStringLiteral("title"), rawValue(section)}, {QStringLiteral("symbol"), symbol(section)}});
    return out;
}

QVariantList MainWindowViewModel::settingsCategoriesList() const {
    return settingsCategoryRows(m_services.accountTierOn, m_agentsVisible);
}

void MainWindowViewModel::setAgentsVisible(bool visible) {
    if (visible == m_agentsVisible) return;
    m_agentsVisible = visible;
    // settingsCategories has a notify signal of its own, so changed() would not make QML read the
    // list again.
    Q_EMIT settingsCategoriesChanged();
}

void MainWindowViewModel::setSelectedThread(std::shared_ptr<ChatThread> thread) {
    // This compares the objects, not their ids: a second object for the same chat counts as a new
    // selection and gets a new screen.
    if (thread == m_thread) return;
    m_thread = std::move(thread);
    // m_thread has to be set first, as remakeChatScreen() builds from it. The local keeps the old
    // screen alive until changed() has run.
    auto old = remakeChatScreen();
    rewatch();
    changed();
}

void MainWindowViewModel::setSelectedAgent(std::shared_ptr<store::AgentProfile> agent) {
    if (agent == m_agent) return;
    m_agent = std::move(agent);
    rewatch();
    changed();
}

void MainWindowViewModel::setSelectedDiscussion(std::optional<SelectedDiscussion> discussion) {
    // There is no check for an equal value here, so setting a discussion signals a change each
    // time.
    m_discussion = std::move(discussion);
    rewatch();
    changed();
}

void MainWindowViewModel::setSelectedReplay(std::shared_ptr<ChatThread> thread) {
    if (thread == m_replay) return;
    m_replay = std::move(thread);
    rewatch();
    changed();
}

void MainWindowViewModel::setSelectedGeneratedImage(std::shared_ptr<store::GeneratedImageRecord> record) {
    if (record == m_image) return;
    m_image = std::move(record);
    rewatch();
    changed();
}

void MainWindowViewModel::setSelectedMemoryDestination(std::optional<MacMemoryDestination> destination) {
    if (destination == m_memory) return;
    m_memory = destination;
    // Coming back starts the screen from its first state; the old one goes once QML let go.
    auto old = std::move(m_memoryScreen);
    // With the destination cleared, or with no factory, the member stays null after the move
    // above.
    if (m_memory && m_services.makeMemoryScreen) m_memoryScreen = m_services.makeMemoryScreen(*m_memory);
    changed();
}

void MainWindowViewModel::setSelectedSettingsCategory(std::optional<MacSettingsCategory> category) {
    if (category == m_settings) return;
    m_settings = category;
    changed();
}

void MainWindowViewModel::setSelectedSettingsCategoryRaw(const QString &raw) {
    // A raw value that yields no category clears the selection, whereas setSelectedSectionRaw()
    // keeps the section in that case.
    setSelectedSettingsCategory(settingsCategoryFromRaw(raw));
}

void MainWindowViewModel::setShowingGlobalSearch(bool showing) {
    if (showing == m_showingSearch) return;
    m_showingSearch = showing;
    // Every opening starts afresh; the old sheet goes once QML let go of it.
    m_globalSearchSheet.reset();
    if (showing && m_services.makeGlobalSearchSheet) {
        // The window's hit type is built by number from the search service's kind, so both enums
        // must list their kinds in the same order. Choosing a hit does not close the sheet; that
        // takes a separate call of onDismiss.
        auto onSelect = [this](const knowledge::GlobalSearchResult &hit) {
            GlobalSearchResult target;
            target.kind = GlobalSearchResult::Kind(int(hit.kind));
            target.id = hit.itemId;
            target.threadId = hit.threadId;
            handleSearchSelection(target);
        };
        // Queued: the sheet is still in its own handler when it asks to close.
        auto onDismiss = [this] {
            QMetaObject::invokeMethod(this, [this] { setShowingGlobalSearch(false); }, Qt::QueuedConnection);
        };
        // The factory's pointer would delete at once. Moving the object into the member swaps that
        // for the member's deleteLater, so a sheet that is closed goes only when control is back
        // in the event loop.
        m_globalSearchSheet.reset(m_services.makeGlobalSearchSheet(std::move(onSelect), std::move(onDismiss)).release());
    }
    changed();
}

void MainWindowViewModel::setShowingFolders(bool showing) {
    // Whether the sheet shows is read from the pointer itself, with no flag beside it. Without a
    // factory there would be nothing to point to, so a request to open is dropped without a
    // signal.
    if (showing == showingFolders() || (showing && !m_services.makeFoldersSheet)) return;
    m_foldersSheet.reset();
    if (showing)
        m_foldersSheet.reset(m_services.makeFoldersSheet([this] {
            QMetaObject::invokeMethod(this, [this] { setShowingFolders(false); }, Qt::QueuedConnection);
        }).release());
    changed();
}

// ---- Routing.

Route MainWindowViewModel::middleRoute() const {
    switch (m_section) {
    case MacSidebarSection::chats: return Route::screenOf(QStringLiteral("MacSidebarView"));
    case MacSidebarSection::agents: return Route::screenOf(QStringLiteral("MacAgentListView"));
    case MacSidebarSection::work:
        // The same flag decides the detail column, so the two Work columns switch between screen
        // and placeholder together.
        if (m_services.hasWorkRuntime) return Route::screenOf(QStringLiteral("WorkProjectsColumn"));
        return Route::placeholder(QStringLiteral("Work Mode is not available in this build"),
                                  QStringLiteral("folder.badge.gearshape"));
    case MacSidebarSection::imageStudio: return Route::screenOf(QStringLiteral("MacImageStudioListView"));
    case MacSidebarSection::translator: return Route::screenOf(QStringLiteral("TranslatorView"));
    case MacSidebarSection::memory: return Route::screenOf(QStringLiteral("MacMemorySettingsView"));
    case MacSidebarSection::settings: return Route::screenOf(QStringLiteral("MacSettingsListView"));
    }
    // Reached only by a value outside the enum; the route is then empty, not a placeholder.
    return {};
}

Route MainWindowViewModel::detailRoute() const {
    switch (m_section) {
    case MacSidebarSection::chats:
        if (m_thread) {
            // This must agree with remakeChatScreen(), which fills either the comparison screen or
            // the chat screen by the same mode test.
            if (m_thread->mode() == ThreadMode::modelComparison)
                return Route::screenOf(QStringLiteral("MacModelComparisonView"), m_thread->id());
            return Route::screenOf(QStringLiteral("MacChatView"), m_thread->id());
        }
        return Route::placeholder(QStringLiteral("No Chat Selected"), QStringLiteral("message"),
                                  QStringLiteral("Select a chat from the sidebar, or create a new one."));
    case MacSidebarSection::agents:
        // The first selection that is set wins: with an agent and a replay both selected, the
        // replay shows. Code that wants the agent on screen has to clear the other two.
        if (m_discussion) return Route::screenOf(QStringLiteral("MacGroupChatView"), m_discussion->thread->id());
        if (m_replay) return Route::screenOf(QStringLiteral("MacGroupChatReplayView"), m_replay->id());
        if (m_agent) return Route::screenOf(QStringLiteral("MacAgentDetailView"), m_agent->id());
        return Route::placeholder(QStringLiteral("No Agent Selected"), QStringLiteral("person.crop.circle"),
                                  QStringLiteral("Select an agent from the sidebar, or create a new one."));
    case MacSidebarSection::work:
        if (m_services.hasWorkRuntime) return Route::screenOf(QStringLiteral("WorkMacDetail"));
        // Without the runtime both columns show the same placeholder.
        return middleRoute();
    case MacSidebarSection::translator:
        return Route::placeholder(QStringLiteral("Translator"), QStringLiteral("translate"),
                                  QStringLiteral("Use the Translator panel in the middle column."));
    case MacSidebarSection::imageStudio:
        // With no image selected the composer shows, so this section needs no placeholder.
        if (m_image) return Route::screenOf(QStringLiteral("MacGeneratedImageDetailView"), m_image->id());
        return Route::screenOf(QStringLiteral("MacImageGenComposerView"));
    case MacSidebarSection::memory:
        if (!m_memory)
            return Route::placeholder(QStringLiteral("Memory"), QStringLiteral("brain"),
                                      QStringLiteral("Your on-device memory settings are in the middle column. Open "
                                                     "Browse All Memories or the Memory Map to see entries here."));
        switch (*m_memory) {
        case MacMemoryDestination::browser: return Route::screenOf(QStringLiteral("MacMemoryBrowserView"));
        case MacMemoryDestination::graph: return Route::screenOf(QStringLiteral("MacMemoryGraphView"));
        case MacMemoryDestination::knowledgeBases: return Route::screenOf(QStringLiteral("MacKnowledgeBaseView"));
        case MacMemoryDestination::meetings: return Route::screenOf(QStringLiteral("MeetingsView"));
        }
        break;
    case MacSidebarSection::settings:
        if (!m_settings)
            return Route::placeholder(QStringLiteral("Settings"), QStringLiteral("gearshape"),
                                      QStringLiteral("Select a settings category from the middle column."));
        return settingsPaneRoute(*m_settings);
    }
    return {};
}

// ---- Selection guards.

namespace {

void retireGuard(std::unique_ptr<sharedviews::SelectionGuard> &guard) {
    if (!guard) return;
    // The slot is emptied right away so that a new guard can take it, while the old object lives
    // on until the event loop deletes it. It is stopped first for that remaining time.
    guard->stop();
    // Its action may be running now.
    guard.release()->deleteLater();
}

// One guard per selection that is set: kept while the id stays, built anew for another id.
template <class Guard>
void placeGuard(std::unique_ptr<sharedviews::SelectionGuard> &guard, store::ModelContext &context,
                const std::optional<QString> &id, std::function<void()> onGone) {
    // Keeping the guard drops the new onGone, which is fine as long as the actions for one slot
    // are alike. Those in rewatch() capture only the window and read its members when they run.
    if (guard && id && guard->id() == *id) return;
    retireGuard(guard);
    if (id) guard = std::make_unique<Guard>(context, *id, std::move(onGone));
}

}  // namespace

// Brings the five guards in line with the five selections, and can be called after any change
// because guards whose id is unchanged are left alone. An action clears its selection and calls
// this again, which retires the very guard that is running it; the other four stay.
void MainWindowViewModel::rewatch() {
    using namespace sharedviews;
    auto &ctx = context();
    auto idOf = [](const auto &object) { return object ? std::optional<QString>(object->id()) : std::nullopt; };
    placeGuard<ThreadSelectionGuard>(m_threadGuard, ctx, idOf(m_thread), [this] {
        // The order matters: with m_thread empty, rewatch() retires this guard and
        // remakeChatScreen() makes no new screen. The old screen stays in the local until QML has
        // been told.
        m_thread.reset();
        rewatch();
        auto old = remakeChatScreen();
        changed();
    });
    placeGuard<AgentSelectionGuard>(m_agentGuard, ctx, idOf(m_agent), [this] {
        m_agent.reset();
        rewatch();
        changed();
    });
    // A discussion has no id of its own here; it is watched through its thread, with the same
    // guard type as a chat.
    const auto discussionId = m_discussion ? idOf(m_discussion->thread) : std::nullopt;
    placeGuard<ThreadSelectionGuard>(m_discussionGuard, ctx, discussionId, [this] {
        m_discussion.reset();
        rewatch();
        changed();
    });
    placeGuard<ThreadSelectionGuard>(m_replayGuard, ctx, idOf(m_replay), [this] {
        m_replay.reset();
        rewatch();
        changed();
    });
    placeGuard<ImageRecordSelectionGuard>(m_imageGuard, ctx, idOf(m_image), [this] {
        m_image.reset();
        rewatch();
        changed();
    });
}

void MainWindowViewModel::refreshAgentAvatar() {
    QVariantMap avatar;
    if (m_agent)
        avatar = {{QStringLiteral("symbol"), m_agent->avatarSystemImage()},
                  {QStringLiteral("themeColorHex"), m_agent->themeColorHex()},
                  {QStringLiteral("characterId"), m_agent->characterId().value_or(QString())}};
    // Compared by value, because this runs on store changes and after each changed(). Saving a
    // chat message builds an equal map and signals nothing; a new theme colour gives a different
    // one. Without an agent the map is empty.
    if (avatar == m_agentAvatar) return;
    m_agentAvatar = std::move(avatar);
    Q_EMIT selectedAgentAvatarChanged();
}

void MainWindowViewModel::checkSelectionGuards() {
    // The loop goes over the slots, not the guards in them, since an action may call rewatch() and
    // empty or refill a slot along the way. Each slot is read only when its turn comes.
    for (auto *guard : {&m_threadGuard, &m_agentGuard, &m_discussionGuard, &m_replayGuard, &m_imageGuard})
        if (*guard) (*guard)->update();
}

// ---- Actions.

void MainWindowViewModel::windowShown() { handleVoiceConversationRequest(); }

QList<std::shared_ptr<store::AgentProfile>> MainWindowViewModel::allAgents() const {
    store::FetchDescriptor<store::AgentProfile> all;
    all.sortBy = {{QStringLiteral("name"), true}};
    auto rows = context().fetch(all);
    // A failed fetch looks the same to callers as a store without agents.
    if (!rows) return {};
    return QList<std::shared_ptr<store::AgentProfile>>(rows->begin(), rows->end());
}

void MainWindowViewModel::handleSearchSelection(const GlobalSearchResult &hit) {
    switch (hit.kind) {
    case GlobalSearchResult::Kind::chatThread:
        // A hit on the chat itself names no message, so the target of an earlier message hit must
        // not carry over.
        m_scrollTo.reset();
        selectThread(hit.id);
        break;
    case GlobalSearchResult::Kind::chatMessage:
        // Set before selectThread(), because the chat screen is made in there and receives the
        // message id as it is created.
        m_scrollTo = hit.id;
        selectThread(hit.threadId);
        break;
    case GlobalSearchResult::Kind::agent:
        for (const auto &agent : allAgents()) {
            // If the agent is no longer in the store, the loop ends without a match and the
            // section and selections stay as they were.
            if (agent->id() != hit.id) continue;
            m_section = MacSidebarSection::agents;
            m_memory.reset();
            // Both come before the agent in detailRoute(), so either one left set would hide the
            // agent that was found.
            m_discussion.reset();
            m_replay.reset();
            m_agent = agent;
            rewatch();
            break;
        }
        break;
    case GlobalSearchResult::Kind::memory:
        m_section = MacSidebarSection::memory;
        m_memory = MacMemoryDestination::browser;
        break;
    case GlobalSearchResult::Kind::knowledgeChunk:
        m_section = MacSidebarSection::memory;
        m_memory = MacMemoryDestination::knowledgeBases;
        break;
    }
    changed();
}

void MainWindowViewModel::selectThread(const QString &id) {
    store::FetchDescriptor<ChatThread> byId(store::Predicate::equal(QStringLiteral("id"), id));
    byId.fetchLimit = 1;
    auto rows = context().fetch(byId);
    // A failed fetch, or an id whose chat is gone, leaves the section and the selected chat alone.
    if (!rows || rows->empty()) return;
    auto thread = rows->front();
    if (thread->mode() == ThreadMode::agentGroup) {
        setSelectedSection(MacSidebarSection::agents);
        // The group chat opens as a replay. A live discussion would take precedence over it in
        // detailRoute(), so it is cleared along with the agent.
        m_discussion.reset();
        m_agent.reset();
        m_replay = thread;
    } else {
        setSelectedSection(MacSidebarSection::chats);
        if (m_thread != thread) {
            m_thread = thread;
            // The old screen lives only in this block, which is why changed() is called here,
            // before the return, and not at the end of the function.
            auto old = remakeChatScreen();
            rewatch();
            changed();
            return;
        }
    }
    rewatch();
    changed();
}

// The caller must hold the returned screen until changed() has run. Both members are emptied
// before one is filled, so at most one of them is set: going from a single chat to a comparison
// leaves the chat screen null, and having no chat leaves both null.
std::unique_ptr<QObject> MainWindowViewModel::remakeChatScreen() {
    auto old = std::move(m_chatScreen);
    // Kept with the chat screen's so that both go once QML let go.
    if (m_comparisonScreen) m_comparisonScreen.release()->deleteLater();
    if (m_thread && m_thread->mode() == ThreadMode::modelComparison) {
        // Without this factory a comparison chat has no screen object at all; it does not fall
        // back to the chat screen.
        if (m_services.makeComparisonScreen) m_comparisonScreen = m_services.makeComparisonScreen(m_thread, context());
    } else if (m_thread && m_services.makeChatScreen) {
        m_chatScreen = m_services.makeChatScreen(m_thread, m_scrollTo, context());
    }
    return old;
}

// This only creates the chat. The callers select it, after they have tied their request to its id.
std::shared_ptr<ChatThread> MainWindowViewModel::insertNewChat() {
    auto thread = ChatThread::make(text::makeUUIDString(), QStringLiteral("New Chat"),
                                               store::currentDate(), ThreadMode::singleChat, std::nullopt);
    context().insert(thread);
    (void)context().save();  // a failed save leaves the thread inserted and selected
    m_services.storeWatch->announce();
    return thread;
}

void MainWindowViewModel::handleVoiceConversationRequest() {
    // Left for the unlock: a conversation would listen and answer aloud behind the lock screen.
    if (m_services.isLocked && m_services.isLocked()) return;
    // Consuming takes the request away, so the lock is checked before this. It also lets
    // windowShown() and the notification both call here: whichever comes second finds nothing left
    // to start.
    if (!VoiceConversationLauncher::consumeRequest(m_services.clock->now(), *m_services.defaults)) return;
    auto thread = insertNewChat();
    // Marked before the chat is selected, because setSelectedThread() makes the chat screen
    // straight away and the mark should be there by then.
    VoiceConversationLauncher::markAutoStart(thread->id(), m_services.clock->now(), *m_services.defaults);
    setSelectedSection(MacSidebarSection::chats);
    setSelectedThread(thread);
}

void MainWindowViewModel::handleDraftHandoff() {
    if (!m_services.draftHandoff || !m_services.draftHandoff->hasPending()) return;
    auto thread = insertNewChat();
    // Claimed under the new chat's id before the selection below makes its screen.
    m_services.draftHandoff->claim(thread->id());
    setSelectedSection(MacSidebarSection::chats);
    setSelectedThread(thread);
}

void MainWindowViewModel::reopenDiscussion(const std::shared_ptr<ChatThread> &thread) {
    // The replay is cleared before the rebuild is tried, so if that yields nothing the detail
    // column falls back to the selected agent or the placeholder.
    setSelectedReplay(nullptr);
    auto rebuilt = rebuildDiscussion(thread, allAgents(),
                                     m_services.groupChatServices ? m_services.groupChatServices() : discussion::GroupChatServices{});
    if (!rebuilt) return;
    // Cleared directly, without its setter, because setSelectedDiscussion() places the guards and
    // signals for both changes at once.
    m_agent.reset();
    setSelectedDiscussion(std::move(rebuilt));
}

std::expected<void, QString> MainWindowViewModel::deleteGeneratedImage(const std::shared_ptr<store::GeneratedImageRecord> &record) {
    // Nothing to delete counts as success, with no save and no signal.
    if (!record) return {};
    // Read while the record is still in the store; the name is needed again after the deletion has
    // been saved.
    const QString fileName = record->fileName();
    context().remove(record);
    // The file goes only once the record is gone for good: a failed save keeps both, and the
    // record stays selected, so the view that asked can show the failure. The refused deletion
    // is taken back, or the next unrelated save would commit it behind the person's back.
    if (const auto saved = context().save(); !saved) {
        context().restore(record);
        return std::unexpected(saved.error().message());
    }
    // Matched by id, so the selection is cleared even when it holds another object for the same
    // record. Deleting an image that is not selected leaves the selection alone.
    if (m_image && m_image->id() == record->id()) setSelectedGeneratedImage(nullptr);
    m_services.storeWatch->announce();
    if (m_services.deleteGeneratedImageFile) m_services.deleteGeneratedImageFile(fileName);
    return {};
}

void MainWindowViewModel::selectNewestGeneratedImage() {
    store::FetchDescriptor<store::GeneratedImageRecord> newest;
    // False sorts in descending order, so the first row is the latest image; allAgents() passes
    // true to go from A to Z. With no images, or after a failed fetch, the current selection
    // stays.
    newest.sortBy = {{QStringLiteral("createdAt"), false}};
    auto rows = context().fetch(newest);
    if (!rows || rows->empty()) return;
    setSelectedGeneratedImage(rows->front());
}

}  // namespace pellix::shell
