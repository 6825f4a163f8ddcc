#include "Pellix_Mac/approot.h"

#include "Pellix_Mac/chatwindow/macchatview.h"
#include "Pellix_Mac/chatwindow/macimagedecodingcache.h"
#include "Pellix_Mac/desktopintegration/askmymacpanel.h"
#include "Pellix_Mac/desktopintegration/computerusekillswitch.h"
#include "Pellix_Mac/desktopintegration/globalhotkeys.h"
#include "Pellix_Mac/desktopintegration/quickchattray.h"
#include "Pellix_Mac/settings/computerusesettingsviewmodel.h"
#include "Pellix_Mac/shell/appearance.h"

#include "Pellix_Mac/settings/budgetcardviewmodel.h"
#include "Pellix_Mac/settings/mcpdirectoryviewmodel.h"
#include "Pellix_Mac/settings/mcpserverlistmodel.h"
#include "Pellix_Mac/settings/usagedashboardviewmodel.h"
#include "async/exceptions.h"
#include "async/taskhandle.h"
#include "budget/views/promptcachingviews.h"
#include "remotemcp/mcpoauthtokenstore.h"
#include "tools/mcpservercatalog.h"
#include <QDesktopServices>
#include "Pellix_Mac/settings/privacysettingsviewmodel.h"
#include "Pellix_Mac/settings/providersettingsviewmodel.h"
#include "budget/aiconsentmanager.h"
#include "chat/sharedtoolapprovalpolicy.h"
#include "budget/budgetgate.h"
#include "budget/budgetmanager.h"
#include "budget/cacheusageledger.h"
#include "budget/monthcalendar.h"
#include "budget/storemonthspend.h"
#include "budget/backgroundaipolicy.h"
#include "budget/includedconsentgate.h"
#include "chat/chatviewmodelregistry.h"
#include "design/peldesignmodule.h"
#include "design/peltheme.h"
#include "lan/provideraddressbook.h"
#include "mathviews/mathviews.h"
#include "lan/providerlocality.h"
#include "lan/savedlanserver.h"
#include "chatviews/chatmarkdownblockcache.h"
#include "chatviews/localmodeldownloads.h"
#include "local/localadaptermakers.h"
#include "local/localmodelmanager.h"
#include "network/curltransport.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "platform/keychaininteraction.h"
#include "platform/keychainmanager.h"
#include "platform/mcpsecretstore.h"
#include "platform/paths.h"
#include "platform/secretservicekeychainbackend.h"
#include "providers/llmclientfactory.h"
#include "providers/modelfetchservice.h"
#include "providers/openrouterpricebook.h"
#include "providers/providerendpoints.h"
#include "remotemcp/mcpremoteerror.h"
#include "remotemcp/mcpremotehub.h"
#include "remotemcp/mcpwebauthenticator.h"
#include "store/agentprofile.h"
#include "text/textutil.h"
#include "store/mcpserverconfig.h"
#include "store/modelcontext.h"
#include "store/modelselection.h"
#include "store/ownedwork.h"
#include "store/pellixmodelcontainerfactory.h"
#include "widgets/widgetprompt.h"
#include "computeruse/computerusetools.h"
#include "computeruse/desktopapps.h"
#include "computeruse/x11desktop.h"
#include "toolapproval/autonomoustoolclassifier.h"
#include "toolapproval/chattoolapprovalgate.h"
#include "toolapproval/computerusestate.h"
#include "toolapproval/computerusetools.h"
#include "toolapproval/toolapprovalcoordinator.h"
#include "toolapproval/toolapprovalpolicy.h"
#include "mcp/mcpserverstatuscenter.h"
#include "tools/builtinimagetool.h"
#include "tools/builtintools.h"
#include "PellixJS/jssandbox.h"
#include "tools/mcpclientmanager.h"
#include "tools/toolregistry.h"
#include "toolapprovalviews/approvalpanels.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QProcessEnvironment>
#include <QQmlEngine>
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

// The hosted widgets of later areas (hot keys, the ask panel, the kill switch, indexing,
// standing agents, the digest) are not in this build; their launch steps do nothing.
QCoro::Task<void> nothingToAwait() { co_return; }

}  // namespace

