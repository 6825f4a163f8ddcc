#include "Pellix_Mac/settings/budgetcardviewmodel.h"
#include "Pellix_Mac/settings/mcpserverlistmodel.h"
#include "Pellix_Mac/settings/privacysettingsviewmodel.h"
#include "platform/mcpsecretstore.h"
#include "store/customprovider.h"
#include "store/mcpserverconfig.h"
#include "store/modelcontainer.h"
#include <QTemporaryDir>
#include "Pellix_Mac/settings/providersettingsviewmodel.h"
#include "network/curltransport.h"
#include "support/memorysecrets.h"
#include "testserver/scriptedserver.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"
#include "budget/aiconsentmanager.h"
#include "budget/includedconsentgate.h"
#include "design/peldesignmodule.h"
#include "design/peltheme.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "support/testsupport.h"

#include <QDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickView>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(PelPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_SettingsPlugin)

using namespace pellix;
using namespace pellix::settings;

namespace {

QQuickItem *findIn(QQuickItem *item, const QString &name) {
    if (item->objectName() == name) return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findIn(child, name)) return found;
    return nullptr;
}

// Each category's pane loaded offscreen; the pictures go to PELLIX_SETTINGS_SHOTS when set,
// else beside the test's data, for a person to look at.
class SettingsScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        design::PelTheme::provide(&theme);
        design::installDesign(*view.engine());
        budgetManager->setMonthlyBudgetUSD(50);
        cardVM = std::make_unique<BudgetCardViewModel>(budgetManager, [] { return 41.5; });
        providers.setRows({{"openai", 1'250'000, 3.2}, {"anthropic", 420'000, 1.1}, {"ollama", 9'800, 0}});
        ASSERT_TRUE(dir.isValid());
        container = *store::ModelContainer::open(dir.filePath("default.store"));
        context = std::move(*container->makeContext());
        platform::MCPSecretStore::installKeychain(keychain);
        auto files = store::MCPServerConfig::make("Files", "stdio", QStringLiteral("npx"),
                                                  QStringList{"-y", "example-server"}, std::nullopt);
        auto remote = store::MCPServerConfig::make("Docs", "http", std::nullopt, QStringList{},
                                                   QStringLiteral("https://mcp.example/mcp"));
        context->insert(files);
        context->insert(remote);
        ASSERT_TRUE(context->save());
        mcpStatus.set(mcp::MCPServerStatusCenter::Ready{4}, remote->id(), {});
        context->insert(store::CustomProvider::make("P1", "LM Studio", "http://localhost:1234/v1", true, store::currentDate()));
        context->insert(store::CustomProvider::make("P2", "Office box", "http://models.example.com/v1", false, store::currentDate()));
        ASSERT_TRUE(context->save());
        customProviders = std::make_unique<CustomProviderListModel>(context.get(), keychain);
        MCPServerPaneServices pane;
        pane.editor.context = context.get();
        pane.editor.defaults = defaults;
        pane.status = &mcpStatus;
        mcpServers = std::make_unique<MCPServerListModel>(pane);
        keychain->values["ollama"] = QStringLiteral("127.0.0.1:%1").arg(test::ScriptedServer::refusedPort());
        keychain->values["openai"] = "sk-test";
        view.setInitialProperties({{"categories", shell::settingsCategoryRows()},
                                   {"providers", QVariant::fromValue<QObject *>(&providerSettings)},
                                   {"consent", QVariant::fromValue<QObject *>(&privacy)},
                                   {"budgetCard", QVariant::fromValue<QObject *>(cardVM.get())},
                                   {"providerUsage", QVariant::fromValue<QObject *>(&providers)},
                                   {"mcpServers", QVariant::fromValue<QObject *>(mcpServers.get())},
                                   {"customProviders", QVariant::fromValue<QObject *>(customProviders.get())}});
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(860, 600);
        view.setSource(QUrl("qrc:/qt/qml/Pellix/Settings/qml/SettingsPanes.qml"));
        ASSERT_EQ(view.status(), QQuickView::Ready)
            << (view.errors().isEmpty() ? "" : view.errors().front().toString().toStdString());
        view.show();
    }
    QQuickItem *find(const QString &name) { return findIn(view.rootObject(), name); }
    void select(const QString &raw) { view.rootObject()->setProperty("selected", raw); }
    void save(const QString &name) {
        QString folder = qEnvironmentVariable("PELLIX_SETTINGS_SHOTS");
        if (folder.isEmpty()) folder = qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath());
        QDir().mkpath(folder);
        auto grab = view.rootObject()->grabToImage();
        ASSERT_TRUE(grab);
        ASSERT_TRUE(test::runUntil([&] { return !grab->image().isNull(); }));
        EXPECT_TRUE(grab->saveToFile(QDir(folder).filePath(name)));
    }

    design::PelTheme theme{nullptr, nullptr};
    std::shared_ptr<platform::InMemoryDefaults> defaults = std::make_shared<platform::InMemoryDefaults>();
    budget::AIConsentManager consent{defaults, [](const QString &) { return false; },
                                     std::make_shared<budget::NoIncludedConsentGate>(),
                                     std::make_shared<platform::TestClock>()};
    PrivacySettingsViewModel privacy{&consent};
    std::shared_ptr<budget::BudgetManager> budgetManager = std::make_shared<budget::BudgetManager>(defaults);
    // Made once the cap is stored, as the dashboard is.
    std::unique_ptr<BudgetCardViewModel> cardVM;
    ProviderUsageModel providers;
    std::shared_ptr<test::MemorySecrets> keychain = std::make_shared<test::MemorySecrets>();
    ProviderSettingsViewModel providerSettings{keychain, std::make_shared<network::CurlTransport>()};
    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;
    mcp::MCPServerStatusCenter mcpStatus;
    std::unique_ptr<MCPServerListModel> mcpServers;
    std::unique_ptr<CustomProviderListModel> customProviders;
    QQuickView view;
    void TearDown() override { platform::MCPSecretStore::installKeychain(nullptr); }
};

}  // namespace

