#pragma once

#include "Pellix_Mac/shell/agentsdrafthandoff.h"
#include "Pellix_Mac/shell/appnotificationcenter.h"
#include "Pellix_Mac/shell/appstartup.h"
#include "Pellix_Mac/shell/launchwork.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"
#include "Pellix_Mac/approotmemory.h"
#include "Pellix_Mac/shell/memoryextractioncompletion.h"
#include "Pellix_Mac/shell/storewatch.h"
#include "PellixCore/store/modelselection.h"
#include "PellixCore/store/companioncharacter.h"
#include "PellixCore/mcpconnectors/mcpconnector.h"
#include "PellixCore/chatimport/chatimporter.h"
#include "PellixCore/vaultexport/obsidianexporter.h"
#include "lock/applockcontroller.h"
#include "Pellix_Mac/intentservice/intentbusadaptor.h"
#include "mcp/publicurlguard.h"
#include "account/plusconfig.h"
#include "account/plusflagsservice.h"
#include "async/sleep.h"
#include "providers/llmclientfactory.h"

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <memory>
#include <functional>
#include <optional>

namespace pellix::chat {
class ChatViewModelRegistry;
}
namespace pellix::js {
class JSSandbox;
}
namespace pellix::cloudagents {
class AgentsNotifying;
}
namespace pellix::cloudagentviews {
class AgentsScreens;
}
namespace pellix::desktop {
class AskMyMacPanel;
class QuickChatViewModel;
}  // namespace pellix::desktop
namespace pellix::mcp {
class MCPServerStatusCenter;
class WebSearchMCP;
}
namespace pellix::tools {
class MCPClientManager;
class ToolRegistry;
}

namespace pellix::budget {
class AIConsentManager;
class BackgroundAIPolicy;
}  // namespace pellix::budget
namespace pellix::widgetshost {
class WidgetTrayMenu;
}
namespace pellix::intentactions {
class IntentActionForm;
}
namespace pellix::design {
class PelDialogFolders;
class PelTheme;
}
namespace pellix::memoryscreens {
class MemoryScreens;
}
namespace pellix::studio {
class ImageStudioViewModel;
class ModelComparisonViewModel;
class ModelTranslator;
}
namespace pellix::localmodelscreens {
class LocalModelScreens;
}
namespace pellix::embedding {
class EmbeddingService;
}
namespace pellix::knowledge {
class KnowledgeBaseService;
class KnowledgeIndexCoordinator;
}
namespace pellix::mathviews {
class MathImageStore;
class ThemedMathFormulaPresenter;
}
namespace pellix::lan {
class ProviderAddressBook;
class SavedLANServerStore;
class ProviderLocality;
}  // namespace pellix::lan
namespace pellix::platform {
class AppAuthenticating;
class Clock;
class Defaults;
class ObservedDefaults;
class KeychainBackend;
class KeychainManager;
class MCPSecretStore;
}  // namespace pellix::platform
namespace pellix::network {
class HttpTransport;
}
namespace pellix::local {
class LocalModelManager;
class CompletionThreads;
}
namespace pellix::chatwindow {
class MacImageDecodingCache;
struct ReadAloudOutput;
struct ChatScreenServices;
}
namespace pellix::chatviews {
class ChatMarkdownBlockCache;
class LocalModelDownloads;
}
namespace pellix::providers {
class LLMClientFactory;
class ModelFetchService;
class OpenRouterPriceBook;
}  // namespace pellix::providers
namespace pellix::mcpviews {
class MCPConnectorsViewModel;
class MCPSignInSectionModel;
}
namespace pellix::remotemcp {
class BrowserWebAuthenticator;
class MCPRemoteHub;
class MCPOAuthTokenStore;
class MCPRemoteTrust;
}  // namespace pellix::remotemcp
namespace pellix::store {
class ChatThread;
class ModelContainer;
class ModelContext;
class OwnedWork;
}  // namespace pellix::store

namespace pellix::agentscreens {
class AgentScreens;
}
namespace pellix::research {
class ResearchCoordinator;
}
namespace pellix::researchviews {
class ResearchScreenModel;
}
namespace pellix::meetings {
class MeetingRecorder;
class MeetingsCoordinator;
}  // namespace pellix::meetings
namespace pellix::meetingscreens {
class MeetingScreens;
}
namespace pellix::discussionscreens {
class DiscussionScreens;
}

namespace pellix::help {
class HelpScreens;
}
namespace pellix::account {
class PlusHost;
}
namespace pellix::accountviews {
class PlusSettingsEntries;
}
namespace pellix::shareviews {
class ShareFlow;
class ShareEntryPoints;
}
namespace pellix::includedaiviews {
class IncludedAISettingsEntries;
}
namespace pellix::includedai {
class IncludedAIClientRegistry;
class IncludedAIConsentGate;
class IncludedAIConsentStore;
class IncludedAIHost;
class IncludedAIPCCRegistry;
class IncludedAIPickerModel;
}  // namespace pellix::includedai

namespace pellix::settings {
class BudgetCardViewModel;
class CustomProviderListModel;
class MCPDirectoryViewModel;
class MCPServerListModel;
class PrivacySettingsViewModel;
class UsageDashboardViewModel;
class WatchedFoldersSectionViewModel;
class ProviderSettingsViewModel;
class ProviderUsageModel;
}  // namespace pellix::settings
namespace pellix::budget {
class BudgetGate;
class BudgetManager;
class CacheUsageLedger;
class MonthCalendar;
class StoreMonthSpend;
}  // namespace pellix::budget

