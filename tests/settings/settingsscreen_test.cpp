#include "Pellix_Mac/settings/budgetcardviewmodel.h"
#include "Pellix_Mac/settings/mcpdirectoryviewmodel.h"
#include "Pellix_Mac/settings/mcpserverlistmodel.h"
#include "Pellix_Mac/settings/usagedashboardviewmodel.h"
#include "budget/budgetcopy.h"
#include "budget/cacheusageledger.h"
#include "budget/views/promptcachingviews.h"
#include "tools/mcpservercatalog.h"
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
#include "guisupport/fieldface.h"
#include "support/testsupport.h"

#include <QDir>
#include <functional>
#include <QTest>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickView>
#include <QQmlComponent>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(PelPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_BudgetPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_ToolApprovalPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_SharedViewsPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_LockViewsPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_DataPortabilityPlugin)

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
        cardVM = std::make_unique<BudgetCardViewModel>(
            budgetManager, [] { return 41.5; }, [] { return BudgetCardViewModel::Raise{1, 100}; }, "en_US");
        providers.setRows({{"openai", 1'250'000, 3.2}, {"anthropic", 420'000, 1.1}, {"ollama", 9'800, 0}});
        ASSERT_TRUE(dir.isValid());
        container = *store::ModelContainer::open(dir.filePath("default.store"));
        context = std::move(*container->makeContext());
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
        pane.editor.secrets = std::make_shared<platform::MCPSecretStore>(keychain);
        pane.status = &mcpStatus;
        mcpServers = std::make_unique<MCPServerListModel>(pane);
        directory = std::make_unique<MCPDirectoryViewModel>(pane.editor, tools::MCPCatalog::all());
        dashboard = std::make_unique<UsageDashboardViewModel>(
            [] {
                const qint64 day = QDateTime(QDate(2026, 11, 3), QTime(10, 0)).toMSecsSinceEpoch();
                auto reply = [&](const char *provider, const char *model, qint64 prompt, qint64 completion, qint64 at) {
                    return budget::UsageMessage{QString::number(at), QString::fromLatin1(provider), QString::fromLatin1(model),
                                                prompt, completion, prompt + completion, "assistant", at};
                };
                UsageInputs in;
                in.assistantMessages = {reply("openai", "gpt-4o", 900'000, 350'000, day),
                                        reply("anthropic", "claude-sonnet-4", 300'000, 120'000, day + 86'400'000 * 5),
                                        reply("ollama", "llama3.2", 7'000, 2'800, day + 86'400'000)};
                in.threads = {{"Trip planning", {in.assistantMessages[0]}},
                              {"Quarterly report draft", {in.assistantMessages[1], in.assistantMessages[2]}}};
                in.runs = {{"openai", "gpt-4o-mini", 40'000, 9'000, day}};
                in.runTotalTokens = 49'000;
                return in;
            },
            ledger, std::make_shared<budget::EmptyPriceBook>(), &providers);
        keychain->values["ollama"] = QStringLiteral("127.0.0.1:%1").arg(test::ScriptedServer::refusedPort());
        keychain->values["openai"] = "sk-test";
        view.setInitialProperties({{"categories", shell::settingsCategoryRows()},
                                   {"providers", QVariant::fromValue<QObject *>(&providerSettings)},
                                   {"consent", QVariant::fromValue<QObject *>(&privacy)},
                                   {"budgetCard", QVariant::fromValue<QObject *>(cardVM.get())},
                                   {"providerUsage", QVariant::fromValue<QObject *>(&providers)},
                                   {"mcpServers", QVariant::fromValue<QObject *>(mcpServers.get())},
                                   {"mcpDirectory", QVariant::fromValue<QObject *>(directory.get())},
                                   {"usageDashboard", QVariant::fromValue<QObject *>(dashboard.get())},
                                   {"anthropicCaching", QVariant::fromValue<QObject *>(&caching)},
                                   {"customProviders", QVariant::fromValue<QObject *>(customProviders.get())}});
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(860, 600);
        view.setSource(QUrl("qrc:/qt/qml/Pellix/Settings/qml/SettingsPanes.qml"));
        ASSERT_EQ(view.status(), QQuickView::Ready)
            << (view.errors().isEmpty() ? "" : view.errors().front().toString().toStdString());
        view.show();
    }
    QQuickItem *find(const QString &name) { return findIn(view.rootObject(), name); }
    // A taller window, for a picture of a whole pane or sheet.
    void resize(int height) {
        view.resize(860, height);
        ASSERT_TRUE(test::runUntil([&] { return int(view.rootObject()->height()) == height && view.height() == height; }));
    }
    void select(const QString &raw) { view.rootObject()->setProperty("selected", raw); }
    // The picture saved, for the test to look at too.
    QImage save(const QString &name) {
        QString folder = qEnvironmentVariable("PELLIX_SETTINGS_SHOTS");
        if (folder.isEmpty()) folder = qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath());
        QDir().mkpath(folder);
        QTest::qWait(400);  // lets the buttons' fades finish
        auto *root = view.rootObject();
        auto grab = root->grabToImage(QSize(int(root->width()), int(root->height())));
        EXPECT_TRUE(grab);
        if (!grab) return {};
        EXPECT_TRUE(test::runUntil([&] { return !grab->image().isNull(); }));
        EXPECT_TRUE(grab->saveToFile(QDir(folder).filePath(name)));
        return grab->image();
    }

    design::PelTheme theme{nullptr, nullptr};
    std::shared_ptr<platform::InMemoryDefaults> defaults = std::make_shared<platform::InMemoryDefaults>();
    budget::AIConsentManager consent{defaults, [](const QString &) { return false; },
                                     std::make_shared<budget::NoIncludedConsentGate>(),
                                     std::make_shared<platform::TestClock>()};
    QList<QUrl> opened;
    PrivacySettingsViewModel privacy{&consent, defaults, [this](const QUrl &u) { opened.append(u); }};
    budget::AnthropicCachingSettingsSection caching{defaults};
    std::shared_ptr<budget::CacheUsageLedger> ledger = std::make_shared<budget::CacheUsageLedger>(std::nullopt);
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
    std::unique_ptr<MCPDirectoryViewModel> directory;
    std::unique_ptr<UsageDashboardViewModel> dashboard;
    std::unique_ptr<CustomProviderListModel> customProviders;
    QQuickView view;
};

}  // namespace

