/*
 * Turns timer sleeps and logind's wake-up signal into calls of one stored runner, started on the
 * main loop. The soon-run and the periodic loop each have one task handle under m_lock, and asking
 * again cancels the old handle before replacing it. The loop stamps the start of each period, and
 * the wake handler compares that stamp with the clock to find an overdue run. Tasks carry a weak
 * copy of m_alive, which run() checks before it touches the object.
 */
#include "syncservice/syncscheduler.h"

#include <QDBusConnection>

#include <algorithm>
#include <limits>

namespace pellix::syncservice {

SyncPlatformScheduler::SyncPlatformScheduler(Options options, QObject *parent) : QObject(parent), m_options(std::move(options)) {
    if (!m_options.sleep) m_options.sleep = async::realSleep();
    if (!m_options.clock) m_options.clock = std::make_shared<platform::SystemClock>();
    if (m_options.watchSleep)
        QDBusConnection::systemBus().connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                             QStringLiteral("org.freedesktop.login1.Manager"),
                                             QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
}

SyncPlatformScheduler::~SyncPlatformScheduler() {
    *m_alive = false;
    cancelAll();
}

void SyncPlatformScheduler::setRunner(Runner runner) {
    std::lock_guard guard(m_lock);
    m_runner = std::move(runner);
}

// A negative wait becomes 0 and one above 2147483647 ms, about 24.8 days, is cut to that; 5000
// passes unchanged.
std::chrono::milliseconds SyncPlatformScheduler::soonDelay(qint64 afterMs) {
    return std::chrono::milliseconds(std::clamp<qint64>(afterMs, 0, std::numeric_limits<int>::max()));
}

QCoro::Task<void> SyncPlatformScheduler::run(std::weak_ptr<bool> alive, SyncPlatformScheduler *self, bool background) {
    const auto still = alive.lock();
    if (!still || !*still) co_return;
    Runner runner;
    {
        // The runner is copied out and the lock let go before the call: a runner that asks for
        // another run takes this same lock, which is not recursive.
        std::lock_guard guard(self->m_lock);
        runner = self->m_runner;
    }
    if (!runner) co_return;
    auto task = runner(background);
    co_await std::move(task);
}

void SyncPlatformScheduler::requestSoon(qint64 afterMs) {
    std::lock_guard guard(m_lock);
    if (m_immediate) m_immediate->cancel();
    m_immediate = async::spawnOnMain([this, alive = std::weak_ptr<bool>(m_alive), sleep = m_options.sleep,
                                      delay = soonDelay(afterMs)](std::stop_token stop) -> QCoro::Task<void> {
        auto slept = sleep(delay, stop);
        co_await std::move(slept);
        if (stop.stop_requested()) co_return;
        auto running = run(alive, this, false);
        co_await std::move(running);
    });
}

void SyncPlatformScheduler::ensurePeriodic(bool) {
    // The Wi-Fi rule applies when a run starts: the activity is the same either way.
    std::lock_guard guard(m_lock);
    startPeriodicLocked();
}

// The caller holds m_lock.
void SyncPlatformScheduler::startPeriodicLocked() {
    if (m_periodic) m_periodic->cancel();
    m_periodStartMs = m_options.clock->nowMs();
    m_periodic = async::spawnOnMain([this, alive = std::weak_ptr<bool>(m_alive),
                                     sleep = m_options.sleep](std::stop_token stop) -> QCoro::Task<void> {
        while (true) {
            auto slept = sleep(std::chrono::duration_cast<std::chrono::milliseconds>(periodicInterval), stop);
            const bool whole = co_await std::move(slept);
            if (!whole || stop.stop_requested()) co_return;
            {
                const auto still = alive.lock();
                if (!still || !*still) co_return;
                std::lock_guard guard(m_lock);
                // Stamped before the run, so a wake-up during the run sees a period that has just
                // begun and adds no second run.
                m_periodStartMs = m_options.clock->nowMs();
            }
            auto running = run(alive, this, true);
            co_await std::move(running);
        }
    });
}

void SyncPlatformScheduler::cancelAll() {
    std::lock_guard guard(m_lock);
    if (m_immediate) m_immediate->cancel();
    m_immediate.reset();
    if (m_periodic) m_periodic->cancel();
    m_periodic.reset();
}

bool SyncPlatformScheduler::isPeriodic() const {
    std::lock_guard guard(m_lock);
    return m_periodic.has_value();
}

void SyncPlatformScheduler::prepareForSleep(bool sleeping) {
    if (sleeping) return;
    {
        std::lock_guard guard(m_lock);
        if (!m_periodic) return;
        // The timer does not count suspended time: a run missed while asleep happens now.
        if (m_options.clock->nowMs() - m_periodStartMs < std::chrono::milliseconds(periodicInterval).count()) return;
        // One hour awake and two suspended make 10,800,000 ms, so the run is due. The period
        // starts anew first, or the old timer's remainder would bring another run soon after this
        // one.
        startPeriodicLocked();
    }
    async::spawnOnMain([this, alive = std::weak_ptr<bool>(m_alive)](std::stop_token) -> QCoro::Task<void> {
        auto running = run(alive, this, true);
        co_await std::move(running);
    });
}

}  // namespace pellix::syncservice