namespace pellix::sharedviews {
class KnowledgeSourceFiles;
class MCPStdioApprover;
}

namespace pellix::toolapproval {
class ToolApprovalPolicy;
}
namespace pellix::toolapprovalviews {
class ToolPermissionsSettingsModel;
}

namespace pellix::work {
class WorkStore;
class WorkFolderAccessing;
class WorkEngine;
}  // namespace pellix::work
namespace pellix::workruntime {
class WorkHost;
class WorkModelFactory;
class WorkRuntime;
class WorkVisibility;
}  // namespace pellix::workruntime
namespace pellix::discussion {
class DiscussionReportGenerator;
struct DiscussionModelServices;
struct GroupChatServices;
}  // namespace pellix::discussion

namespace pellix::imagestudio {
class ImageStudioScreens;
}
namespace pellix::sharingscreens {
class HandoffSharingModel;
class SharingMenuBarLabel;
class YourOwnServerViewModel;
}
namespace pellix::dataportability {
class DataPortabilityScreens;
}

namespace pellix::syncservice {
class SyncHost;
}

namespace pellix::syncviews {
class SyncSettingsEntries;
}

namespace pellix::app {

struct AgentServices;
struct ImageServices;
struct BackupServices;
struct SyncStoreServices;
struct ImageToolServices;
struct ToolApprovalServices;
struct VoiceServices;
struct AccountServices;
struct CloudAgentsServices;

// The composition root: builds every long-lived service once, in the order the application
// needs them, and hands them down.
class AppRoot : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application root is made by main")
    Q_PROPERTY(pellix::shell::MainWindowViewModel *mainWindow READ mainWindow CONSTANT)
    Q_PROPERTY(QObject *consent READ consentObject CONSTANT)
    Q_PROPERTY(QObject *appLockScreen READ appLockScreenObject CONSTANT)
    Q_PROPERTY(QObject *appLockSettings READ appLockSettingsObject CONSTANT)
    Q_PROPERTY(bool showInMemoryFallbackAlert READ showInMemoryFallbackAlert NOTIFY fallbackAlertChanged)
    Q_PROPERTY(QString fallbackAlertText READ fallbackAlertText CONSTANT)
    // Why changes the screens were told had been saved were not kept; empty when none failed.
    Q_PROPERTY(QString saveFailureText READ saveFailureText NOTIFY saveFailureChanged)
    Q_PROPERTY(QString appTheme READ appTheme WRITE setAppTheme NOTIFY appThemeChanged)
    // The settings panes' view models, made once here.
    Q_PROPERTY(QObject *privacySettings READ privacySettings CONSTANT)
    Q_PROPERTY(QObject *budgetCard READ budgetCard CONSTANT)
    Q_PROPERTY(QObject *providerUsage READ providerUsage CONSTANT)
    Q_PROPERTY(QObject *providerSettings READ providerSettings CONSTANT)
    Q_PROPERTY(QObject *customProviders READ customProviders CONSTANT)
    Q_PROPERTY(QObject *mcpServers READ mcpServers CONSTANT)
    Q_PROPERTY(QObject *mcpDirectory READ mcpDirectory CONSTANT)
    Q_PROPERTY(QObject *usageDashboard READ usageDashboard CONSTANT)
    Q_PROPERTY(QObject *anthropicCaching READ anthropicCaching CONSTANT)
    Q_PROPERTY(QObject *computerUseSettings READ computerUseSettings CONSTANT)
    Q_PROPERTY(QObject *toolPermissions READ toolPermissionsObject CONSTANT)
    Q_PROPERTY(QObject *watchedFolders READ watchedFoldersObject CONSTANT)
    Q_PROPERTY(QObject *agentScreens READ agentScreensObject CONSTANT)
    Q_PROPERTY(QObject *localModelScreens READ localModelScreensObject CONSTANT)
    Q_PROPERTY(QObject *researchScreen READ researchScreenObject CONSTANT)
    Q_PROPERTY(QObject *discussionScreens READ discussionScreensObject CONSTANT)
    Q_PROPERTY(QObject *imageStudioScreens READ imageStudioScreensObject CONSTANT)
    Q_PROPERTY(QObject *help READ helpObject CONSTANT)
    Q_PROPERTY(QObject *connectors READ connectorsScreenObject CONSTANT)
    Q_PROPERTY(QObject *sharing READ sharingObject CONSTANT)
    Q_PROPERTY(QObject *ownServers READ ownServersObject CONSTANT)
    // The "Backup & import" section's screens.
    Q_PROPERTY(QObject *dataPortability READ dataPortabilityObject CONSTANT)
    // The settings' way to the account screen.
    Q_PROPERTY(QObject *plus READ plusSettingsObject CONSTANT)
    // The share flow: its gate and the review sheet a share entry opened.
    Q_PROPERTY(QObject *shareFlow READ shareFlowObject CONSTANT)
    // Share links' settings page and the sheet of a received link.
    Q_PROPERTY(QObject *shareLinks READ shareEntryPointsObject CONSTANT)
    // The settings' always-on agents pane and the makers of its screens.
    Q_PROPERTY(QObject *cloudAgentScreens READ cloudAgentScreensObject CONSTANT)
    // The settings' way to the included provider's page.
    Q_PROPERTY(QObject *includedAI READ includedAISettingsObject CONSTANT)
    // Started by the bus for an intent: the tray item and no window until raised.
    Q_PROPERTY(bool startsInBackground READ startsInBackground CONSTANT)
    // The window that runs one intent by hand ("--action", a chosen desktop search result).
    Q_PROPERTY(QObject *intentActionForm READ intentActionFormObject CONSTANT)

public:
    // What the root takes from the machine; tests hand in their own.
    struct Environment {
        std::shared_ptr<platform::Clock> clock;
        std::shared_ptr<platform::Defaults> defaults;
        std::shared_ptr<platform::KeychainBackend> keychain;
        // The companion characters whose models are fetched; empty: the built-in catalogue.
        QList<store::CompanionCharacter> companionCharacters;
        // The hosted MCP connectors offered; empty: the built-in catalogue.
        std::vector<mcpconnectors::MCPConnector> connectors;
        // Who answers the app lock's prompts; none: nobody can (the lock cannot be turned on).
        std::shared_ptr<platform::AppAuthenticating> authenticator;
        // The session bus the intents are served on; none: they are not served.
        std::optional<QDBusConnection> sessionBus;
        // Where the built-in web search asks and which addresses it may reach; none: the
        // public search engine. Tests point it at a page of their own on loopback.
        struct WebSearchEngine {
            QUrl address;
            QString redirectHost;
            mcp::AddressFilter allowed;
        };
        std::optional<WebSearchEngine> webSearchEngine;
        // Model sharing's loopback back ends and where its listener binds; tests use their own.
        quint16 sharingOllamaPort = 11434;
        quint16 sharingLMStudioPort = 1234;
        bool sharingLoopbackOnly = false;
        // This installation's account-tier deployment; none: the tier is off.
        std::optional<account::PlusDeployment> plusDeployment;
        // How old the server's flags may grow before they are fetched again, unasked; tests
        // shorten it.
        std::chrono::milliseconds plusFlagsLifetime = account::PlusFlagsService::defaultLifetime;
        // Opens an address in the user's browser (the account's pages, Google's sign-in).
        std::function<bool(const QUrl &)> openURL;
        // Tells of new cloud-agent results; none: the desktop's notification service.
        std::shared_ptr<cloudagents::AgentsNotifying> agentsNotifier;
        // Sync's waits: the debounce after a save, and the scheduler's soon and periodic runs;
        // none: real time. Tests end them by hand.
        struct SyncWaits {
            async::SleepFunction debounce;
            async::SleepFunction scheduler;
        };
        SyncWaits syncWaits;
        // Work's active-run poll and its throttles' clock (ms, only ever moving on); none: a real
        // sleep and the steady clock. Tests step them by hand.
        async::SleepFunction workPollSleep;
        std::function<std::int64_t()> monotonicMs;
        // The refresh loop of a page showing another computer's run; none: a real sleep.
        async::SleepFunction workPageSleep;
        // How long an ask from another program, an autonomous agent's step and a standing
        // agent's model call may wait for their model; none: their own limits (ten, five and
        // three minutes). Tests shorten it.
        std::optional<std::chrono::milliseconds> modelCallDeadline;
        // The deployment file's, when it switches the tier on; a refused one logs its line.
        static std::optional<account::PlusDeployment> loadDeployment(const account::PlusEnvironment &environment);
        static std::function<bool(const QUrl &)> desktopOpener();
        // The user's settings file, the system clock and the Secret Service.
        static Environment live();
    };