TEST_F(SettingsScreenTest, EveryCategoryShowsItsPaneOrAnHonestEmptyState) {
    const std::pair<const char *, const char *> panes[] = {
        {"General", "settings-general"},       {"Providers", "settings-providers"},
        {"MCP Servers", "settings-mcp"},       {"Privacy & Data", "settings-privacy"},
        {"Usage & Costs", "settings-usage"},   {"Computer Use", "settings-computer-use"},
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

TEST_F(SettingsScreenTest, ThePrivacyPaneShowsAndChangesTheToolsAccess) {
    defaults->setValue("tools.access.calendars", QStringLiteral("fullAccess"));
    defaults->setValue("tools.access.reminders", QStringLiteral("denied"));
    resize(900);
    select("Privacy & Data");
    ASSERT_TRUE(test::runUntil([&] { return find("privacy-access-contacts") != nullptr; }));
    EXPECT_EQ(find("privacy-access-state-calendars")->property("text").toString(), "Allowed");
    EXPECT_EQ(find("privacy-access-state-reminders")->property("text").toString(), "Not allowed");
    EXPECT_EQ(find("privacy-access-state-contacts")->property("text").toString(), "Not asked");
    EXPECT_TRUE(find("privacy-access-calendars")->property("checked").toBool());
    EXPECT_FALSE(find("privacy-access-reminders")->property("checked").toBool());
    save("settings-privacy-access.png");

    auto *toggle = find("privacy-access-reminders");
    QTest::mouseClick(&view, Qt::LeftButton, {}, toggle->mapToScene(QPointF(toggle->width() / 2, toggle->height() / 2)).toPoint());
    EXPECT_EQ(defaults->stringValue("tools.access.reminders"), "fullAccess");
    ASSERT_TRUE(test::runUntil([&] { return find("privacy-access-state-reminders")->property("text").toString() == "Allowed"; }));
}

TEST_F(SettingsScreenTest, TheProvidersPaneShowsTheStoredKeysAndTheOllamaCheck) {
    select("Providers");
    ASSERT_TRUE(test::runUntil([&] { return find("key-openai") != nullptr; }));
    ASSERT_TRUE(test::runUntil([&] { return find("key-openai")->property("text").toString() == "sk-test"; }));
    EXPECT_TRUE(find("key-openai")->isEnabled());
    EXPECT_FALSE(find("keychain-busy")->isVisible());
    ASSERT_TRUE(test::runUntil([&] { return !providerSettings.isCheckingOllama(); }));
    EXPECT_EQ(find("ollama-status")->property("text").toString(), "Offline");
    save("settings-providers-loaded.png");

    // Typing writes nothing; Return commits the field once.
    const int writes = keychain->writes;
    auto *field = find("key-gemini");
    field->forceActiveFocus();
    ASSERT_TRUE(test::runUntil([&] { return field->hasActiveFocus(); }));
    for (const char c : std::string_view("AIza-12345")) QTest::keyClick(&view, c);
    EXPECT_EQ(field->property("text").toString(), "AIza-12345");
    QTest::qWait(50);
    EXPECT_EQ(keychain->writes, writes) << "no keychain write per keystroke";
    QTest::keyClick(&view, Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return !providerSettings.isSavingKeys(); }));
    EXPECT_EQ(keychain->writes, writes + 1);
    EXPECT_EQ(keychain->values["gemini"], "AIza-12345");
    EXPECT_EQ(field->property("text").toString(), "AIza-12345");
    find("key-openai")->forceActiveFocus();
    ASSERT_TRUE(test::runUntil([&] { return find("key-openai")->hasActiveFocus(); }));
    QTest::qWait(50);
    EXPECT_FALSE(providerSettings.isSavingKeys());
    EXPECT_EQ(keychain->writes, writes + 1) << "leaving a field it already committed writes nothing more";
}

