// The main window through the assembled root: the Settings section's account rows for Sync and
// Work, pressed with the mouse, show their panes in the detail column; the Work section's share
// switch takes a click.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"
#include "accountserverpeer.h"
#include "approotenvironment.h"
#include "budget/aiconsentmanager.h"
#include "guisupport/finditem.h"
#include "settingswindow.h"
#include "support/testsupport.h"
#include "workruntime/workruntime.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

using namespace pellix;
using namespace std::chrono_literals;

namespace {

class AppRootMainSettingsRows : public ::testing::Test {
protected:
    void TearDown() override {
        if (root) {
            EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
        }
    }
    QQuickWindow *window() const { return qobject_cast<QQuickWindow *>(engine.rootObjects().front()); }
    QQuickItem *item(const char *name) const { return test::findItem(window()->contentItem(), QString::fromLatin1(name)); }
    bool shows(const char *name) const {
        auto *found = item(name);
        return found && found->isVisible();
    }
    // A real press in the middle of the row, which must lie inside the window.
    void click(const char *name) {
        ASSERT_TRUE(test::runUntil([&] { return shows(name); }, 20s)) << name;
        auto *row = item(name);
        const QPointF at = row->mapToScene(QPointF(row->width() / 2, row->height() / 2));
        ASSERT_TRUE(QRectF(0, 0, window()->width(), window()->height()).contains(at)) << name;
        QTest::mouseClick(window(), Qt::LeftButton, {}, at.toPoint());
    }
    // The root over the account server with sync on, its window past the splash and consent,
    // tall enough for the whole category list.
    void launch() {
        ASSERT_TRUE(peer.start({{"account", {{"flags", {{"syncEnabled", true}}}}}})) << peer.errorString().toStdString();
        auto environment = test::privateEnvironment();
        environment.plusDeployment = peer.deployment();
        root = test::makeRoot(std::move(environment));
        ASSERT_TRUE(root->workRuntime() && root->workRuntime()->hasChannel());
        qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
        test::loadAppWindow(engine, *root);
        ASSERT_EQ(engine.rootObjects().size(), 1);
        ASSERT_TRUE(window());
        window()->resize(1100, 1000);
    }
    QString shownPane() const {
        auto *panes = item("settings-panes");
        return panes ? panes->property("selected").toString() : QString();
    }

    test::AccountServerPeer peer;
    std::unique_ptr<app::AppRoot> root;
    QQmlApplicationEngine engine;
};

TEST_F(AppRootMainSettingsRows, TheSyncAndWorkRowsShowTheirPanesAndTheirHighlight) {
    ASSERT_NO_FATAL_FAILURE(launch());
    root->mainWindow()->setSelectedSection(shell::MacSidebarSection::settings);

    auto *section = [&] {
        QQuickItem *found = nullptr;
        (void)test::runUntil([&] { return (found = item("plus.settings.section")); }, 20s);
        return found;
    }();
    ASSERT_TRUE(section);

    ASSERT_NO_FATAL_FAILURE(click("sync.settings.row"));
    ASSERT_TRUE(test::runUntil([&] { return shows("sync.screen"); }, test::untilTestTimeout()));
    EXPECT_EQ(root->mainWindow()->selectedSettingsCategory(), shell::MacSettingsCategory::sync);
    EXPECT_TRUE(section->property("syncSelected").toBool());
    EXPECT_FALSE(section->property("workSelected").toBool());

    ASSERT_NO_FATAL_FAILURE(click("work.settings.row"));
    ASSERT_TRUE(test::runUntil([&] { return shows("work.screen"); }, 20s));
    EXPECT_EQ(shownPane(), u"Work Mode");
    EXPECT_FALSE(shows("sync.screen"));
    EXPECT_TRUE(section->property("workSelected").toBool());
    EXPECT_FALSE(section->property("syncSelected").toBool());
    EXPECT_FALSE(section->property("selected").toBool());

    // Back to Sync, whose category never changed meanwhile.
    ASSERT_NO_FATAL_FAILURE(click("sync.settings.row"));
    ASSERT_TRUE(test::runUntil([&] { return shows("sync.screen"); }, test::untilTestTimeout()));
    EXPECT_FALSE(shows("work.screen"));
    EXPECT_TRUE(section->property("syncSelected").toBool());
    EXPECT_FALSE(section->property("workSelected").toBool());

    // A category chosen elsewhere (a search hit, say) replaces the Work pane.
    ASSERT_NO_FATAL_FAILURE(click("work.settings.row"));
    ASSERT_TRUE(test::runUntil([&] { return shows("work.screen"); }, 20s));
    root->mainWindow()->setSelectedSettingsCategory(shell::MacSettingsCategory::general);
    ASSERT_TRUE(test::runUntil([&] { return shownPane() == u"General"; }, 20s));
    EXPECT_FALSE(shows("work.screen"));
    EXPECT_FALSE(section->property("workSelected").toBool());
}

TEST_F(AppRootMainSettingsRows, TheWorkSectionsShareSwitchTakesAClick) {
    ASSERT_NO_FATAL_FAILURE(launch());
    root->mainWindow()->setSelectedSection(shell::MacSidebarSection::work);
    ASSERT_FALSE(root->workRuntime()->shareSwitchOn());
    ASSERT_NO_FATAL_FAILURE(click("work-share-toggle"));
    ASSERT_TRUE(test::runUntil([&] { return root->workRuntime()->shareSwitchOn(); }, 20s));
    EXPECT_TRUE(item("work-share-toggle")->property("checked").toBool());
    // The note that Sync is off here stays beside it.
    EXPECT_TRUE(test::runUntil([&] { return shows("work.share.needssync"); }, test::untilTestTimeout()));
}

}  // namespace