    AppRoot(const QStringList &arguments, Environment environment, QObject *parent = nullptr);
    ~AppRoot() override;

    shell::MainWindowViewModel *mainWindow() const { return m_mainWindow.get(); }
    const std::shared_ptr<local::LocalModelManager> &localModels() const { return m_localModels; }
    // The threads llama.cpp runs replies on; none are left once the root is gone.
    const std::shared_ptr<local::CompletionThreads> &localCompletions() const { return m_localCompletions; }
    QObject *consentObject() const;
    QObject *privacySettings() const;
    QObject *budgetCard() const;
    QObject *providerUsage() const;
    QObject *providerSettings() const;
    QObject *customProviders() const;
    QObject *mcpServers() const;
    QObject *mcpDirectory() const;
    QObject *usageDashboard() const;
    QObject *anthropicCaching() const;
    QObject *computerUseSettings() const;
    QObject *toolPermissionsObject() const;
    design::PelTheme *theme() const { return m_theme.get(); }
    design::PelDialogFolders *dialogFolders() const { return m_dialogFolders.get(); }
    // The formula bitmaps the chats' presenter makes, for the image provider of the window's engine.
    std::shared_ptr<mathviews::MathImageStore> mathImages() const;
    bool showInMemoryFallbackAlert() const { return m_showFallbackAlert; }
    // Why the store fell back, and whether a restart helps.
    const QString &fallbackAlertText() const { return m_fallbackAlertText; }
    const QString &saveFailureText() const { return m_saveFailureText; }
    QString appTheme() const;
    void setAppTheme(const QString &theme);