TEST_F(SettingsScreenTest, EveryCategoryShowsItsPaneOrAnHonestEmptyState) {
    const std::pair<const char *, const char *> panes[] = {
        {"General", "settings-general"},       {"Providers", "settings-providers"},
        {"MCP Servers", "settings-mcp"},       {"Privacy & Data", "settings-privacy"},
        {"Usage & Costs", "settings-usage"},   {"Computer Use", "settings-empty-pane"},
        {"Local Models", "settings-empty-pane"}, {"Local Image Models", "settings-empty-pane"},
        {"App Guide", "settings-empty-pane"},  {"", "settings-empty-pane"}};
    for (auto [raw, item] : panes) {
        select(QString::fromUtf8(raw));
        ASSERT_TRUE(test::runUntil([&] { return find(QString::fromLatin1(item)) != nullptr; })) << raw;
        QString file = QString::fromUtf8(raw).toLower().replace(QLatin1Char(' '), QLatin1Char('-')).remove(QLatin1Char('&'));
        save(QStringLiteral("settings-%1.png").arg(file.isEmpty() ? QStringLiteral("none") : file));
    }
}

TEST_F(SettingsScreenTest, TheConsentSheetRecordsConsentAndThePaneFollows) {
    select("Privacy & Data");
    ASSERT_TRUE(test::runUntil([&] { return find("consent-badge") != nullptr; }));
    EXPECT_EQ(find("consent-badge")->property("text").toString(), "Not Granted");
    find("consent-sheet")->setVisible(true);
    save("settings-consent-sheet.png");
    QMetaObject::invokeMethod(find("consent-accept"), "clicked");
    EXPECT_TRUE(consent.hasConsented());
    EXPECT_FALSE(find("consent-sheet")->isVisible()) << "the pane closes the sheet";
    EXPECT_EQ(find("consent-badge")->property("text").toString(), "Granted");
    EXPECT_TRUE(privacy.statusLine().startsWith("Consented on "));
    save("settings-privacy-granted.png");
    privacy.revokeConsent();
    EXPECT_EQ(find("consent-badge")->property("text").toString(), "Not Granted");
}

TEST_F(SettingsScreenTest, TheProvidersPaneShowsTheStoredKeysAndTheOllamaCheck) {
    select("Providers");
    ASSERT_TRUE(test::runUntil([&] { return find("key-openai") != nullptr; }));
    EXPECT_EQ(find("key-openai")->property("text").toString(), "sk-test");
    ASSERT_TRUE(test::runUntil([&] { return !providerSettings.isCheckingOllama(); }));
    EXPECT_EQ(find("ollama-status")->property("text").toString(), "Offline");
    providerSettings.setKey("gemini", "AIza-1");
    EXPECT_EQ(find("key-gemini")->property("text").toString(), "AIza-1");
    EXPECT_EQ(keychain->values["gemini"], "AIza-1");
    save("settings-providers-loaded.png");
}
