/*
 * Runs sync beside the UI thread: the host's own tasks run on the main thread, while the sync
 * service is reached only by work sent through a context object living on a separate thread.
 * Installing builds the service from closures that avoid touching the host, then starts the first
 * load, the account and flag followers and the watch on local saves. Saves, account changes, flag
 * changes and app activation all end as calls into that one service. Coroutines hold the host
 * through a QPointer and test it again after waiting, since it can be destroyed meanwhile.
 * Teardown runs the other way: tasks, watch and runtime go first, then the service, then the
 * thread.
 */
#include "syncservice/synchost.h"

#include "account/accountservice.h"
#include "account/plusflagsservice.h"
#include "store/agentprofile.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/knowledgebase.h"
#include "store/memoryentry.h"
#include "store/modelcontainer.h"
#include "store/persona.h"
#include "store/savedprompt.h"
#include "store/writehook.h"
#include "syncservice/syncnetworkprobe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>

namespace pellix::syncservice {

namespace {

// Watches an entity by listing every index of its description, so a field added to the description
// is watched without a change here. An entity with three fields gives 0, 1, 2.
template <class E>
store::WriteWatch everyField() {
    store::WriteWatch w;
    w.entity = &E::description();
    for (int i = 0; i < int(w.entity->fields.size()); ++i) w.fields.push_back(i);
    return w;
}

// Hears every save of the seven synced entities. The sync-state store is another file, so its
// own saves never come here.
class SyncSaveHook final : public store::WriteHook {
public:
    explicit SyncSaveHook(QPointer<SyncHost> host) : m_host(std::move(host)) {}
    const std::vector<store::WriteWatch> &watches() const override {
        // Built on the first call and kept for the process, because the caller receives a
        // reference.
        static const std::vector<store::WriteWatch> watches{
            everyField<store::ChatThread>(), everyField<store::ChatMessage>(), everyField<store::AgentProfile>(),
            everyField<store::Persona>(),    everyField<store::SavedPrompt>(), everyField<store::MemoryEntry>(),
            everyField<store::KnowledgeBase>()};
        return watches;
    }
    std::unique_ptr<store::WriteObserver> makeObserver() override { return std::make_unique<Observer>(m_host); }

private:
    class Observer final : public store::WriteObserver {
    public:
        explicit Observer(QPointer<SyncHost> host) : m_host(std::move(host)) {}
        // Never vetoes a save: sync only needs to hear of writes that were committed.
        std::expected<void, QString> willCommit(sqlite3 *, const std::vector<store::RowWrite> &) override { return {}; }
        // Posts the news instead of calling the host, so the commit doesn't wait for sync. The
        // pointer is tested once to have a target for the post and again when the posted call
        // runs, as the host may go in between. A commit with no matching rows posts nothing.
        void didCommit(const std::vector<store::RowWrite> &writes) override {
            if (writes.empty()) return;
            QPointer<SyncHost> host = m_host;
            if (!host) return;
            QMetaObject::invokeMethod(
                host.data(), [host] { if (host) host->noteLocalWrite(); }, Qt::QueuedConnection);
        }

