#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

namespace pellix::sharing {

// Milliseconds since 1970; injected wherever timing must be driven by tests.
using HandoffClock = std::function<qint64()>;

// Hits per key inside a sliding window. Thread-safe.
class HandoffRateLimiter {
public:
    static constexpr qsizetype sweepAboveKeys = 512;

    HandoffRateLimiter(qint64 limit, qint64 windowMs, HandoffClock now);
    // Nothing when the hit is accepted and recorded; else the whole seconds (1 or more) until
    // a hit can succeed.
    std::optional<qint64> hit(const QString &key);
    qsizetype keyCount() const;

private:
    mutable std::mutex m_lock;
    const qint64 m_limit;
    const qint64 m_windowMs;
    const HandoffClock m_now;
    QHash<QString, QList<qint64>> m_hits;  // oldest first, at most m_limit each
};

}  // namespace pellix::sharing
