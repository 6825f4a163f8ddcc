// Two runtimes over the Work exchange against the reference account server: R runs Work over the
// real engine and shares, F follows and answers; throttles run on an injected monotonic clock.
#include "workruntime/workruntime.h"

#include "async/executor.h"
#include "sync/syncdevicestore.h"
#include "workruntime/workhost.h"

#include "../worksync/worksyncpeer.h"
#include "support/manualsleep.h"
#include "work/workenginesupport.h"

#include <QPointer>
#include <QTimer>

#include <condition_variable>
#include <mutex>

using namespace pellix;
using namespace pellix::worksync;
using namespace pellix::worksync::peertest;
using namespace pellix::workruntime;
using pellix::test::runUntil;
using work::test::callReply;
using work::test::textReply;
using S = work::WorkRunState;
using Sent = WorkDecisionSendResult;

namespace {

class RuntimePeer : public work::test::EngineFixture, public PeerHarness {
public:
    void SetUp() override {
        EngineFixture::SetUp();
        clock = wall->nowMs();
        tree.file(QStringLiteral("outside/keep.txt"), "outside bytes\n");
        ASSERT_NO_FATAL_FAILURE(setUpPeer());
        R.channel->setHandlers(
            [this](WorkDecisionRecord d) -> QCoro::Task<void> {
                (void)engine->applyRemoteDecision(d.runId, d.id, d.stepN, d.decision, d.digest);
                co_return;
            },
            [this]() -> QCoro::Task<QSet<QString>> {
                QSet<QString> ids;
                for (const auto &r : engine->allRuns()) ids.insert(r.id.toLower());
                co_return ids;
            },
            [this](QString id) -> QCoro::Task<std::optional<WorkRun>> { co_return engine->run(id); });
        runner = make(WorkRuntime::Role::runner, R.channel, runnerDefaults);
        viewer = make(WorkRuntime::Role::viewer, F.channel, viewerDefaults);
    }
    void TearDown() override {
        runner.reset();
        viewer.reset();
    }

    std::unique_ptr<WorkRuntime> make(WorkRuntime::Role role, std::shared_ptr<WorkSyncChannel> channel,
                                      std::shared_ptr<platform::Defaults> d) {
        WorkRuntime::Services s;
        s.role = role;
        if (role == WorkRuntime::Role::runner) {
            s.engine = engine;
            s.store = store;
            s.access = access;
        }
        s.defaults = std::move(d);
        s.channel = std::move(channel);
        s.monotonicMs = [this] { return mono; };
        s.sleep = polls.function();
        auto r = std::make_unique<WorkRuntime>(std::move(s));
        r->applyGate();
        return r;
    }

    // R's record of the run is on the server and no newer version waits.
    bool published(const QString &id) {
        return runUntil([&] { return R.channel->state().records.count(id) > 0 && !R.channel->isDirty(id); }, std::chrono::seconds(10));
    }
    const WorkRunView *remoteRun(const QString &id) const {
        for (const auto &v : viewer->remote())
            if (v.id.compare(id, Qt::CaseInsensitive) == 0) return &v;
        return nullptr;
    }

    // R's run that planned and waits for its write of A/out.txt, shared.
    QString sharedWaitingWrite() {
        runner->setShare(true);
        client->replies = {textReply(QStringLiteral("1. Write the file")),
                           callReply(work::WorkTools::writeFile, QStringLiteral("{\"path\":\"A/out.txt\",\"content\":\"hello\\n\"}")),
                           textReply(QStringLiteral("Wrote the file."))};
        runner->startRun(QStringLiteral("Write the file"), QStringLiteral("scripted"), QStringLiteral("m"), model());
        const QString id = runner->selectedRunId().value_or(QString());
        EXPECT_TRUE(waitFor(id, S::planReady));
        runner->beginRun(id);
        EXPECT_TRUE(waitFor(id, S::waitingApproval));
        EXPECT_TRUE(published(id));
        return id;
    }

    std::int64_t mono = 10'000'000;
    pellix::test::ManualSleep polls;
    std::shared_ptr<platform::Defaults> runnerDefaults = std::make_shared<platform::InMemoryDefaults>();
    std::shared_ptr<platform::Defaults> viewerDefaults = std::make_shared<platform::InMemoryDefaults>();
    std::unique_ptr<WorkRuntime> runner, viewer;
};

}  // namespace

