/*
 * Keeps the last fetched flags with the time of that fetch, and lets their age decide whether a
 * refresh asks the server again.
 */
#include "account/plusflagsservice.h"

#include "account/plusconfig.h"

namespace pellix::account {

std::chrono::milliseconds PlusFlagsService::nextRefreshIn() const {
    if (!m_fetchedAtMs) return m_lifetime;
    const qint64 age = m_clock->nowMs() - *m_fetchedAtMs;
    // With a lifetime of 300000 ms, an age of 100000 leaves 200000; an age of 300000 gives the
    // whole lifetime again.
    if (age < 0 || age >= m_lifetime.count()) return m_lifetime;
    return std::chrono::milliseconds(m_lifetime.count() - age);
}

void PlusFlagsService::noteSyncSwitchedOff() {
    m_fetchedAtMs.reset();
    auto kept = m_broadcast.current();
    if (!kept || !kept->syncEnabled) return;
    kept->syncEnabled = false;
    m_broadcast.send(kept);
}

QCoro::Task<void> PlusFlagsService::refreshIfStale(std::stop_token stop) {
    const qint64 ttlMs = m_lifetime.count();
    if (m_fetchedAtMs) {
        const qint64 age = m_clock->nowMs() - *m_fetchedAtMs;
        if (age >= 0 && age < ttlMs) co_return;
    }
    // Only a weak pointer is held across the await, so a slow fetch doesn't keep the service
    // alive; the copied api pointer keeps the client alive.
    std::weak_ptr<PlusFlagsService> weak = weak_from_this();
    auto api = m_api;
    std::optional<PlusFlags> fetched;
    try {
        fetched = co_await api->getFlags(stop);
    } catch (...) {
        // Quietly: the kept flags and their age stay, and the next call tries again.
    }
    auto self = weak.lock();
    if (!self || !fetched) co_return;
    self->m_broadcast.send(fetched);
    self->m_fetchedAtMs = self->m_clock->nowMs();
}

}  // namespace pellix::account
