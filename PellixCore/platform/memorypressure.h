#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace pellix::platform {

// The system's memory pressure, as the kernel's pressure stall information tells it (the
// share of recent time that tasks waited for memory), or as the share of memory still
// available where that is missing.
class MemoryPressure {
public:
    enum class Level { normal, warning, critical };

    // From the text of /proc/pressure/memory and of /proc/meminfo; an unreadable text is empty.
    static Level levelFrom(const QByteArray &pressure, const QByteArray &meminfo);
    // This machine's level now.
    static Level current();
};

// Tells its subscribers when the pressure rises to warning or critical, polling on the thread
// it was made on while anyone listens. A subscription ends when its handle is dropped.
class MemoryPressureMonitor : public QObject {
public:
    using Reader = std::function<MemoryPressure::Level()>;

    explicit MemoryPressureMonitor(std::chrono::milliseconds interval = std::chrono::seconds(5),
                                   Reader reader = &MemoryPressure::current);
    ~MemoryPressureMonitor() override;

    // onPressure runs on the monitor's thread. Safe to call from any thread.
    std::shared_ptr<void> subscribe(std::function<void()> onPressure);

    // One poll now (the timer's step).
    void poll();

private:
    struct Subscriber {
        std::function<void()> onPressure;
    };
    void startPolling();

    Reader m_reader;
    QTimer m_timer;
    std::mutex m_lock;
    std::vector<std::weak_ptr<Subscriber>> m_subscribers;
    MemoryPressure::Level m_last = MemoryPressure::Level::normal;
};

}  // namespace pellix::platform