    // The New Chat command.
    Q_INVOKABLE void newChat();
    Q_INVOKABLE void dismissFallbackAlert();
    Q_INVOKABLE void dismissSaveFailure();
    // The main window's content is on screen: the launch work starts, once.
    Q_INVOKABLE void mainWindowShown();
    // Arguments handed over by a later launch: the window comes forward and links are routed.
    void handleArguments(const QStringList &arguments);
    // The desktop entry's "Start a voice conversation": a new chat that starts listening.
    static inline const QString voiceConversationArgument = QStringLiteral("--voice-conversation");
    // This launch's own arguments: links only (the application takes no options of its own).
    void openLinks(const QStringList &arguments);
    void handleIncomingURL(const QUrl &url);
    // Whether the account tier took an incoming link (an e-mail sign-in link, also handed over
    // as "pellix://signin?link=..."); false with the tier off.
    bool handleAccountURL(const QUrl &url);
    // The application became active: the account runtime, then each host in its order.
    void accountServicesBecameActive();
    // The one account runtime's holder (its switch off and no runtime without a deployment).
    account::PlusHost *plusHost() const { return m_plusHost.get(); }
    QObject *plusSettingsObject() const;
    shareviews::ShareFlow *shareFlow() const { return m_shareFlow.get(); }
    QObject *shareFlowObject() const;
    shareviews::ShareEntryPoints *shareEntryPoints() const { return m_shareEntries.get(); }
    QObject *shareEntryPointsObject() const;
    cloudagentviews::AgentsScreens *cloudAgentScreens() const { return m_cloudAgentScreens.get(); }
    QObject *cloudAgentScreensObject() const;
    // The included provider's host (no service until the account tier installs it) and the
    // picker's title of its row.
    includedai::IncludedAIHost *includedAIHost() const { return m_includedHost.get(); }
    includedai::IncludedAIPickerModel *includedAIPicker() const { return m_includedPicker.get(); }
    // The provider's settings row and pane.
    includedaiviews::IncludedAISettingsEntries *includedAISettings() const { return m_includedSettings.get(); }
    QObject *includedAISettingsObject() const;

