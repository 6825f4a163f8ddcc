#pragma once

#include "knowledge/globalsearchservice.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "Pellix_Mac/shell/agentsdrafthandoff.h"
#include "Pellix_Mac/shell/appnotificationcenter.h"
#include "Pellix_Mac/shell/discussionrebuild.h"
#include "Pellix_Mac/shell/sections.h"
#include "Pellix_Mac/shell/storewatch.h"
#include "sharedviews/selectionguards.h"
#include "store/agentprofile.h"
#include "store/chatthread.h"
#include "store/generatedimagerecord.h"
#include "store/ownedwork.h"

#include <QObject>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace pellix::shell {

class GlobalSearchViewModel;

// One hit of "search everything".
struct GlobalSearchResult {
    enum class Kind { chatThread, chatMessage, agent, memory, knowledgeChunk };
    Kind kind = Kind::chatThread;
    QString id;        // the item found
    QString threadId;  // chatMessage only
};

// Whether Work Mode shows in the sidebar; flips are announced on the notification centre.
class WorkVisibility {
public:
    virtual ~WorkVisibility() = default;
    virtual bool isVisible() const = 0;
};

// Which screen fills a column: a named screen (with the record it shows) or a placeholder.
struct Route {
    QString screen;  // "placeholder" for the platform's content-unavailable view
    QString title;
    QString symbol;
    QString description;
    QString id;  // the record a screen is identified by; a change rebuilds it
    bool operator==(const Route &) const = default;
    QVariantMap toMap() const;
    static Route placeholder(QString title, QString symbol, QString description = {});
    static Route screenOf(QString name, QString id = {});
};

// The settings pane of a category (routing table 5).
Route settingsPaneRoute(MacSettingsCategory category);
// Whether this build has the pane a category leads to.
bool settingsPaneInThisBuild(MacSettingsCategory category);
// {raw, title, symbol} of every category the list offers, in its order; the account ones only with
// this installation's account-tier switch on, and only those whose pane this build has.
// The agents category only while the always-on agents are shown.
QVariantList settingsCategoryRows(bool accountTierOn = false, bool agentsVisible = false);

struct MainWindowServices {
    StoreWatch *storeWatch = nullptr;  // its context is the window's store context
    AppNotificationCenter *center = nullptr;
    std::shared_ptr<platform::Defaults> defaults;  // the standard user defaults
    std::shared_ptr<const platform::Clock> clock;
    // While true a voice request waits (within its lifetime) instead of starting behind the lock.
    std::function<bool()> isLocked;
    AgentsDraftHandoff *draftHandoff = nullptr;
    std::shared_ptr<const WorkVisibility> workVisibility;  // none: never visible
    bool hasWorkRuntime = false;
    // This installation's account-tier switch: the settings list offers the account categories.
    bool accountTierOn = false;
    // The Work projects column's model, made after the window (none: a placeholder shows).
    std::function<QObject *()> workProjectsColumn;
    // The Work detail pane's model, likewise.
    std::function<QObject *()> workDetail;
    std::function<void(const QString &fileName)> deleteGeneratedImageFile;
    // The registry a deletion waits on (required): the owners working on what is deleted quiesce first.
    store::OwnedWork *ownedWork = nullptr;
    // The screen of a selected chat (none: the placeholder shows). The window owns what it makes.
    std::function<std::unique_ptr<QObject>(std::shared_ptr<store::ChatThread> thread,
                                           std::optional<QString> scrollToMessageId, store::ModelContext &context)>
        makeChatScreen;
    // The screen of a selected comparison chat (none: the placeholder shows). The window owns it.
    std::function<std::unique_ptr<QObject>(std::shared_ptr<store::ChatThread> thread, store::ModelContext &context)>
        makeComparisonScreen;
    // The screen of a memory destination (none: the placeholder shows). The window owns what it makes.
    std::function<std::unique_ptr<QObject>(MacMemoryDestination destination)> makeMemoryScreen;
    // The memory section's main screen, made each time the section is shown (none: the placeholder).
    std::function<std::unique_ptr<QObject>()> makeMemorySettings;
    // The translator screen's state, made afresh each time the section is chosen.
    std::function<std::unique_ptr<QObject>()> makeTranslatorScreen;
    // The search sheet, made each time it opens; it reports a chosen hit and its own closing
    // (none: the window's own search list shows).
    std::function<std::unique_ptr<QObject>(std::function<void(const knowledge::GlobalSearchResult &)> onSelect,
                                           std::function<void()> onDismiss)>
        makeGlobalSearchSheet;
    // The chat folders sheet, made each time it opens; it reports its own closing (none: the
    // sidebar's placeholder shows).
    std::function<std::unique_ptr<QObject>(std::function<void()> onDismiss)> makeFoldersSheet;
    // What a reopened discussion runs with, read when one opens (none: it can show, not run).
    std::function<discussion::GroupChatServices()> groupChatServices;
};