AppRoot::AppRoot(const QStringList &arguments, QObject *parent) : QObject(parent) {
    // 1. Settings, clock, keychain (no prompts under test and automation hosts).
    m_clock = std::make_shared<platform::SystemClock>();
    m_defaults = platform::makeUserDefaults();
    platform::KeychainInteraction::configureForHost(processEnvironment(), arguments);
    // The Secret Service client is one worker for the process, shared with the MCP secrets.
    m_keychainBackend = std::make_shared<platform::SecretServiceKeychainBackend>();
    m_keychain = platform::KeychainManager::apiKeys(m_keychainBackend, m_clock);
    m_mcpSecrets = platform::MCPSecretStore::live(m_keychainBackend, m_clock);

    // 2. The store, once (legacy MCP pairs move into the secrets); the in-memory fallback is
    // reported by the alert.
    store::PellixModelContainerFactory storeFactory(store::PellixModelContainerFactory::Environment::live(m_mcpSecrets));
    const auto shared = storeFactory.sharedAppContainer(true);
    m_container = shared.container;
    m_showFallbackAlert = shared.didFallBackToInMemoryStore;
    if (auto context = m_container->makeContext()) m_context = std::move(*context);
    else qFatal("[Pellix] The store opened but no context could be made on it: %s",
                qPrintable(context.error().message()));

    m_transport = std::make_shared<network::CurlTransport>();
    m_ownedWork = std::make_shared<store::OwnedWork>();
    // Sign-in tokens live in a keychain service of their own, read afresh every time.
    auto oauthKeychain = std::make_shared<platform::KeychainManager>(
        platform::KeychainManager::serviceName(QStringLiteral(".mcpoauth")),
        platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly, false, m_keychainBackend, m_clock);
    m_remoteTrust = std::make_shared<remotemcp::MCPRemoteTrust>(*m_defaults);
    m_webSignIn = std::make_shared<remotemcp::BrowserWebAuthenticator>();
    m_oauthTokens = std::make_shared<remotemcp::MCPOAuthTokenStore>(oauthKeychain);
    m_remoteHub = std::make_unique<remotemcp::MCPRemoteHub>(
        remotemcp::MCPRemoteHub::Services{m_transport, m_oauthTokens, m_remoteTrust});

    // 3. Providers: where servers live, the consent rule, the client factory, the price book.
    m_addressBook = std::make_shared<lan::ProviderAddressBook>(m_defaults);
    m_savedServers = std::make_shared<lan::SavedLANServerStore>(m_defaults);
    auto keychain = m_keychain;
    auto keyLookup = [keychain](const QString &account) { return keychain->getKey(account); };
    m_locality = std::make_shared<lan::ProviderLocality>(keyLookup, m_addressBook, m_savedServers);
    auto locality = m_locality;
    auto isLocal = [locality](const QString &providerId) { return locality->isLocalNetwork(providerId); };
    auto includedGate = std::make_shared<budget::NoIncludedConsentGate>();
    m_consent = std::make_shared<budget::AIConsentManager>(m_defaults, isLocal, includedGate, m_clock);
    m_backgroundPolicy = std::make_shared<budget::BackgroundAIPolicy>(m_defaults, isLocal, includedGate);

    local::LocalModelManager::Options localOptions;
    localOptions.catalog = std::make_shared<local::LocalModelCatalog>(m_defaults);
    localOptions.transport = m_transport;
    m_localModels = std::make_shared<local::LocalModelManager>(std::move(localOptions));

    providers::LLMClientFactory::Context factoryContext;
    factoryContext.endpoints = providers::ProviderEndpoints::fromDefaults(*m_defaults);
    factoryContext.transport = m_transport;
    factoryContext.savedServers = m_savedServers;
    factoryContext.keyLookup = keyLookup;
    // The cloud adapters and the on-device ones (llama.cpp for "local"), which share the one
    // manager of the local models, one inference gate and one lane.
    factoryContext.makers = local::allAdapterMakers(m_defaults, local::LocalModelEnvironment::live(m_localModels));
    m_clientFactory = std::make_shared<providers::LLMClientFactory>(std::move(factoryContext));

    m_priceBook = std::make_shared<providers::OpenRouterPriceBook>(
        m_transport, providers::ProviderEndpoints::fromDefaults(*m_defaults).priceList,
        [keychain] { return keychain->hasKey(QStringLiteral("openrouter")); },
        std::make_shared<providers::ConsentPriceRefreshGate>(m_consent, m_backgroundPolicy),
        platform::DataFolders::applicationSupport(), m_clock);
    m_localModelDownloads = std::make_unique<chatviews::ManagerLocalModelDownloads>(m_localModels);
    auto localModels = m_localModels;
    auto downloadedNames = [localModels] {
        QStringList names;
        for (const auto &e : localModels->downloadedModels()) names.append(e.name);
        return names;
    };
    m_localModelNames = downloadedNames;
    m_modelFetch = std::make_shared<providers::ModelFetchService>(
        m_transport, providers::ProviderEndpoints::fromDefaults(*m_defaults), downloadedNames);

    auto factory = m_clientFactory;
    auto consent = m_consent;
    m_memoryCompletion = shell::makeMemoryExtractionCompletion({
        keyLookup,
        [consent](const QString &providerId) { return consent->isCloudProvider(providerId); },
        [factory](const QString &providerId) { return factory->make(providerId); },
    });

    // 4. The appearance every view draws with.
    m_theme = std::make_unique<design::PelTheme>(m_defaults, design::makeDesktopAppearanceSource());
    design::PelTheme::provide(m_theme.get());
    applyAppearance(appTheme());
    m_formulas = std::make_unique<mathviews::ThemedMathFormulaPresenter>(*m_theme,
                                                                         std::make_shared<mathviews::MathImageStore>());

    // 5. The shell: requests, store changes, hand-offs, the launch guard, the main window.
    m_center = std::make_unique<shell::AppNotificationCenter>();
    m_storeWatch = std::make_unique<shell::StoreWatch>(*m_context);
    m_draftHandoff = std::make_unique<shell::AgentsDraftHandoff>(*m_center);
    m_startup = std::make_unique<shell::AppStartup>(*m_center);
    shell::MainWindowServices windowServices;
    windowServices.storeWatch = m_storeWatch.get();
    windowServices.center = m_center.get();
    windowServices.defaults = m_defaults;
    windowServices.clock = m_clock;
    windowServices.draftHandoff = m_draftHandoff.get();
    windowServices.ownedWork = m_ownedWork.get();
    windowServices.hasWorkRuntime = false;  // Work Mode needs the account tier, which this build lacks
    chatwindow::ChatScreenServices screenServices;
    screenServices.modelFetch = m_modelFetch;
    screenServices.localModels = m_localModelDownloads.get();
    screenServices.defaults = m_defaults;
    screenServices.consent = m_consent;
    screenServices.center = m_center.get();
    screenServices.draftHandoff = m_draftHandoff.get();
    screenServices.onBranch = [this](std::shared_ptr<store::ChatThread> branch) {
        if (m_mainWindow) m_mainWindow->chatBranched(std::move(branch));
    };
    screenServices.formulas = m_formulas.get();
    m_markdownBlocks = std::make_shared<chatviews::ChatMarkdownBlockCache>();
    screenServices.markdownBlocks = m_markdownBlocks;
    m_attachmentPictures = std::make_shared<chatwindow::MacImageDecodingCache>();
    screenServices.attachmentPictures = m_attachmentPictures;
    // Chat screens open only after the constructor, once the chats' registry exists.
    windowServices.makeChatScreen = [this, screenServices](std::shared_ptr<store::ChatThread> thread,
                                                           std::optional<QString> scrollTo,
                                                           store::ModelContext &context) -> std::unique_ptr<QObject> {
        auto viewModel = m_chatViewModels->live(thread);
        return std::make_unique<chatwindow::MacChatView>(std::move(thread), context, std::move(scrollTo),
                                                         std::move(viewModel), screenServices);
    };
    m_mainWindow = std::make_unique<shell::MainWindowViewModel>(std::move(windowServices));

    // 6. The MCP connections and the tools; then the settings panes' view models.
    installTools();
    makeSettingsPanes();

    // 7. Tool approval: every tool call passes the one policy; its prompts float over other apps.
    installToolApproval();

    // 8. What every chat uses, once the tools and their policy exist.
    installChatServices();
}

