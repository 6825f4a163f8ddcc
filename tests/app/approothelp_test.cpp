// The tips window, the welcome panel and the App Guide in the assembled application: what they
// list follows what the real root wired, and the windows open and close as a user drives them.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/appqmlmodules.h"
#include "Pellix_Mac/chatwindow/macchatview.h"
#include "Pellix_Mac/help/helpcontent.h"
#include "Pellix_Mac/help/helpscreens.h"

#include "approotenvironment.h"
#include "settingswindow.h"
#include "budget/aiconsentmanager.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"
#include "text/textutil.h"
#include "local/localmodelcatalog.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "platform/keychainbackend.h"
#include "support/testsupport.h"
#include "tools/toolregistry.h"

#include <QDir>
#include <QPointer>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

using namespace pellix;

namespace {

class AppRootHelpTest : public ::testing::Test {
protected:
    std::unique_ptr<app::AppRoot> root;

    void SetUp() override {
        root = test::makeRoot();
        // Past the first-run consent, so the window shows its content.
        qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    }
    // A new, empty chat, shown in the main window.
    chatwindow::MacChatView *openEmptyChat() {
        auto thread = store::ChatThread::make();
        thread->setId(text::makeUUIDString());
        thread->setTitle(QStringLiteral("Chat"));
        root->context().insert(thread);
        EXPECT_TRUE(root->context().save().has_value());
        root->mainWindow()->selectThread(thread->id());
        return qobject_cast<chatwindow::MacChatView *>(root->mainWindow()->chatScreen());
    }
    void TearDown() override {
        if (root) EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    }

    static void shoot(QQuickWindow *window, const QString &name) {
        // Kept where PELLIX_SCREENSHOTS names, to be looked at; else in the test's own data root.
        const QString folder = qEnvironmentVariable("PELLIX_SCREENSHOTS", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
        QDir().mkpath(folder);
        EXPECT_TRUE(window->grabWindow().save(QDir(folder).filePath(name))) << name.toStdString();
    }
    static QStringList strings(const QVariantList &rows, const char *key) {
        QStringList out;
        for (const auto &row : rows) out << row.toMap().value(QLatin1String(key)).toString();
        return out;
    }
};

// The lists are the root's services: a tool card exactly for each offered tool, and today's
// build's sections and topics.
TEST_F(AppRootHelpTest, ListsFollowWhatTheRootWired) {
    help::HelpScreens *screens = root->helpScreens();
    ASSERT_TRUE(screens);
    const QStringList offered = root->tools()->offeredBuiltIns();
    EXPECT_EQ(screens->capabilities().offeredTools, offered);
    const QStringList cards = strings(screens->toolCards(), "title");
    const struct {
        const char *card, *tool;
    } tools[] = {{"Generate Image", "mcp_generate_image"}, {"Calculator", "mcp_calculator"},
                 {"Weather", "mcp_weather"},               {"Describe Image", "mcp_describe_image"},
                 {"Code Execution Sandbox", "mcp_execute_javascript"}};
    for (const auto &t : tools)
        EXPECT_EQ(cards.contains(QLatin1String(t.card)), offered.contains(QLatin1String(t.tool))) << t.card;
    EXPECT_TRUE(offered.contains(QStringLiteral("mcp_generate_image")));

    // What this build lists: the global search, image studio and comparison screens; no account
    // tier.
    EXPECT_EQ(strings(screens->tipSections(), "title"),
              (QStringList{"Chat Features", "Autonomous Task Agents", "Global Search", "Image Studio",
                           "Multi-Agent Group Chat", "On-Device Models"}));
    QList<int> topics;
    for (const auto &row : screens->guideTopics()) topics << row.toMap().value("number").toInt();
    EXPECT_EQ(topics, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 14, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26}));
    // The actions' topic names what this desktop has: the launcher, the desktop search, the
    // command line; no voice assistant.
    for (const auto &row : screens->guideTopics()) {
        const auto topic = row.toMap();
        if (topic.value("number").toInt() != 19) continue;
        EXPECT_EQ(topic.value("title").toString(), u"Actions & Command Line");
        const QString details = topic.value("details").toString();
        for (const char *named : {"pellix --ask", "KRunner", "Right-click Pellix", "app lock"})
            EXPECT_TRUE(details.contains(QLatin1String(named))) << named;
        EXPECT_FALSE(details.contains(u"Siri"));
    }
    const QString catalogue =
        QString::number(local::LocalModelCatalog::builtInModels().size()) + QStringLiteral(" Text Models Available");
    const auto sections = screens->tipSections();
    const QStringList deviceCards = strings(sections.back().toMap().value("cards").toList(), "title");
    EXPECT_TRUE(deviceCards.contains(catalogue));
    // The connectors and the app lock are built and wired: their tips are listed.
    for (const char *tip : {"Connectors", "App Lock"}) EXPECT_TRUE(deviceCards.contains(QLatin1String(tip))) << tip;
    EXPECT_EQ(strings(screens->welcomeChips(), "label"),
              (QStringList{"Generate an image", "Check weather", "Calculate something", "Summarize text"}));
}