TEST_F(RuntimePeer, ASharedRunIsFollowedAnsweredAndThePollAppliesTheAnswerInsideTheFolder) {
    const QString id = sharedWaitingWrite();
    EXPECT_EQ(runnerDefaults->value(WorkRuntime::shareKey).toBool(), true);
    EXPECT_TRUE(runner->isPolling());

    viewer->refreshRemote(60);
    EXPECT_EQ(viewer->lastCycleMs(), mono);
    ASSERT_TRUE(runUntil([&] { return remoteRun(id) != nullptr; }));
    const auto view = *remoteRun(id);
    ASSERT_TRUE(view.isWaitingForApproval());
    EXPECT_TRUE(viewer->answered().isEmpty());
    EXPECT_FALSE(viewer->followNeedsSync());

    const auto result = pellix::test::await(viewer->answer(id.toLower(), true));
    EXPECT_EQ(result, Sent::sent);
    EXPECT_EQ(viewer->answered(), QSet<QString>{view.approval->id}) << "approval ids, never run ids";
    EXPECT_EQ(stateOf(id), S::waitingApproval) << "nothing applies before R's poll cycles";

    // R's poll wakes, cycles and hands the answer to the engine; the write lands inside the folder.
    ASSERT_TRUE(polls.waitForCalls(1));
    EXPECT_EQ(polls.calls[0]->duration, WorkRuntime::pollInterval);
    polls.fire(0);
    ASSERT_TRUE(waitFor(id, S::completed));
    EXPECT_EQ(tree.read(QStringLiteral("a/out.txt")), QByteArray("hello\n"));
    EXPECT_EQ(tree.read(QStringLiteral("outside/keep.txt")), QByteArray("outside bytes\n"));
    EXPECT_TRUE(published(id));

    // The next wake finds no active run and ends the poll.
    ASSERT_TRUE(polls.waitForCalls(2));
    polls.fire(1);
    EXPECT_TRUE(runUntil([&] { return !runner->isPolling(); }));

    // Within the throttle nothing is asked; refreshRemoteNow always asks.
    mono += 30'000;
    const auto stamped = viewer->lastCycleMs();
    viewer->refreshRemote(60);
    EXPECT_EQ(viewer->lastCycleMs(), stamped);
    viewer->refreshRemoteNow();
    EXPECT_EQ(viewer->lastCycleMs(), mono);
    ASSERT_TRUE(runUntil([&] { return remoteRun(id) && remoteRun(id)->state == S::completed; }));

    // A wall clock set back an hour changes nothing: the throttle runs on the monotonic clock.
    wall->setMs(wall->nowMs() - 3'600'000);
    mono += 60'000;
    viewer->refreshRemote(60);
    EXPECT_EQ(viewer->lastCycleMs(), mono);

    // R deletes the run: it leaves F's list at F's next refresh.
    runner->deleteRun(id);
    ASSERT_TRUE(runUntil([&] {
        const auto copy = serverCopy(id.toLower());
        return copy && copy->deleted;
    }));
    viewer->refreshRemoteNow();
    EXPECT_TRUE(runUntil([&] { return remoteRun(id) == nullptr; }));
}

TEST_F(RuntimePeer, SharingOffWithdrawsTheRunsAndPublishesNoMoreChanges) {
    const QString id = sharedWaitingWrite();
    runner->setShare(false);
    R.sharing = false;  // the host's closure reads the stored switch
    EXPECT_EQ(runnerDefaults->value(WorkRuntime::shareKey).toBool(), false);
    ASSERT_TRUE(runUntil([&] {
        const auto copy = serverCopy(id.toLower());
        return copy && copy->deleted;
    }));

    // A run change with the switch off publishes nothing; the poll sleeps and checks without cycling.
    const auto putsBefore = puts(id.toLower()).size();
    runner->stop(id);
    ASSERT_TRUE(waitFor(id, S::stopped));
    ASSERT_TRUE(polls.waitForCalls(1));
    polls.fire(0);
    EXPECT_TRUE(runUntil([&] { return !runner->isPolling(); }));
    pellix::test::spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(puts(id.toLower()).size(), putsBefore);

    // Switched on with no active runs: the stored runs go out again with a forced flush.
    runner->setShare(true);
    R.sharing = true;
    EXPECT_TRUE(runUntil([&] {
        const auto copy = serverCopy(id.toLower());
        return copy && !copy->deleted;
    }));
}

