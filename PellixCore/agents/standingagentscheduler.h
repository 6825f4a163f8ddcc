#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace pellix::platform {
class Clock;
}

namespace pellix::agents {

// While the app runs (it stays in the tray), asks for due standing agents every 15 minutes, on
// wake from suspend (logind's PrepareForSleep(false) on the system bus) and after the wall
// clock jumped. Runs missed while the app was closed happen at the next launch, by the launch
// work. A check is never started while the previous one runs.
class StandingAgentScheduler final : public QObject {
    Q_OBJECT
public:
    // check: runs the due agents; its end is reported through checkFinished().
    struct Options {
        std::chrono::milliseconds interval = std::chrono::minutes(15);
        std::chrono::milliseconds jumpProbe = std::chrono::minutes(1);
        std::chrono::milliseconds jumpTolerance = std::chrono::minutes(2);
        bool watchSleep = true;
    };

    StandingAgentScheduler(std::shared_ptr<const platform::Clock> clock, std::function<void()> check, Options options,
                           QObject *parent = nullptr);
    StandingAgentScheduler(std::shared_ptr<const platform::Clock> clock, std::function<void()> check,
                           QObject *parent = nullptr)
        : StandingAgentScheduler(std::move(clock), std::move(check), Options{}, parent) {}

    void start();
    // The check that was started has ended; a request that came meanwhile starts the next.
    void checkFinished();
    bool isChecking() const { return m_checking; }

public Q_SLOTS:
    void prepareForSleep(bool sleeping);

private:
    void request();
    void probeClock();

    std::shared_ptr<const platform::Clock> m_clock;
    std::function<void()> m_check;
    Options m_options;
    QTimer m_interval;
    QTimer m_probe;
    QElapsedTimer m_monotonic;
    qint64 m_wallAtProbe = 0;
    bool m_checking = false;
    bool m_requestedMeanwhile = false;
};

}  // namespace pellix::agents
