/*
 * Keeps one single-shot timer armed and spawns the runner on the main loop when it ends. The next
 * timer is armed before the runner starts, so a slow or failing poll cannot break the series, and
 * a wake from suspend adds a run without moving the timer. m_lock guards the timer id and the
 * runner: armLocked() needs it held, while the runner is copied out and started without it.
 */
#include "cloudagents/agentsplatformscheduler.h"

#include <QDBusConnection>
#include <QRandomGenerator>
#include <QTimer>

namespace pellix::cloudagents {

int QtAgentsTimerSource::start(std::chrono::milliseconds delay, std::function<void()> fire) {
    // Ids count up from 1 and are not reused, so a clean-up posted for an old timer cannot erase a
    // newer one.
    const int id = ++m_next;
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::VeryCoarseTimer);
    QObject::connect(timer.get(), &QTimer::timeout, [this, id, fire = std::move(fire)] {
        // Erased on a later turn: this lambda lives in the timer.
        QTimer::singleShot(0, &m_context, [this, id] { m_timers.erase(id); });
        fire();
    });
    timer->start(delay);
    m_timers.emplace(id, std::move(timer));
    return id;
}

// Destroying the timer stops it; an id already gone is ignored.
void QtAgentsTimerSource::stop(int id) { m_timers.erase(id); }

AgentsPlatformScheduler::AgentsPlatformScheduler(Options options, QObject *parent) : QObject(parent), m_options(std::move(options)) {
    if (!m_options.timers) m_options.timers = std::make_shared<QtAgentsTimerSource>();
    if (!m_options.random) m_options.random = [] { return QRandomGenerator::system()->generateDouble(); };
    // The slot is connected by its text, so a rename or another parameter type would break it only
    // at run time.
    if (m_options.watchSleep)
        QDBusConnection::systemBus().connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                             QStringLiteral("org.freedesktop.login1.Manager"),
                                             QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
}

// The flag goes down before the timer is stopped: a callback that a timer source still delivers
// afterwards sees it, or an expired pointer, and returns before touching this object.
AgentsPlatformScheduler::~AgentsPlatformScheduler() {
    *m_alive = false;
    std::lock_guard guard(m_lock);
    if (m_timer) m_options.timers->stop(*m_timer);
}

void AgentsPlatformScheduler::setRunner(Runner runner) {
    std::lock_guard guard(m_lock);
    m_runner = std::move(runner);
}

bool AgentsPlatformScheduler::isScheduled() const {
    std::lock_guard guard(m_lock);
    return m_timer.has_value();
}

void AgentsPlatformScheduler::ensurePeriodic() {
    std::lock_guard guard(m_lock);
    // A running timer is left as it is, so repeated calls do not push the poll back.
    if (m_timer) return;
    armLocked();
}

void AgentsPlatformScheduler::cancel() {
    std::lock_guard guard(m_lock);
    if (m_timer) m_options.timers->stop(*m_timer);
    m_timer.reset();
}

void AgentsPlatformScheduler::armLocked() {
    // Clamped because the random source can be supplied from outside. A value of 0.5 gives 3600 s
    // + 450 s = 4050 s; the delay stays within 3600 to 4500 s.
    const double late = std::clamp(m_options.random(), 0.0, 1.0);
    const auto delay = std::chrono::milliseconds(interval) +
                       std::chrono::milliseconds(qint64(late * double(std::chrono::milliseconds(tolerance).count())));
    m_timer = m_options.timers->start(delay, [this, alive = std::weak_ptr<bool>(m_alive)] {
        const auto still = alive.lock();
        if (!still || !*still) return;
        {
            std::lock_guard guard(m_lock);
            // cancel() may have come after the timer ended but before this lock. Arming again
            // would undo it.
            if (!m_timer) return;
            armLocked();  // the next poll, whatever this one does
        }
        // Outside the block, since fire() takes the same non-recursive lock.
        fire();
    });
}

void AgentsPlatformScheduler::fire() {
    Runner runner;
    {
        std::lock_guard guard(m_lock);
        runner = m_runner;
    }
    if (!runner) return;
    async::spawnOnMain([runner](std::stop_token) -> QCoro::Task<void> {
        auto polling = runner();
        co_await std::move(polling);
    });
}

void AgentsPlatformScheduler::prepareForSleep(bool sleeping) {
    // The signal comes twice, with true before the suspend and false after the wake; only the wake
    // polls, and only while the series is on.
    if (sleeping || !isScheduled()) return;
    fire();
}

}  // namespace pellix::cloudagents