// Built in this order, taken down in reverse: the windows go before what they show.
struct ToolApprovalServices {
    std::shared_ptr<toolapproval::ToolApprovalPolicy> policy;
    std::shared_ptr<toolapproval::ToolApprovalCoordinator> coordinator;
    std::shared_ptr<toolapproval::ComputerUsePolicy> computerUse;
    std::shared_ptr<computeruse::MacAccessibility> accessibility;
    std::shared_ptr<computeruse::ComputerUseTools> computerUseTools;
    toolapproval::ComputerUseActivity activity;
    std::unique_ptr<toolapproval::ChatToolApprovalGate> gate;
    QQmlEngine panelEngine;
    std::unique_ptr<toolapprovalviews::ToolApprovalPanelController> batchPanel;
    std::unique_ptr<toolapprovalviews::ToolRequestPanelController> requestPanel;
    std::unique_ptr<toolapprovalviews::ComputerUseIndicatorController> indicator;
    // The two system-wide keys; the kill switch stops computer use from any application.
    desktop::HotKeyRouter hotKeyRouter;
    std::unique_ptr<desktop::GlobalHotKeys> hotKeys;
    std::unique_ptr<desktop::ComputerUseKillSwitch> killSwitch;
    std::shared_ptr<computeruse::X11Desktop> x11;
    std::unique_ptr<settings::ComputerUseSettingsViewModel> settingsPane;
    // The quick chat, in the floating ask panel and beside the tray item.
    std::unique_ptr<desktop::AskMyMacPanel> askPanel;
    std::unique_ptr<desktop::QuickChatTray> tray;
};