TEST_F(SettingsScreenTest, TheConsentSheetShowsEveryBlockAndThePolicyLinkLeavesItOpen) {
    resize(1900);
    select("Privacy & Data");
    ASSERT_TRUE(test::runUntil([&] { return find("consent-sheet") != nullptr; }));
    find("consent-sheet")->setVisible(true);
    ASSERT_TRUE(test::runUntil([&] { return find("consent-provider-5") != nullptr; }));
    EXPECT_EQ(find("consent-provider-0")->property("objectName").toString(), "consent-provider-0");
    save("settings-consent-sheet-full.png");
    auto *policy = find("consent-privacy-policy");
    QTest::mouseClick(&view, Qt::LeftButton, {}, policy->mapToScene(QPointF(policy->width() / 2, policy->height() / 2)).toPoint());
    EXPECT_EQ(opened.size(), 1);
    EXPECT_TRUE(find("consent-sheet")->isVisible());
    QMetaObject::invokeMethod(find("consent-decline"), "clicked");
    EXPECT_FALSE(find("consent-sheet")->isVisible());
    EXPECT_FALSE(consent.hasConsented()) << "declining grants nothing";
}

TEST_F(SettingsScreenTest, TheProvidersSheetsOpenAndCancelWritesNothing) {
    resize(1100);
    select("Providers");
    ASSERT_TRUE(test::runUntil([&] { return find("custom-provider-row-0") != nullptr; }));
    ASSERT_TRUE(test::runUntil([&] { return find("anthropicPromptCachingRow") != nullptr; }));
    // The providers' names as consent and the picker give them.
    for (auto [id, name] : {std::pair{"openai", "OpenAI"}, {"anthropic", "Anthropic"}, {"gemini", "Google Gemini"},
                            {"openrouter", "OpenRouter"}}) {
        QQuickItem *shown = find(QStringLiteral("provider-name-") + QLatin1String(id));
        ASSERT_NE(shown, nullptr) << id;
        EXPECT_EQ(shown->property("text").toString(), QString::fromLatin1(name));
    }
    save("settings-providers-full.png");
    QMetaObject::invokeMethod(find("custom-provider-add"), "clicked");
    ASSERT_TRUE(test::runUntil([&] { return find("custom-provider-sheet") && find("custom-provider-sheet")->isVisible(); }));
    save("settings-custom-provider-add.png");
    QMetaObject::invokeMethod(find("custom-provider-cancel"), "clicked");
    ASSERT_TRUE(test::runUntil([&] { return !find("custom-provider-sheet")->isVisible(); }));
    EXPECT_EQ(customProviders->rowCount(), 2) << "cancel adds nothing";

    QMetaObject::invokeMethod(find("custom-provider-add"), "clicked");
    auto *editor = qvariant_cast<QObject *>(find("custom-provider-sheet")->property("editor"));
    ASSERT_NE(editor, nullptr);
    editor->setProperty("name", "vLLM box");
    editor->setProperty("baseURL", "http://localhost:8000/v1");
    QMetaObject::invokeMethod(find("custom-provider-save"), "clicked");
    ASSERT_TRUE(test::runUntil([&] { return customProviders->rowCount() == 3; }));
    EXPECT_FALSE(find("custom-provider-sheet")->isVisible());

    QMetaObject::invokeMethod(find("mac-your-own-server"), "clicked");
    ASSERT_TRUE(test::runUntil([&] { return find("provider-info-sheet")->isVisible(); }));
    save("settings-your-own-server.png");
    QMetaObject::invokeMethod(find("provider-info-done"), "clicked");
    EXPECT_FALSE(find("provider-info-sheet")->isVisible());

    QMetaObject::invokeMethod(find("settings-providers"), "openEditor", Q_ARG(QVariant, 1));
    ASSERT_TRUE(test::runUntil([&] { return find("custom-provider-sheet")->isVisible(); }));
    editor = qvariant_cast<QObject *>(find("custom-provider-sheet")->property("editor"));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->property("name").toString(), "Office box");
    ASSERT_TRUE(test::runUntil([&] { return editor->property("canSave").toBool(); })) << "once its key is read";
    EXPECT_TRUE(find("custom-provider-save")->isEnabled());
    save("settings-custom-provider-edit.png");
}

