#pragma once

#include "async/sleep.h"
#include "async/taskhandle.h"
#include "platform/clock.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace pellix::syncservice {

// What the sync service asks of background scheduling.
class SyncScheduling {
public:
    virtual ~SyncScheduling() = default;
    virtual void requestSoon(qint64 afterMs) = 0;
    virtual void ensurePeriodic(bool wifiOnly) = 0;
    virtual void cancelAll() = 0;
};

class NoopSyncScheduler final : public SyncScheduling {
public:
    void requestSoon(qint64) override {}
    void ensurePeriodic(bool) override {}
    void cancelAll() override {}
};

// Runs sync without the user while Pellix runs (it stays in the tray): every three hours, once
// on waking from suspend when that run is overdue, and one-off soon-runs. Nothing wakes a
// closed application (the keyring may be locked then). Callable from any thread; the runs
// start on the main loop.
class SyncPlatformScheduler final : public QObject, public SyncScheduling {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds periodicInterval{10800};
    // Runner(true) for a periodic run, runner(false) for a soon-run.
    using Runner = std::function<QCoro::Task<void>(bool background)>;

    struct Options {
        async::SleepFunction sleep;                    // the real one when not given
        std::shared_ptr<const platform::Clock> clock;  // the system's when not given
        bool watchSleep = true;                        // logind's PrepareForSleep on the system bus
    };
    explicit SyncPlatformScheduler(Options options, QObject *parent = nullptr);
    SyncPlatformScheduler() : SyncPlatformScheduler(Options{}) {}
    ~SyncPlatformScheduler() override;

    void setRunner(Runner runner);
    void requestSoon(qint64 afterMs) override;
    void ensurePeriodic(bool wifiOnly) override;
    void cancelAll() override;
    bool isPeriodic() const;

    // The longest sleep a timer can hold; a longer delay is held to it.
    static std::chrono::milliseconds soonDelay(qint64 afterMs);

public Q_SLOTS:
    void prepareForSleep(bool sleeping);

private:
    void startPeriodicLocked();
    static QCoro::Task<void> run(std::weak_ptr<bool> alive, SyncPlatformScheduler *self, bool background);

    Options m_options;
    mutable std::mutex m_lock;
    Runner m_runner;
    std::optional<async::TaskHandle> m_immediate;
    std::optional<async::TaskHandle> m_periodic;
    qint64 m_periodStartMs = 0;  // when the current period began
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace pellix::syncservice
