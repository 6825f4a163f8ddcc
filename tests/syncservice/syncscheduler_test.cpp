/*
 * Checks the sync scheduler and the metered-network probe with time and bus under the test's
 * control. The scheduler gets a sleep the test ends by hand and a clock it advances by hand, and
 * its runner just records the flag of each run, so a test reads back which delays were asked for
 * and which runs followed. The probe tests export a small responder on a private bus and compare
 * the awaited answer with the value it holds.
 */
#include "support/manualsleep.h"
#include "support/privatesessionbus.h"
#include "support/testsupport.h"
#include "syncservice/syncnetworkprobe.h"
#include "syncservice/syncscheduler.h"

#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::syncservice;
using namespace std::chrono_literals;
using test::ManualSleep;

namespace {

// The scheduler is declared last, so it is built after the sleep, clock and run list it uses and
// destroyed before them. The runner holds this, so a Fixture must stay where it was built.
struct Fixture {
    ManualSleep sleep;
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();
    std::vector<bool> runs;
    SyncPlatformScheduler scheduler{{sleep.function(), clock, false}};
    Fixture() {
        scheduler.setRunner([this](bool background) -> QCoro::Task<void> {
            runs.push_back(background);
            co_return;
        });
    }
};

constexpr auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(SyncPlatformScheduler::periodicInterval);

}  // namespace

TEST(SyncPlatformScheduler, SoonRunsReplaceEachOther) {
    Fixture f;
    f.scheduler.requestSoon(5000);
    ASSERT_TRUE(f.sleep.waitForCalls(1));
    f.scheduler.requestSoon(-3);
    ASSERT_TRUE(f.sleep.waitForCalls(2));
    EXPECT_EQ(f.sleep.calls[0]->duration, 5000ms);
    EXPECT_EQ(f.sleep.calls[1]->duration, 0ms);  // a negative delay runs at once
    // Nobody fired the first sleep: it ends because the second request replaced it.
    ASSERT_TRUE(test::runUntil([&] { return f.sleep.calls[0]->ended; }, 2s));
    f.sleep.fire(1);
    ASSERT_TRUE(test::runUntil([&] { return !f.runs.empty(); }, 2s));
    // Leaves time for a second run to show up, so the list proves that exactly one came.
    test::spinFor(50ms);
    EXPECT_EQ(f.runs, std::vector<bool>{false});
}

TEST(SyncPlatformScheduler, CancelAllStopsSoonRunAndPeriodic) {
    Fixture f;
    f.scheduler.requestSoon(1000);
    f.scheduler.ensurePeriodic(false);
    ASSERT_TRUE(f.sleep.waitForCalls(2));
    EXPECT_TRUE(f.scheduler.isPeriodic());
    f.scheduler.cancelAll();
    EXPECT_FALSE(f.scheduler.isPeriodic());
    // Both sleeps must end without being fired, and no run may follow.
    ASSERT_TRUE(test::runUntil([&] { return f.sleep.pending() == 0; }, 2s));
    test::spinFor(50ms);
    EXPECT_TRUE(f.runs.empty());
}

TEST(SyncPlatformScheduler, DelayBeyondTimerRangeIsHeld) {
    // Delays are held between 0 and the largest int, 2147483647 ms or about 24.8 days; 20000
    // passes unchanged.
    EXPECT_EQ(SyncPlatformScheduler::soonDelay(std::numeric_limits<qint64>::max()), std::chrono::milliseconds(std::numeric_limits<int>::max()));
    EXPECT_EQ(SyncPlatformScheduler::soonDelay(-1), 0ms);
    EXPECT_EQ(SyncPlatformScheduler::soonDelay(20000), 20000ms);
}

