#pragma once

#include "account/plusclock.h"
#include "account/plusruntime.h"
#include "async/taskhandle.h"
#include "sync/syncapi.h"
#include "sync/synccrypto.h"
#include "sync/syncdevicestore.h"
#include "syncservice/syncruntime.h"
#include "syncservice/syncscheduler.h"
#include "syncservice/syncservice.h"

#include <QObject>
#include <QThread>

#include <memory>
#include <optional>
#include <vector>

namespace pellix::store {
class ModelContainer;
class WriteHookRegistration;
}  // namespace pellix::store

namespace pellix::syncservice {

// The one way the application starts sync and other features reach it: builds the service on
// a thread of its own, the runtime the screens observe, and the tasks that feed the service
// with the account, the server flags and local saves; paces foreground cycles, runs
// background ones and pauses sync around a restore. On the UI thread.
class SyncHost final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 foregroundPaceMs = 900'000;

    struct Parts {
        std::shared_ptr<account::PlusRuntime> plus;
        std::shared_ptr<store::ModelContainer> container;  // the library: its saves are watched
        std::shared_ptr<sync::SyncAPI> api;
        std::shared_ptr<syncstore::SyncStateStoring> stateStore;
        std::shared_ptr<syncstore::SyncGateway> gateway;
        std::shared_ptr<sync::SyncDeviceStoring> device;
        std::shared_ptr<SyncPlatformScheduler> scheduler;
        std::shared_ptr<const account::PlusClock> clock;
        sync::SyncKdfParams kdf = sync::SyncKdfParams::standard();
        std::function<QCoro::Task<bool>()> isMetered;  // NetworkManager's answer within 1 s when not given
        async::SleepFunction sleep;                    // the service's debounce; the real one when not given
        // After any cycle that received records, on the UI thread (memories get their vectors).
        std::function<void(const syncengine::SyncCycleResult &)> afterCycle;
    };

    explicit SyncHost(QObject *parent = nullptr);
    ~SyncHost() override;

    // Builds the stack once; a second call answers the first runtime.
    SyncRuntime *install(Parts parts);
    SyncRuntime *runtime() const { return m_runtime.get(); }
    const std::shared_ptr<SyncService> &service() const { return m_service; }
    bool isOn() const;

    void appBecameActive();
    // When appBecameActive last started a cycle (the clock's ms, 0 before any), for tests.
    qint64 lastForegroundRunMs() const { return m_lastForegroundRunMs; }
    QCoro::Task<void> refreshFlags();
    QCoro::Task<bool> runBackgroundCycle();
    QCoro::Task<void> pauseForRestore();
    QCoro::Task<void> resumeAfterRestore();
    void reset();
    // A save of a synced entity (from the write hook, posted here).
    void noteLocalWrite();

    // Runs work on the service's thread.
    template <class T>
    QCoro::Task<T> onService(std::function<QCoro::Task<T>(SyncService &)> work);

private:
    QCoro::Task<std::optional<syncengine::SyncCycleResult>> cycle(bool background);
    // One cycle; a retry later asks the scheduler for a soon-run after the server's delay.
    // False when it did.
    static QCoro::Task<bool> cycleAndRetry(QPointer<SyncHost> host, bool background);
    void followAccount();

    static constexpr qint64 drainLimitMs = 10'000;
    QThread *m_thread;             // left running when work outlasts the shutdown's wait
    QObject *m_context = nullptr;  // lives on m_thread
    std::shared_ptr<account::PlusRuntime> m_plus;
    std::shared_ptr<SyncPlatformScheduler> m_scheduler;
    std::shared_ptr<const account::PlusClock> m_clock;
    std::shared_ptr<SyncService> m_service;
    std::unique_ptr<SyncRuntime> m_runtime;
    std::vector<async::TaskHandle> m_tasks;
    std::unique_ptr<store::WriteHookRegistration> m_watch;
    // What the service's closures read on its thread.
    std::shared_ptr<SyncLockedBox<std::optional<QString>>> m_uid = std::make_shared<SyncLockedBox<std::optional<QString>>>();
    qint64 m_lastForegroundRunMs = 0;
};

template <class T>
QCoro::Task<T> SyncHost::onService(std::function<QCoro::Task<T>(SyncService &)> work) {
    return runOnService<T>(m_service, m_context, std::move(work));
}

}  // namespace pellix::syncservice