    // The long-lived services, for the application's own tests.
    store::ModelContext &context() const { return *m_context; }
    const std::shared_ptr<platform::Defaults> &defaults() const { return m_defaults; }
    chat::ChatViewModelRegistry &chats() const { return *m_chatViewModels; }
    const std::shared_ptr<tools::ToolRegistry> &tools() const { return m_tools; }
    const std::shared_ptr<tools::MCPClientManager> &mcpManager() const { return m_mcpManager; }
    const std::shared_ptr<budget::CacheUsageLedger> &cacheLedger() const { return m_cacheLedger; }
    const std::shared_ptr<budget::BudgetGate> &budgetGate() const { return m_budgetGate; }
    const std::shared_ptr<providers::OpenRouterPriceBook> &priceBook() const { return m_priceBook; }
    const std::shared_ptr<js::JSSandbox> &scriptSandbox() const { return m_scripts; }
    const std::shared_ptr<const mcpconnectors::MCPConnectors> &connectors() const { return m_connectors; }
    remotemcp::MCPRemoteHub &remoteHub() const { return *m_remoteHub; }
    mcpviews::MCPConnectorsViewModel *connectorsScreen() const { return m_connectorsScreen.get(); }
    QObject *connectorsScreenObject() const;
    const std::shared_ptr<platform::MCPSecretStore> &mcpSecrets() const { return m_mcpSecrets; }
    // Whether the launch work is not running: never started, or ended.
    bool isLaunchWorkIdle() const { return !m_startup->task() || m_startup->task()->isDone(); }
    std::shared_ptr<toolapproval::ToolApprovalPolicy> toolPolicy() const;
    // Whether work nobody watches (standing agents, extraction, embeddings) may use a provider.
    const std::shared_ptr<budget::BackgroundAIPolicy> &backgroundPolicy() const { return m_backgroundPolicy; }
    toolapprovalviews::ToolPermissionsSettingsModel *toolPermissions() const { return m_toolPermissions.get(); }
    // The approval panels, the quick chat windows and the system-wide keys.
    const ToolApprovalServices *toolApproval() const { return m_toolApproval.get(); }
    const std::shared_ptr<embedding::EmbeddingService> &embedding() const { return m_embedding; }
    const VoiceServices *voice() const { return m_voice.get(); }
    const std::shared_ptr<knowledge::KnowledgeBaseService> &knowledge() const { return m_knowledge; }
    knowledge::KnowledgeIndexCoordinator *knowledgeIndex() const { return m_knowledgeIndex.get(); }
    // Where the chat screens find a cited file, watched folders included.
    const sharedviews::KnowledgeSourceFiles *knowledgeSourceFiles() const { return m_knowledgeSourceFiles.get(); }
    settings::WatchedFoldersSectionViewModel *watchedFolders() const { return m_watchedFolders.get(); }
    QObject *watchedFoldersObject() const;
    // A quick chat as the ask panel shows it, outside any panel.
    std::unique_ptr<desktop::QuickChatViewModel> quickChat();
    const MemoryServices &memory() const { return m_memory; }
    // The model comparison of one thread, as its screen makes it.
    std::unique_ptr<studio::ModelComparisonViewModel> makeModelComparison(std::shared_ptr<store::ChatThread> thread) const;
    // The image studio's composer over the image providers, models and folder.
    std::unique_ptr<studio::ImageStudioViewModel> makeImageStudio() const;
    // Work mode's store of projects and runs, and how its folders are opened.
    const std::shared_ptr<work::WorkStore> &workStore() const { return m_workStore; }
    const std::shared_ptr<work::WorkFolderAccessing> &workFolders() const { return m_workFolders; }
    // What discussion analysis and reports ask models through: the root's clients, keys,
    // consent and monthly cap; and a report generator over them and the long-term memory.
    discussion::DiscussionModelServices discussionModels() const;
    std::unique_ptr<discussion::DiscussionReportGenerator> makeReportGenerator() const;
    const std::shared_ptr<work::WorkEngine> &workEngine() const { return m_workEngine; }
    const AgentServices *agents() const { return m_agents.get(); }
    const memoryscreens::MemoryScreens &memoryScreens() const { return *m_memoryScreens; }
    const ImageServices &images() const { return *m_images; }
    // Makes the local language and image model screens of the settings.
    localmodelscreens::LocalModelScreens *localModelScreens() const { return m_localModelScreens.get(); }
    QObject *localModelScreensObject() const;
    const ImageToolServices &imageTools() const { return *m_imageTools; }
    // What the Work screens read and call, the host that refreshes it, and the assistant's model.
    const std::shared_ptr<workruntime::WorkRuntime> &workRuntime() const { return m_workRuntime; }
    workruntime::WorkHost *workHost() const { return m_workHost.get(); }
    const std::shared_ptr<const workruntime::WorkModelFactory> &workModels() const { return m_workModels; }
    agentscreens::AgentScreens *agentScreens() const { return m_agentScreens.get(); }
    QObject *agentScreensObject() const;
    // Where the application's requests are posted (the kill switch's among them).
    shell::AppNotificationCenter *notificationCenter() const { return m_center.get(); }
    discussionscreens::DiscussionScreens *discussionScreens() const { return m_discussionScreens.get(); }
    QObject *discussionScreensObject() const;
    imagestudio::ImageStudioScreens *imageStudioScreens() const { return m_imageStudioScreens.get(); }
    QObject *imageStudioScreensObject() const;
    // What a group discussion runs with: those, the long-term memory and its extraction, the
    // owners' registry and the process's one activity hook.
    discussion::GroupChatServices groupChatServices() const;
    // The read-aloud switch and the roundtable over the voice step's one speech output.
    chatwindow::ReadAloudOutput readAloudOutput() const;
    // Deep research: its reports, runs and filing.
    research::ResearchCoordinator *research() const { return m_research.get(); }
    researchviews::ResearchScreenModel *researchScreen() const { return m_researchScreen.get(); }
    QObject *researchScreenObject() const;
    // The one meeting recorder and coordinator, and the meetings screens over them.
    meetings::MeetingsCoordinator *meetingsCoordinator() const { return m_meetingsCoordinator.get(); }
    meetings::MeetingRecorder *meetingRecorder() const { return m_meetingRecorder.get(); }
    meetingscreens::MeetingScreens *meetingScreens() const { return m_meetingScreens.get(); }
    // The tips window's, the welcome panel's and the guide's rows, as this build wired them.
    help::HelpScreens *helpScreens() const { return m_help.get(); }
    QObject *helpObject() const;
    // Chat import (a scan that writes nothing, or the import) and the vault export, over the root's store.
    QCoro::Task<chatimport::ImportResult> scanChatExport(QString path, chatimport::ImportProgress progress = {}, std::stop_token stop = {}) const;
    QCoro::Task<chatimport::ImportResult> importChatExport(QString path, chatimport::ImportProgress progress = {}, std::stop_token stop = {}) const;
    QCoro::Task<vaultexport::ObsidianExportOutcome> exportVault(vaultexport::ObsidianDestination to, vaultexport::ObsidianExportOptions options, vaultexport::ObsidianProgress progress = {}, std::stop_token stop = {}) const;
    // The app lock, and the weak reference its gate's users hold.
    const std::shared_ptr<lock::AppLockController> &appLock() const { return m_appLock; }
    lock::AppLockRegistry appLockRegistry() const { return lock::AppLockRegistry{m_appLock}; }
    intentservice::IntentBusAdaptor *intentService() const { return m_intentService.get(); }
    intentactions::IntentActionForm *intentActionForm() const { return m_intentActionForm; }
    QObject *intentActionFormObject() const;
    // "--action <IntentType>": the launcher's actions open that intent's form.
    static inline const QString actionArgument = QStringLiteral("--action");
    void openActions(const QStringList &arguments);
    bool startsInBackground() const { return m_startsInBackground; }
    static inline const QString backgroundArgument = QStringLiteral("--background");
    const std::shared_ptr<lock::AppLockSharedStateWriter> &appLockWriter() const { return m_appLockWriter; }
    // The two widgets as rows of the tray item's menu.
    widgetshost::WidgetTrayMenu *widgetTrayMenu() const { return m_widgets.get(); }
    // What every window's lock gate shows, and the PAM conversation it holds.
    QObject *appLockScreenObject() const;
    QObject *appLockSettingsObject() const { return m_appLockSettings; }
    // The account tier's base; nothing when the deployment leaves the tier off.
    const AccountServices *account() const { return m_account.get(); }
    // The cloud agents; nothing while the account tier is off.
    const CloudAgentsServices *cloudAgents() const { return m_cloudAgents.get(); }
    // Backups: their settings, keys, meetings and the export of this library.
    const BackupServices &backup() const { return *m_backup; }
    // The sync state and the gateway to this library.
    const SyncStoreServices &syncStore() const { return *m_syncStore; }
    // The one sync host; null while the account tier or its server is not configured.
    syncservice::SyncHost *syncHost() const { return m_syncHost.get(); }
    // The settings' sync row and pane; null with the account tier off.
    syncviews::SyncSettingsEntries *syncSettings() const { return m_syncSettings.get(); }
    // Model sharing on this computer: the one sharing model.
    sharingscreens::HandoffSharingModel *sharing() const { return m_sharing.get(); }
    QObject *sharingObject() const;
    // Your own server: pairing with other computers, the paired servers, Ollama by address.
    sharingscreens::YourOwnServerViewModel *ownServers() const { return m_ownServers.get(); }
    // The providers' model lists and clients, as the chat screens get them.
    std::shared_ptr<providers::ModelFetchService> modelFetch() const { return m_modelFetch; }
    std::shared_ptr<providers::LLMClientFactory> clientFactory() const { return m_clientFactory; }
    QObject *ownServersObject() const;
    dataportability::DataPortabilityScreens *dataPortability() const { return m_dataPortability.get(); }
    QObject *dataPortabilityObject() const;

Q_SIGNALS:
    void fallbackAlertChanged();
    void saveFailureChanged();
    void appThemeChanged();
    void raiseRequested();
    // A chat's More › Tips & features.
    void featureTipsRequested();

private:
    // Each builds one subsystem's services, in its own file beside this one.
    void installStore(const Environment &environment);
    void installDiscussion();
    void installRemoteMCP();
    void installConnectors(const Environment &environment);
    void installConnectorsScreen();
    // One remote server's sign-in section, for the connectors page and the servers pane.
    mcpviews::MCPSignInSectionModel *makeSignInSection(std::shared_ptr<store::MCPServerConfig> server, QObject *parent);
    void installConnectorsChatHooks(chatwindow::ChatScreenServices &screenServices);
    // The account tier's screens beyond the account itself: the included provider's settings,
    // its chat decoration and the screens its ways out open.
    void installAccountScreens(chatwindow::ChatScreenServices &screenServices);
    void installProviders();
    // The one-shot completion's services over the root's keys, consent and clients, its paid
    // requests counted as `turns` says.
    shell::MemoryCompletionServices completionServices(providers::LLMClientFactory::PaidTurns turns) const;
    void followCustomProviderAddresses();
    void installEmbedding();
    void installKnowledge();
    void installMemory();
    void installMemoryScreens();
    // The chat library's sheets the main window opens.
    void installChatLibrary(shell::MainWindowServices &windowServices);
    void installStudio();
    void installImages();
    void installLocalModelScreens();
    void installImageTools(const Environment &environment);
    // The store factory's orphaned-image sweep.
    static std::function<void(const std::shared_ptr<store::ModelContainer> &)> imageOrphanSweep();
    void installAppearance();
    void installShell();
    void installChatServices();
    void installVoice();
    void requestVoiceConversation(const QStringList &arguments);
    void installWork();
    void installAgents();
    std::shared_ptr<const shell::WorkVisibility> makeWorkVisibility();
    void installAgentScreens();
    void installResearch();
    void installMeetings();
    void installDiscussionScreens();
    void installImageStudio();
    void installImageStudioChatHooks(chatwindow::ChatScreenServices &screenServices);
    void installShareScreens();
    void installShareEntries();
    void installShareChatHooks(chatwindow::ChatScreenServices &screenServices);
    void installHelp();
    void installDataPortability();
    void installDataPortabilityScreens();
    void installAppLock(const Environment &environment);
    void installWidgets();
    void installIntents(const Environment &environment);
    void installAccount();
    void installAccountServices();
    void installShareEntryPoints();
    void installIncludedAIBase();
    void installIncludedAI();
    void installCloudAgents();
    void installCloudAgentScreens();
    void cloudAgentsBecameActive();
    void installBackup();
    void installSyncStore();
    void installSync();
    void installSyncService();
    void syncBecameActive();
    void installSharing(const Environment &environment);
    void installToolApproval();
    void installTools(const Environment &environment);
    void applyAppearance(const QString &appTheme);
    shell::LaunchServices makeLaunchServices();
    // The quick chat's content; `panel` is the ask panel it is shown in, if any.
    std::unique_ptr<desktop::QuickChatViewModel> makeQuickChat(desktop::AskMyMacPanel *panel);
    void makeSettingsPanes();
    void dropMessagesWithoutChatOnce();
    // The privacy texts say what sync copies: after the settings panes and sync are installed.
    void followSyncInPrivacyTexts();