TEST(SyncPlatformScheduler, PeriodicRunsEveryIntervalAndOnceAfterOverdueWake) {
    Fixture f;
    f.scheduler.ensurePeriodic(true);
    f.scheduler.ensurePeriodic(false);  // one activity, whatever the flag
    // The second call starts a sleep of its own and ends the first, so calls[1] is the one that
    // counts.
    ASSERT_TRUE(f.sleep.waitForCalls(2));
    ASSERT_TRUE(test::runUntil([&] { return f.sleep.pending() == 1; }, 2s));
    EXPECT_EQ(f.sleep.calls[1]->duration, interval);

    // Sleep and clock know nothing of each other, so the clock is moved before the sleep is fired
    // for the period to have passed on both.
    f.clock->advance(interval);
    f.sleep.fire(1);
    ASSERT_TRUE(test::runUntil([&] { return f.runs.size() == 1; }, 2s));
    EXPECT_EQ(f.runs, std::vector<bool>{true});
    ASSERT_TRUE(f.sleep.waitForCalls(3));  // the next period

    // Woken before the period is up: nothing; after it: one run and a fresh period.
    f.clock->advance(interval / 2);
    f.scheduler.prepareForSleep(false);
    test::spinFor(50ms);
    EXPECT_EQ(f.runs.size(), 1u);
    // One and a half periods have now gone by since the last run, so the wake is overdue: it runs
    // once, and the old sleep, calls[2], gives way to calls[3].
    f.clock->advance(interval);
    f.scheduler.prepareForSleep(true);
    f.scheduler.prepareForSleep(false);
    ASSERT_TRUE(test::runUntil([&] { return f.runs.size() == 2; }, 2s));
    EXPECT_EQ(f.runs.back(), true);
    ASSERT_TRUE(f.sleep.waitForCalls(4));
    EXPECT_TRUE(f.sleep.calls[2]->ended);
    EXPECT_EQ(f.sleep.pending(), 1u);

    // No periodic activity: a wake runs nothing.
    f.scheduler.cancelAll();
    // Two whole periods would be overdue if the activity still stood.
    f.clock->advance(interval * 2);
    f.scheduler.prepareForSleep(false);
    test::spinFor(50ms);
    EXPECT_EQ(f.runs.size(), 2u);
}

namespace {

// NetworkManager's Metered property, as the daemon exports it.
class MeteredResponder : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
    Q_PROPERTY(uint Metered READ metered)
public:
    uint value = 0;
    uint metered() const { return value; }
};

}  // namespace

TEST(SyncNetworkProbe, ReadsNetworkManagersMeteredValue) {
    test::PrivateSessionBus bus(QStringLiteral("syncprobe"));
    ASSERT_TRUE(bus.start());
    // Nobody at the name yet: not metered.
    EXPECT_FALSE(test::await(SyncNetworkProbe::isMetered(1.0, *bus.client)));

    MeteredResponder responder;
    ASSERT_TRUE(bus.server->registerObject(QStringLiteral("/org/freedesktop/NetworkManager"), &responder,
                                           QDBusConnection::ExportAllProperties));
    ASSERT_TRUE(bus.server->registerService(QStringLiteral("org.freedesktop.NetworkManager")));
    // NMMetered: unknown, yes, no, guess-yes, guess-no.
    for (const auto &[value, metered] : std::vector<std::pair<uint, bool>>{{0, false}, {1, true}, {2, false}, {3, true}, {4, false}}) {
        responder.value = value;
        EXPECT_EQ(test::await(SyncNetworkProbe::isMetered(1.0, *bus.client)), metered) << value;
    }
}

TEST(SyncNetworkProbe, NoAnswerIsNotMetered) {
    EXPECT_FALSE(test::await(SyncNetworkProbe::isMetered(1.0, QDBusConnection(QStringLiteral("no-such-bus")))));

    // A responder whose thread never runs its loop holds the call until the time-out.
    test::PrivateSessionBus bus(QStringLiteral("syncprobesilent"));
    ASSERT_TRUE(bus.start());
    QThread idle;
    MeteredResponder responder;
    // 1 means metered, so a false below can come only from the missing answer.
    responder.value = 1;
    responder.moveToThread(&idle);  // never started
    ASSERT_TRUE(bus.server->registerObject(QStringLiteral("/org/freedesktop/NetworkManager"), &responder,
                                           QDBusConnection::ExportAllProperties));
    ASSERT_TRUE(bus.server->registerService(QStringLiteral("org.freedesktop.NetworkManager")));
    QElapsedTimer took;
    took.start();
    EXPECT_FALSE(test::await(SyncNetworkProbe::isMetered(0.3, *bus.client)));
    // Shows that the probe waited for its 0.3 s limit instead of giving up at once; 250 leaves
    // some slack for timer precision.
    EXPECT_GE(took.elapsed(), 250);
    bus.server->unregisterObject(QStringLiteral("/org/freedesktop/NetworkManager"));
}

#include "syncscheduler_test.moc"
