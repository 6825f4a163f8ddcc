// The Work screens that follow another computer's runs, through the assembled root over the
// reference account server: the account settings' row, the list it opens (first asking for
// Sync), a run's page and its answer.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotaccount.h"
#include "accountserverpeer.h"
#include "approotenvironment.h"
#include "syncsignin.h"
#include "guisupport/finditem.h"
#include "platform/paths.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"
#include "workviews/workprojectscolumn.h"
#include "settingswindow.h"
#include "support/testsupport.h"
#include "sync/syncdevicestore.h"
#include "account/pluskeyvaluestore.h"
#include "platform/clock.h"
#include "syncservice/synccopy.h"
#include "syncservice/synchost.h"
#include "workruntime/workruntime.h"
#include "worksync/workviewstore.h"

#include <QFile>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUuid>

#include <gtest/gtest.h>

using namespace pellix;
using namespace std::chrono_literals;

namespace {

// The id is 36 lower-case characters with hyphens. The test joins a run's id onto "work-run-row-"
// to find its row by object name, so the text has to match exactly, case included.
QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }

// Members are destroyed in reverse order of declaration, which sets the teardown: the engine and
// its QML objects go first, then the root they use, then the account server the root talks to.
// Keep peer, root and engine in that order.
class AppRootWorkScreens : public ::testing::Test {
protected:
    void SetUp() override { viewsFile = platform::DataFolders::applicationSupport() + QStringLiteral("/Pellix-Work-Sync/views.json"); }
    // The root is still null when a test stops at an assertion before making it, hence the check.
    // Otherwise launch work has to settle before the views file and the members go away.
    void TearDown() override {
        if (root) {
            EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
        }
        // The file sits in the application support folder, outside the fixture's own members, so a
        // run left in it could be loaded by a later test. A missing file does no harm here.
        QFile::remove(viewsFile);
    }
    // Looks the window and the item up afresh on each call, so a rebuilt page never leaves a stale
    // pointer. Null means the window or the item isn't there yet; the engine must already have
    // loaded a root object, since front() on an empty list is undefined.
    QQuickItem *settingsItem(const QString &name) const {
        auto *window = engine.rootObjects().front()->findChild<QQuickWindow *>(QStringLiteral("settings-window"));
        return window ? test::findItem(window->contentItem(), name) : nullptr;
    }
    // False covers both a missing item and a hidden one, so an EXPECT_FALSE on this passes in
    // either case.
    bool shows(const QString &name) const {
        auto *item = settingsItem(name);
        return item && item->isVisible();
    }
    bool waitShown(const QString &name) {
        return test::runUntil([&] { return shows(name); }, 20s);
    }
    // Emits the row's own signal by name instead of simulating a pointer. The pane must change
    // within that call, as the selection is read straight after without waiting; panes must be set
    // beforehand.
    void openWorkPane() {
        auto *holder = settingsItem(QStringLiteral("work-settings-row-holder"));
        ASSERT_TRUE(holder);
        ASSERT_TRUE(QMetaObject::invokeMethod(holder, "opened"));
        EXPECT_EQ(panes->property("selected").toString(), u"Work Mode");
    }
    // An ASSERT here returns from this helper only, not from the test that called it.
    void click(const QString &name) {
        auto *item = settingsItem(name);
        ASSERT_TRUE(item) << name.toStdString();
        ASSERT_TRUE(QMetaObject::invokeMethod(item, "clicked"));
    }
    // Signed in through the e-mail link, then Sync turned on for the account through its flow.
    void signInAndTurnOnSync() {
        const QString address = QStringLiteral("workscreens@example.test");
        ASSERT_TRUE(peer.control(QStringLiteral("users"), {{"email", address.toStdString()}}));
        ASSERT_NO_FATAL_FAILURE(test::signInByEmail(*root, peer, address));
        ASSERT_NO_FATAL_FAILURE(test::turnOnSync(*root->syncHost()->runtime()));
        // The ring reaches the keychain on its lane, after the flow has ended.
        ASSERT_TRUE(test::runUntil(
            [&] {
                // Only the status of the read is compared, so this waits for the entry to exist
                // and says nothing about its contents.
                return root->account()->keychain->read(sync::SyncDeviceStore::serviceName(), QString::fromLatin1(sync::SyncDeviceStore::keyringKey)).status ==
                       platform::KeychainStatus::success;
            },
            test::untilTestTimeout()));
    }

    test::AccountServerPeer peer;
    std::unique_ptr<app::AppRoot> root;
    QQmlApplicationEngine engine;
    QQuickItem *panes = nullptr;
    QString viewsFile;
    std::shared_ptr<platform::InMemoryKeychainBackend> keychain = std::make_shared<platform::InMemoryKeychainBackend>();
};

