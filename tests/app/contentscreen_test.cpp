/*
 * Checks what the window's QML shows as the view model, the store and notifications change beneath
 * it. Tests change state from C++ and then mostly poll for items by object name, because QML
 * creates and removes items while the event loop runs. The fixture loads one view with the shared
 * window and theme. The splash test leaves that view alone and loads a host of its own, with a
 * consent manager that starts from empty defaults.
 */
#include "Pellix_Mac/shell/globalsearchviewmodel.h"
#include "budget/aiconsentmanager.h"
#include "budget/includedconsentgate.h"
#include "design/peldesignmodule.h"
#include "design/peltheme.h"
#include "shellfixture.h"
#include "support/testsupport.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Statically linked QML plugins need a reference like this one, or the linker may leave them out
// and their imports fail at load time.
Q_IMPORT_QML_PLUGIN(PelPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_SharedViewsPlugin)

using namespace pellix;
using namespace pellix::shell;

namespace {

// The main window's content loaded offscreen over a real store; items are found by their
// accessibility names and the picture is saved beside the test's data for a person to look at.
class ContentScreenTest : public shelltest::ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        // The theme, the design module and the initial properties all have to be in place before
        // setSource creates the items that use them.
        design::PelTheme::provide(&theme);
        design::installDesign(*view.engine());
        view.setInitialProperties({{"window", QVariant::fromValue(window.get())}});
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(1100, 700);
        view.setSource(QUrl("qrc:/qt/qml/Pellix/Shell/qml/ContentView.qml"));
        // A fatal failure in SetUp keeps the test body from running, so tests can rely on a root
        // object.
        ASSERT_EQ(view.status(), QQuickView::Ready) << (view.errors().isEmpty() ? "" : view.errors().front().toString().toStdString());
        view.show();
    }
    // Through the visual tree: list delegates have no QObject parent.
public:
    // Depth first, beginning with the item itself; the first match wins and null means there is
    // none. The starting item must not be null.
    static QQuickItem *findIn(QQuickItem *item, const QString &name) {
        if (item->objectName() == name) return item;
        for (QQuickItem *child : item->childItems())
            if (QQuickItem *found = findIn(child, name)) return found;
        return nullptr;
    }
protected:
    // Searches afresh on each call, since items come and go with the section shown.
    QQuickItem *find(const QString &name) { return findIn(view.rootObject(), name); }
    // Writing the picture is not checked, so a failed save does not fail the test.
    void save(const QString &name) {
        const QString folder = qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath());
        QDir().mkpath(folder);
        view.grabWindow().save(QDir(folder).filePath(name));
    }
    // Declared before the view, so the theme is still alive while the view and its items are
    // destroyed.
    design::PelTheme theme{nullptr, nullptr};
    QQuickView view;
};

}  // namespace

TEST_F(ContentScreenTest, TheChatListShowsNewChatsAndTheSectionsRouteTheColumns) {
    ASSERT_TRUE(find("chat-list"));
    EXPECT_TRUE(find("section-Chats"));
    EXPECT_FALSE(find("section-Work")) << "Work is hidden in this build";
    EXPECT_EQ(find("search-everything")->property("label").toString(), "Search Everything (Ctrl+F)")
        << "the key this build binds";

    center.post(AppNotifications::macNewChatRequested);
    center.post(AppNotifications::macNewChatRequested);
    // The second row appearing shows that both requests made a chat.
    ASSERT_TRUE(test::runUntil([&] { return find("chat-row-1") != nullptr; }));
    ASSERT_TRUE(test::runUntil([&] { return find("chat-detail") != nullptr; }));
    save("content-chats.png");

    // Search Everything lists the chats it finds; the popup lives in the window's overlay.
    window->setShowingGlobalSearch(true);
    window->globalSearch().setQuery(QStringLiteral("new chat"));
    // Starts at the window's content item, since the overlay is outside the root object that
    // find() searches.
    const auto inOverlay = [&](const QString &name) { return findIn(view.contentItem(), name); };
    ASSERT_TRUE(test::runUntil([&] { return inOverlay("global-search-hit") != nullptr; }));
    EXPECT_TRUE(inOverlay("global-search-field"));
    save("content-search.png");
    window->setShowingGlobalSearch(false);

    window->setSelectedSection(MacSidebarSection::settings);
    ASSERT_TRUE(test::runUntil([&] { return find("settings-list") != nullptr; }));
    EXPECT_FALSE(find("chat-list")) << "the chat list left the screen";
    save("content-settings.png");
}