// Switched off and at once on again: the runs go out again after the withdrawal, not beside it
// (its delete would refuse the publish's tag, or land after it), so they end live and stay so.
TEST_F(RuntimePeer, SharingOffAndAtOnceOnAgainEndsWithTheRunsPublished) {
    const QString id = sharedWaitingWrite();
    const auto live = [&] {
        const auto copy = serverCopy(id.toLower());
        return copy && !copy->deleted;
    };
    ASSERT_TRUE(runUntil(live));
    const auto putsBefore = puts(id.toLower()).size();
    runner->setShare(false);
    R.sharing = false;
    runner->setShare(true);
    R.sharing = true;
    ASSERT_TRUE(runUntil([&] { return puts(id.toLower()).size() > putsBefore && live(); }));
    pellix::test::spinFor(std::chrono::milliseconds(500));
    EXPECT_TRUE(live()) << "withdrawn after it went out again";
}

TEST_F(RuntimePeer, AViewerDecidesThroughTheChannelAndHidesLocally) {
    const QString id = sharedWaitingWrite();
    viewer->refreshRemoteNow();
    ASSERT_TRUE(runUntil([&] { return remoteRun(id) != nullptr; }));
    const QString approval = remoteRun(id)->approval->id;

    // A viewer has no engine: decide goes through the channel and the answer is recorded.
    viewer->decide(id.toLower(), false);
    ASSERT_TRUE(runUntil([&] { return viewer->answered().contains(approval); }));
    EXPECT_EQ(pellix::test::await(viewer->answer(id.toLower(), true)), Sent::alreadyAnswered);

    // An unknown id changes nothing here but is still handed to the channel.
    const auto before = viewer->remote().size();
    viewer->hideRemote(QStringLiteral("no-such-run"));
    EXPECT_EQ(viewer->remote().size(), before);
    viewer->hideRemote(id.toLower());
    EXPECT_EQ(remoteRun(id), nullptr);
    ASSERT_TRUE(runUntil([&] { return !F.channel->view(id.toLower()); }));
    pellix::test::await(viewer->recompute());
    EXPECT_EQ(remoteRun(id), nullptr) << "a hidden run stays hidden";
}

TEST_F(RuntimePeer, WithoutAKeyRingTheFollowerWaitsForSync) {
    F.keyring = std::nullopt;
    pellix::test::await(viewer->recompute());
    EXPECT_TRUE(viewer->followNeedsSync());
    EXPECT_EQ(viewer->availability(), WorkAvailability::available) << "the gate alone decides availability";
    F.keyring = keyring;
    pellix::test::await(viewer->recompute());
    EXPECT_FALSE(viewer->followNeedsSync());
}

TEST(RuntimeWithoutChannel, NothingLeavesAndNothingIsAnswered) {
    WorkRuntime::Services s;
    s.role = WorkRuntime::Role::viewer;
    s.defaults = std::make_shared<platform::InMemoryDefaults>();
    WorkRuntime runtime(std::move(s));
    EXPECT_FALSE(runtime.hasChannel());
    runtime.refreshRemoteNow();
    runtime.refreshRemote(0);
    EXPECT_EQ(runtime.lastCycleMs(), 0);
    EXPECT_EQ(pellix::test::await(runtime.answer(QStringLiteral("r1"), true)), Sent::notAllowed);
    runtime.setShare(true);
    EXPECT_TRUE(runtime.shareSwitchOn());
    runtime.wipeLocalState();
    EXPECT_TRUE(runtime.shareSwitchOn()) << "a wipe keeps the switch";
}

