#pragma once

#include <QDateTime>

#include <atomic>
#include <chrono>

namespace pellix::platform {

// Wall-clock time, passed in wherever timing must be driven by tests.
class Clock {
public:
    virtual ~Clock() = default;
    virtual qint64 nowMs() const = 0;  // milliseconds since 1970
    QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(nowMs()); }
};

class SystemClock final : public Clock {
public:
    qint64 nowMs() const override;
};

// A clock that moves only when told to.
class TestClock final : public Clock {
public:
    explicit TestClock(qint64 startMs = 1'700'000'000'000) : m_now(startMs) {}
    qint64 nowMs() const override { return m_now.load(); }
    void setMs(qint64 ms) { m_now.store(ms); }
    void advance(std::chrono::milliseconds d) { m_now.fetch_add(d.count()); }

private:
    std::atomic<qint64> m_now;
};

}  // namespace pellix::platform