// The main window: three columns, the selections that cross sections, the routing from section
// and selection to screens, the selection guards, and the window's three application requests.
class MainWindowViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application root")
    Q_PROPERTY(QString selectedSection READ selectedSectionRaw WRITE setSelectedSectionRaw NOTIFY stateChanged)
    Q_PROPERTY(QVariantList visibleSections READ visibleSectionsList NOTIFY stateChanged)
    Q_PROPERTY(QVariantMap middleRoute READ middleRouteMap NOTIFY stateChanged)
    Q_PROPERTY(QVariantMap detailRoute READ detailRouteMap NOTIFY stateChanged)
    Q_PROPERTY(QString selectedThreadId READ selectedThreadId NOTIFY stateChanged)
    Q_PROPERTY(QString selectedThreadTitle READ selectedThreadTitle NOTIFY stateChanged)
    Q_PROPERTY(QString selectedSettingsCategory READ selectedSettingsCategoryRaw WRITE setSelectedSettingsCategoryRaw
                   NOTIFY stateChanged)
    Q_PROPERTY(QVariantList settingsCategories READ settingsCategoriesList NOTIFY settingsCategoriesChanged)
    Q_PROPERTY(QString selectedAgentName READ selectedAgentName NOTIFY stateChanged)
    Q_PROPERTY(QString selectedAgentLine READ selectedAgentLine NOTIFY stateChanged)
    Q_PROPERTY(QString selectedAgentSystemPrompt READ selectedAgentSystemPrompt NOTIFY stateChanged)
    // The selected agent's picture: {symbol, themeColorHex, characterId}; follows its edits.
    Q_PROPERTY(QVariantMap selectedAgentAvatar READ selectedAgentAvatar NOTIFY selectedAgentAvatarChanged)
    Q_PROPERTY(QObject *chatScreen READ chatScreen NOTIFY stateChanged)
    Q_PROPERTY(QObject *comparisonScreen READ comparisonScreen NOTIFY stateChanged)
    Q_PROPERTY(QObject *memoryScreen READ memoryScreen NOTIFY stateChanged)
    Q_PROPERTY(QObject *memorySettingsScreen READ memorySettingsScreen NOTIFY stateChanged)
    Q_PROPERTY(QObject *translatorScreen READ translatorScreen NOTIFY stateChanged)
    Q_PROPERTY(QObject *workProjectsColumn READ workProjectsColumn NOTIFY stateChanged)
    Q_PROPERTY(QObject *workDetail READ workDetail NOTIFY stateChanged)
    Q_PROPERTY(bool showingGlobalSearch READ showingGlobalSearch WRITE setShowingGlobalSearch NOTIFY stateChanged)
    Q_PROPERTY(QObject *globalSearch READ globalSearchObject CONSTANT)
    Q_PROPERTY(QObject *globalSearchSheet READ globalSearchSheet NOTIFY stateChanged)
    Q_PROPERTY(bool showingFolders READ showingFolders WRITE setShowingFolders NOTIFY stateChanged)
    Q_PROPERTY(QObject *foldersSheet READ foldersSheet NOTIFY stateChanged)

