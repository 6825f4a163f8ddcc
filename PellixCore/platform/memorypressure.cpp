/*
 * Works out a memory pressure level from two kernel texts and calls subscribers when it rises.
 * current reads the texts and levelFrom judges them, preferring the stall figures to the available
 * share. The monitor's timer runs poll, which compares each level with m_last; subscribe starts
 * the timer and a poll that finds no live subscriber stops it. The lock guards only the subscriber
 * list, as m_last and the timer belong to the monitor's thread.
 */
#include "platform/memorypressure.h"

#include <QFile>
#include <QMetaObject>

namespace pellix::platform {

namespace {

// A file that cannot be opened gives an empty text, in which levelFrom finds no figures.
QByteArray readAll(const char *path) {
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// "some avg10=1.23 ..." -> 1.23 for the line starting with kind.
std::optional<double> stallShare(const QByteArray &pressure, const QByteArray &kind) {
    for (const QByteArray &line : pressure.split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.value(0) != kind) continue;
        for (const QByteArray &part : parts) {
            if (!part.startsWith("avg10=")) continue;
            bool ok = false;
            // Skips the six characters of "avg10=", so "avg10=12.50" gives 12.5, a percentage.
            const double value = part.mid(6).toDouble(&ok);
            if (ok) return value;
        }
    }
    return std::nullopt;
}

std::optional<double> kib(const QByteArray &meminfo, const QByteArray &field) {
    for (const QByteArray &line : meminfo.split('\n')) {
        if (!line.startsWith(field)) continue;
        bool ok = false;
        // "MemTotal:   16000000 kB" becomes three parts after simplified(), and value(1) is the
        // number. A line without one gives an empty part, which fails to convert.
        const double value = line.simplified().split(' ').value(1).toDouble(&ok);
        if (ok) return value;
    }
    return std::nullopt;
}

}  // namespace

MemoryPressure::Level MemoryPressure::levelFrom(const QByteArray &pressure, const QByteArray &meminfo) {
    // Every task stalled for a tenth of the last ten seconds is what the desktop's own
    // low-memory handlers treat as critical; some tasks stalled that long, as a warning.
    const auto some = stallShare(pressure, "some");
    const auto full = stallShare(pressure, "full");
    // One stall figure is enough to decide, and meminfo is then not looked at.
    if (some || full) {
        // The graver case goes first: full 12 with some 30 is critical, full 2 with some 15 is a
        // warning.
        if (full.value_or(0) >= 10.0) return Level::critical;
        if (some.value_or(0) >= 10.0) return Level::warning;
        return Level::normal;
    }
    const auto available = kib(meminfo, "MemAvailable:");
    const auto total = kib(meminfo, "MemTotal:");
    if (!available || !total || *total <= 0) return Level::normal;
    // With 16,000,000 in total, 1,200,000 available is 0.075, a warning, and 700,000 is about
    // 0.044, critical.
    const double share = *available / *total;
    if (share < 0.05) return Level::critical;
    if (share < 0.10) return Level::warning;
    return Level::normal;
}

MemoryPressure::Level MemoryPressure::current() {
    return levelFrom(readAll("/proc/pressure/memory"), readAll("/proc/meminfo"));
}

MemoryPressureMonitor::MemoryPressureMonitor(std::chrono::milliseconds interval, Reader reader)
    : m_reader(std::move(reader)) {
    m_timer.setInterval(interval);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
}

MemoryPressureMonitor::~MemoryPressureMonitor() = default;

std::shared_ptr<void> MemoryPressureMonitor::subscribe(std::function<void()> onPressure) {
    auto subscriber = std::make_shared<Subscriber>(Subscriber{std::move(onPressure)});
    {
        const std::lock_guard lock(m_lock);
        // The list keeps only a weak pointer; the returned handle is the owner, so a caller that
        // discards it is never called.
        m_subscribers.push_back(subscriber);
    }
    // A QTimer must be started on its own thread, so the start is queued to the monitor's event
    // loop.
    QMetaObject::invokeMethod(this, [this] { startPolling(); }, Qt::QueuedConnection);
    return subscriber;
}

void MemoryPressureMonitor::startPolling() {
    if (!m_timer.isActive()) m_timer.start();
}

void MemoryPressureMonitor::poll() {
    std::vector<std::shared_ptr<Subscriber>> live;
    {
        const std::lock_guard lock(m_lock);
        std::erase_if(m_subscribers, [](const std::weak_ptr<Subscriber> &s) { return s.expired(); });
        // Strong copies let the callbacks run after the lock is released, so a callback may
        // subscribe without a deadlock. A handle dropped during this poll may still get its call.
        for (const auto &weak : m_subscribers)
            if (auto s = weak.lock()) live.push_back(std::move(s));
    }
    if (live.empty()) {
        m_timer.stop();  // nobody listens: no wake-ups
        // Starts afresh for the next subscriber, who is then told at the first poll if pressure is
        // already high.
        m_last = MemoryPressure::Level::normal;
        return;
    }
    const MemoryPressure::Level level = m_reader();
    // Going from warning to critical calls again, staying at critical does not, and a fall
    // followed by a new rise does.
    const bool rose = level > m_last;
    m_last = level;
    if (!rose) return;
    for (const auto &s : live) s->onPressure();
}

}  // namespace pellix::platform
