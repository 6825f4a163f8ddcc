// The image studio in the assembled application: the real root over a private data root, its
// image folder and main context, and the window's image studio section loading its screens.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/appqmlmodules.h"
#include "Pellix_Mac/imagestudio/imagestudioscreens.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"

#include "settingswindow.h"
#include "budget/aiconsentmanager.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "platform/keychainbackend.h"
#include "studio/imagestudioviewmodel.h"
#include "support/testsupport.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <gtest/gtest.h>

using namespace pellix;

namespace {

class AppRootImageStudioTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::Defaults> defaults = platform::makeUserDefaults();
    std::unique_ptr<app::AppRoot> root;

    void SetUp() override {
        app::AppRoot::Environment environment;
        environment.clock = std::make_shared<platform::SystemClock>();
        environment.defaults = defaults;
        environment.keychain = std::make_shared<platform::InMemoryKeychainBackend>();
        root = std::make_unique<app::AppRoot>(QStringList{QStringLiteral("pellix")}, std::move(environment));
    }
    void TearDown() override {
        if (root) EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    }
    // The application's window past the splash and consent.
    QQuickWindow *openWindow(QQmlApplicationEngine &engine) {
        qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
        test::loadAppWindow(engine, *root);
        if (engine.rootObjects().size() != 1) return nullptr;
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
        if (window) window->resize(1180, 760);
        return window;
    }
};

TEST_F(AppRootImageStudioTest, TheSectionShowsTheHistoryAndTheComposerOfTheWindowsOneStudio) {
    auto *screens = root->imageStudioScreens();
    ASSERT_NE(screens, nullptr);
    ASSERT_NE(screens->studio(), nullptr);
    EXPECT_EQ(screens->studioObject(), root->property("imageStudioScreens").value<QObject *>()->property("studio").value<QObject *>());

    QQmlApplicationEngine engine;
    auto *window = openWindow(engine);
    ASSERT_NE(window, nullptr);
    root->mainWindow()->setSelectedSection(shell::MacSidebarSection::imageStudio);
    EXPECT_TRUE(test::runUntil([&] { return test::findItem(window->contentItem(), QStringLiteral("image-studio-history")); }));
    EXPECT_TRUE(test::runUntil([&] { return test::findItem(window->contentItem(), QStringLiteral("image-composer")); }));
}

}  // namespace