public:
    explicit MainWindowViewModel(MainWindowServices services, QObject *parent = nullptr);
    ~MainWindowViewModel() override;

    const MainWindowServices &services() const { return m_services; }
    store::ModelContext &context() const { return m_services.storeWatch->context(); }

    // ---- State.
    MacSidebarSection selectedSection() const { return m_section; }
    void setSelectedSection(MacSidebarSection section);
    QList<MacSidebarSection> visibleSections() const;
    int workVisibilityTick() const { return m_workVisibilityTick; }

    std::shared_ptr<store::ChatThread> selectedThread() const { return m_thread; }
    void setSelectedThread(std::shared_ptr<store::ChatThread> thread);
    std::shared_ptr<store::AgentProfile> selectedAgent() const { return m_agent; }
    void setSelectedAgent(std::shared_ptr<store::AgentProfile> agent);
    const std::optional<SelectedDiscussion> &selectedDiscussion() const { return m_discussion; }
    void setSelectedDiscussion(std::optional<SelectedDiscussion> discussion);
    std::shared_ptr<store::ChatThread> selectedReplay() const { return m_replay; }
    void setSelectedReplay(std::shared_ptr<store::ChatThread> thread);
    std::shared_ptr<store::GeneratedImageRecord> selectedGeneratedImage() const { return m_image; }
    void setSelectedGeneratedImage(std::shared_ptr<store::GeneratedImageRecord> record);
    const std::optional<QString> &scrollToMessageId() const { return m_scrollTo; }
    std::optional<MacMemoryDestination> selectedMemoryDestination() const { return m_memory; }
    void setSelectedMemoryDestination(std::optional<MacMemoryDestination> destination);
    std::optional<MacSettingsCategory> selectedSettingsCategory() const { return m_settings; }
    void setSelectedSettingsCategory(std::optional<MacSettingsCategory> category);
    // The screen of the selected chat, made once per selection.
    QObject *chatScreen() const { return m_chatScreen.get(); }
    // The screen of the selected comparison chat, made once per selection.
    QObject *comparisonScreen() const { return m_comparisonScreen.get(); }
    QObject *memoryScreen() const { return m_memoryScreen.get(); }
    QObject *memorySettingsScreen() const { return m_memorySettingsScreen.get(); }
    QObject *translatorScreen() const { return m_translatorScreen.get(); }
    QObject *workProjectsColumn() const { return m_services.workProjectsColumn ? m_services.workProjectsColumn() : nullptr; }
    QObject *workDetail() const { return m_services.workDetail ? m_services.workDetail() : nullptr; }
    bool showingGlobalSearch() const { return m_showingSearch; }
    void setShowingGlobalSearch(bool showing);

    // ---- Routing (tables 1 to 5).
    Route middleRoute() const;
    Route detailRoute() const;

    // ---- Actions.
    Q_INVOKABLE void windowShown();  // a pending voice request opens a new chat
    void handleSearchSelection(const GlobalSearchResult &hit);
    GlobalSearchViewModel &globalSearch() const { return *m_globalSearch; }
    QObject *globalSearchObject() const;
    // While the search sheet shows.
    QObject *globalSearchSheet() const { return m_globalSearchSheet.get(); }
    bool showingFolders() const { return m_foldersSheet != nullptr; }
    void setShowingFolders(bool showing);
    QObject *foldersSheet() const { return m_foldersSheet.get(); }
    void selectThread(const QString &id);
    void handleVoiceConversationRequest();
    void handleDraftHandoff();
    void reopenDiscussion(const std::shared_ptr<store::ChatThread> &thread);
    // Deletes the record; once that is saved, clears the selection when it is this record and
    // removes the file. A refused save keeps the record selected and its file, and says why.
    std::expected<void, QString> deleteGeneratedImage(const std::shared_ptr<store::GeneratedImageRecord> &record);
    void selectNewestGeneratedImage();
    // A branch made in the chat screen replaces the chat on screen.
    void chatBranched(std::shared_ptr<store::ChatThread> branch) { setSelectedThread(std::move(branch)); }
    // Runs the selection guards now (they also run on every save and merge of the window's context).
    void checkSelectionGuards();
    // Every agent, sorted by name.
    QList<std::shared_ptr<store::AgentProfile>> allAgents() const;

    Q_INVOKABLE void clearSelectedMemoryDestination() { setSelectedMemoryDestination(std::nullopt); }
    // The memory settings' way on: "browser", "graph", "knowledgeBases" or "meetings".
    Q_INVOKABLE void openMemoryDestination(const QString &raw) {
        if (auto destination = memoryDestinationFromRaw(raw)) setSelectedMemoryDestination(*destination);
    }

    // QML side.
    QString selectedSectionRaw() const { return rawValue(m_section); }
    void setSelectedSectionRaw(const QString &raw);
    QVariantList visibleSectionsList() const;
    QVariantMap middleRouteMap() const { return middleRoute().toMap(); }
    QVariantMap detailRouteMap() const { return detailRoute().toMap(); }
    QString selectedThreadId() const { return m_thread ? m_thread->id() : QString(); }
    QString selectedThreadTitle() const { return m_thread ? m_thread->title() : QString(); }
    QString selectedSettingsCategoryRaw() const { return m_settings ? rawValue(*m_settings) : QString(); }
    void setSelectedSettingsCategoryRaw(const QString &raw);
    QVariantList settingsCategoriesList() const;
    // The always-on agents' visibility, which adds or removes their settings category.
    void setAgentsVisible(bool visible);
    QString selectedAgentName() const { return m_agent ? m_agent->name() : QString(); }
    QString selectedAgentLine() const { return m_agent ? agentDetailLine(*m_agent) : QString(); }
    QString selectedAgentSystemPrompt() const { return m_agent ? m_agent->systemPrompt() : QString(); }
    QVariantMap selectedAgentAvatar() const { return m_agentAvatar; }

