/*
 * Sliding-window limiter: it keeps the times of the accepted hits for each key and answers with
 * nullopt or the seconds to wait.
 */
#include "sharing/handoffratelimiter.h"

#include <algorithm>

namespace pellix::sharing {

HandoffRateLimiter::HandoffRateLimiter(qint64 limit, qint64 windowMs, HandoffClock now)
    : m_limit(limit), m_windowMs(windowMs), m_now(std::move(now)) {}

std::optional<qint64> HandoffRateLimiter::hit(const QString &key) {
    std::lock_guard lock(m_lock);
    const qint64 now = m_now();
    QList<qint64> kept;
    for (qint64 t : m_hits.value(key))
        if (now - t < m_windowMs) kept.append(t);
    // Only accepted hits are recorded, so retrying while refused does not lengthen the wait.
    if (kept.size() < m_limit) {
        kept.append(now);
        m_hits.insert(key, std::move(kept));
        // Drops keys whose newest hit has left the window, so that one-off keys do not pile up.
        if (m_hits.size() > sweepAboveKeys) {
            for (auto it = m_hits.begin(); it != m_hits.end();) {
                if (it->isEmpty() || now - it->last() >= m_windowMs)
                    it = m_hits.erase(it);
                else
                    ++it;
            }
        }
        return std::nullopt;
    }
    const qint64 oldest = kept.isEmpty() ? now : kept.first();
    m_hits.insert(key, std::move(kept));
    // With a 60,000 ms window and the oldest hit 59,500 ms ago, 500 ms remain, reported as 1
    // second.
    const qint64 remainingMs = m_windowMs - (now - oldest);
    const qint64 wait = remainingMs <= 0 ? 0 : (remainingMs + 999) / 1000;
    return std::max<qint64>(wait, 1);
}

qsizetype HandoffRateLimiter::keyCount() const {
    std::lock_guard lock(m_lock);
    return m_hits.size();
}

}  // namespace pellix::sharing
