#pragma once

#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace pellix::sharing {

// One answered request, for the sharing screen. Never holds a body, a token or a code.
struct HandoffLogEntry {
    QString id;  // upper-case UUID
    qint64 timeMs = 0;
    QString remote;
    std::optional<QString> device;
    QString method;
    QString path;
    qint64 status = 0;
    std::optional<QString> model;
    qint64 milliseconds = 0;
    bool operator==(const HandoffLogEntry &) const = default;
};

// The most recent entries in memory, oldest first. Thread-safe; onChange runs outside the
// lock on the thread that changed the log.
class HandoffRequestLog {
public:
    explicit HandoffRequestLog(qint64 capacity);

    void record(HandoffLogEntry entry);
    QList<HandoffLogEntry> snapshot() const;
    void clear();

    std::function<void()> onChange() const;
    void setOnChange(std::function<void()> callback);

private:
    void notify(const std::shared_ptr<const std::function<void()>> &callback) const;

    mutable std::mutex m_lock;
    QList<HandoffLogEntry> m_entries;
    const qint64 m_capacity;
    // Read and set without the entries' lock.
    std::atomic<std::shared_ptr<const std::function<void()>>> m_onChange;
};

}  // namespace pellix::sharing