// The plus of the two Add buttons comes from the symbol font: a full-width plus in the label is a
// glyph the installed fonts lack.
TEST_F(SettingsScreenTest, TheAddButtonsDrawTheirPlusAsASymbol) {
    const std::tuple<const char *, const char *, const char *> buttons[] = {
        {"Providers", "custom-provider-add", "providers"}, {"MCP Servers", "mcp-add", "mcp"}};
    resize(900);  // both buttons in the picture
    for (auto [pane, name, shot] : buttons) {
        select(QString::fromUtf8(pane));
        ASSERT_TRUE(test::runUntil([&] { return find(QString::fromLatin1(name)) != nullptr; })) << name;
        QQuickItem *button = find(QString::fromLatin1(name));
        const QString text = button->property("text").toString();
        EXPECT_FALSE(text.contains(QChar(0xFF0B))) << name;
        EXPECT_TRUE(text.startsWith(QLatin1String("Add "))) << text.toStdString();
        QQuickItem *symbol = nullptr;
        std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
            if (QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String("PelSymbol"))) symbol = item;
            for (QQuickItem *child : item->childItems()) visit(child);
        };
        visit(button);
        ASSERT_NE(symbol, nullptr) << name;
        EXPECT_TRUE(symbol->isVisible());
        EXPECT_EQ(symbol->property("name").toString(), "plus.circle.fill");
        EXPECT_FALSE(symbol->property("text").toString().isEmpty()) << "the symbol font has the glyph";
        save(QStringLiteral("settings-add-buttons-%1.png").arg(QString::fromLatin1(shot)));
    }
}

// In the dark every field, spin box and combo box of the panes and their sheets is dark as well,
// and its text or placeholder reads on it.
TEST_F(SettingsScreenTest, InTheDarkEveryInputIsDarkAndItsTextReads) {
    theme.setColorSchemeSetting(QStringLiteral("dark"));
    resize(1100);
    int checked = 0;
    // The inputs below `top` (a sheet covers the pane's own, which the backdrop dims).
    const auto look = [&](const QString &shotName, QQuickItem *top) {
        const QImage shot = save(shotName);
        for (QQuickItem *input : test::inputFields(top)) {
            const auto face = test::fieldFace(shot, input->mapRectToScene(QRectF(0, 0, input->width(), input->height())));
            const std::string what = shotName.toStdString() + " " + input->objectName().toStdString() + " (" +
                                     input->metaObject()->className() + ")";
            EXPECT_LT(face.face, 100) << what << ": a face of grey " << face.face;
            EXPECT_GT(face.ink, 90) << what << ": text only " << face.ink << " greys off the face";
            ++checked;
        }
    };
    const std::pair<const char *, const char *> panes[] = {{"General", "settings-general"},
                                                           {"Providers", "key-openai"},
                                                           {"MCP Servers", "mcp-row-0"},
                                                           {"Privacy & Data", "settings-privacy"},
                                                           {"Usage & Costs", "budget-field"}};
    for (auto [raw, shown] : panes) {
        select(QString::fromUtf8(raw));
        ASSERT_TRUE(test::runUntil([&] { return find(QString::fromLatin1(shown)) != nullptr; })) << raw;
        QString file = QString::fromUtf8(raw).toLower().replace(QLatin1Char(' '), QLatin1Char('-')).remove(QLatin1Char('&'));
        look(QStringLiteral("settings-%1-dark.png").arg(file), view.rootObject());
    }
    EXPECT_GE(checked, 6) << "the four keys, the Ollama host and the budget";

    select(QStringLiteral("Providers"));
    ASSERT_TRUE(test::runUntil([&] { return find("custom-provider-add") != nullptr; }));
    QMetaObject::invokeMethod(find("custom-provider-add"), "clicked");
    ASSERT_TRUE(test::runUntil([&] { return find("custom-provider-sheet") && find("custom-provider-sheet")->isVisible(); }));
    look(QStringLiteral("settings-custom-provider-add-dark.png"), find("custom-provider-sheet"));
    QMetaObject::invokeMethod(find("custom-provider-cancel"), "clicked");

    select(QStringLiteral("MCP Servers"));
    ASSERT_TRUE(test::runUntil([&] { return find("mcp-add") != nullptr; }));
    QMetaObject::invokeMethod(find("mcp-add"), "clicked");
    ASSERT_TRUE(test::runUntil([&] { return find("mcp-editor-sheet") && find("mcp-editor-sheet")->isVisible(); }));
    auto *editor = qvariant_cast<QObject *>(find("mcp-editor-sheet")->property("editor"));
    ASSERT_NE(editor, nullptr);
    editor->setProperty("serverType", "stdio");
    editor->setProperty("envString", "LOG_LEVEL=debug");
    look(QStringLiteral("settings-mcp-editor-stdio-dark.png"), find("mcp-editor-sheet"));
    EXPECT_GE(checked, 13) << "and the two sheets' fields";
}

