/*
 * Runs the launch work against fake services and checks its order, its single start and where its
 * hooks lead. The fixture hands AppStartup a closure that creates the work; the fakes log the
 * calls and keep the callbacks they are given, so a test can fire them later. The work runs on the
 * event loop, so tests spin until a known entry appears in the log. The due agents wait on a gate,
 * which holds the work at a fixed point until a test or TearDown opens it.
 */
#include "async/asyncevent.h"
#include "Pellix_Mac/shell/appstartup.h"
#include "Pellix_Mac/shell/launchwork.h"
#include "support/testsupport.h"

#include <gmock/gmock.h>

using namespace pellix::shell;
using ::testing::ElementsAre;

namespace {

// Launch services that write what they are asked into one log; the due agents wait for a gate.
struct RecordingLaunch {
    // Holds the launch steps in call order. Effects that come later, such as a hot key press or a
    // folder run, are recorded in separate members so that they do not disturb this order.
    QStringList log;
    // While this is closed, runDueAgents stays suspended, and a test can check that the steps
    // after it have not happened.
    pellix::async::AsyncEvent dueAgentsGate;
    std::function<void()> killHook;
    QHash<quint32, std::function<void()>> hotKeyActions;
    std::function<void()> terminateBlock;
    QStringList folderRuns;
    int killFired = 0;
    int askToggled = 0;

    // The lambdas capture this, so the object must stay where it is and outlive the work that uses
    // the services.
    LaunchServices services() {
        LaunchServices s;
        s.repairModelSelection = [this] { log << "repairModelSelection"; };
        s.setKillSwitchHook = [this](std::function<void()> hook) {
            log << "setKillSwitchHook";
            killHook = std::move(hook);
        };
        s.fireKillSwitch = [this] { ++killFired; };
        s.registerHotKey = [this](HotKeyID id, quint32 key, quint32 mods, std::function<void()> action) {
            // The id and key are logged in decimal and the modifiers in hex, which gives entries
            // such as "registerHotKey 2 47 0x900".
            log << QStringLiteral("registerHotKey %1 %2 0x%3").arg(carbonId(id)).arg(key).arg(mods, 0, 16);
            hotKeyActions.insert(carbonId(id), std::move(action));
            return 0;
        };
        s.installAskPanelContent = [this] { log << "installAskPanelContent"; };
        s.toggleAskPanel = [this] { ++askToggled; };
        s.refreshPrices = [this]() -> QCoro::Task<void> {
            log << "refreshPrices";
            co_return;
        };
        s.startKnowledgeIndex = [this] { log << "startKnowledgeIndex"; };
        s.rescanAllFolders = [this] { log << "rescanAllFolders"; };
        s.onTerminate = [this](std::function<void()> block) {
            log << "onTerminate";
            terminateBlock = std::move(block);
        };
        s.runAgentsBoundTo = [this](QString path) -> QCoro::Task<void> {
            // The path is noted before the task ends, so one entry here means one run that was
            // started.
            folderRuns << path;
            co_return;
        };
        s.runDueAgents = [this]() -> QCoro::Task<void> {
            log << "runDueAgents";
            co_await dueAgentsGate.wait();
        };
        s.generateDigest = [this]() -> QCoro::Task<void> {
            log << "generateDigest";
            co_return;
        };
        return s;
    }
};

class LaunchWorkTest : public ::testing::Test {
protected:
    void start() {
        // A failed assertion here leaves start() but not the calling test, which goes on to its
        // next line.
        ASSERT_TRUE(startup.run([this] { return runLaunchWork(fakes.services(), startup, center); }));
    }
    // The work must end before the fixture goes: its frame refers to it.
    void TearDown() override {
        // A test may end with the gate still closed. Without this the work would stay suspended
        // and the wait below would run into its limit.
        fakes.dueAgentsGate.set();
        if (startup.task()) EXPECT_TRUE(pellix::test::runUntil([&] { return startup.task()->isDone(); }));
    }
    // The center comes first because startup is built with it. Members are destroyed in reverse
    // order, so fakes goes before startup, one more reason for the work to be over by then.
    AppNotificationCenter center;
    AppStartup startup{center};
    RecordingLaunch fakes;
};

}  // namespace