void AppRoot::installToolApproval() {
    auto t = std::make_unique<ToolApprovalServices>();
    t->computerUse = std::make_shared<toolapproval::ComputerUsePolicy>(m_defaults);
    // Under Wayland there is no X server: the front application comes from the bus alone.
    const std::weak_ptr<toolapproval::ComputerUsePolicy> policy = t->computerUse;
    t->x11 = computeruse::X11Desktop::connect();
    t->accessibility = std::make_shared<computeruse::MacAccessibility>(t->x11, [policy] {
        const auto p = policy.lock();
        return !p || p->isKilled();
    });
    computeruse::ComputerUseTools::Config computerUseConfig;
    computerUseConfig.applicationFolders = computeruse::DesktopApps::applicationFolders();
    computerUseConfig.shortcutsFolder = computeruse::DesktopApps::shortcutsFolder();
    computerUseConfig.describeImage = [](QString base64) -> QCoro::Task<QString> {
        auto task = tools::BuiltInImageTool::describeImage(std::move(base64));
        co_return co_await std::move(task);
    };
    t->computerUseTools = std::make_shared<computeruse::ComputerUseTools>(t->computerUse, t->accessibility, computerUseConfig);
    if (m_tools) {
        const std::weak_ptr<computeruse::ComputerUseTools> cu = t->computerUseTools;
        tools::ToolRegistry::ComputerUse hook;
        hook.isAvailable = [cu] {
            const auto tools = cu.lock();
            return tools && tools->isAvailable();
        };
        hook.definitions = &computeruse::ComputerUseTools::definitions;
        hook.execute = [cu](QString name, QString arguments, std::stop_token stop) -> QCoro::Task<QString> {
            const auto tools = cu.lock();
            if (!tools) co_return QStringLiteral("{\"error\":\"Computer Use is turned off in Settings.\"}");
            auto task = tools->execute(std::move(name), std::move(arguments), std::move(stop));
            co_return co_await std::move(task);
        };
        m_tools->setComputerUse(std::move(hook));
    }
    // An action in an app on the allow-list (and not on the block-list) runs without review.
    const std::weak_ptr<computeruse::ComputerUseTools> reviewTools = t->computerUseTools;
    const std::weak_ptr<toolapproval::ComputerUsePolicy> reviewPolicy = t->computerUse;
    const auto needsReview = [reviewTools, reviewPolicy](const QString &name, const QString &arguments) {
        return toolapproval::AutonomousToolClassifier::requiresApproval(name, arguments, [&] {
            const auto tools = reviewTools.lock();
            const auto rules = reviewPolicy.lock();
            return tools && rules && !rules->requiresApproval(tools->targetBundleId(name, arguments));
        });
    };
    const std::weak_ptr<tools::MCPClientManager> manager = m_mcpManager;
    t->policy = std::make_shared<toolapproval::ToolApprovalPolicy>(
        m_defaults, [manager](const QString &toolName) -> std::optional<toolapproval::ToolServerInfo> {
            if (auto m = manager.lock()) return m->serverInfo(toolName);
            return std::nullopt;
        },
        needsReview);
    t->coordinator = toolapproval::ToolApprovalCoordinator::install(*t->policy);
    t->gate = std::make_unique<toolapproval::ChatToolApprovalGate>(m_clock, t->computerUse, &t->activity, needsReview);
    design::installDesign(t->panelEngine);

    t->gate->setEnabled(true);
    t->batchPanel = std::make_unique<toolapprovalviews::ToolApprovalPanelController>(t->gate.get(), &t->panelEngine);
    const std::weak_ptr<computeruse::ComputerUseTools> describer = t->computerUseTools;
    t->batchPanel->model().setDescriber([describer](const QString &name, const QString &arguments) {
        const auto tools = describer.lock();
        return tools ? tools->describe(name, arguments) : toolapproval::ComputerUseTools::describe(name, arguments);
    });
    t->batchPanel->start();
    ToolApprovalServices *services = t.get();
    t->indicator = std::make_unique<toolapprovalviews::ComputerUseIndicatorController>(
        m_clock, t->computerUse, &t->activity, t->gate.get(),
        // Stop fires the kill switch, made just below.
        [services] {
            if (services->killSwitch) services->killSwitch->fire();
        },
        &t->panelEngine);
    t->indicator->start();
    const QPointer<toolapproval::ChatToolApprovalGate> gate(t->gate.get());
    t->policy->setComputerUseReviewer(
        [gate](QString name, QString arguments, std::stop_token stop) -> QCoro::Task<std::optional<QString>> {
            if (!gate) co_return toolapproval::ChatToolApprovalGate::refusalJSON(toolapproval::ChatToolApprovalGate::gateOffComputerUseText);
            co_return co_await gate->review(std::move(name), std::move(arguments), std::move(stop));
        });
    t->requestPanel = std::make_unique<toolapprovalviews::ToolRequestPanelController>(t->coordinator, &t->panelEngine);
    t->requestPanel->start();
    t->hotKeys = std::make_unique<desktop::GlobalHotKeys>(t->hotKeyRouter);
    desktop::GlobalHotKeys *keys = t->hotKeys.get();
    t->killSwitch = std::make_unique<desktop::ComputerUseKillSwitch>(t->computerUse, t->gate.get(), &t->activity,
                                                                     [keys] { keys->beep(); });
    settings::ComputerUseSettingsViewModel::Hooks paneHooks;
    paneHooks.isTrusted = &computeruse::MacAccessibility::isTrusted;
    paneHooks.requestTrust = &computeruse::MacAccessibility::requestTrust;
    const std::weak_ptr<computeruse::X11Desktop> x11 = t->x11;
    paneHooks.frontApp = [x11]() -> std::optional<settings::ComputerUseSettingsViewModel::App> {
        const auto desktop = x11.lock();
        const auto window = desktop ? desktop->activeWindow() : std::nullopt;
        // Our own windows never count as the last other application.
        if (!window || !window->appId || window->pid == QCoreApplication::applicationPid()) return std::nullopt;
        return settings::ComputerUseSettingsViewModel::App{*window->appId, window->className.value_or(*window->appId)};
    };
    paneHooks.ownBundleId = QGuiApplication::desktopFileName();
    t->settingsPane = std::make_unique<settings::ComputerUseSettingsViewModel>(t->computerUse, std::move(paneHooks));
    t->settingsPane->setShortcutState(t->hotKeys->hasDisplay(), t->hotKeys->hasDisplay());
    t->askPanel = std::make_unique<desktop::AskMyMacPanel>(&t->panelEngine);
    t->tray = std::make_unique<desktop::QuickChatTray>(&t->panelEngine, makeQuickChat(nullptr));
    m_toolApproval = std::move(t);
}

