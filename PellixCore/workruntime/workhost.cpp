#include "workruntime/workhost.h"

#include "account/plusruntime.h"
#include "async/runon.h"
#include "async/taskhandle.h"
#include "platform/defaults.h"
#include "sync/syncdevicestore.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <chrono>

namespace pellix::workruntime {

std::optional<QString> WorkPlusSnapshot::uid() const {
    std::lock_guard lock(m_mutex);
    return m_uid;
}
void WorkPlusSnapshot::setUid(std::optional<QString> uid) {
    std::lock_guard lock(m_mutex);
    m_uid = std::move(uid);
}
std::optional<bool> WorkPlusSnapshot::flag() const {
    std::lock_guard lock(m_mutex);
    return m_flag;
}
void WorkPlusSnapshot::setFlag(std::optional<bool> flag) {
    std::lock_guard lock(m_mutex);
    m_flag = flag;
}

namespace {

// Each element sets its fact in the snapshot, then the runtime recomputes.
QCoro::Task<void> followUser(std::shared_ptr<account::PlusRuntime> plus, std::weak_ptr<WorkPlusSnapshot> snapshot,
                             std::weak_ptr<WorkRuntime> runtime, std::weak_ptr<worksync::WorkSyncChannel> channel,
                             std::stop_token stop) {
    auto users = plus->accountService()->userStream();
    plus.reset();  // the stream is all this task needs
    while (true) {
        auto value = co_await users.next(stop);
        if (!value || stop.stop_requested()) co_return;
        auto live = snapshot.lock();
        if (!live) co_return;
        const std::optional<account::AccountUser> &user = *value;
        live->setUid(user ? std::optional<QString>(user->uid) : std::nullopt);
        // Posted before the recompute's read, so the views it reads are this account's.
        if (auto c = user ? channel.lock() : nullptr)
            QMetaObject::invokeMethod(c->context(), [channel, uid = user->uid] {
                if (auto live = channel.lock()) live->bindOwner(uid);
            }, Qt::QueuedConnection);
        if (auto r = runtime.lock()) co_await r->recompute();
    }
}

QCoro::Task<void> followFlags(std::shared_ptr<account::PlusRuntime> plus, std::weak_ptr<WorkPlusSnapshot> snapshot,
                              std::weak_ptr<WorkRuntime> runtime, std::stop_token stop) {
    auto flags = plus->flagsService()->stream();
    plus.reset();
    while (true) {
        auto value = co_await flags.next(stop);
        if (!value || stop.stop_requested()) co_return;
        auto live = snapshot.lock();
        if (!live) co_return;
        const std::optional<account::PlusFlags> &f = *value;
        live->setFlag(f ? std::optional<bool>(f->syncEnabled) : std::nullopt);
        if (auto r = runtime.lock()) co_await r->recompute();
    }
}

// The channel on a "work-sync" thread of its own, so that its keychain calls (which wait for the
// keychain lane) and its work hold up no window. It is deleted on that thread too, whichever
// thread lets go of it last, and the thread ends after it: deleted from another thread while
// its own still ran its work, it corrupted the heap.
std::shared_ptr<worksync::WorkSyncChannel> onThreadOfItsOwn(std::unique_ptr<worksync::WorkSyncChannel> made) {
    auto *thread = new QThread;
    thread->setObjectName(QStringLiteral("work-sync"));
    auto *keeper = new QObject;  // where a deletion asked on another thread is posted
    keeper->moveToThread(thread);
    made->context()->moveToThread(thread);
    QObject::connect(thread, &QThread::finished, keeper, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    std::shared_ptr<worksync::WorkSyncChannel> channel(made.release(), [thread, keeper](worksync::WorkSyncChannel *c) {
        const auto end = [thread, c] {
            delete c;
            thread->quit();
        };
        if (QThread::currentThread() == thread) end();
        else QMetaObject::invokeMethod(keeper, end, Qt::QueuedConnection);
    });
    // The first call on the thread; every later one is posted after it.
    QMetaObject::invokeMethod(channel->context(), [c = channel.get()] { c->load(); }, Qt::QueuedConnection);
    return channel;
}

}  // namespace

std::shared_ptr<WorkRuntime> WorkHost::install(Parts parts) {
    if (!parts.switchOn) return nullptr;
    if (m_runtime) return m_runtime;
    auto snapshot = std::make_shared<WorkPlusSnapshot>();
    snapshot->setUid(parts.uid);
    snapshot->setFlag(parts.flag);

    // A key only while Sync is on here for the account that is signed in.
    worksync::WorkSyncChannel::KeyringProvider keyring = [snapshot, device = parts.deviceStore]() -> std::optional<sync::SyncKeyring> {
        const auto uid = snapshot->uid();
        if (!uid || !device) return std::nullopt;
        const auto enabled = device->enabledUid();
        if (!enabled || *enabled != *uid) return std::nullopt;
        return device->keyring(*uid);
    };
    worksync::WorkSyncChannel::Gate enabled = [snapshot, keyring] { return snapshot->uid().has_value() && keyring().has_value(); };
    // Read at each call: the switch takes effect at the channel's next operation.
    worksync::WorkSyncChannel::Gate sharing = [defaults = parts.runtime.defaults] {
        return defaults && defaults->value(WorkRuntime::shareKey).toBool();
    };
    worksync::WorkSyncChannel::Gate canWrite = [snapshot] { return snapshot->flag().value_or(true); };

    // Made here, read and used only on its own thread once its handlers are set.
    auto made = std::make_unique<worksync::WorkSyncChannel>(parts.api, std::move(keyring), std::move(enabled),
                                                            std::move(sharing), std::move(canWrite), parts.kv,
                                                            parts.viewStore, worksync::WorkSyncChannel::platformTag,
                                                            parts.wallClock, worksync::WorkSyncChannel::Loading::atLoad);
    auto *channel = made.get();
    // Set before any cycle can run, so no decision for an own run is passed over. The engine's
    // own check against the waiting approval is the gate; the engine's change callback publishes.
    std::weak_ptr<work::WorkEngine> engine = parts.runtime.engine;
    channel->setHandlers(
        [engine](worksync::WorkDecisionRecord d) -> QCoro::Task<void> {
            std::function<QCoro::Task<void>()> apply = [engine, d]() -> QCoro::Task<void> {
                if (auto live = engine.lock()) (void)live->applyRemoteDecision(d.runId, d.id, d.stepN, d.decision, d.digest);
                co_return;
            };
            auto applying = async::runOn<void>(qApp, std::move(apply));
            co_await std::move(applying);
        },
        [engine]() -> QCoro::Task<QSet<QString>> {
            std::function<QCoro::Task<QSet<QString>>()> read = [engine]() -> QCoro::Task<QSet<QString>> {
                QSet<QString> ids;
                if (auto live = engine.lock())
                    for (const auto &r : live->allRuns()) ids.insert(r.id.toLower());
                co_return ids;
            };
            auto reading = async::runOn<QSet<QString>>(qApp, std::move(read));
            co_return co_await std::move(reading);
        },
        [engine](QString id) -> QCoro::Task<std::optional<work::WorkRun>> {
            std::function<QCoro::Task<std::optional<work::WorkRun>>()> read = [engine, id]() -> QCoro::Task<std::optional<work::WorkRun>> {
                auto live = engine.lock();
                co_return live ? live->run(id) : std::nullopt;
            };
            auto reading = async::runOn<std::optional<work::WorkRun>>(qApp, std::move(read));
            co_return co_await std::move(reading);
        });

    auto shared = onThreadOfItsOwn(std::move(made));

    m_monotonicMs = parts.runtime.monotonicMs;
    parts.runtime.role = WorkRuntime::Role::runner;
    parts.runtime.channel = shared;
    auto runtime = std::make_shared<WorkRuntime>(std::move(parts.runtime));
    // The runner needs no sync key to work.
    runtime->setGate([] { return WorkAvailability::available; });
    runtime->applyGate();
    m_snapshot = std::move(snapshot);
    m_channel = std::move(shared);
    m_runtime = runtime;
    runtime->requestRecompute();
    return runtime;
}

void WorkHost::setUser(std::optional<QString> uid) {
    if (!m_snapshot) return;
    m_snapshot->setUid(std::move(uid));
    if (m_runtime) m_runtime->requestRecompute();
}

void WorkHost::setFlags(std::optional<bool> syncEnabled) {
    if (!m_snapshot) return;
    m_snapshot->setFlag(syncEnabled);
    if (m_runtime) m_runtime->requestRecompute();
}

void WorkHost::appBecameActive() {
    if (!m_runtime) return;
    using namespace std::chrono;
    // On the monotonic clock: moving the wall clock neither stops nor hastens the cycles.
    const std::int64_t now = m_monotonicMs ? m_monotonicMs() : duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    m_runtime->requestRecompute();
    if (m_runtime->role() == WorkRuntime::Role::viewer) {
        m_runtime->refreshRemote(followThrottleSeconds);
        return;
    }
    // A desktop follows the user's other computers too: while it shares nothing, the runs they
    // share are refreshed as a viewer's are. Without Sync here the channel's cycle does nothing
    // and the runtime learns that following waits for Sync.
    if (!m_runtime->shareOn()) {
        if (m_channel) m_runtime->refreshRemote(followThrottleSeconds);
        return;
    }
    if (now - m_lastForegroundMs <= foregroundCycleMs) return;
    m_lastForegroundMs = now;
    if (!m_channel) return;
    async::spawnOnMain([channel = m_channel](std::stop_token) -> QCoro::Task<void> {
        std::function<QCoro::Task<worksync::WorkSyncCycleResult>()> cycle = [channel] { return channel->runCycle(); };
        auto cycling = async::runOn<worksync::WorkSyncCycleResult>(channel->context(), std::move(cycle));
        const auto cycled = co_await std::move(cycling);
        (void)cycled;
    });
}

void WorkHost::follow(std::shared_ptr<account::PlusRuntime> plus) {
    if (!plus || !m_snapshot || !m_tasks.empty()) return;
    // The channel weakly: the hook neither keeps it alive nor runs after a reset released it.
    plus->onBeforeSignOut([weak = std::weak_ptr(m_channel)]() -> QCoro::Task<void> {
        auto channel = weak.lock();
        if (!channel) co_return;
        std::function<QCoro::Task<void>()> withdraw = [weak]() -> QCoro::Task<void> {
            if (auto c = weak.lock()) co_await c->removeAllOwnRecords();
            if (auto c = weak.lock()) c->forgetEverythingLocal();
        };
        auto withdrawing = async::runOn<void>(channel->context(), std::move(withdraw));
        channel.reset();
        co_await std::move(withdrawing);
    });
    std::weak_ptr<WorkPlusSnapshot> snapshot = m_snapshot;
    std::weak_ptr<WorkRuntime> runtime = m_runtime;
    std::weak_ptr<worksync::WorkSyncChannel> channel = m_channel;
    m_tasks.push_back(async::spawnOnMain(
        [plus, snapshot, runtime, channel](std::stop_token stop) { return followUser(plus, snapshot, runtime, channel, stop); }));
    m_tasks.push_back(async::spawnOnMain([plus, snapshot, runtime](std::stop_token stop) { return followFlags(plus, snapshot, runtime, stop); }));
}

WorkHost::~WorkHost() {
    for (const auto &t : m_tasks) t.cancel();
}

void WorkHost::reset() {
    for (const auto &t : m_tasks) t.cancel();
    m_tasks.clear();
    m_runtime.reset();
    m_channel.reset();
    m_snapshot.reset();
}

}  // namespace pellix::workruntime