namespace {

// The host over the peer: its own client, a real device store of Sync and a view store.
class HostPeer : public RuntimePeer {
public:
    WorkHost::Parts parts(bool switchOn = true) {
        WorkHost::Parts p;
        p.switchOn = switchOn;
        p.api = apiClient();
        p.deviceStore = device;
        p.kv = std::make_shared<account::MemoryPlusStore>();
        p.viewStore = std::make_shared<MemoryWorkViewStore>();
        p.wallClock = wall;
        p.runtime.engine = engine;
        p.runtime.store = store;
        p.runtime.access = access;
        p.runtime.defaults = hostDefaults;
        p.runtime.monotonicMs = [this] { return mono; };
        p.runtime.sleep = polls.function();
        p.uid = QStringLiteral("u1");
        return p;
    }
    std::shared_ptr<sync::SyncDeviceStore> device = std::make_shared<sync::SyncDeviceStore>(std::make_shared<account::MemoryPlusStore>());
    std::shared_ptr<platform::Defaults> hostDefaults = std::make_shared<platform::InMemoryDefaults>();
};

}  // namespace

TEST_F(HostPeer, InstallBuildsOnceOnlyWithTheSwitchAndActivationCyclesEveryFiveMonotonicMinutes) {
    WorkHost off;
    off.appBecameActive();  // before any install: nothing
    EXPECT_EQ(off.install(parts(false)), nullptr);
    EXPECT_FALSE(off.runtime());

    WorkHost host;
    const auto runtime = host.install(parts());
    ASSERT_TRUE(runtime);
    EXPECT_TRUE(runtime->hasChannel());
    EXPECT_EQ(host.install(parts()), runtime) << "a second install builds nothing";
    ASSERT_TRUE(runUntil([&] { return runtime->isAvailable(); })) << "the runner needs no sync key";

    // Sharing off: no cycle, nothing stamped.
    host.appBecameActive();
    EXPECT_EQ(host.lastForegroundMs(), 0);
    runtime->setShare(true);
    host.appBecameActive();
    EXPECT_EQ(host.lastForegroundMs(), mono) << "the first time after switching on cycles at once";
    const auto first = mono;
    for (const std::int64_t step : {240'000, 60'000}) {
        mono += step;
        host.appBecameActive();
        EXPECT_EQ(host.lastForegroundMs(), first) << "within 300,000 ms after " << step;
    }
    wall->setMs(wall->nowMs() + 3'600'000);  // the wall clock moving changes nothing
    host.appBecameActive();
    EXPECT_EQ(host.lastForegroundMs(), first);
    mono += 1;
    host.appBecameActive();
    EXPECT_EQ(host.lastForegroundMs(), mono);

    host.reset();
    EXPECT_FALSE(host.runtime());
    const auto stamped = host.lastForegroundMs();
    mono += 600'000;
    host.appBecameActive();
    EXPECT_EQ(host.lastForegroundMs(), stamped) << "a reset host does nothing";
}

TEST_F(HostPeer, TheKeyRingIsTheSignedInAccountsOnlyWhileSyncIsOnForItAndFlagsGateWrites) {
    WorkHost host;
    const auto runtime = host.install(parts());
    ASSERT_TRUE(runtime);
    const auto ring = [&] {
        std::function<QCoro::Task<bool>()> read = [&]() -> QCoro::Task<bool> { co_return host.channel()->keyringMissing(); };
        return !pellix::test::await(async::runOn<bool>(host.channel()->context(), std::move(read)));
    };
    EXPECT_FALSE(ring()) << "Sync is off here";
    device->enable(QStringLiteral("u1"), {});
    ASSERT_TRUE(device->saveKeyring(*keyring, QStringLiteral("u1")));
    EXPECT_TRUE(ring());
    host.setUser(QStringLiteral("u2"));
    EXPECT_FALSE(ring()) << "another account without Sync on here";
    host.setUser(std::nullopt);
    EXPECT_FALSE(ring());
    host.setUser(QStringLiteral("u1"));
    EXPECT_TRUE(ring());

    // Flags absent count as permission to write; the sync flag off stops the writes.
    EXPECT_FALSE(host.snapshot()->flag());
    runtime->setShare(true);
    host.setFlags(false);
    client->replies = {textReply(QStringLiteral("1. Write the file")),
                       callReply(work::WorkTools::writeFile, QStringLiteral("{\"path\":\"A/out.txt\",\"content\":\"hello\\n\"}"))};
    runtime->startRun(QStringLiteral("Write the file"), QStringLiteral("scripted"), QStringLiteral("m"), model());
    const QString id = runtime->selectedRunId().value_or(QString());
    ASSERT_TRUE(waitFor(id, S::planReady));
    pellix::test::spinFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(serverCopy(id.toLower())) << "nothing written with the flag off";
    host.setFlags(std::nullopt);
    runtime->setShare(true);
    EXPECT_TRUE(runUntil([&] { return serverCopy(id.toLower()).has_value(); }));
}