    std::shared_ptr<platform::Clock> m_clock;
    // The lock's writer outlives the controller, so its last write lands.
    std::shared_ptr<lock::AppLockSharedStateWriter> m_appLockWriter;
    std::shared_ptr<lock::AppLockController> m_appLock;
    std::unique_ptr<widgetshost::WidgetTrayMenu> m_widgets;
    std::shared_ptr<intentservice::IntentRunner> m_intentRunner;  // every caller's path to the intents
    std::unique_ptr<intentservice::IntentBusAdaptor> m_intentService;  // the intents on the bus
    intentactions::IntentActionForm *m_intentActionForm = nullptr;   // a child of the root
    bool m_startsInBackground = false;
    std::shared_ptr<QObject> m_appLockScreen;
    QObject *m_appLockSettings = nullptr;  // a child of the root
    QList<QUrl> m_linksHeldByLock;  // routed after the unlock, in the order they came
    std::shared_ptr<platform::Defaults> m_defaults;
    // The same settings, telling sync of a change to one of those it carries.
    std::shared_ptr<platform::ObservedDefaults> m_observedDefaults;
    std::shared_ptr<platform::KeychainBackend> m_keychainBackend;
    std::shared_ptr<platform::KeychainManager> m_keychain;
    std::shared_ptr<platform::MCPSecretStore> m_mcpSecrets;  // the MCP servers' pairs
    std::shared_ptr<network::HttpTransport> m_transport;  // one connection pool for every client
    std::shared_ptr<lan::ProviderAddressBook> m_addressBook;
    std::shared_ptr<lan::SavedLANServerStore> m_savedServers;
    std::shared_ptr<lan::ProviderLocality> m_locality;
    std::shared_ptr<budget::AIConsentManager> m_consent;
    std::shared_ptr<budget::BackgroundAIPolicy> m_backgroundPolicy;
    std::shared_ptr<providers::LLMClientFactory> m_clientFactory;
    std::shared_ptr<providers::OpenRouterPriceBook> m_priceBook;
    std::shared_ptr<providers::ModelFetchService> m_modelFetch;
    // Text into vectors for memory and knowledge, with the cloud policy of every call.
    std::shared_ptr<embedding::EmbeddingService> m_embedding;
    // Knowledge bases: import, search, citations and thread attachment.
    std::shared_ptr<knowledge::KnowledgeBaseService> m_knowledge;
    // The watched folders: their records, watchers and scans.
    std::shared_ptr<knowledge::KnowledgeIndexCoordinator> m_knowledgeIndex;
    std::shared_ptr<sharedviews::KnowledgeSourceFiles> m_knowledgeSourceFiles;
    std::unique_ptr<settings::WatchedFoldersSectionViewModel> m_watchedFolders;
    MemoryServices m_memory;
    // The memory section's screens and sheets, over the memory services.
    std::unique_ptr<memoryscreens::MemoryScreens> m_memoryScreens;
    std::shared_ptr<studio::ModelTranslator> m_translator;  // the translator screens' engine
    // The GGUF model files; the picker reads their states through m_localModelDownloads.
    std::shared_ptr<local::LocalModelManager> m_localModels;
    std::shared_ptr<local::CompletionThreads> m_localCompletions;
    std::unique_ptr<chatviews::LocalModelDownloads> m_localModelDownloads;
    store::ModelSelection::LocalModelNames m_localModelNames;
    std::unique_ptr<design::PelTheme> m_theme;
    std::unique_ptr<design::PelDialogFolders> m_dialogFolders;
    // Inline formulas of every chat, drawn in the theme's appearance.
    std::unique_ptr<mathviews::ThemedMathFormulaPresenter> m_formulas;
    // The parsed blocks of finished messages, for every chat screen.
    std::shared_ptr<chatviews::ChatMarkdownBlockCache> m_markdownBlocks;
    // The decoded attachment pictures, for every chat screen.
    std::shared_ptr<chatwindow::MacImageDecodingCache> m_attachmentPictures;
    // Handed to memory extraction when that service arrives.
    shell::MemoryCompletion m_memoryCompletion;
    // What it is built over: each request waits its turn and reads the usual cap.
    shell::MemoryCompletionServices m_memoryCompletionServices;