void AppRoot::makeSettingsPanes() {
    m_budget = std::make_shared<budget::BudgetManager>(m_defaults);
    m_cacheLedger = budget::CacheUsageLedger::makeDefault();
    m_calendar = std::make_unique<budget::MonthCalendar>(m_clock);
    m_monthSpend = std::make_unique<budget::StoreMonthSpend>(m_container, m_cacheLedger, *m_priceBook);
    auto *calendar = m_calendar.get();
    auto *spend = m_monthSpend.get();
    // The gate reads this month's raise of the chat cap; the card only shows it.
    auto locality = m_locality;
    auto gate = std::make_shared<budget::BudgetGate>(
        m_defaults, budget::MonthCalendar(m_clock), std::shared_ptr<budget::SpendSource>(std::shared_ptr<void>(), spend),
        [locality](const QString &providerId) { return locality->isLocalNetwork(providerId); });
    m_budgetCard = std::make_unique<settings::BudgetCardViewModel>(
        m_budget,
        [calendar, spend] {
            const auto start = calendar->startOfMonthMs();
            return start ? spend->spendSince(*start) : 0.0;
        },
        [gate] { return settings::BudgetCardViewModel::Raise{gate->raiseSteps(), gate->chatCapUSD()}; });
    m_privacySettings = std::make_unique<settings::PrivacySettingsViewModel>(
        m_consent.get(), m_defaults, [](const QUrl &url) { QDesktopServices::openUrl(url); });
    m_providerUsage = std::make_unique<settings::ProviderUsageModel>();
    store::ModelContext *context = m_context.get();
    std::weak_ptr<providers::OpenRouterPriceBook> book = m_priceBook;
    m_usageDashboard = std::make_unique<settings::UsageDashboardViewModel>(
        [context] { return settings::usageInputsFromStore(*context); }, m_cacheLedger, m_priceBook,
        m_providerUsage.get(), [book](std::function<void()> refreshed) {
            async::spawnOnMain([book, refreshed](std::stop_token) -> QCoro::Task<void> {
                auto b = book.lock();
                if (!b) co_return;
                using Kind = providers::OpenRouterPriceBook::RefreshResult::Kind;
                const auto result = co_await b->refreshIfAllowed(providers::OpenRouterPriceBook::Origin::interactive);
                if (result.kind == Kind::updated || result.kind == Kind::notModified) refreshed();
            });
        });
    m_providerSettings = std::make_unique<settings::ProviderSettingsViewModel>(m_keychain, m_transport);
    m_customProviders = std::make_unique<settings::CustomProviderListModel>(m_context.get(), m_keychain, m_transport);
    m_anthropicCaching = std::make_unique<budget::AnthropicCachingSettingsSection>(m_defaults);

    const std::weak_ptr<tools::MCPClientManager> manager = m_mcpManager;
    settings::MCPServerEditorServices editor;
    editor.context = m_context.get();
    editor.defaults = m_defaults;
    editor.secrets = m_mcpSecrets;
    // Dropping a server's client forgets its tools, its connection and its status.
    editor.invalidate = [manager](const QString &id) {
        if (auto m = manager.lock()) m->invalidate(id);
    };
    auto trust = m_remoteTrust;
    editor.recordTyped = [trust](const QString &id, const std::optional<QString> &url) { trust->recordTyped(id, url); };
    settings::MCPServerPaneServices pane;
    pane.editor = editor;
    pane.status = m_mcpStatus.get();
    pane.catalogue = tools::MCPCatalog::trustCheckEntries();
    pane.rediscover = [manager](std::shared_ptr<store::MCPServerConfig> server) {
        async::spawnOnMain([manager, server](std::stop_token stop) -> QCoro::Task<void> {
            if (auto m = manager.lock()) (void)co_await m->rediscover(server, stop);
        });
    };
    remotemcp::MCPRemoteHub *hub = m_remoteHub.get();
    auto tokens = m_oauthTokens;
    auto entryOf = [secrets = m_mcpSecrets](const store::MCPServerConfig &s) {
        return remotemcp::MCPRemoteServerEntry{s.id(), s.sseURL(), s.catalogId(), s.resolvedEnv(*secrets)};
    };
    pane.signInState = [hub, tokens](const store::MCPServerConfig &s) -> QString {
        if (s.serverType() != QLatin1String("http")) return {};
        if (hub->needsSignIn().contains(s.id())) return QStringLiteral("needsSignIn");
        return tokens->tokens(s.id()) ? QStringLiteral("signedIn") : QString();
    };
    auto web = m_webSignIn;
    // A failed sign-in leaves the row as it was; the hub says when the state changes.
    pane.signIn = [hub, web, entryOf](std::shared_ptr<store::MCPServerConfig> s) {
        async::spawnOnMain([hub = QPointer(hub), web, entry = entryOf(*s)](std::stop_token) -> QCoro::Task<void> {
            if (hub) co_await hub->signIn(entry, web);
        });
    };
    pane.signOut = [hub, entryOf](std::shared_ptr<store::MCPServerConfig> s) {
        async::spawnOnMain([hub = QPointer(hub), entry = entryOf(*s)](std::stop_token) -> QCoro::Task<void> {
            if (hub) co_await hub->signOut(entry);
        });
    };
    pane.deleteTokens = [tokens](const QString &id) { tokens->deleteTokens(id); };
    m_mcpServers = std::make_unique<settings::MCPServerListModel>(pane);
    QObject::connect(hub, &remotemcp::MCPRemoteHub::signInStateChanged, m_mcpServers.get(),
                     &settings::MCPServerListModel::refreshRows);
    m_mcpDirectory = std::make_unique<settings::MCPDirectoryViewModel>(editor, tools::MCPCatalog::all());
}