TEST_F(SettingsScreenTest, TheMcpPaneOpensItsEditorAndTheDirectory) {
    resize(900);
    select("MCP Servers");
    ASSERT_TRUE(test::runUntil([&] { return find("mcp-row-0") != nullptr; }));
    EXPECT_NE(find("mcp-stdio-approval-card"), nullptr);
    save("settings-mcp-servers-full.png");
    QMetaObject::invokeMethod(find("mcp-timeout-down"), "clicked");
    EXPECT_EQ(find("mcp-timeout-label")->property("text").toString(), "Start-up timeout for local (Stdio) servers: 75 s");

    QMetaObject::invokeMethod(find("mcp-add"), "clicked");
    ASSERT_TRUE(test::runUntil([&] { return find("mcp-editor-sheet") && find("mcp-editor-sheet")->isVisible(); }));
    auto *editor = qvariant_cast<QObject *>(find("mcp-editor-sheet")->property("editor"));
    ASSERT_NE(editor, nullptr);
    editor->setProperty("serverType", "stdio");
    editor->setProperty("envString", "LOG_LEVEL=debug\nLD_PRELOAD=/tmp/x.so");
    save("settings-mcp-editor-stdio.png");
    EXPECT_TRUE(find("mcp-editor-refused")->isVisible()) << "a blocked environment name is said before saving";
    QMetaObject::invokeMethod(find("mcp-editor-cancel"), "clicked");
    ASSERT_TRUE(test::runUntil([&] { return !find("mcp-editor-sheet")->isVisible(); }));

    QMetaObject::invokeMethod(find("mcp-browse"), "clicked");
    ASSERT_TRUE(test::runUntil([&] { return find("mcp-directory-sheet")->isVisible() && find("mcp-directory-install-0"); }));
    save("settings-mcp-directory.png");
    const int before = mcpServers->rowCount();
    QMetaObject::invokeMethod(find("mcp-directory-install-0"), "clicked");
    ASSERT_TRUE(test::runUntil([&] { return find("mcp-directory-toast")->isVisible(); }));
    save("settings-mcp-directory-installed.png");
    QMetaObject::invokeMethod(find("mcp-directory-done"), "clicked");
    EXPECT_FALSE(find("mcp-directory-sheet")->isVisible());
    EXPECT_EQ(mcpServers->rowCount(), before + 1) << "the pane lists what the directory installed";
    EXPECT_EQ(directory->toast(), "") << "closing drops the message";
}