TEST_F(ContentScreenTest, TheSettingsSectionShowsTheChosenCategorysPaneWithoutItsOwnList) {
    // Stands in for the application's panes: it records what the section hands it.
    QQmlComponent panes(view.engine());
    panes.setData("import QtQuick\nItem { objectName: 'panes'; property string selected: 'General';"
                  " property bool showsCategories: true }",
                  QUrl());
    ASSERT_TRUE(panes.isReady()) << panes.errorString().toStdString();
    view.rootObject()->setProperty("settingsPane", QVariant::fromValue(&panes));

    window->setSelectedSection(MacSidebarSection::settings);
    ASSERT_TRUE(test::runUntil([&] { return find("settings-list") != nullptr; }));
    window->setSelectedSettingsCategory(std::nullopt);
    ASSERT_TRUE(test::runUntil([&] { return find("panes") == nullptr; })) << "no category: the placeholder asks for one";

    window->setSelectedSettingsCategory(MacSettingsCategory::providers);
    ASSERT_TRUE(test::runUntil([&] { return find("panes") != nullptr; }));
    EXPECT_EQ(find("panes")->property("selected").toString(), QStringLiteral("Providers"));
    EXPECT_FALSE(find("panes")->property("showsCategories").toBool());
    // A width above zero shows that the pane was laid out and not merely created.
    EXPECT_GT(find("panes")->width(), 0);

    window->setSelectedSettingsCategory(MacSettingsCategory::mcpServers);
    // The pane may be missing for a moment while the category changes, so each poll checks that it
    // exists before reading it.
    ASSERT_TRUE(test::runUntil([&] { return find("panes") && find("panes")->property("selected") == "MCP Servers"; }));

    // Leaving the section removes the pane's item while the component that made it still exists.
    window->setSelectedSection(MacSidebarSection::chats);
    ASSERT_TRUE(test::runUntil([&] { return find("panes") == nullptr; }));
}

TEST_F(ContentScreenTest, TheAgentDetailShowsTheAgentsAvatarAndFollowsItsEdit) {
    auto agent = addAgent("Ada");
    agent->setAvatarSystemImage("star.fill");
    agent->setThemeColorHex("#34C759");
    ASSERT_TRUE(context->save().has_value());
    window->setSelectedSection(MacSidebarSection::agents);
    window->setSelectedAgent(agent);
    // Kept for the whole test: the check after the second save reads this same item, so the avatar
    // has to follow the edit in place.
    QQuickItem *avatar = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (avatar = find("agent-detail-avatar")) != nullptr; }));
    EXPECT_EQ(avatar->width(), 50);
    EXPECT_EQ(avatar->property("avatarSystemImage").toString(), "star.fill");
    for (const char *scheme : {"light", "dark"}) {
        theme.setColorSchemeSetting(QString::fromLatin1(scheme));
        test::spinFor(std::chrono::milliseconds(50));
        save(QStringLiteral("agent-detail-avatar-%1.png").arg(QLatin1String(scheme)));
    }
    agent->setThemeColorHex("#FF9500");
    ASSERT_TRUE(context->save().has_value());
    // Not polled for, so the new colour must have reached the item by the time the save returns.
    EXPECT_EQ(avatar->property("themeColorHex").toString(), "#FF9500");
}

TEST_F(ContentScreenTest, TheSplashLeadsToConsentAndAgreeingToTheContent) {
    // Fresh defaults hold no earlier agreement, so the splash has to lead to the consent view.
    auto defaults = std::make_shared<platform::InMemoryDefaults>();
    budget::AIConsentManager consent(defaults, [](const QString &) { return false; },
                                     std::make_shared<budget::NoIncludedConsentGate>(),
                                     std::make_shared<platform::TestClock>());
    // Declared after the consent manager, which therefore outlives the QML that points to it.
    QQuickView splashView;
    design::installDesign(*splashView.engine());
    splashView.setInitialProperties({{"consentManager", QVariant::fromValue<QObject *>(&consent)},
                                     {"mainWindow", QVariant::fromValue(window.get())}});
    splashView.setResizeMode(QQuickView::SizeRootObjectToView);
    splashView.resize(900, 600);
    splashView.setSource(QUrl::fromLocalFile(QStringLiteral(PELLIX_APP_TEST_QML_DIR "/SplashHost.qml")));
    ASSERT_EQ(splashView.status(), QQuickView::Ready)
        << (splashView.errors().isEmpty() ? "" : splashView.errors().front().toString().toStdString());
    splashView.show();
    // The fixture's find() looks in the other view, so this test searches from its own root.
    auto findHere = [&](const QString &name) { return findIn(splashView.rootObject(), name); };

    ASSERT_TRUE(findHere("splash"));
    EXPECT_TRUE(findHere("splash")->isVisible());
    ASSERT_TRUE(test::runUntil([&] { return findHere("ai-consent-view") != nullptr; }));
    // The splash item stays in the tree and is only hidden, unlike the consent view, which is gone
    // once the content shows.
    EXPECT_FALSE(findHere("splash")->isVisible());
    EXPECT_FALSE(findHere("main-content"));

    // Emits the button's signal directly, with no need for a pointer position or window focus.
    QMetaObject::invokeMethod(findHere("consent-accept"), "clicked");
    ASSERT_TRUE(test::runUntil([&] { return findHere("main-content") != nullptr; }));
    EXPECT_TRUE(consent.hasConsented());
    EXPECT_FALSE(findHere("ai-consent-view"));
}