void AppRoot::installTools() {
    m_mcpStatus = std::make_unique<mcp::MCPServerStatusCenter>();
    tools::MCPClientManager::Dependencies deps;
    deps.defaults = m_defaults.get();
    deps.secrets = m_mcpSecrets;
    deps.statusCenter = m_mcpStatus.get();
    deps.catalogue = tools::MCPCatalog::trustCheckEntries();
    // Local and SSE servers by their own transports; "http" servers through the remote hub,
    // which signs in and negotiates the session itself.
    auto live = tools::MCPClientManager::liveClients(m_transport, m_mcpSecrets);
    remotemcp::MCPRemoteHub *hub = m_remoteHub.get();
    const std::shared_ptr<const platform::MCPSecretStore> secrets = m_mcpSecrets;
    deps.makeClient = [live, hub, secrets](const store::MCPServerConfig &config) -> std::shared_ptr<mcp::MCPClientProtocol> {
        if (config.serverType() != QLatin1String("http")) return live(config);
        return hub->client(remotemcp::MCPRemoteServerEntry{config.id(), config.sseURL(), config.catalogId(),
                                                           config.resolvedEnv(*secrets)});
    };
    deps.forgetRemote = [hub](const QString &id) { hub->invalidate(id); };
    deps.markSignInNeeded = [hub](const QString &id) { hub->markSignInNeeded(id); };
    deps.isSignInRequired = [](const std::exception_ptr &error) {
        const auto remote = async::exceptionAs<remotemcp::MCPRemoteError>(error);
        return remote && remote->kind() == remotemcp::MCPRemoteError::Case::signInRequired;
    };
    m_mcpManager = tools::MCPClientManager::make(std::move(deps));
    m_tools = std::make_shared<tools::ToolRegistry>(m_mcpManager);
    tools::BuiltInTools::Options builtIns;
    builtIns.weather = std::make_shared<tools::BuiltInWeatherTool>(m_transport, m_defaults);
    mcp::WebSearchMCP::Options web;
    web.transport = m_transport;
    builtIns.webSearch = std::make_shared<mcp::WebSearchMCP>(web);
    // Calendars, reminders and contacts are asked for once each, through a desktop notification.
    auto prompter = std::make_shared<tools::FreedesktopAccessPrompter>();
    auto access = std::make_shared<tools::PersonalDataAccess>(
        m_defaults, [prompter](tools::PersonalDataKind kind, std::stop_token stop) { return prompter->ask(kind, stop); });
    builtIns.personalData = std::make_shared<tools::BuiltInPersonalDataTools>(m_defaults, std::move(access));
    // Scripts: the worker process, else the one in-process sandbox of the application.
    builtIns.javascript = js::JSSandbox::standard();
    tools::BuiltInTools::install(*m_tools, std::move(builtIns));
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

AppRoot::~AppRoot() {
    m_toolApproval.reset();
    // The screens go before the store they read.
    m_customProviders.reset();
    m_mcpServers.reset();
    m_budgetCard.reset();
    m_monthSpend.reset();
    m_mainWindow.reset();
    m_chatViewModels.reset();
    m_storeWatch.reset();
    // The tools hold the hub and the store's configurations.
    m_tools.reset();
    m_mcpManager.reset();
    m_remoteHub.reset();
}

void AppRoot::installChatServices() {
    // Memory, knowledge and the included provider join this set as their areas arrive; until
    // then a chat simply runs without them.
    auto services = std::make_shared<chat::ChatServices>();
    services->clock = m_clock;
    services->keychain = m_keychain;
    services->clientFactory = [factory = m_clientFactory](const QString &providerId,
                                                          const std::optional<QString> &baseURL) {
        return factory->make(providerId, baseURL);
    };
    services->addressBook = m_addressBook;
    services->consent = m_consent;
    services->promptCacheDefaults = m_defaults;
    // Tools run only through the one approval policy.
    if (m_tools && m_toolApproval && m_toolApproval->policy) {
        services->tools = m_tools;
        services->toolPolicy = std::make_shared<chat::SharedToolApprovalPolicy>(m_toolApproval->policy);
    }
    services->widgetInstruction = widgets::ChatWidgetPreference(m_defaults).instructionHook();
    services->ownedWork = m_ownedWork;
    m_chatViewModels = std::make_unique<chat::ChatViewModelRegistry>(std::move(services), *m_context);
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

void AppRoot::dismissFallbackAlert() {
    if (!m_showFallbackAlert) return;
    m_showFallbackAlert = false;
    Q_EMIT fallbackAlertChanged();
}

shell::LaunchServices AppRoot::makeLaunchServices() {
    shell::LaunchServices s;
    store::ModelContext *context = m_context.get();
    auto defaults = m_defaults;
    s.repairModelSelection = [context, defaults, names = m_localModelNames] {
        store::ModelSelection::repairOnce(*context, *defaults, names);
    };
    desktop::ComputerUseKillSwitch *killSwitch = m_toolApproval ? m_toolApproval->killSwitch.get() : nullptr;
    desktop::GlobalHotKeys *hotKeys = m_toolApproval ? m_toolApproval->hotKeys.get() : nullptr;
    s.setKillSwitchHook = [killSwitch](std::function<void()> onKill) {
        if (killSwitch) killSwitch->setOnKill(std::move(onKill));
    };
    s.fireKillSwitch = [killSwitch] {
        if (killSwitch) killSwitch->fire();
    };
    settings::ComputerUseSettingsViewModel *pane = m_toolApproval ? m_toolApproval->settingsPane.get() : nullptr;
    ToolApprovalServices *services = m_toolApproval.get();
    s.registerHotKey = [hotKeys, pane, services](shell::HotKeyID id, quint32 keyCode, quint32 modifiers, std::function<void()> action) {
        const int status =
            hotKeys ? hotKeys->registerHotKey(id, keyCode, modifiers, std::move(action)) : desktop::GlobalHotKeys::noDisplay;
        // The pane says so when the kill switch has no key; the panels name it when it has.
        if (pane && id == shell::HotKeyID::killSwitch) pane->setShortcutState(hotKeys && hotKeys->hasDisplay(), status == 0);
        if (services && id == shell::HotKeyID::killSwitch && status == 0) {
            services->batchPanel->model().setKillSwitchShortcut(QStringLiteral("Ctrl+Alt+."));
            services->indicator->setKillSwitchShortcut(QStringLiteral("Ctrl+Alt+."));
        }
        return status;
    };
    desktop::AskMyMacPanel *panel = m_toolApproval ? m_toolApproval->askPanel.get() : nullptr;
    s.installAskPanelContent = [this, panel] {
        if (panel) panel->setMakeContent([this, panel] { return makeQuickChat(panel); });
    };
    s.toggleAskPanel = [panel] {
        if (panel) panel->toggle();
    };
    auto book = m_priceBook;
    s.refreshPrices = [book]() -> QCoro::Task<void> {
        (void)co_await book->refreshIfAllowed(providers::OpenRouterPriceBook::Origin::background);
    };
    s.startKnowledgeIndex = [] {};
    s.rescanAllFolders = [] {};
    s.onTerminate = [](std::function<void()> block) {
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, std::move(block));
    };
    s.runAgentsBoundTo = [](QString) { return nothingToAwait(); };
    s.runDueAgents = [] { return nothingToAwait(); };
    s.generateDigest = [] { return nothingToAwait(); };
    return s;
}

std::unique_ptr<desktop::QuickChatViewModel> AppRoot::makeQuickChat(desktop::AskMyMacPanel *panel) {
    desktop::QuickChatViewModel::Asker asker;
    // The default agent: the store's first, or a new "Assistant".
    asker.resolveDefaultAgent = [context = QPointer<store::ModelContext>(m_context.get())] {
        std::shared_ptr<store::AgentProfile> agent;
        if (context)
            if (auto rows = context->fetch(store::FetchDescriptor<store::AgentProfile>()); rows && !rows->empty())
                agent = rows->front();
        if (!agent && context) {
            agent = store::AgentProfile::make();
            agent->setId(text::makeUUIDString());
            agent->setName(QStringLiteral("Assistant"));
            agent->setSystemPrompt(QStringLiteral("You are a helpful AI assistant."));
            agent->setAvatarSystemImage(QStringLiteral("person.crop.circle.fill"));
            agent->setProviderId(QStringLiteral("openai"));
            agent->setThemeColorHex(QStringLiteral("#007AFF"));
            context->insert(agent);
            (void)context->save();
        }
        if (!agent) return desktop::QuickChatViewModel::Agent{};
        return desktop::QuickChatViewModel::Agent{agent->providerId(), agent->model(), agent->systemPrompt()};
    };
    asker.ask = [completion = m_memoryCompletion, consent = m_consent](
                    QString question, desktop::QuickChatViewModel::Agent agent,
                    std::optional<QString> knowledgeBaseId) -> QCoro::Task<std::expected<QString, QString>> {
        if (knowledgeBaseId) co_return std::unexpected(QStringLiteral("Answers from a knowledge base are not available in this build."));
        // Nothing goes to a cloud provider before the user agreed to it.
        if (consent && consent->isCloudProvider(agent.providerId) && !consent->hasConsented())
            co_return std::unexpected(QStringLiteral("Cloud AI needs your consent first (Settings › Privacy & Data)."));
        if (!completion) co_return std::unexpected(QStringLiteral("No model service is configured."));
        QString reply, failure;
        try {
            auto task = completion(agent.providerId, agent.model, agent.systemPrompt, question);
            reply = co_await std::move(task);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        } catch (...) {
            failure = QStringLiteral("The model request failed.");
        }
        if (!failure.isEmpty()) co_return std::unexpected(failure);
        co_return reply;
    };
    desktop::QuickChatViewModel::Hooks hooks;
    hooks.onNewChat = [this] {
        Q_EMIT raiseRequested();
        m_center->post(shell::AppNotifications::macNewChatRequested);
    };
    hooks.onOpenPellix = [this, panel] {
        if (panel) panel->hide();
        Q_EMIT raiseRequested();
    };
    hooks.onQuit = [] { QCoreApplication::quit(); };
    if (panel) hooks.onDismiss = [panel] { panel->hide(); };
    return std::make_unique<desktop::QuickChatViewModel>(m_context.get(), m_defaults, std::move(asker), std::move(hooks));
}

void AppRoot::mainWindowShown() {
    m_startup->run([this, services = makeLaunchServices()]() {
        return shell::runLaunchWork(services, *m_startup, *m_center);
    });
}

void AppRoot::handleArguments(const QStringList &arguments) {
    Q_EMIT raiseRequested();
    openLinks(arguments);
}

void AppRoot::openLinks(const QStringList &arguments) {
    for (const QString &argument : arguments) {
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty()) handleIncomingURL(url);
    }
}

void AppRoot::handleIncomingURL(const QUrl &url) {
    // Pair, share and sign-in links are taken by their own areas when they arrive; a link that no
    // handler takes is ignored, and never logged (it may carry a token).
    if (m_webSignIn && m_webSignIn->deliverCallback(url)) return;
}

}  // namespace pellix::app
