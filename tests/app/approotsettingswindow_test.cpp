// The application's own child windows through the assembled root: opened as soon as the main
// window is loaded, before the first turn of the event loop, they stay on screen while the launch
// work runs to its end, and still close and open again after.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/intentactions/intentactionform.h"
#include "approotenvironment.h"
#include "settingswindow.h"
#include "support/testsupport.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <gtest/gtest.h>

using namespace pellix;
using namespace std::chrono_literals;

namespace {

class AppRootChildWindows : public ::testing::Test {
protected:
    void TearDown() override {
        if (root) {
            EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
        }
    }
    QQuickWindow *child(const char *name) const {
        return engine.rootObjects().front()->findChild<QQuickWindow *>(QString::fromLatin1(name));
    }

    std::unique_ptr<app::AppRoot> root;
    QQmlApplicationEngine engine;
};

TEST_F(AppRootChildWindows, OpenedRightAfterTheWindowLoadsTheyStayOpenThroughTheLaunchWork) {
    root = test::makeRoot();
    test::loadAppWindow(engine, *root);
    ASSERT_EQ(engine.rootObjects().size(), 1);
    QObject *main = engine.rootObjects().front();
    QQuickWindow *settings = child("settings-window");
    QQuickWindow *form = child("intent-action-window");
    ASSERT_TRUE(settings && form);

    // Settings… and a launcher's action, both before the event loop has run once.
    ASSERT_TRUE(QMetaObject::invokeMethod(main, "showSettings"));
    root->handleArguments({QStringLiteral("--action"), QStringLiteral("SummarizeTextIntent")});
    ASSERT_TRUE(settings->isVisible());
    ASSERT_TRUE(form->isVisible());

    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }, 30s));
    test::spinFor(500ms);
    EXPECT_TRUE(settings->isVisible());
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(root->intentActionForm()->isOpen());

    // Closed by the window's own button, each stays closed, and opens again.
    settings->close();
    form->close();
    test::spinFor(300ms);
    EXPECT_FALSE(settings->isVisible());
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(root->intentActionForm()->isOpen());
    ASSERT_TRUE(QMetaObject::invokeMethod(main, "showSettings"));
    root->handleArguments({QStringLiteral("--action"), QStringLiteral("SummarizeTextIntent")});
    test::spinFor(300ms);
    EXPECT_TRUE(settings->isVisible());
    EXPECT_TRUE(form->isVisible());
}

// Started in the background, the main window first shows when Pellix is brought forward: a
// settings window opened before then (from another of its windows) is left as it was.
TEST_F(AppRootChildWindows, TheMainWindowsFirstShowingLeavesTheSettingsWindowAsItWas) {
    for (const bool closedBefore : {false, true}) {
        SCOPED_TRACE(closedBefore ? "closed before" : "open");
        root = std::make_unique<app::AppRoot>(QStringList{QStringLiteral("pellix"), app::AppRoot::backgroundArgument},
                                              test::privateEnvironment());
        QQmlApplicationEngine background;
        test::loadAppWindow(background, *root);
        ASSERT_EQ(background.rootObjects().size(), 1);
        auto *main = qobject_cast<QQuickWindow *>(background.rootObjects().front());
        auto *settings = main->findChild<QQuickWindow *>(QStringLiteral("settings-window"));
        ASSERT_TRUE(settings);
        test::spinFor(200ms);
        ASSERT_FALSE(main->isVisible());

        ASSERT_TRUE(QMetaObject::invokeMethod(main, "showSettings"));
        ASSERT_TRUE(settings->isVisible());
        if (closedBefore) settings->close();
        test::spinFor(200ms);
        ASSERT_EQ(settings->isVisible(), !closedBefore);

        root->handleArguments({});
        ASSERT_TRUE(main->isVisible());
        ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }, 30s));
        test::spinFor(500ms);
        EXPECT_EQ(settings->isVisible(), !closedBefore);
    }
}

}  // namespace