    private:
        QPointer<SyncHost> m_host;
    };
    QPointer<SyncHost> m_host;
};

}  // namespace

SyncHost::SyncHost(QObject *parent) : QObject(parent), m_thread(new QThread) {
    m_thread->setObjectName(QStringLiteral("sync"));
    // Created without a parent because Qt refuses to move an object that has one to another
    // thread. For the same reason it is deleted through the thread's finished signal, not by the
    // host.
    m_context = new QObject;
    m_context->moveToThread(m_thread);
    QObject::connect(m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread->start();
}

// Blocks the calling thread until the service is gone or drainLimitMs has passed. The weak pointer
// must be taken before reset() empties m_service, otherwise there would be nothing to watch. If
// nothing was installed it is already expired and the wait is skipped.
SyncHost::~SyncHost() {
    const std::weak_ptr<SyncService> service = m_service;
    reset();
    // Every call in flight holds the service: the thread ends once the last one is over (a cycle
    // waiting on the network may take a while). One that outlasts the wait keeps its thread
    // until the process ends, rather than resuming on a thread that is gone.
    QElapsedTimer waited;
    waited.start();
    while (!service.expired() && waited.elapsed() < drainLimitMs) QThread::msleep(5);
    if (!service.expired()) {
        qWarning("Sync work was still running at shutdown; its thread is left to the process's end.");
        return;
    }
    // Quitting goes through the same event queue as the release posted by reset(), so it runs
    // after it. Deleting a QThread that is still running aborts the program, hence the wait before
    // the delete.
    QMetaObject::invokeMethod(m_context, [thread = m_thread] { thread->quit(); }, Qt::QueuedConnection);
    m_thread->wait();
    delete m_thread;
}

// False before install() and after reset(), when there is no runtime.
bool SyncHost::isOn() const { return m_runtime && m_runtime->state().enabled; }

// The order matters: the uid is filled in before the service exists, so the first reload already
// sees the signed-in account, and the followers start only once there is a service to call. After
// reset() a new call builds the stack again.
SyncRuntime *SyncHost::install(Parts parts) {
    if (m_runtime) return m_runtime.get();
    m_plus = parts.plus;
    m_scheduler = parts.scheduler;
    m_clock = parts.clock ? parts.clock : std::make_shared<platform::SystemClock>();
    if (m_plus && m_plus->accountService()) {
        const auto user = m_plus->accountService()->user();
        m_uid->set(user ? std::optional<QString>(user->uid) : std::nullopt);
    }

    SyncService::Options o;
    o.api = parts.api;
    o.store = parts.stateStore;
    o.gateway = parts.gateway;
    o.device = parts.device;
    // Captures the shared box, not the host, so the service's thread can ask for the uid even
    // while the host is going away.
    o.uid = [uid = m_uid] { return uid->get(); };
    // Three answers: on, off, or nullopt when there is no flag service or it holds no flags yet.
    // Keep unknown apart from off.
    o.serverFlag = [flags = m_plus ? m_plus->flagsService() : nullptr]() -> std::optional<bool> {
        if (!flags) return std::nullopt;
        const auto current = flags->flags();
        return current ? std::optional<bool>(current->syncEnabled) : std::nullopt;
    };
    o.isMetered = parts.isMetered ? parts.isMetered : []() -> QCoro::Task<bool> {
        auto probing = SyncNetworkProbe::isMetered(1.0);
        co_return co_await std::move(probing);
    };
    // The service gets a scheduler in either case, but m_scheduler stays null when none was given,
    // so cycleAndRetry() then requests no soon-run.
    o.scheduler = parts.scheduler ? std::static_pointer_cast<SyncScheduling>(parts.scheduler)
                                  : std::static_pointer_cast<SyncScheduling>(std::make_shared<NoopSyncScheduler>());
    o.clock = m_clock;
    o.texts = {QStringLiteral(" (conflict copy)")};
    o.kdf = parts.kdf;
    o.sleep = parts.sleep;
    if (parts.afterCycle) {
        // Posted to the application object, which outlives the host and its sync thread.
        o.received = [after = parts.afterCycle](const syncengine::SyncCycleResult &result) {
            if (auto *app = QCoreApplication::instance())
                QMetaObject::invokeMethod(app, [after, result] { after(result); }, Qt::QueuedConnection);
        };
    }
    // The server refused a cycle for its switch: the kept flags say so at once, and the Plus page
    // with them, until they are fetched again.
    o.refusedByServer = [flags = std::weak_ptr<account::PlusFlagsService>(m_plus ? m_plus->flagsService() : nullptr)] {
        if (auto *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [flags] {
                if (auto f = flags.lock()) f->noteSyncSwitchedOff();
            }, Qt::QueuedConnection);
    };
    m_service = SyncService::make(std::move(o));

    if (m_scheduler) {
        m_scheduler->setRunner([host = QPointer<SyncHost>(this)](bool background) -> QCoro::Task<void> {
            // A scheduled run told to retry later asks for its soon-run, as the foreground does.
            auto cycling = cycleAndRetry(host, background);
            co_await std::move(cycling);
        });
    }
    m_runtime = std::make_unique<SyncRuntime>(m_service, m_context, [host = QPointer<SyncHost>(this)]() -> QCoro::Task<void> {
        if (!host) co_return;
        auto refreshing = host->refreshFlags();
        co_await std::move(refreshing);
    });

    // The handle is kept in m_tasks so that reset() can cancel this first load with the other
    // tasks.
    m_tasks.push_back(async::spawnOnMain([host = QPointer<SyncHost>(this)](std::stop_token) -> QCoro::Task<void> {
        if (!host || !host->m_service) co_return;
        std::function<QCoro::Task<void>(SyncService &)> loading = [](SyncService &s) { return s.reload(); };
        auto task = host->onService<void>(std::move(loading));
        co_await std::move(task);
    }));
    followAccount();
    if (parts.container) m_watch = parts.container->addWriteHook(std::make_shared<SyncSaveHook>(QPointer<SyncHost>(this)));
    return m_runtime.get();
}

// Starts up to two endless loops, one for the account and one for the flags. Each ends when its
// stream ends, the host is gone or a stop is requested.
void SyncHost::followAccount() {
    if (!m_plus) return;
    if (auto accounts = m_plus->accountService()) {
        m_tasks.push_back(async::spawnOnMain([host = QPointer<SyncHost>(this), accounts](std::stop_token stop) -> QCoro::Task<void> {
            auto users = accounts->userStream();
            while (!stop.stop_requested()) {
                auto next = co_await users.next();
                if (!next || !host || stop.stop_requested()) break;
                // The uid changes before the reload, which runs on the other thread and reads it
                // from the box. Signing out stores nullopt and reloads as well.
                host->m_uid->set(*next ? std::optional<QString>((*next)->uid) : std::nullopt);
                std::function<QCoro::Task<void>(SyncService &)> loading = [](SyncService &s) { return s.reload(); };
                auto task = host->onService<void>(std::move(loading));
                co_await std::move(task);
            }
        }));
    }
    if (auto flags = m_plus->flagsService()) {
        m_tasks.push_back(async::spawnOnMain([host = QPointer<SyncHost>(this), flags](std::stop_token stop) -> QCoro::Task<void> {
            auto values = flags->stream();
            while (!stop.stop_requested()) {
                auto next = co_await values.next();
                if (!next || !host || stop.stop_requested()) break;
                std::function<QCoro::Task<bool>(SyncService &)> hearing = [](SyncService &s) { return s.serverFlagChanged(); };
                auto task = host->onService<bool>(std::move(hearing));
                const bool backOn = co_await std::move(task);
                // What waited while the server had sync off goes now, not at the next scheduled run.
                if (backOn && host && !stop.stop_requested()) {
                    auto cycling = cycleAndRetry(host, false);
                    co_await std::move(cycling);
                }
            }
        }));
    }
}

void SyncHost::noteLocalWrite() {
    if (!m_service) return;
    // The closure owns a reference to the service, so a reset() between the post and the call
    // can't leave it dangling.
    QMetaObject::invokeMethod(m_context, [service = m_service] { service->noteLocalWrite(3.0, 20.0); }, Qt::QueuedConnection);
}

QCoro::Task<std::optional<syncengine::SyncCycleResult>> SyncHost::cycle(bool background) {
    std::function<QCoro::Task<std::optional<syncengine::SyncCycleResult>>(SyncService &)> cycling =
        [background](SyncService &s) { return s.syncNow(background); };
    auto task = onService<std::optional<syncengine::SyncCycleResult>>(std::move(cycling));
    co_return co_await std::move(task);
}

void SyncHost::appBecameActive() {
    if (!m_service) return;
    const qint64 now = m_clock->nowMs();
    // Runs closer together than the pace are dropped, and a gap of exactly 900000 ms still counts
    // as too close. After a run at 1000000, a call at 1900000 is ignored and one at 1900001 goes
    // through.
    if (now - m_lastForegroundRunMs <= foregroundPaceMs) return;
    // Stamped before the work starts, so a second activation during a slow refresh doesn't start
    // another cycle. A cycle that fails uses up the slot too.
    m_lastForegroundRunMs = now;
    m_tasks.push_back(async::spawnOnMain([host = QPointer<SyncHost>(this)](std::stop_token) -> QCoro::Task<void> {
        if (!host) co_return;
        auto refreshing = host->refreshFlags();
        co_await std::move(refreshing);
        auto cycling = cycleAndRetry(host, false);
        co_await std::move(cycling);
    }));
}

// Static and given a QPointer by value, so the coroutine frame holds no bare pointer to the host
// across the wait. False means only that the cycle ended in retryLater; a missing host, an absent
// result and every other outcome give true. With afterMs at 60000 it requests a soon-run in 60000
// ms and returns false.
QCoro::Task<bool> SyncHost::cycleAndRetry(QPointer<SyncHost> host, bool background) {
    if (!host || !host->m_service) co_return true;
    auto cycling = host->cycle(background);
    const auto result = co_await std::move(cycling);
    if (!host || !result || result->outcome.kind != syncengine::SyncOutcome::Kind::retryLater) co_return true;
    if (host->m_scheduler) host->m_scheduler->requestSoon(result->outcome.afterMs);
    co_return false;
}

QCoro::Task<void> SyncHost::refreshFlags() {
    if (!m_plus || !m_plus->flagsService()) co_return;
    // The local copy keeps the flag service alive through the wait, even if reset() drops m_plus
    // meanwhile.
    auto flags = m_plus->flagsService();
    auto refreshing = flags->refreshIfStale();
    co_await std::move(refreshing);
}

// Flags are refreshed before the cycle so that it works from the server's current switch. Without
// a service there is nothing to retry, so the answer is true.
QCoro::Task<bool> SyncHost::runBackgroundCycle() {
    if (!m_service) co_return true;
    QPointer<SyncHost> host(this);
    auto refreshing = refreshFlags();
    co_await std::move(refreshing);
    auto cycling = cycleAndRetry(host, true);
    co_return co_await std::move(cycling);
}

// Completes only after the service has finished suspending, so await it before starting the
// restore and call resumeAfterRestore() afterwards. Without a service both return at once.
QCoro::Task<void> SyncHost::pauseForRestore() {
    if (!m_service) co_return;
    std::function<QCoro::Task<void>(SyncService &)> pausing = [](SyncService &s) { return s.suspendForRestore(); };
    auto task = onService<void>(std::move(pausing));
    co_await std::move(task);
}

QCoro::Task<void> SyncHost::resumeAfterRestore() {
    if (!m_service) co_return;
    std::function<QCoro::Task<void>(SyncService &)> resuming = [](SyncService &s) { return s.resumeAfterRestore(); };
    auto task = onService<void>(std::move(resuming));
    co_await std::move(task);
}

// Can be called repeatedly and leaves the thread and context running for a later install(). The
// clock, uid box and foreground stamp keep their values.
void SyncHost::reset() {
    for (auto &task : m_tasks) task.cancel();
    m_tasks.clear();
    m_watch.reset();
    m_runtime.reset();
    m_plus.reset();
    m_scheduler.reset();
    // The service ends on its own thread, after whatever it is doing there.
    if (auto service = std::exchange(m_service, nullptr)) {
        service->close();
        // The lambda is mutable because it must release its captured pointer while running on the
        // service's thread. Calls still in flight may hold further references, which is why the
        // destructor watches for the last one.
        QMetaObject::invokeMethod(m_context, [service = std::move(service)]() mutable { service.reset(); }, Qt::QueuedConnection);
    }
}

}  // namespace pellix::syncservice