// A desktop that shares nothing still follows the runs another computer shares, on the 60 s
// throttle of a viewer, and learns that following waits for Sync while it has no key ring.
TEST_F(HostPeer, WhileSharingNothingTheRunnerFollowsOnTheViewersThrottle) {
    WorkRun elsewhere = waitingRun();
    R.note(elsewhere);
    R.flush(true);
    ASSERT_TRUE(serverCopy(elsewhere.id).has_value());

    WorkHost host;
    const auto runtime = host.install(parts());
    ASSERT_TRUE(runtime);
    const auto listed = [&] {
        for (const auto &v : runtime->remote())
            if (v.id == elsewhere.id) return true;
        return false;
    };
    host.appBecameActive();
    EXPECT_EQ(runtime->lastCycleMs(), mono);
    EXPECT_EQ(host.lastForegroundMs(), 0) << "no cycle of its own while it shares nothing";
    ASSERT_TRUE(runUntil([&] { return runtime->followNeedsSync(); })) << "no key ring here yet";
    EXPECT_FALSE(listed());

    device->enable(QStringLiteral("u1"), {});
    ASSERT_TRUE(device->saveKeyring(*keyring, QStringLiteral("u1")));
    mono += 59'999;
    host.appBecameActive();
    EXPECT_EQ(runtime->lastCycleMs(), mono - 59'999) << "within the 60 s throttle";
    mono += 1;
    host.appBecameActive();
    EXPECT_EQ(runtime->lastCycleMs(), mono);
    ASSERT_TRUE(runUntil(listed));
    EXPECT_FALSE(runtime->followNeedsSync());

    // A viewer put in place through install(runtime) refreshes on the same throttle.
    WorkHost viewerHost;
    std::shared_ptr<WorkRuntime> follower = make(WorkRuntime::Role::viewer, F.channel, viewerDefaults);
    viewerHost.install(follower);
    EXPECT_EQ(viewerHost.runtime(), follower);
    viewerHost.appBecameActive();
    EXPECT_EQ(follower->lastCycleMs(), mono);
    mono += 30'000;
    viewerHost.appBecameActive();
    EXPECT_EQ(follower->lastCycleMs(), mono - 30'000);
    mono += 30'000;
    viewerHost.appBecameActive();
    EXPECT_EQ(follower->lastCycleMs(), mono);
    EXPECT_TRUE(runUntil([&] {
        for (const auto &v : follower->remote())
            if (v.id == elsewhere.id) return true;
        return false;
    }));
}

// An answer given while this computer was closed waits on the server; the channel is built with
// its handlers, so the launch's first cycle hands it to the engine and the run goes on.
TEST_F(HostPeer, ADecisionAlreadyOnThePeerAtLaunchIsAppliedByTheFirstCycle) {
    const QString id = sharedWaitingWrite();
    viewer->refreshRemoteNow();
    ASSERT_TRUE(runUntil([&] { return remoteRun(id) != nullptr; }));
    ASSERT_EQ(pellix::test::await(viewer->answer(id.toLower(), true)), Sent::sent);
    runner.reset();  // the process that shared the run is gone; the engine keeps it waiting

    // The next launch: the host over the saved channel state, Sync on here, sharing on.
    device->enable(QStringLiteral("u1"), {});
    ASSERT_TRUE(device->saveKeyring(*keyring, QStringLiteral("u1")));
    hostDefaults->setValue(WorkRuntime::shareKey, true);
    auto p = parts();
    p.kv = R.kv;
    WorkHost host;
    const auto runtime = host.install(std::move(p));
    ASSERT_TRUE(runtime);
    EXPECT_EQ(stateOf(id), S::waitingApproval);
    host.appBecameActive();
    EXPECT_EQ(host.lastForegroundMs(), mono);
    ASSERT_TRUE(waitFor(id, S::completed));
    EXPECT_EQ(tree.read(QStringLiteral("a/out.txt")), QByteArray("hello\n"));
    const auto run = engine->run(id);
    ASSERT_TRUE(run && !run->approvalHistory.empty());
    EXPECT_EQ(run->approvalHistory.back().resolvedBy, work::WorkDecisionSource::phone) << "answered from the other computer";
}

namespace {

// Notes whether any call came on the UI thread, and what was asked.
class ThreadNotingStore final : public account::PlusKeyValueStore {
public:
    account::PlusStoreRead read(const QString &key) override { return note(), inner.read(key); }
    bool write(const QString &key, const QString &value) override { return note(), inner.write(key, value); }
    bool erase(const QString &key) override { return note(), inner.erase(key); }
    std::atomic<int> calls{0}, onMain{0};
    account::MemoryPlusStore inner;

private:
    void note() {
        ++calls;
        if (async::isMainThread()) ++onMain;
    }
};

}  // namespace

// The channel lives on a thread of its own: its state, clock and key-ring reads never run on the
// UI thread, while the runtime still shares and follows.
TEST_F(HostPeer, TheChannelsKeychainCallsRunOffTheUiThread) {
    auto state = std::make_shared<ThreadNotingStore>();
    auto sync = std::make_shared<ThreadNotingStore>();
    auto p = parts();
    p.kv = std::make_shared<account::KeychainLanePlusStore>(state);
    p.deviceStore = std::make_shared<sync::SyncDeviceStore>(std::make_shared<account::KeychainLanePlusStore>(sync));
    sync::SyncDeviceStore seed(std::shared_ptr<account::PlusKeyValueStore>(sync, &sync->inner));  // uncounted
    seed.enable(QStringLiteral("u1"), {});
    ASSERT_TRUE(seed.saveKeyring(*keyring, QStringLiteral("u1")));
    WorkHost host;
    const auto runtime = host.install(std::move(p));
    ASSERT_TRUE(runtime);
    runtime->setShare(true);
    client->replies = {textReply(QStringLiteral("1. Write the file")),
                       callReply(work::WorkTools::writeFile, QStringLiteral("{\"path\":\"A/out.txt\",\"content\":\"hello\\n\"}"))};
    runtime->startRun(QStringLiteral("Write the file"), QStringLiteral("scripted"), QStringLiteral("m"), model());
    const QString id = runtime->selectedRunId().value_or(QString());
    ASSERT_TRUE(waitFor(id, S::planReady));
    runtime->beginRun(id);
    ASSERT_TRUE(waitFor(id, S::waitingApproval));
    ASSERT_TRUE(runUntil([&] { return serverCopy(id.toLower()).has_value(); })) << "published with the key ring it read";
    host.appBecameActive();
    EXPECT_EQ(host.lastForegroundMs(), mono);
    pellix::test::spinFor(std::chrono::milliseconds(200));
    EXPECT_GT(state->calls.load(), 0);
    EXPECT_GT(sync->calls.load(), 0);
    EXPECT_EQ(state->onMain.load(), 0);
    EXPECT_EQ(sync->onMain.load(), 0);
}

namespace {

// A keychain whose reads, once made slow, each take until the test lets them go (at most 3 s,
// so a read that holds up the test's own thread cannot hold it for ever).
class SlowReadingStore final : public account::PlusKeyValueStore {
public:
    account::PlusStoreRead read(const QString &key) override {
        if (slow) {
            std::unique_lock lock(m_mutex);
            ++reading;
            m_released.wait_for(lock, std::chrono::seconds(3), [&] { return m_letGo; });
            --reading;
        }
        return inner.read(key);
    }
    bool write(const QString &key, const QString &value) override { return inner.write(key, value); }
    bool erase(const QString &key) override { return inner.erase(key); }
    void letGo() {
        std::lock_guard lock(m_mutex);
        m_letGo = true;
        m_released.notify_all();
    }
    std::atomic<bool> slow{false};
    std::atomic<int> reading{0};
    account::MemoryPlusStore inner;

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_letGo = false;
};

}  // namespace

// A Secret Service that is slow to answer holds up the channel, never the UI thread: while the
// channel waits for its key ring the UI thread keeps turning events, and the answer still lands.
TEST_F(HostPeer, WhileTheKeychainIsSlowToAnswerTheUiThreadKeepsTurning) {
    auto sync = std::make_shared<SlowReadingStore>();
    auto p = parts();
    p.deviceStore = std::make_shared<sync::SyncDeviceStore>(std::make_shared<account::KeychainLanePlusStore>(sync));
    sync::SyncDeviceStore seed(std::shared_ptr<account::PlusKeyValueStore>(sync, &sync->inner));
    seed.enable(QStringLiteral("u1"), {});
    ASSERT_TRUE(seed.saveKeyring(*keyring, QStringLiteral("u1")));
    WorkHost host;
    const auto runtime = host.install(std::move(p));
    ASSERT_TRUE(runtime);
    ASSERT_TRUE(runUntil([&] { return runtime->isAvailable() && !runtime->followNeedsSync(); }));

    int turnsWhileReading = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (sync->reading.load() > 0) ++turnsWhileReading;
    });
    ticker.start(5);
    sync->slow = true;
    runtime->requestRecompute();  // reads the key ring on the channel
    const bool turned = runUntil([&] { return turnsWhileReading >= 3; }, std::chrono::seconds(20));
    sync->letGo();
    EXPECT_TRUE(turned) << "the UI thread turned " << turnsWhileReading << " times while the key ring was read";
    sync->slow = false;
    ASSERT_TRUE(runUntil([&] { return sync->reading.load() == 0; }));
    runtime->requestRecompute();
    EXPECT_TRUE(runUntil([&] { return !runtime->followNeedsSync(); })) << "the key ring read slowly still counts";
}

