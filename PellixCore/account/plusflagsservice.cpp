#include "account/plusflagsservice.h"

#include "account/plusconfig.h"

namespace pellix::account {

QCoro::Task<void> PlusFlagsService::refreshIfStale(std::stop_token stop) {
    constexpr qint64 ttlMs = qint64(PlusConfig::flagsTTL * 1000);
    if (m_fetchedAtMs) {
        const qint64 age = m_clock->nowMs() - *m_fetchedAtMs;
        if (age >= 0 && age < ttlMs) co_return;
    }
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
