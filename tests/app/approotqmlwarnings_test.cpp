// The application's screens through the assembled root load and close without a QML warning:
// every settings pane of the settings window (with the account tier on) and the own-server sheet,
// every section of the main window with each memory destination, and the window closed at the
// end. A binding that reads a property of a model not there yet shows up here as "Cannot read
// property … of null".
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"
#include "accountserverpeer.h"
#include "approotenvironment.h"
#include "budget/aiconsentmanager.h"
#include "guisupport/finditem.h"
#include "settingswindow.h"
#include "support/testsupport.h"

#include <QQmlApplicationEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

using namespace pellix;
using namespace std::chrono_literals;

namespace {

class AppRootQmlWarnings : public ::testing::Test {
protected:
    void TearDown() override {
        if (root) {
            EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
        }
    }
    // Every warning the engine reports from now on, one line each.
    void listen(QQmlApplicationEngine &on) {
        on.setOutputWarningsToStandardError(true);
        QObject::connect(&on, &QQmlEngine::warnings, [this](const QList<QQmlError> &list) {
            for (const auto &e : list) warnings << e.toString();
        });
    }
    // The warnings since the last look, under a heading.
    void expectNone(const std::string &where) {
        EXPECT_TRUE(warnings.isEmpty()) << where << ":\n" << warnings.join(QLatin1Char('\n')).toStdString();
        warnings.clear();
    }

    // The own-server sheet shown, then its view model gone while it still shows (as when the
    // root goes before the sheet's window), then closed.
    void openOwnServerSheet(QQuickItem *panes) {
        QQuickItem *button = test::findItem(panes, QStringLiteral("mac-your-own-server"));
        ASSERT_TRUE(button);
        QMetaObject::invokeMethod(button, "clicked");
        QQuickItem *view = nullptr;
        ASSERT_TRUE(test::runUntil([&] { return (view = test::findItem(panes, QStringLiteral("your-own-server"))) && view->isVisible(); }));
        test::spinFor(200ms);
        expectNone("the own-server sheet");
        view->setProperty("servers", QVariant::fromValue<QObject *>(nullptr));
        test::spinFor(100ms);
        expectNone("the own-server sheet without its view model");
        QMetaObject::invokeMethod(view, "done");
        EXPECT_TRUE(test::runUntil([&] { return !view->isVisible(); }));
    }

    test::AccountServerPeer peer;
    std::unique_ptr<app::AppRoot> root;
    QStringList warnings;
};

TEST_F(AppRootQmlWarnings, EveryScreenLoadsAndClosesWithoutOne) {
    ASSERT_TRUE(peer.start({{"account", {{"flags", {{"syncEnabled", true}}}}}})) << peer.errorString().toStdString();
    auto environment = test::privateEnvironment();
    environment.plusDeployment = peer.deployment();
    root = test::makeRoot(std::move(environment));
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    {
        QQmlApplicationEngine engine;
        listen(engine);
        test::loadAppWindow(engine, *root);
        ASSERT_EQ(engine.rootObjects().size(), 1);
        auto *main = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
        main->resize(1180, 800);
        ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }, 30s));
        test::spinFor(300ms);
        expectNone("the main window");

        // Each settings pane, in the settings window.
        auto *panes = test::openSettingsPanes(engine);
        ASSERT_TRUE(panes);
        const QVariantList categories = root->mainWindow()->settingsCategoriesList();
        ASSERT_GE(categories.size(), 9);
        QStringList chosen;
        for (const auto &row : categories) chosen << row.toMap().value(QStringLiteral("raw")).toString();
        chosen << QStringLiteral("Sync") << QStringLiteral("Work Mode");
        for (const QString &category : chosen) {
            panes->setProperty("selected", category);
            auto *pane = test::findItem(panes, QStringLiteral("settings-pane"));
            ASSERT_TRUE(pane);
            (void)test::runUntil([&] { return pane->property("status").toInt() == 1 && pane->property("item").value<QObject *>(); }, 10s);
            test::spinFor(200ms);
            expectNone("the settings pane " + category.toStdString());
            if (category == QStringLiteral("Providers")) ASSERT_NO_FATAL_FAILURE(openOwnServerSheet(panes));
        }
        panes->setProperty("selected", QStringLiteral("General"));
        test::spinFor(200ms);
        expectNone("leaving the last pane");

        // Each section of the main window, and each memory destination.
        using S = shell::MacSidebarSection;
        for (const auto section : {S::chats, S::agents, S::work, S::imageStudio, S::translator, S::settings, S::memory}) {
            root->mainWindow()->setSelectedSection(section);
            test::spinFor(400ms);
            expectNone("the section " + shell::rawValue(section).toStdString());
        }
        using D = shell::MacMemoryDestination;
        // Each destination is left for the next, Meetings both ways: the screen that goes still
        // sees the new destination's model before it is replaced.
        for (const auto destination : {D::browser, D::graph, D::knowledgeBases, D::meetings, D::browser, D::meetings}) {
            root->mainWindow()->setSelectedMemoryDestination(destination);
            test::spinFor(400ms);
            expectNone("the memory destination " + shell::rawValue(destination).toStdString());
        }
        root->mainWindow()->setSelectedSection(S::chats);
        test::spinFor(200ms);
        expectNone("back to the chats");
    }
    // The engine and its windows are gone: closing said nothing either.
    test::spinFor(200ms);
    expectNone("closing");
}

}  // namespace
