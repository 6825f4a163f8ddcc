// The host over a device's parts, without an account runtime (nobody signed in): its service on
// the sync thread, and nothing after a reset. The signed-in paths run through the root (tests/app).
#include "syncdevice.h"

#include "syncservice/synchost.h"

using namespace pellix;
using namespace pellix::syncservice;
using namespace pellix::test::syncdevices;
using namespace std::chrono_literals;
using test::await;

namespace {

class SyncHostTest : public SyncServicePeer {
protected:
    std::unique_ptr<SyncHost> hostOver(Device &d) {
        auto host = std::make_unique<SyncHost>();
        SyncHost::Parts parts;
        parts.container = d.container;
        parts.api = d.api;
        parts.stateStore = d.states;
        parts.gateway = std::make_shared<syncstore::SwiftDataSyncGateway>(d.container, d.settings, &d.owned);
        parts.device = d.device;
        parts.scheduler = scheduler;
        parts.clock = clock;
        parts.kdf = cheap;
        parts.isMetered = []() -> QCoro::Task<bool> { co_return false; };
        parts.sleep = sleep.function();
        host->install(std::move(parts));
        return host;
    }
    int changes() { return requests("GET /v1/sync/changes"); }

    test::ManualSleep sleep, schedulerSleep;
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>(QDateTime::currentMSecsSinceEpoch());
    std::shared_ptr<SyncPlatformScheduler> scheduler =
        std::make_shared<SyncPlatformScheduler>(SyncPlatformScheduler::Options{schedulerSleep.function(), clock, false});
};

}  // namespace

TEST_F(SyncHostTest, SignedOutItIsNotOnAndAfterResetNothingRuns) {
    // The device store says sync is on for this account: the host's first reload resumes it.
    a->enable();
    auto host = hostOver(*a);  // without an account runtime: nobody is signed in
    EXPECT_EQ(host->install({}), host->runtime());
    ASSERT_TRUE(test::runUntil([&] { return host->runtime()->state().availability == SyncAvailability::signedOut; }, 10s));
    EXPECT_FALSE(host->isOn());
    test::spinFor(100ms);
    host->reset();
    EXPECT_EQ(host->runtime(), nullptr);
    host->appBecameActive();  // nothing installed: nothing runs
    EXPECT_TRUE(await(host->runBackgroundCycle()));
}

TEST_F(SyncHostTest, TheServiceRunsOffTheUiThread) {
    auto host = hostOver(*a);
    std::function<QCoro::Task<bool>(SyncService &)> where = [](SyncService &) -> QCoro::Task<bool> {
        return []() -> QCoro::Task<bool> { co_return QThread::currentThread()->objectName() == QStringLiteral("sync"); }();
    };
    EXPECT_TRUE(await(host->onService<bool>(std::move(where))));
}