    // Remote MCP servers and their browser sign-in; the redirect comes back through handleIncomingURL.
    std::shared_ptr<remotemcp::MCPRemoteTrust> m_remoteTrust;
    std::shared_ptr<remotemcp::BrowserWebAuthenticator> m_webSignIn;
    std::unique_ptr<remotemcp::MCPRemoteHub> m_remoteHub;
    std::shared_ptr<const mcpconnectors::MCPConnectors> m_connectors;  // the hosted connectors' catalogue
    std::unique_ptr<mcpviews::MCPConnectorsViewModel> m_connectorsScreen;

    std::shared_ptr<store::ModelContainer> m_container;
    std::unique_ptr<store::ModelContext> m_context;
    // Who works on which thread, agent or run: a deletion waits for them.
    std::shared_ptr<store::OwnedWork> m_ownedWork;
    bool m_showFallbackAlert = false;
    QString m_fallbackAlertText;
    QString m_saveFailureText;

    std::unique_ptr<shell::AppNotificationCenter> m_center;
    std::unique_ptr<shell::StoreWatch> m_storeWatch;
    std::unique_ptr<shell::AgentsDraftHandoff> m_draftHandoff;
    std::unique_ptr<shell::AppStartup> m_startup;
    std::unique_ptr<shell::MainWindowViewModel> m_mainWindow;
    // The live view model of each open chat, made with the one set of chat services.
    std::unique_ptr<chat::ChatViewModelRegistry> m_chatViewModels;

