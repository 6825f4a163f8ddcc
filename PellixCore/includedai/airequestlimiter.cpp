/*
 * Keeps admission stamps and one block deadline under a single lock, pruning both against the
 * current clock before admitting, refusing or extending a hold.
 */
#include "includedai/airequestlimiter.h"

#include <algorithm>

namespace pellix::includedai {

void AIRequestLimiter::dropStaleLocked(qint64 now) {
    // A stamp exactly 60000 ms old goes, so a caller that waits the returned time finds its slot
    // free.
    std::erase_if(m_sent, [now](qint64 t) { return t > now || now - t >= windowMs; });
    if (m_blockedUntilMs > now + maxHoldSeconds * 1000) m_blockedUntilMs = now + maxHoldSeconds * 1000;
}

qint64 AIRequestLimiter::tryAcquire() {
    std::lock_guard lock(m_lock);
    const qint64 now = m_clock->nowMs();
    dropStaleLocked(now);
    if (now < m_blockedUntilMs) return m_blockedUntilMs - now;
    // Pruning leaves no stamp later than now, so the front is the oldest: 20000 ms old means a
    // 40000 ms wait.
    if (!m_sent.empty() && qint64(m_sent.size()) >= m_perMinute) return windowMs - (now - m_sent.front());
    m_sent.push_back(now);
    return 0;
}

void AIRequestLimiter::hold(qint64 seconds) {
    std::lock_guard lock(m_lock);
    const qint64 now = m_clock->nowMs();
    dropStaleLocked(now);
    // Clamping before multiplying keeps huge values from overflowing; 0 or less holds for 1000 ms.
    m_blockedUntilMs = std::max(m_blockedUntilMs, now + std::clamp<qint64>(seconds, 1, maxHoldSeconds) * 1000);
}

void AIRequestLimiter::clear() {
    std::lock_guard lock(m_lock);
    m_sent.clear();
    m_blockedUntilMs = 0;
}

}  // namespace pellix::includedai