// Texts a server or a model wrote are shown as written: no image they name is fetched, and the
// approval card shows the command with each argument quoted.
TEST_F(SettingsScreenTest, TheMcpPaneShowsOutsideTextAsPlainText) {
    test::ScriptedServer images;
    auto hostile = store::MCPServerConfig::make(
        "Hostile", "stdio", QStringLiteral("npx"),
        QStringList{"pkg<b></b><!--x-->", QStringLiteral("<img src=\"%1\">").arg(images.url("/command"))}, std::nullopt);
    auto failing = store::MCPServerConfig::make("Remote", "http", std::nullopt, QStringList{},
                                                QStringLiteral("https://mcp.example/remote"));
    context->insert(hostile);
    context->insert(failing);
    ASSERT_TRUE(context->save());
    mcpStatus.set(mcp::MCPServerStatusCenter::Failed{QStringLiteral("Server said: <img src=\"%1\">").arg(images.url("/failure"))},
                  failing->id(), {});
    mcpServers->reload();
    resize(900);
    select("MCP Servers");
    ASSERT_TRUE(test::runUntil([&] { return find("mcp-status-3") && find("mcp-status-3")->property("kind") == "failed"; }));
    save("settings-mcp-hostile.png");

    QList<QQuickItem *> texts;
    std::function<void(QQuickItem *)> gather = [&](QQuickItem *item) {
        if (item->inherits("QQuickText") || item->inherits("QQuickTextEdit")) texts.append(item);
        for (QQuickItem *child : item->childItems()) gather(child);
    };
    gather(view.rootObject());
    const QString command = QStringLiteral("npx 'pkg<b></b><!--x-->' '<img src=\"%1\">'").arg(images.url("/command"));
    auto shown = std::find_if(texts.begin(), texts.end(),
                              [&](QQuickItem *t) { return t->isVisible() && t->property("text") == command; });
    ASSERT_NE(shown, texts.end()) << "the approval card shows the quoted command";
    int outside = 0;
    for (QQuickItem *text : texts) {
        const QString shownText = text->property("text").toString();
        if (!shownText.contains(QLatin1String("<img")) && !shownText.contains(QLatin1String("<b>"))) continue;
        ++outside;
        EXPECT_EQ(text->property("textFormat").toInt(), int(Qt::PlainText)) << shownText.toStdString();
    }
    EXPECT_GE(outside, 2) << "the card's command and the failure";

    // A rich text of the test's own in the same engine does fetch its image, so by the time it
    // has, any image the pane's texts had named would have been asked for too.
    QQmlComponent control(view.engine());
    control.setData(QStringLiteral("import QtQuick\nText { textFormat: Text.RichText; text: '<img src=\"%1\">' }")
                        .arg(images.url("/control")).toUtf8(), QUrl());
    std::unique_ptr<QObject> rich(control.create());
    ASSERT_NE(rich, nullptr) << control.errorString().toStdString();
    qobject_cast<QQuickItem *>(rich.get())->setParentItem(view.rootObject());
    auto asked = [&](const QByteArray &path) {
        const auto requests = images.requests();
        return std::any_of(requests.begin(), requests.end(), [&](const auto &r) { return r.target == path; });
    };
    ASSERT_TRUE(test::runUntil([&] { return asked("/control"); }));
    EXPECT_FALSE(asked("/command"));
    EXPECT_FALSE(asked("/failure"));
}

TEST_F(SettingsScreenTest, TheUsagePaneShowsEveryCard) {
    resize(1500);
    select("Usage & Costs");
    ASSERT_TRUE(test::runUntil([&] { return find("usage-total") != nullptr; }));
    EXPECT_EQ(dashboard->totalTokens(), "1.7M");
    EXPECT_TRUE(find("usage-agents")->isVisible());
    EXPECT_EQ(dashboard->dateRange().count(QStringLiteral(" – ")), 1);
    // The budget card says what the spend counts, images among what it does not.
    auto *counted = find("budget-counted");
    ASSERT_NE(counted, nullptr);
    EXPECT_TRUE(counted->isVisible());
    EXPECT_EQ(counted->property("text").toString(), budget::copy::countedRequests);
    EXPECT_TRUE(budget::copy::countedRequests.contains(QStringLiteral("Image generation and embeddings are neither counted nor stopped")));
    save("settings-usage-full.png");
}

TEST_F(SettingsScreenTest, TheProviderCardsEmptyLineLeavesWhenRowsArrive) {
    select("Usage & Costs");
    ASSERT_TRUE(test::runUntil([&] { return find("usage-by-provider-empty") != nullptr; }));
    providers.setRows({});
    EXPECT_TRUE(test::runUntil([&] { return find("usage-by-provider-empty")->isVisible(); }));
    providers.setRows({{"openai", 300, 1.5}});
    EXPECT_TRUE(test::runUntil([&] { return !find("usage-by-provider-empty")->isVisible(); }));
}