TEST_F(AppRootWorkScreens, TheRowOpensTheRunsAnotherComputerSharesAndARunPageAnswersItsApproval) {
    ASSERT_TRUE(peer.start({{"account", {{"flags", {{"syncEnabled", true}}}}}})) << peer.errorString().toStdString();
    // A run another computer shared before this one quit, waiting for an approval.
    worksync::WorkRunView kept;
    kept.id = newId();
    kept.project = QStringLiteral("Notes");
    kept.goal = QStringLiteral("Tidy the notes folder");
    kept.state = work::WorkRunState::waitingApproval;
    // Derived from the state so that the typed value and its stored text can't disagree.
    kept.stateRaw = work::rawValue(*kept.state);
    kept.createdAt = kept.updatedAt = QDateTime::currentMSecsSinceEpoch();
    kept.plan = {QStringLiteral("Write summary.md")};
    kept.approval = worksync::WorkApprovalView{newId(), 1, QStringLiteral("write_file"), QStringLiteral("Write summary.md"),
                                               QStringLiteral("Notes/summary.md"), QString(64, QLatin1Char('a')), kept.createdAt};
    // Saved before the root is made, so that the run is already on disk when the app starts, as
    // after a quit.
    worksync::WorkFileViewStore(viewsFile).save({kept});

    auto environment = test::privateEnvironment();
    environment.plusDeployment = peer.deployment();
    environment.keychain = keychain;
    // The environment is moved from here, so the deployment and the keychain have to be set above
    // this line.
    root = test::makeRoot(std::move(environment));
    ASSERT_TRUE(root->workRuntime() && root->workRuntime()->hasChannel());
    test::loadAppWindow(engine, *root);
    panes = test::openSettingsPanes(engine);
    ASSERT_TRUE(panes);

    const QString rowName = QStringLiteral("work.settings.row");
    ASSERT_TRUE(waitShown(rowName));
    // The one saved run is in waitingApproval, which gives the count of 1. The lambda dereferences
    // the row unchecked, so the wait for it to be shown has to come first.
    ASSERT_TRUE(test::runUntil([&] { return settingsItem(rowName)->property("subtitle").toString() == u"1 waiting for you"; }, 20s));
    EXPECT_EQ(settingsItem(rowName)->property("title").toString(), u"Work Mode");

    // The Work section's share card, with its note while Sync is off here.
    auto *window = root->mainWindow();
    ASSERT_TRUE(window);
    window->setSelectedSection(shell::MacSidebarSection::work);
    auto *column = qobject_cast<workviews::WorkProjectsColumnModel *>(window->workProjectsColumn());
    ASSERT_TRUE(column && column->showsShareCard());
    ASSERT_TRUE(test::runUntil([&] { return column->shareNeedsSync(); }, test::untilTestTimeout()));
    column->setShareOn(true);
    // Read without waiting: turning the card's switch on must reach the runtime within the same
    // call, even while Sync is still needed.
    EXPECT_TRUE(root->workRuntime()->shareSwitchOn());
    EXPECT_TRUE(column->shareOn());

    // Nobody signed in, so no Sync here: the list asks for it rather than saying there are no runs.
    ASSERT_NO_FATAL_FAILURE(openWorkPane());
    ASSERT_TRUE(waitShown(QStringLiteral("work.screen")));
    ASSERT_TRUE(waitShown(QStringLiteral("work.needssync")));
    EXPECT_FALSE(shows(QStringLiteral("work.list")));

    // Sync on, then back to the row: the list shows the kept run.
    ASSERT_NO_FATAL_FAILURE(signInAndTurnOnSync());
    // Moves the selection off "Work Mode", so that the check in openWorkPane proves the row
    // changed it again and doesn't pass on the earlier value.
    panes->setProperty("selected", QStringLiteral("Sync"));
    // The sign-in link brought the main window forward: Settings… again.
    panes = test::openSettingsPanes(engine);
    ASSERT_TRUE(panes);
    ASSERT_NO_FATAL_FAILURE(openWorkPane());
    const QString runRow = QStringLiteral("work-run-row-") + kept.id;
    // The streamed details are evaluated only if the assertion fails, so the lookups cost nothing
    // on success. The lambda yields "none" when the screen or its model is absent.
    ASSERT_TRUE(waitShown(runRow)) << "content " << [&] {
        auto *screen = settingsItem(QStringLiteral("work.screen"));
        auto *model = screen ? screen->property("model").value<QObject *>() : nullptr;
        return model ? model->property("content").toString().toStdString() + (model->property("onScreen").toBool() ? " on screen" : " off screen") +
                           (screen->property("current").toBool() ? " current" : " not current") +
                           (screen->property("windowShown").toBool() ? " shown" : " not shown")
                     : std::string("none");
    }() << ", " << root->workRuntime()->remote().size() << " views, needs sync " << root->workRuntime()->followNeedsSync()
                                   << ", last cycle " << root->workRuntime()->lastCycleMs() << ", enabled uid "
                                   << sync::SyncDeviceStore(std::make_shared<account::KeychainPlusStore>(sync::SyncDeviceStore::serviceName(), root->account()->keychain,
                                                                                                          std::make_shared<platform::SystemClock>()))
                                          .enabledUid()
                                          .value_or(QStringLiteral("none"))
                                          .toStdString()
                                   << ", user " << root->plusHost()->runtime()->accountService()->user().value_or(account::AccountUser{}).uid.toStdString();
    EXPECT_TRUE(shows(QStringLiteral("work.maconly")));
    EXPECT_FALSE(shows(QStringLiteral("work.empty")));

    click(runRow);
    ASSERT_TRUE(waitShown(QStringLiteral("work.run")));
    ASSERT_TRUE(waitShown(QStringLiteral("work-approval-card")));
    click(QStringLiteral("work-approve"));
    ASSERT_TRUE(waitShown(QStringLiteral("work.approval.sent")));
    EXPECT_EQ(settingsItem(QStringLiteral("work.approval.sent"))->property("text").toString(),
              u"Sent. The computer that runs it will carry on shortly.");
    // Answers are recorded under the approval's id, not the run's; the two are separate ids made
    // above.
    EXPECT_TRUE(root->workRuntime()->answered().contains(kept.approval->id));
    click(QStringLiteral("work-back"));
    // Answering doesn't take the run off the list: its row is there again after going back.
    ASSERT_TRUE(waitShown(runRow));
}

}  // namespace