Q_SIGNALS:
    void stateChanged();
    void selectedAgentAvatarChanged();
    void settingsCategoriesChanged();

private:
    std::shared_ptr<store::ChatThread> insertNewChat();
    void changed() {
        Q_EMIT stateChanged();
        refreshAgentAvatar();
    }
    void refreshAgentAvatar();
    void rewatch();
    // A new screen for the selected chat; the old one is handed back so that it outlives the
    // change signal (QML lets go of it there).
    std::unique_ptr<QObject> remakeChatScreen();

    MainWindowServices m_services;
    MacSidebarSection m_section = MacSidebarSection::chats;
    std::shared_ptr<store::ChatThread> m_thread;
    std::shared_ptr<store::AgentProfile> m_agent;
    std::optional<SelectedDiscussion> m_discussion;
    std::shared_ptr<store::ChatThread> m_replay;
    std::optional<QString> m_scrollTo;
    std::shared_ptr<store::GeneratedImageRecord> m_image;
    std::optional<MacMemoryDestination> m_memory;
    std::optional<MacSettingsCategory> m_settings = MacSettingsCategory::general;
    bool m_showingSearch = false;
    std::unique_ptr<GlobalSearchViewModel> m_globalSearch;
    std::unique_ptr<QObject, void (*)(QObject *)> m_globalSearchSheet{nullptr, [](QObject *o) { o->deleteLater(); }};
    std::unique_ptr<QObject, void (*)(QObject *)> m_foldersSheet{nullptr, [](QObject *o) { o->deleteLater(); }};
    int m_workVisibilityTick = 0;
    std::unique_ptr<QObject> m_chatScreen;
    std::unique_ptr<QObject> m_comparisonScreen;
    QVariantMap m_agentAvatar;
    bool m_agentsVisible = false;
    std::unique_ptr<QObject> m_memoryScreen;  // of m_memory, made afresh each time it is chosen
    std::unique_ptr<QObject> m_memorySettingsScreen;  // while the memory section shows
    std::unique_ptr<QObject> m_translatorScreen;      // while the translator section shows

    std::unique_ptr<sharedviews::SelectionGuard> m_threadGuard, m_agentGuard, m_discussionGuard, m_replayGuard,
        m_imageGuard;
};

}  // namespace pellix::shell
