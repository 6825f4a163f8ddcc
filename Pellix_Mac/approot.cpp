#include "Pellix_Mac/approot.h"
#include "share/sharehost.h"
#include "shareviews/shareflow.h"
#include "shareviews/shareentrypoints.h"
#include "cloudagentviews/agentsscreens.h"
#include "Pellix_Mac/sharingscreens/handoffsharingmodel.h"
#include "Pellix_Mac/dataportability/dataportabilityscreens.h"
#include "Pellix_Mac/sharingscreens/sharingmenubarlabel.h"
#include "Pellix_Mac/sharingscreens/yourownserverviewmodel.h"
#include "Pellix_Mac/approotaccount.h"
#include "Pellix_Mac/approotcloudagents.h"
#include "Pellix_Mac/approotimages.h"
#include "Pellix_Mac/approotbackup.h"
#include "Pellix_Mac/approotsyncstore.h"
#include "syncservice/synchost.h"
#include "syncviews/syncsettingsentries.h"
#include "Pellix_Mac/approotimagetools.h"

#include "Pellix_Mac/approotagents.h"
#include "PellixWidgets_Mac/widgettraymenu.h"
#include "Pellix_Mac/agentscreens/agentscreens.h"
#include "Pellix_Mac/discussionscreens/discussionscreens.h"
#include "Pellix_Mac/imagestudio/imagestudioscreens.h"
#include "Pellix_Mac/approottoolapproval.h"
#include "Pellix_Mac/approotvoice.h"
#include "Pellix_Mac/help/helpscreens.h"
#include "Pellix_Mac/localmodelscreens/localmodelscreens.h"
#include "Pellix_Mac/meetingscreens/meetingscreens.h"
#include "Pellix_Mac/memoryscreens/memoryscreens.h"
#include "Pellix_Mac/settings/budgetcardviewmodel.h"
#include "Pellix_Mac/settings/mcpdirectoryviewmodel.h"
#include "Pellix_Mac/settings/mcpserverlistmodel.h"
#include "Pellix_Mac/settings/privacysettingsviewmodel.h"
#include "Pellix_Mac/settings/providersettingsviewmodel.h"
#include "Pellix_Mac/settings/usagedashboardviewmodel.h"
#include "Pellix_Mac/settings/watchedfolderssectionviewmodel.h"
#include "Pellix_Mac/shell/appearance.h"
#include "budget/budgetgate.h"
#include "budget/monthcalendar.h"
#include "budget/storemonthspend.h"
#include "includedai/includedaihost.h"
#include "includedaiviews/includedaiscreens.h"
#include "chat/chatviewmodelregistry.h"
#include "chatviews/localmodeldownloads.h"
#include "design/peldialogfolders.h"
#include "local/completionservice.h"
#include "design/peltheme.h"
#include "knowledge/knowledgeindexcoordinator.h"
#include "mathviews/mathviews.h"
#include "mcp/mcpserverstatuscenter.h"
#include "mcp/mcpstdiotrustmigration.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "platform/keychaininteraction.h"
#include "platform/keychainmanager.h"
#include "platform/mcpsecretstore.h"
#include "platform/polkitauthenticator.h"
#include "platform/secretservicekeychainbackend.h"
#include "mcpviews/mcpconnectorsviewmodel.h"
#include "remotemcp/mcpremotehub.h"
#include "remotemcp/mcpwebauthenticator.h"
#include "research/researchcoordinator.h"
#include "researchviews/researchscreenmodel.h"
#include "store/modelcontext.h"
#include "store/modeldeletion.h"
#include "store/ownedwork.h"
#include "store/pellixmodelcontainerfactory.h"
#include "storehistory/pellixmigrationplan.h"
#include "toolapprovalviews/toolpermissionssettingsmodel.h"
#include "tools/mcpclientmanager.h"
#include "tools/toolregistry.h"
#include "workruntime/workhost.h"

#include <QProcessEnvironment>
#include <QUrl>