TEST_F(LaunchWorkTest, RunsOncePerProcessInOrderWithEverythingInPlaceBeforeTheFirstAwait) {
    start();
    EXPECT_TRUE(fakes.log.isEmpty()) << "the work starts on a later turn, never inside run()";
    // A rebuilt or second main window asks again: nothing starts.
    EXPECT_FALSE(startup.run([this] { return runLaunchWork(fakes.services(), startup, center); }));
    EXPECT_EQ(startup.runCount(), 1);

    // The entry for the due agents is written just before their wait, so once it is there the
    // steps before the first await are complete.
    ASSERT_TRUE(pellix::test::runUntil([&] { return fakes.log.contains("runDueAgents"); }));
    EXPECT_TRUE(startup.folderObserver().isObserving());
    // The slice includes runDueAgents itself. The match is exact, so an early price refresh or a
    // repeated step would fail it.
    const QStringList beforeAwait = fakes.log.mid(0, fakes.log.indexOf("runDueAgents") + 1);
    EXPECT_THAT(beforeAwait, ElementsAre("repairModelSelection", "setKillSwitchHook", "registerHotKey 2 47 0x900",
                                         "installAskPanelContent", "registerHotKey 1 49 0x300",
                                         "startKnowledgeIndex", "onTerminate", "rescanAllFolders", "runDueAgents"));

    // The price refresh runs as its own task; the digest waits for the due agents.
    ASSERT_TRUE(pellix::test::runUntil([&] { return fakes.log.contains("refreshPrices"); }));
    // An absence cannot be awaited, so the loop gets a little time in which a digest that did not
    // wait would show up.
    pellix::test::spinFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(fakes.log.contains("generateDigest"));
    fakes.dueAgentsGate.set();
    ASSERT_TRUE(pellix::test::runUntil([&] { return fakes.log.contains("generateDigest"); }));
    EXPECT_EQ(fakes.log.last(), "generateDigest");
    EXPECT_EQ(fakes.log.count("refreshPrices"), 1);
    EXPECT_EQ(fakes.log.count("repairModelSelection"), 1);
    ASSERT_TRUE(startup.task().has_value());
    EXPECT_TRUE(pellix::test::runUntil([&] { return startup.task()->isDone(); }));
}

TEST_F(LaunchWorkTest, HooksAndHotKeysReachTheirActions) {
    start();
    ASSERT_TRUE(pellix::test::runUntil([&] { return fakes.log.contains("runDueAgents"); }));
    // Two separate paths are checked. The installed hook must post the notification, while the hot
    // key must call fireKillSwitch, which is a plain counter here and does not lead back to the
    // hook.
    int killNotices = 0;
    center.observe(AppNotifications::computerUseKillSwitch, &center, [&](const QVariant &) { ++killNotices; });
    ASSERT_TRUE(fakes.killHook);
    fakes.killHook();
    EXPECT_EQ(killNotices, 1);

    // value() gives an empty function for an id that was not registered, and calling that would
    // throw.
    fakes.hotKeyActions.value(carbonId(HotKeyID::killSwitch))();
    fakes.hotKeyActions.value(carbonId(HotKeyID::askPanel))();
    EXPECT_EQ(fakes.killFired, 1);
    EXPECT_EQ(fakes.askToggled, 1);
}

TEST_F(LaunchWorkTest, FolderNotificationsRunTheAgentsOfThatFolderUntilQuit) {
    start();
    ASSERT_TRUE(pellix::test::runUntil([&] { return fakes.log.contains("runDueAgents"); }));
    // Four notifications are posted but two carry a usable path, so two runs must follow. The same
    // path twice is not merged into one.
    center.post(AppNotifications::watchedFolderChanged, QStringLiteral("/home/a/Notes"));
    center.post(AppNotifications::watchedFolderChanged, 42);  // not a path
    center.post(AppNotifications::watchedFolderChanged);     // no object
    center.post(AppNotifications::watchedFolderChanged, QStringLiteral("/home/a/Notes"));
    EXPECT_TRUE(fakes.folderRuns.isEmpty()) << "runs start on a later turn";
    ASSERT_TRUE(pellix::test::runUntil([&] { return fakes.folderRuns.size() == 2; }));
    // The extra time would reveal a third run caused by the number or by the empty notification.
    pellix::test::spinFor(std::chrono::milliseconds(20));
    EXPECT_THAT(fakes.folderRuns, ElementsAre("/home/a/Notes", "/home/a/Notes")) << "one run per notification";

    // A second start keeps the first handler; quitting removes the observer.
    int other = 0;
    startup.folderObserver().start([&](const QString &) { ++other; });
    ASSERT_TRUE(fakes.terminateBlock);
    // Calls the block that the work handed to onTerminate, as quitting would.
    fakes.terminateBlock();
    EXPECT_FALSE(startup.folderObserver().isObserving());
    // Posted after the observer has gone, so neither the first handler nor the refused second one
    // may react.
    center.post(AppNotifications::watchedFolderChanged, QStringLiteral("/home/a/Later"));
    pellix::test::spinFor(std::chrono::milliseconds(30));
    EXPECT_EQ(fakes.folderRuns.size(), 2);
    EXPECT_EQ(other, 0);
}