namespace {

// A state store that notes the thread it ends on: the channel holds the only reference.
class EndNotingStore final : public account::PlusKeyValueStore {
public:
    explicit EndNotingStore(std::shared_ptr<std::atomic<QThread *>> endedOn) : m_endedOn(std::move(endedOn)) {}
    ~EndNotingStore() override { m_endedOn->store(QThread::currentThread()); }
    account::PlusStoreRead read(const QString &key) override { return m_inner.read(key); }
    bool write(const QString &key, const QString &value) override { return m_inner.write(key, value); }
    bool erase(const QString &key) override { return m_inner.erase(key); }

private:
    std::shared_ptr<std::atomic<QThread *>> m_endedOn;
    account::MemoryPlusStore m_inner;
};

}  // namespace

// The channel ends where it lived: let go last on the UI thread while a cycle of its own still
// runs, it is deleted on its own thread after that cycle, and the thread then ends.
TEST_F(HostPeer, TheChannelEndsOnItsOwnThreadWhicheverThreadLetsGoLast) {
    auto endedOn = std::make_shared<std::atomic<QThread *>>(nullptr);
    auto p = parts();
    p.kv = std::make_shared<EndNotingStore>(endedOn);
    device->enable(QStringLiteral("u1"), {});
    ASSERT_TRUE(device->saveKeyring(*keyring, QStringLiteral("u1")));
    auto host = std::make_unique<WorkHost>();
    auto runtime = host->install(std::move(p));
    ASSERT_TRUE(runtime);
    QThread *const own = host->channel()->context()->thread();
    ASSERT_NE(own, QThread::currentThread()) << "the channel lives on a thread of its own";
    const QPointer<QThread> thread(own);
    const std::weak_ptr<WorkSyncChannel> channel = host->channel();

    runtime->refreshRemoteNow();  // a cycle on the channel's thread
    ASSERT_TRUE(runUntil([&] { return !peer.requests(QStringLiteral("GET /v1/sync/changes")).empty(); }));
    host.reset();
    runtime.reset();
    ASSERT_TRUE(runUntil([&] { return channel.expired() && thread.isNull(); }, std::chrono::seconds(30)))
        << "the channel and its thread ended";
    EXPECT_EQ(endedOn->load(), own);
}