namespace pellix::app {

namespace {

const QString appThemeKey = QStringLiteral("appTheme");

// The environment as the keychain's host check reads it.
QHash<QString, QString> processEnvironment() {
    QHash<QString, QString> env;
    const auto system = QProcessEnvironment::systemEnvironment();
    for (const QString &key : system.keys()) env.insert(key, system.value(key));
    return env;
}

}  // namespace

AppRoot::Environment AppRoot::Environment::live() {
    Environment e;
    e.clock = std::make_shared<platform::SystemClock>();
    e.defaults = platform::makeUserDefaults();
    // The Secret Service client is one worker for the process, shared with the MCP secrets.
    e.keychain = std::make_shared<platform::SecretServiceKeychainBackend>();
    e.authenticator = platform::LocalAuthenticator::live();
    e.sessionBus = QDBusConnection::sessionBus();
    e.plusDeployment = Environment::loadDeployment(account::processEnvironment());
    e.openURL = Environment::desktopOpener();
    return e;
}

// The table of contents: each step builds one subsystem, in the order the application needs them.
AppRoot::AppRoot(const QStringList &arguments, Environment environment, QObject *parent) : QObject(parent) {
    m_startsInBackground = arguments.contains(backgroundArgument);
    // 1. Settings, clock, keychain (no prompts under test and automation hosts).
    m_clock = environment.clock;
    m_observedDefaults = std::make_shared<platform::ObservedDefaults>(environment.defaults);
    m_defaults = m_observedDefaults;
    platform::KeychainInteraction::configureForHost(processEnvironment(), arguments);
    m_keychainBackend = environment.keychain;
    m_plusDeployment = environment.plusDeployment;
    m_plusFlagsLifetime = environment.plusFlagsLifetime;
    m_openURL = environment.openURL;
    m_agentsNotifier = environment.agentsNotifier;
    m_syncWaits = environment.syncWaits;
    m_workPollSleep = environment.workPollSleep;
    m_workPageSleep = environment.workPageSleep;
    m_modelCallDeadline = environment.modelCallDeadline;
    m_monotonicMs = environment.monotonicMs;
    m_keychain = platform::KeychainManager::apiKeys(m_keychainBackend, m_clock);
    m_mcpSecrets = platform::MCPSecretStore::live(m_keychainBackend, m_clock);
    installAppLock(environment);  // before anything that posts a notification

    // 2. The store, once, with the one-time seeding of local trust.
    installStore(environment);
    installDiscussion();

    // 3. Remote MCP sign-in, then the providers: where servers live, consent, clients, prices.
    installConnectors(environment);
    installRemoteMCP();
    installProviders();
    installAccount();  // the account tier, when the deployment switches it on
    installShareScreens();
    installShareEntryPoints();
    installEmbedding();
    installMemory();
    installKnowledge();
    installMemoryScreens();
    installStudio();
    installImages();
    installLocalModelScreens();
    installImageTools(environment);

    // 4. The appearance every view draws with.
    installAppearance();

    // 5. The shell: requests, store changes, hand-offs, the launch guard, the main window.
    installShell();
    installCloudAgentScreens();  // the settings' agents category follows the feature's visibility

    // 6. The MCP connections and the tools; then the settings panes' view models.
    installTools(environment);
    installConnectorsScreen();
    makeSettingsPanes();

    // 7. Tool approval: every tool call passes the one policy; its prompts float over other apps.
    installToolApproval();

    // 8. What every chat uses, once the tools and their policy exist.
    installChatServices();

    // 9. Voice: the spoken reply, microphone, transcription and speech, over the chat's clients and cap.
    installVoice();
    requestVoiceConversation(arguments);

    // 10. Work mode's files: its store and folder access, for the Work engine and screens.
    installWork();

    // 11. Agents on their own: autonomous runs with their approvals, over the same tools and policy.
    installAgents();
    installAgentScreens();

    // 12. Deep research, over the knowledge bases, the web tool and the memory's completion.
    installResearch();
    // 12. Meetings: the recorder, the coordinator with its filing, memories and reminders.
    installMeetings();
    installDiscussionScreens();
    installShareEntries();
    installImageStudio();
    installBackup();
    installSyncStore();
    installSync();  // over the account tier, the sync store and the restore's guard
    followSyncInPrivacyTexts();

    // 13. Help: the tips and the guide list what the steps above wired.
    installHelp();
    // 14. Chat import and the vault export: working folders a crash left are removed.
    installDataPortability();
    installDataPortabilityScreens();
    // 15. The widgets, as rows of the tray item's menu, over the lock and the shared store.
    installWidgets();
    // 16. Model sharing; it starts only when the user left it on.
    installSharing(environment);
    // 17. The intents on the session bus, over what every step above built.
    installIntents(environment);
    openActions(arguments);
}

void AppRoot::installStore(const Environment &environment) {
    // Legacy MCP pairs move into the secrets; the in-memory fallback is reported by the alert.
    auto storeEnvironment =
        store::PellixModelContainerFactory::Environment::live(m_mcpSecrets, storehistory::pellixMigrationPlan());
    storeEnvironment.defaults = m_defaults;
    // Local servers that this machine's own history proves it made are trusted once.
    storeEnvironment.seedTrust = [defaults = m_defaults](const std::shared_ptr<store::ModelContainer> &container) {
        if (auto context = container->makeContext()) (void)mcp::MCPStdioTrustMigration::seedOnce(**context, *defaults);
    };
    storeEnvironment.sweepOrphans = imageOrphanSweep();
    store::PellixModelContainerFactory storeFactory(std::move(storeEnvironment));
    const auto shared = storeFactory.sharedAppContainer(true);
    storeFactory.sweepOrphanedImagesIfSafe();
    m_container = shared.container;
    m_showFallbackAlert = shared.didFallBackToInMemoryStore;
    m_fallbackAlertText = shared.fallbackAlert;
    if (auto context = m_container->makeContext()) m_context = std::move(*context);
    else qFatal("The store opened but no context could be made on it: %s",
                qPrintable(context.error().message()));
    dropMessagesWithoutChatOnce();
    // A save queued behind a restore's or a sync's held write was answered as made: when it
    // fails at last, the window says the change was not kept.
    connect(m_context.get(), &store::ModelContext::queuedSaveFailed, this, [this](const store::StoreError &error) {
        m_saveFailureText = error.message();
        Q_EMIT saveFailureChanged();
    });
    m_ownedWork = std::make_shared<store::OwnedWork>();
}

void AppRoot::dropMessagesWithoutChatOnce() {
    // A message of no chat that holds nothing is a leftover, removed once per user. The usage
    // rows of discussions and asks have no chat either but carry the tokens the month's spend reads.
    static const QString doneKey = QStringLiteral("store.messagesWithoutChatRemoved");
    if (m_showFallbackAlert || m_defaults->boolValue(doneKey)) return;
    const auto removed = store::ModelDeletion::removeMessagesWithoutThread(*m_context);
    if (!removed) {
        qWarning("Messages of no chat could not be removed: %s", qPrintable(removed.error().detail));
        return;
    }
    m_defaults->setValue(doneKey, true);
    if (*removed > 0) qInfo("Removed %lld messages that belonged to no chat.", qlonglong(*removed));
}

void AppRoot::installAppearance() {
    m_theme = std::make_unique<design::PelTheme>(m_defaults, design::makeDesktopAppearanceSource());
    design::PelTheme::provide(m_theme.get());
    // The file dialogs: the desktop's own where the portal theme is loaded, and where each starts.
    m_dialogFolders = std::make_unique<design::PelDialogFolders>(m_defaults, design::PelDialogFolders::platformThemeIsPortal());
    design::PelDialogFolders::provide(m_dialogFolders.get());
    applyAppearance(appTheme());
    m_formulas = std::make_unique<mathviews::ThemedMathFormulaPresenter>(*m_theme,
                                                                         std::make_shared<mathviews::MathImageStore>());
}

QObject *AppRoot::privacySettings() const { return m_privacySettings.get(); }
QObject *AppRoot::budgetCard() const { return m_budgetCard.get(); }
QObject *AppRoot::providerUsage() const { return m_providerUsage.get(); }
QObject *AppRoot::providerSettings() const { return m_providerSettings.get(); }
QObject *AppRoot::customProviders() const { return m_customProviders.get(); }
QObject *AppRoot::mcpServers() const { return m_mcpServers.get(); }
QObject *AppRoot::computerUseSettings() const { return m_toolApproval ? m_toolApproval->settingsPane.get() : nullptr; }
QObject *AppRoot::mcpDirectory() const { return m_mcpDirectory.get(); }
QObject *AppRoot::usageDashboard() const { return m_usageDashboard.get(); }
QObject *AppRoot::anthropicCaching() const { return m_anthropicCaching.get(); }
QObject *AppRoot::toolPermissionsObject() const { return m_toolPermissions.get(); }

std::shared_ptr<toolapproval::ToolApprovalPolicy> AppRoot::toolPolicy() const {
    return m_toolApproval ? m_toolApproval->policy : nullptr;
}

AppRoot::~AppRoot() {
    // A save failing as the store closes finds no screen left to tell.
    if (m_context) disconnect(m_context.get(), nullptr, this, nullptr);
    m_intentService.reset();  // no bus call reaches a service below once quitting starts
    m_ownServers.reset();
    m_sharingLabel.reset();
    m_sharing.reset();  // no device's request reaches what goes below
    // Quitting: no event-loop turn may come to unload a model, so what llama.cpp still runs
    // for a reply stops and ends here, before anything it reports to goes.
    if (m_localCompletions && !m_localCompletions->stopAll())
        qWarning("A local model's thread did not stop in time.");
    m_researchScreen.reset();
    m_research.reset();  // its filings write to the knowledge bases
    m_discussionScreens.reset();
    m_agentScreens.reset();
    m_cloudAgentScreens.reset();
    m_agents.reset();
    m_toolApproval.reset();
    m_watchedFolders.reset();
    m_knowledgeIndex.reset();  // its scans write to the store
    // The screens go before the store they read.
    m_customProviders.reset();
    m_mcpServers.reset();
    m_budgetCard.reset();
    m_mainWindow.reset();
    m_chatViewModels.reset();
    // The chats' budget gate reads the month's spend.
    m_budgetGate.reset();
    m_monthSpend.reset();
    m_storeWatch.reset();
    // The tools hold the hub and the store's configurations.
    m_tools.reset();
    m_mcpManager.reset();
    m_remoteHub.reset();
}

QObject *AppRoot::consentObject() const { return m_consent.get(); }

std::shared_ptr<mathviews::MathImageStore> AppRoot::mathImages() const { return m_formulas->images(); }

QString AppRoot::appTheme() const { return m_defaults->stringValue(appThemeKey, QStringLiteral("system")); }

void AppRoot::setAppTheme(const QString &theme) {
    if (theme == appTheme()) return;
    m_defaults->setValue(appThemeKey, theme);
    applyAppearance(theme);
    Q_EMIT appThemeChanged();
}

void AppRoot::applyAppearance(const QString &appTheme) {
    m_theme->setColorSchemeSetting(shell::colorSchemeForAppTheme(appTheme));
}

void AppRoot::newChat() { m_center->post(shell::AppNotifications::macNewChatRequested); }

void AppRoot::dismissSaveFailure() {
    if (m_saveFailureText.isEmpty()) return;
    m_saveFailureText.clear();
    Q_EMIT saveFailureChanged();
}

void AppRoot::dismissFallbackAlert() {
    if (!m_showFallbackAlert) return;
    m_showFallbackAlert = false;
    Q_EMIT fallbackAlertChanged();
}

void AppRoot::mainWindowShown() {
    m_startup->run([this, services = makeLaunchServices()]() {
        return shell::runLaunchWork(services, *m_startup, *m_center);
    });
}

void AppRoot::handleArguments(const QStringList &arguments) {
    // The bus starting Pellix for an intent while it runs changes nothing on screen; a launcher
    // action brings its own form forward instead of the main window.
    if (!arguments.contains(backgroundArgument) && !arguments.contains(actionArgument)) Q_EMIT raiseRequested();
    requestVoiceConversation(arguments);
    openActions(arguments);
    openLinks(arguments);
}

void AppRoot::openLinks(const QStringList &arguments) {
    for (const QString &argument : arguments) {
        // A pasted link may bring blanks around it.
        const QUrl url(argument.trimmed(), QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty()) handleIncomingURL(url);
    }
}

void AppRoot::handleIncomingURL(const QUrl &url) {
    // Sign-in callbacks finish a sign-in started before and are taken at once; share and pair
    // links wait behind the lock, since their sheets would open over it. A link that no handler
    // takes is ignored, and never logged (it may carry a token or a share key).
    if (m_webSignIn && m_webSignIn->deliverCallback(url)) return;
    if (handleAccountURL(url)) return;
    if (m_appLock && m_appLock->isLocked()) {
        m_linksHeldByLock << url;
        return;
    }
    if (m_account && m_account->share && m_account->share->receive(url)) return;
    if (url.scheme() == QLatin1String("pellix") && url.host() == QLatin1String("pair") && m_ownServers)
        m_ownServers->offerLink(url.toString(QUrl::FullyEncoded));
}

}  // namespace pellix::app
