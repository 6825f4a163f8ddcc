/*
 * Builds the view models behind the settings panes over the root's services, and ties the privacy
 * texts to the state of sync. Spending comes first: one month-spend source feeds both the budget
 * card and the gate under which the client factory meters paid requests. The MCP part then fills a
 * set of editor callbacks that the server list and the server directory both receive. Callbacks
 * that refresh prices or rediscover servers hold their target weakly and do nothing once it is
 * gone.
 */
#include "Pellix_Mac/approot.h"

#include "Pellix_Mac/settings/budgetcardviewmodel.h"
#include "Pellix_Mac/settings/mcpdirectoryviewmodel.h"
#include "Pellix_Mac/settings/mcpserverlistmodel.h"
#include "Pellix_Mac/settings/privacysettingsviewmodel.h"
#include "Pellix_Mac/settings/providersettingsviewmodel.h"
#include "Pellix_Mac/settings/usagedashboardviewmodel.h"
#include "account/plusruntime.h"
#include "async/taskhandle.h"
#include "budget/budgetgate.h"
#include "budget/budgetmanager.h"
#include "budget/cacheusageledger.h"
#include "budget/monthcalendar.h"
#include "budget/storemonthspend.h"
#include "budget/views/promptcachingviews.h"
#include "discussion/discussionmodel.h"
#include "lan/providerlocality.h"
#include "mcp/mcpserverstatuscenter.h"
#include "network/httptransport.h"
#include "platform/keychainlane.h"
#include "platform/keychainmanager.h"
#include "providers/openrouterpricebook.h"
#include "providers/providerendpoints.h"
#include "remotemcp/mcpoauthtokenstore.h"
#include "remotemcp/mcpremoteurlpolicy.h"
#include "sharedviews/mcpstdioapproval.h"
#include "store/mcpserverconfig.h"
#include "syncservice/synccopy.h"
#include "syncservice/synchost.h"
#include "tools/mcpclientmanager.h"
#include "tools/mcpservercatalog.h"

#include <QDesktopServices>
#include <QPointer>