// More › Tips & features opens the window; Done and Escape close it; reopened it starts at the top.
TEST_F(AppRootHelpTest, TipsWindowOpensFromTheMoreMenuAndCloses) {
    QQmlApplicationEngine engine;
    test::loadAppWindow(engine, *root);
    ASSERT_EQ(engine.rootObjects().size(), 1);
    QObject *appWindow = engine.rootObjects().front();
    chatwindow::MacChatView *screen = openEmptyChat();
    ASSERT_TRUE(screen);
    QStringList labels;
    for (const auto &entry : screen->toolbar()->moreMenu()) labels << entry.toMap().value("label").toString();
    ASSERT_TRUE(labels.contains(QStringLiteral("Tips & features")));

    const auto tips = [&] { return appWindow->findChild<QQuickWindow *>(QStringLiteral("feature-tips-window")); };
    const auto open = [&] {
        screen->toolbar()->trigger(QStringLiteral("featureTips"), {});
        QQuickWindow *window = nullptr;
        EXPECT_TRUE(test::runUntil([&] { return (window = tips()) && window->isVisible(); }));
        return window;
    };
    QPointer<QQuickWindow> window = open();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->minimumSize(), QSize(560, 640));
    QQuickItem *scroll = test::findItem(window->contentItem(), QStringLiteral("feature-tips-scroll"));
    ASSERT_TRUE(scroll);
    auto *flick = scroll->property("contentItem").value<QQuickItem *>();
    ASSERT_TRUE(flick);
    ASSERT_TRUE(test::runUntil([&] { return flick->property("contentHeight").toReal() > window->height(); }));
    QQuickItem *done = test::findItem(window->contentItem(), QStringLiteral("feature-tips-done"));
    ASSERT_TRUE(done);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.data()));
    // Laid out: Done at the trailing edge, the column as wide as the window (never wider).
    EXPECT_TRUE(test::runUntil([&] { return done->mapToScene({}).x() > window->width() / 2; }));
    EXPECT_LE(flick->property("contentWidth").toReal(), window->width());
    shoot(window, QStringLiteral("feature-tips-top.png"));
    flick->setProperty("contentY", flick->property("contentHeight").toReal() - flick->height());
    shoot(window, QStringLiteral("feature-tips-bottom.png"));

    QMetaObject::invokeMethod(done, "clicked");
    EXPECT_TRUE(test::runUntil([&] { return window.isNull(); }));

    window = open();
    ASSERT_TRUE(window);
    scroll = test::findItem(window->contentItem(), QStringLiteral("feature-tips-scroll"));
    flick = scroll->property("contentItem").value<QQuickItem *>();
    EXPECT_EQ(flick->property("contentY").toReal(), 0);
    window->requestActivate();
    ASSERT_TRUE(test::runUntil([&] { return window->isActive(); }));
    QTest::keyClick(window.data(), Qt::Key_Escape);
    EXPECT_TRUE(test::runUntil([&] { return window.isNull(); }));
}

// The empty chat shows the welcome panel with the chips this build can answer.
TEST_F(AppRootHelpTest, AnEmptyChatShowsTheWelcomePanel) {
    QQmlApplicationEngine engine;
    test::loadAppWindow(engine, *root);
    ASSERT_EQ(engine.rootObjects().size(), 1);
    auto *appWindow = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
    ASSERT_TRUE(appWindow);
    ASSERT_TRUE(openEmptyChat());
    QQuickItem *panel = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        panel = test::findItem(appWindow->contentItem(), QStringLiteral("chat-welcome-panel"));
        return panel && panel->isVisible();
    }));
    QQuickItem *chips = test::findItem(panel, QStringLiteral("chat-welcome-chip-list"));
    ASSERT_TRUE(chips);
    EXPECT_EQ(chips->property("count").toInt(), 4);
    shoot(appWindow, QStringLiteral("chat-welcome.png"));
}

// The App Guide is the help pane of the settings window and of the main window's Settings section;
// a row opens its page and Back returns to the list.
TEST_F(AppRootHelpTest, TheAppGuideInBothWindows) {
    QQmlApplicationEngine engine;
    test::loadAppWindow(engine, *root);
    QQuickItem *panes = test::openSettingsPanes(engine);
    ASSERT_TRUE(panes);
    panes->setProperty("selected", QStringLiteral("App Guide"));
    QQuickItem *guide = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (guide = test::findItem(panes, QStringLiteral("help-guide"))); }));
    QQuickItem *row = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (row = test::findItem(guide, QStringLiteral("help-topic-21"))); }));
    QQuickItem *page = test::findItem(guide, QStringLiteral("help-guide-page"));
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->isVisible());
    EXPECT_TRUE(test::findItem(guide, QStringLiteral("help-topic-23")));  // Global Search
    EXPECT_TRUE(test::runUntil([&] { return row->width() > 0 && row->mapToScene({}).x() > 0; }))
        << row->width();
    QMetaObject::invokeMethod(row, "clicked");
    ASSERT_TRUE(test::runUntil([&] { return page->isVisible(); }));
    EXPECT_EQ(test::findItem(guide, QStringLiteral("help-guide-page-title"))->property("text").toString(),
              QStringLiteral("Conversation Branching"));
    EXPECT_TRUE(test::findItem(guide, QStringLiteral("help-guide-page-details"))
                    ->property("text").toString().startsWith(QStringLiteral("To branch a conversation:")));
    QMetaObject::invokeMethod(test::findItem(guide, QStringLiteral("help-guide-back")), "clicked");
    EXPECT_TRUE(test::runUntil([&] { return !page->isVisible(); }));

    root->mainWindow()->setProperty("selectedSection", QStringLiteral("Settings"));
    root->mainWindow()->setProperty("selectedSettingsCategory", QStringLiteral("App Guide"));
    auto *appWindow = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
    ASSERT_TRUE(appWindow);
    QQuickItem *content = nullptr;
    EXPECT_TRUE(test::runUntil([&] {
        content = test::findItem(appWindow->contentItem(), QStringLiteral("help-guide"));
        return content && content->isVisible() && content->width() > 0;
    }));
    shoot(appWindow, QStringLiteral("help-guide-main-window.png"));
}

}  // namespace
