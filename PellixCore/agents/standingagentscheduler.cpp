#include "agents/standingagentscheduler.h"

#include "platform/clock.h"

#include <QDBusConnection>

namespace pellix::agents {

StandingAgentScheduler::StandingAgentScheduler(std::shared_ptr<const platform::Clock> clock, std::function<void()> check,
                                               Options options, QObject *parent)
    : QObject(parent), m_clock(std::move(clock)), m_check(std::move(check)), m_options(options) {
    m_interval.setInterval(int(m_options.interval.count()));
    m_probe.setInterval(int(m_options.jumpProbe.count()));
    connect(&m_interval, &QTimer::timeout, this, [this] { request(); });
    connect(&m_probe, &QTimer::timeout, this, [this] { probeClock(); });
}

void StandingAgentScheduler::start() {
    m_interval.start();
    m_monotonic.start();
    m_wallAtProbe = m_clock->nowMs();
    m_probe.start();
    if (m_options.watchSleep)
        QDBusConnection::systemBus().connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                             QStringLiteral("org.freedesktop.login1.Manager"),
                                             QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
}

void StandingAgentScheduler::prepareForSleep(bool sleeping) {
    if (!sleeping) request();
}

// The wall clock moved unlike the monotonic one: set by hand, by NTP, or the machine slept.
void StandingAgentScheduler::probeClock() {
    const qint64 wall = m_clock->nowMs();
    const qint64 elapsed = m_monotonic.restart();
    const qint64 drift = (wall - m_wallAtProbe) - elapsed;
    m_wallAtProbe = wall;
    if (std::abs(drift) > m_options.jumpTolerance.count()) request();
}

void StandingAgentScheduler::request() {
    if (m_checking) {
        m_requestedMeanwhile = true;
        return;
    }
    m_checking = true;
    m_check();
}

void StandingAgentScheduler::checkFinished() {
    m_checking = false;
    if (m_requestedMeanwhile) {
        m_requestedMeanwhile = false;
        request();
    }
}

}  // namespace pellix::agents