namespace pellix::app {

namespace {

// The parameters are taken by value, so the coroutine's frame owns the weak manager, the server
// and the stop token while it runs. Captures of a lambda coroutine would live only as long as the
// lambda itself.
QCoro::Task<void> rediscoverWith(std::weak_ptr<tools::MCPClientManager> manager,
                                 std::shared_ptr<store::MCPServerConfig> server, std::stop_token stop) {
    // The locked pointer lives through the await, so the manager cannot go away in the middle of a
    // rediscovery. With no manager the task simply completes.
    if (auto m = manager.lock()) co_await m->rediscover(server, stop);
}

}  // namespace

// Needs the store, clock, defaults and price book in place, since they are used here at once. The
// order inside matters too: the gate and the card take plain pointers to the month spend, so that
// is built before them.
void AppRoot::makeSettingsPanes() {
    m_budget = std::make_shared<budget::BudgetManager>(m_defaults);
    m_cacheLedger = budget::CacheUsageLedger::makeDefault();
    m_calendar = std::make_unique<budget::MonthCalendar>(m_clock);
    m_monthSpend = std::make_unique<budget::StoreMonthSpend>(m_container, m_cacheLedger, *m_priceBook);
    auto *calendar = m_calendar.get();
    auto *spend = m_monthSpend.get();
    // The gate reads this month's raise of the chat cap; the card only shows it.
    auto locality = m_locality;
    // The spend source goes in through an aliasing shared_ptr with an empty owner: it points at
    // the object but neither counts nor deletes it. m_monthSpend stays the owner and has to
    // outlive the gate's use of it. The gate gets a calendar of its own, by value.
    m_budgetGate = std::make_shared<budget::BudgetGate>(
        m_defaults, budget::MonthCalendar(m_clock), std::shared_ptr<budget::SpendSource>(std::shared_ptr<void>(), spend),
        [locality](const QString &providerId) { return locality->isLocalNetwork(providerId); });
    m_budgetGate->setPriceBook(m_priceBook.get());
    // Every client the root makes waits its turn under this cap and files its tokens as a usage
    // row of no chat, as a discussion's calls do; a caller that takes its own turns and saves
    // its own tokens asks for a client that does neither (PaidTurns::byCaller).
    if (m_clientFactory)
        m_clientFactory->meterPaidRequests(m_budgetGate, [context = QPointer<store::ModelContext>(m_context.get())](
                                                             const budget::PaidUsage &usage) {
            // A paid call can end after the root's context is gone; the QPointer is then null and
            // the usage row is dropped.
            if (context) discussion::saveCallUsage(*context, usage);
        });
    auto gate = m_budgetGate;
    m_budgetCard = std::make_unique<settings::BudgetCardViewModel>(
        m_budget,
        [calendar, spend] {
            // The month's start is asked at each reading, so the card moves on to the new month by
            // itself. When the calendar gives no start, the card gets 0.0 instead of a sum over
            // all time.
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
            // Runs as a task on the main thread, so the dashboard's call returns without waiting
            // for the price list.
            async::spawnOnMain([book, refreshed](std::stop_token) -> QCoro::Task<void> {
                auto b = book.lock();
                if (!b) co_return;
                using Kind = providers::OpenRouterPriceBook::RefreshResult::Kind;
                const auto result = co_await b->refreshIfAllowed(providers::OpenRouterPriceBook::Origin::interactive);
                // An unchanged price list counts as a successful refresh too. For other results
                // the dashboard gets no call back.
                if (result.kind == Kind::updated || result.kind == Kind::notModified) refreshed();
            });
        });
    // The Ollama endpoint is read from the defaults once, here; the view model gets the value and
    // not a way to ask again.
    m_providerSettings = std::make_unique<settings::ProviderSettingsViewModel>(
        m_keychain, m_transport, providers::ProviderEndpoints::fromDefaults(*m_defaults).ollama);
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
    // This copies the editor's callbacks, so they have to be set above this line. The directory
    // below takes the same struct.
    pane.editor = editor;
    pane.status = m_mcpStatus.get();
    pane.catalogue = tools::MCPCatalog::trustCheckEntries();
    pane.rediscover = [manager](std::shared_ptr<store::MCPServerConfig> server) {
        async::spawnOnMain([manager, server](std::stop_token stop) -> QCoro::Task<void> {
            if (auto m = manager.lock()) co_await m->rediscover(server, stop);
        });
    };
    // The approver gets a task it can await and stop, unlike the pane's own rediscover, which
    // starts the work and returns nothing.
    m_mcpApprover = std::make_unique<sharedviews::MCPStdioApprover>(
        m_defaults, [manager](std::shared_ptr<store::MCPServerConfig> server, std::stop_token stop) {
            return rediscoverWith(manager, std::move(server), std::move(stop));
        });
    pane.approver = m_mcpApprover.get();
    auto tokens = m_oauthTokens;
    pane.makeSignInSection = [this](std::shared_ptr<store::MCPServerConfig> server, QObject *parent) {
        return makeSignInSection(std::move(server), parent);
    };
    // The deletion is handed to the keychain lane and not awaited, so the tokens may still exist
    // for a moment after this returns. The id is captured by value for that reason.
    pane.deleteTokens = [tokens](const QString &id) {
        platform::onKeychainLaneDetached<remotemcp::MCPOAuthTokenStore>(
            tokens, [id](remotemcp::MCPOAuthTokenStore &t) { t.deleteTokens(id); });
    };
    // The list model is made from the struct as it now stands; a callback set on pane after this
    // line would not reach it.
    m_mcpServers = std::make_unique<settings::MCPServerListModel>(pane);
    m_mcpDirectory = std::make_unique<settings::MCPDirectoryViewModel>(editor, tools::MCPCatalog::all());
}

// Does nothing before makeSettingsPanes has run. Each call adds another connection to the runtime,
// so one call per runtime is enough.
void AppRoot::followSyncInPrivacyTexts() {
    if (!m_privacySettings) return;
    const bool tier = m_plusHost && m_plusHost->switchOn();
    QPointer<syncservice::SyncRuntime> runtime(m_syncHost ? m_syncHost->runtime() : nullptr);
    // The account tier is fixed at the time of this call, while the sync state is read anew each
    // time the texts ask. Without a runtime only the tier is filled in and the other fields keep
    // their defaults.
    m_privacySettings->setSyncSource([tier, runtime] {
        settings::SettingsCopy::SyncDisclosure now;
        now.accountTier = tier;
        if (!runtime) return now;
        const auto &state = runtime->state();
        now.syncOn = state.enabled;
        // Walking the full list of categories, and not the enabled set, gives the titles in the
        // list's own order.
        for (const auto category : sync::SyncCategories::allCases)
            if (state.categories.contains(category)) now.categories << syncservice::SyncCopy::categoryTitle(category);
        return now;
    });
    // The view model is the connection's context object, so the connection ends with it and the
    // captured pointer is not used afterwards.
    if (runtime)
        connect(runtime.data(), &syncservice::SyncRuntime::stateChanged, m_privacySettings.get(),
                [privacy = m_privacySettings.get()] { privacy->syncChanged(); });
}

}  // namespace pellix::app