    std::shared_ptr<budget::BudgetManager> m_budget;
    std::shared_ptr<budget::CacheUsageLedger> m_cacheLedger;
    std::unique_ptr<budget::MonthCalendar> m_calendar;
    std::unique_ptr<budget::StoreMonthSpend> m_monthSpend;
    std::unique_ptr<settings::PrivacySettingsViewModel> m_privacySettings;
    std::unique_ptr<settings::BudgetCardViewModel> m_budgetCard;
    std::unique_ptr<settings::ProviderUsageModel> m_providerUsage;
    std::unique_ptr<settings::ProviderSettingsViewModel> m_providerSettings;
    std::unique_ptr<settings::CustomProviderListModel> m_customProviders;
    std::unique_ptr<mcp::MCPServerStatusCenter> m_mcpStatus;
    std::unique_ptr<sharedviews::MCPStdioApprover> m_mcpApprover;
    std::unique_ptr<settings::MCPServerListModel> m_mcpServers;
    std::unique_ptr<settings::MCPDirectoryViewModel> m_mcpDirectory;
    std::unique_ptr<settings::UsageDashboardViewModel> m_usageDashboard;
    // The monthly cap every chat send passes; the budget card shows its raise.
    std::shared_ptr<budget::BudgetGate> m_budgetGate;
    std::unique_ptr<toolapprovalviews::ToolPermissionsSettingsModel> m_toolPermissions;
    std::unique_ptr<QObject> m_anthropicCaching;
    std::shared_ptr<remotemcp::MCPOAuthTokenStore> m_oauthTokens;
    // The one approval policy, its prompts and the computer-use indicator.
    std::unique_ptr<ToolApprovalServices> m_toolApproval;
    std::unique_ptr<VoiceServices> m_voice;
    // Autonomous runs, workflows, quick ask and standing agents.
    std::unique_ptr<AgentServices> m_agents;
    std::unique_ptr<ImageServices> m_images;
    std::unique_ptr<BackupServices> m_backup;
    std::unique_ptr<localmodelscreens::LocalModelScreens> m_localModelScreens;
    std::unique_ptr<ImageToolServices> m_imageTools;
    std::unique_ptr<agentscreens::AgentScreens> m_agentScreens;
    std::unique_ptr<discussionscreens::DiscussionScreens> m_discussionScreens;
    std::unique_ptr<imagestudio::ImageStudioScreens> m_imageStudioScreens;
    // The MCP connections and the tool registry a chat calls through the approval policy.
    std::shared_ptr<tools::MCPClientManager> m_mcpManager;
    std::shared_ptr<tools::ToolRegistry> m_tools;
    std::shared_ptr<mcp::WebSearchMCP> m_webSearch;  // the built-in search, also the web search intent's
    // Where the app's scripts run: the confined worker beside the executable.
    std::shared_ptr<js::JSSandbox> m_scripts;
    std::shared_ptr<work::WorkStore> m_workStore;
    std::shared_ptr<work::WorkFolderAccessing> m_workFolders;
    std::shared_ptr<work::WorkEngine> m_workEngine;
    std::shared_ptr<workruntime::WorkVisibility> m_workVisibility;
    std::shared_ptr<workruntime::WorkRuntime> m_workRuntime;
    std::unique_ptr<workruntime::WorkHost> m_workHost;
    std::shared_ptr<const workruntime::WorkModelFactory> m_workModels;
    std::unique_ptr<QObject> m_workColumn;  // the Work projects column's model
    std::unique_ptr<research::ResearchCoordinator> m_research;
    std::unique_ptr<researchviews::ResearchScreenModel> m_researchScreen;
    std::unique_ptr<QObject> m_workDetail;  // the Work detail pane's model
    std::unique_ptr<QObject> m_workSettings;  // the account settings' Work row and pane
    // Meetings: the coordinator, the recorder (it outlives any screen) and their screens.
    std::unique_ptr<meetings::MeetingsCoordinator> m_meetingsCoordinator;
    std::unique_ptr<meetings::MeetingRecorder> m_meetingRecorder;
    std::unique_ptr<meetingscreens::MeetingScreens> m_meetingScreens;
    std::unique_ptr<help::HelpScreens> m_help;
    std::unique_ptr<AccountServices> m_account;
    std::unique_ptr<CloudAgentsServices> m_cloudAgents;
    std::optional<account::PlusDeployment> m_plusDeployment;
    std::chrono::milliseconds m_plusFlagsLifetime = account::PlusFlagsService::defaultLifetime;
    std::function<bool(const QUrl &)> m_openURL;
    std::shared_ptr<cloudagents::AgentsNotifying> m_agentsNotifier;
    Environment::SyncWaits m_syncWaits;
    async::SleepFunction m_workPollSleep;
    std::optional<std::chrono::milliseconds> m_modelCallDeadline;
    async::SleepFunction m_workPageSleep;
    std::function<std::int64_t()> m_monotonicMs;
    std::unique_ptr<account::PlusHost> m_plusHost;
    std::unique_ptr<accountviews::PlusSettingsEntries> m_plusSettings;
    std::unique_ptr<shareviews::ShareFlow> m_shareFlow;
    std::unique_ptr<shareviews::ShareEntryPoints> m_shareEntries;
    std::unique_ptr<cloudagentviews::AgentsScreens> m_cloudAgentScreens;
    // The included provider: its consent record and gate (the consent rule asks the gate), the
    // client the factory hands out, the on-device engines (none here), the host and the picker.
    std::shared_ptr<includedai::IncludedAIConsentStore> m_includedConsentStore;
    std::shared_ptr<includedai::IncludedAIConsentGate> m_includedConsentGate;
    std::shared_ptr<includedai::IncludedAIClientRegistry> m_includedClients;
    std::shared_ptr<includedai::IncludedAIPCCRegistry> m_includedEngines;
    std::unique_ptr<includedai::IncludedAIHost> m_includedHost;
    std::unique_ptr<includedai::IncludedAIPickerModel> m_includedPicker;
    std::unique_ptr<includedaiviews::IncludedAISettingsEntries> m_includedSettings;
    // First to go: its listener calls the clients above.
    std::unique_ptr<sharingscreens::HandoffSharingModel> m_sharing;
    std::unique_ptr<sharingscreens::SharingMenuBarLabel> m_sharingLabel;  // the tray's, when there is one
    std::unique_ptr<sharingscreens::YourOwnServerViewModel> m_ownServers;
    std::unique_ptr<SyncStoreServices> m_syncStore;  // its gateway thread ends before the store goes
    std::unique_ptr<syncservice::SyncHost> m_syncHost;  // over the sync store: goes first
    std::unique_ptr<syncviews::SyncSettingsEntries> m_syncSettings;
    std::unique_ptr<dataportability::DataPortabilityScreens> m_dataPortability;
};

}  // namespace pellix::app
