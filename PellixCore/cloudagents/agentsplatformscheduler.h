#pragma once

#include "async/taskhandle.h"
#include "cloudagents/agentsservice.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace pellix::cloudagents {

// Timers the scheduler arms; the event loop's unless a test gives its own.
class AgentsTimerSource {
public:
    virtual ~AgentsTimerSource() = default;
    virtual int start(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
    virtual void stop(int id) = 0;
};

class QtAgentsTimerSource final : public AgentsTimerSource {
public:
    int start(std::chrono::milliseconds delay, std::function<void()> fire) override;
    void stop(int id) override;

private:
    QObject m_context;  // ends the posted clean-ups with the source
    std::map<int, std::unique_ptr<QObject>> m_timers;
    int m_next = 0;
};

// The background poll while Pellix runs (it stays in the tray): about once an hour, up to a
// quarter of an hour late, and after a wake from suspend. Nothing wakes a closed application.
class AgentsPlatformScheduler final : public QObject, public AgentsScheduling {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds interval{3600};
    static constexpr std::chrono::seconds tolerance{900};
    using Runner = std::function<QCoro::Task<void>()>;

    struct Options {
        std::shared_ptr<AgentsTimerSource> timers;  // the event loop's when not given
        std::function<double()> random;             // uniform in [0, 1); the system's when not given
        bool watchSleep = true;
    };
    explicit AgentsPlatformScheduler(Options options, QObject *parent = nullptr);
    AgentsPlatformScheduler() : AgentsPlatformScheduler(Options{}) {}
    ~AgentsPlatformScheduler() override;

    void setRunner(Runner runner);
    void ensurePeriodic() override;
    void cancel() override;
    bool isScheduled() const;

public Q_SLOTS:
    void prepareForSleep(bool sleeping);

private:
    void armLocked();
    void fire();

    Options m_options;
    mutable std::mutex m_lock;
    Runner m_runner;
    std::optional<int> m_timer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace pellix::cloudagents
