#pragma once

#include "account/broadcaster.h"
#include "account/plusapiclient.h"
#include "account/plusclock.h"
#include "account/plusconfig.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

namespace pellix::account {

// The latest server flags, fetched again once they are older than their lifetime (five minutes
// unless a test gives another). Lives on the main thread; `flags()` and `stream()` go through the broadcaster and may be called from any thread.
// Made with std::make_shared: a refresh that outlives the service writes nothing.
class PlusFlagsService final : public std::enable_shared_from_this<PlusFlagsService> {
public:
    static constexpr std::chrono::milliseconds defaultLifetime{qint64(PlusConfig::flagsTTL * 1000)};

    PlusFlagsService(std::shared_ptr<PlusAPI> api, std::shared_ptr<const PlusClock> clock,
                     std::chrono::milliseconds lifetime = defaultLifetime)
        : m_api(std::move(api)), m_clock(std::move(clock)), m_lifetime(lifetime) {}

    std::optional<PlusFlags> flags() const { return m_broadcast.current(); }
    async::AsyncStream<std::optional<PlusFlags>> stream() { return m_broadcast.stream(); }
    // Fetches unless the last success is younger than the flags' lifetime; never fails. A clock
    // that went back counts as stale, so flags are not held for as long as it went back.
    QCoro::Task<void> refreshIfStale(std::stop_token stop = {});
    // How long the kept flags stay fresh; a whole lifetime when none are kept or they are stale
    // already (a failed fetch), so a periodic refresh waits that long before it tries again.
    std::chrono::milliseconds nextRefreshIn() const;
    // The server refused sync as switched off: the kept flags say so (when there are any) and
    // count as stale, so the next refresh fetches them.
    void noteSyncSwitchedOff();

private:
    std::shared_ptr<PlusAPI> m_api;
    std::shared_ptr<const PlusClock> m_clock;
    std::chrono::milliseconds m_lifetime;
    std::optional<qint64> m_fetchedAtMs;
    Broadcaster<std::optional<PlusFlags>> m_broadcast{std::nullopt};
};

}  // namespace pellix::account
