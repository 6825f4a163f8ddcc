/*
 * Builds the agents' service and runtime on top of the account runtime and keeps both current.
 * install() seeds a shared snapshot, gives the gate closures that read from it, and last starts
 * two watchers, one for the account and one for the server flags. A watcher writes its element to
 * the snapshot, then tells the service, then calls update(), whose recompute comes back through
 * refreshGate() to refill the cached consent. Callbacks kept by others hold the host weakly and
 * lock it when they run, so a shared_ptr must own the host before install() is called.
 */
#include "cloudagents/agentshost.h"

#include "account/plusapiclient.h"
#include "account/plusflagsservice.h"
#include "cloudagents/agentsvisibility.h"

namespace pellix::cloudagents {

// The feature goes with its host: nothing outside it is told to show it any longer.
AgentsHost::~AgentsHost() {
    // A watcher waits inside next() and holds the account runtime strongly. Without the cancel it
    // would sit there until another element came and only then find the host gone.
    for (const auto &task : m_tasks) task.cancel();
    AgentsVisibility::reset();
}

std::shared_ptr<AgentsRuntime> AgentsHost::install(bool buildEnabled, std::shared_ptr<account::PlusRuntime> plus,
                                                   Platform platform) {
    // Passed on before the early returns, so that a build without the feature reports it as off
    // although nothing gets installed.
    AgentsVisibility::setBuildEnabled(buildEnabled);
    if (!buildEnabled || !plus) return nullptr;
    if (m_runtime) return m_runtime;

    // Seeded here and not left to the watchers, because AgentsRuntime::make() below reads the
    // visibility at once, before a watcher has had its first element. Missing flags stay nullopt,
    // which is distinct from a flag that is false.
    auto snapshot = std::make_shared<AgentsPlusSnapshot>();
    if (auto user = plus->accountService()->user()) snapshot->setUid(user->uid);
    if (auto flags = plus->flagsService()->flags()) snapshot->setFlag(flags->agentsEnabled);

    // The same clock goes to the consent, the store, the service and the foreground spacing, so a
    // clock given in the platform moves them together.
    auto clock = platform.clock ? platform.clock : std::make_shared<account::SystemPlusClock>();
    auto sleep = platform.sleep ? platform.sleep : async::realSleep();
    auto consent = std::make_shared<AgentsConsent>(platform.kv, clock);

    // The closures own the snapshot jointly with the host, so a service that outlives reset() can
    // still ask its gate.
    AgentsGate gate;
    gate.buildEnabled = [buildEnabled] { return buildEnabled; };
    gate.agentsFlag = [snapshot] { return snapshot->flag(); };
    gate.signedIn = [snapshot] { return snapshot->uid().has_value(); };
    // Both cached: the gate is asked on the UI thread, which never reads the keychain.
    gate.consented = [snapshot] { return snapshot->uid().has_value() && snapshot->consented(); };
    gate.clientSupport = [] { return account::PlusClientSupport::implemented(); };
    gate.lastKnownOn = [snapshot] { return snapshot->lastOn(); };
    gate.moduleOff = [snapshot] { return snapshot->moduleOff(); };

    auto api = std::make_shared<AgentsAPIClient>(platform.endpoint, plus->tokens(), platform.transport,
                                                 QString::fromLatin1(account::PlusAPIClient::defaultClientTag), account::standardPlusRandom(), sleep);
    auto store = std::make_shared<AgentLocalStore>(platform.directory, platform.kv, clock);

    AgentsService::Collaborators c;
    c.api = std::move(api);
    c.keys = platform.keys;
    c.store = std::move(store);
    c.consent = std::move(consent);
    c.gate = std::move(gate);
    c.uid = [snapshot] { return snapshot->uid(); };
    c.kv = platform.kv;
    c.clock = clock;
    c.notifier = platform.notifier ? platform.notifier : std::make_shared<NoAgentsNotifier>();
    c.scheduler = platform.scheduler ? std::static_pointer_cast<AgentsScheduling>(platform.scheduler)
                                     : std::make_shared<NoAgentsScheduler>();
    // The service's own finding goes back into the snapshot, where gate.moduleOff reads it on the
    // next question.
    c.onModuleOff = [snapshot](bool off) { snapshot->setModuleOff(off); };
    c.sleep = sleep;
    auto service = std::make_shared<AgentsService>(std::move(c));

    // The host owns the runtime, and the runtime keeps the refreshGate closure. A strong pointer
    // in there would close a cycle, and the host would never be destroyed.
    std::weak_ptr<AgentsHost> weak = weak_from_this();
    if (platform.scheduler) {
        platform.scheduler->setRunner([weak]() -> QCoro::Task<void> {
            auto host = weak.lock();
            if (!host) co_return;
            // The locked host stays alive for the whole poll. The poll's bool is dropped here, as
            // the runner returns nothing.
            auto polling = host->runBackgroundPoll();
            co_await std::move(polling);
        });
    }
    // Set before the runtime is made: its start() spawns a recompute that calls refreshGate(),
    // which ends without filling the cache while m_service is null.
    m_snapshot = snapshot;
    m_service = service;
    m_scheduler = platform.scheduler;
    m_plus = plus;
    m_clock = clock;
    AgentsRuntime::Services runtime;
    runtime.service = service;
    runtime.notifier = service->collaborators().notifier;
    runtime.handDraft = std::move(platform.handDraft);
    runtime.refreshGate = [weak]() -> QCoro::Task<void> {
        auto host = weak.lock();
        if (!host) co_return;
        auto refreshing = host->refreshGate();
        co_await std::move(refreshing);
    };
    m_runtime = AgentsRuntime::make(std::move(runtime));

    plus->onBeforeSignOut([weak]() -> QCoro::Task<void> {
        auto host = weak.lock();
        if (!host || !host->m_service) co_return;
        auto service = host->m_service;
        // Let go before the wait. The sign-out needs only the service, which the local keeps
        // alive, so a slow sign-out does not hold up the host's destruction.
        host.reset();
        auto signingOut = service->onSignedOut();
        co_await std::move(signingOut);
    });

    // Started after the members are set, since a watcher that finds m_service null on an element
    // ends for good. The handles are kept so that reset() and the destructor can cancel them.
    m_tasks.push_back(async::spawnOnMain([weak, plus](std::stop_token stop) { return followAccount(weak, plus, stop); }));
    m_tasks.push_back(async::spawnOnMain([weak, plus](std::stop_token stop) { return followFlags(weak, plus, stop); }));
    return m_runtime;
}

// Static, so that the coroutine has no hidden `this` that might dangle across a wait.
QCoro::Task<void> AgentsHost::followAccount(std::weak_ptr<AgentsHost> weak, std::shared_ptr<account::PlusRuntime> plus,
                                            std::stop_token stop) {
    auto stream = plus->accountService()->userStream();
    while (true) {
        auto value = co_await stream.next(stop);
        // Two layers of optional: an empty outer value means the stream is over, while an empty
        // inner one means that nobody is signed in and is handled below.
        if (!value || stop.stop_requested()) co_return;
        // Locked anew for each element and released at the end of the round, so the host is not
        // kept alive while the watcher waits for the next one.
        auto host = weak.lock();
        if (!host || !host->m_service) co_return;
        const std::optional<account::AccountUser> &user = *value;
        // Before the service is told, because the service asks for its uid through the snapshot
        // and would otherwise still see the previous account. A signed-out element only clears the
        // uid here; the service hears of a sign-out through the hook set in install().
        host->m_snapshot->setUid(user ? std::optional<QString>(user->uid) : std::nullopt);
        if (user) {
            auto service = host->m_service;
            auto changing = service->onAccountChanged(user->uid);
            co_await std::move(changing);
        }
        auto updating = host->update();
        co_await std::move(updating);
    }
}

QCoro::Task<void> AgentsHost::followFlags(std::weak_ptr<AgentsHost> weak, std::shared_ptr<account::PlusRuntime> plus,
                                          std::stop_token stop) {
    auto stream = plus->flagsService()->stream();
    while (true) {
        auto value = co_await stream.next(stop);
        if (!value || stop.stop_requested()) co_return;
        auto host = weak.lock();
        if (!host || !host->m_service) co_return;
        const std::optional<account::PlusFlags> &flags = *value;
        host->m_snapshot->setFlag(flags ? std::optional<bool>(flags->agentsEnabled) : std::nullopt);
        // Unknown flags clear the snapshot but are not passed to the service as "off".
        if (flags) {
            auto service = host->m_service;
            auto flagging = service->onFlags(flags->agentsEnabled);
            co_await std::move(flagging);
        }
        auto updating = host->update();
        co_await std::move(updating);
    }
}

// Reads consent and the last-on record through the service and stores both together, after the
// second wait.
QCoro::Task<void> AgentsHost::refreshGate() {
    auto self = shared_from_this();
    auto service = m_service;
    if (!service) co_return;
    auto consenting = service->isConsented();
    const bool consented = co_await std::move(consenting);
    auto reading = service->lastKnownOn();
    const bool lastOn = co_await std::move(reading);
    // reset() may have run during the waits. The answers then belong to a service no longer in
    // use, and m_snapshot may be null.
    if (service != m_service) co_return;
    m_snapshot->setConsented(consented);
    m_snapshot->setLastOn(lastOn);
}

// The runtime's recompute, which refills the gate's cache first.
QCoro::Task<void> AgentsHost::update() {
    auto self = shared_from_this();
    // The local keeps the runtime alive through the wait even if reset() drops the member
    // meanwhile.
    auto runtime = m_runtime;
    if (!runtime) co_return;
    auto computing = runtime->recompute();
    co_await std::move(computing);
}

// The order matters: server flags, then cached consent, then the service's refresh, then what the
// screens read. Without a service there is nothing to do, which counts as success.
QCoro::Task<bool> AgentsHost::runBackgroundPoll() {
    auto self = shared_from_this();
    auto service = m_service;
    if (!service) co_return true;
    // The host does not own the account runtime. When it is gone, the poll goes on with the flag
    // already in the snapshot.
    if (auto plus = m_plus.lock()) {
        auto flags = plus->flagsService();
        auto refreshing = flags->refreshIfStale();
        co_await std::move(refreshing);
        // The watcher writes the same value on a later turn; the refresh below must not find
        // the feature hidden only because that turn has not come yet.
        if (m_snapshot && flags->flags()) m_snapshot->setFlag(flags->flags()->agentsEnabled);
    }
    auto gating = refreshGate();
    co_await std::move(gating);
    auto running = service->refresh(AgentsRefreshReason::background);
    const std::optional<AgentsFailure> failure = co_await std::move(running);
    auto updating = update();
    co_await std::move(updating);
    // Being offline counts as a completed poll: no failure and `offline` give true, while
    // `rateLimited`, for one, gives false.
    co_return !failure || *failure == AgentsFailure::offline;
}

void AgentsHost::appBecameActive(std::shared_ptr<account::PlusRuntime> plus) {
    // install() sets m_clock along with m_service, so this test covers the clock as well.
    if (!m_service) return;
    const qint64 now = m_clock->nowMs();
    // The limit itself is still too soon: after a pass at 1,000,000 ms, a call at 1,600,000
    // returns and one at 1,600,001 goes on. The time is noted before the work starts, so a pass
    // that fails uses up the interval too.
    if (now - m_lastForegroundMs <= foregroundSpacingMs) return;
    m_lastForegroundMs = now;
    std::weak_ptr<AgentsHost> weak = weak_from_this();
    // The service is held strongly and the host weakly: the foreground pass can finish without the
    // host, and only the update after it is skipped.
    async::spawnOnMain([weak, plus, service = m_service](std::stop_token stop) -> QCoro::Task<void> {
        if (plus) {
            auto flags = plus->flagsService();
            auto refreshing = flags->refreshIfStale(stop);
            co_await std::move(refreshing);
        }
        auto foreground = service->onForeground(stop);
        co_await std::move(foreground);
        auto host = weak.lock();
        if (!host) co_return;
        auto updating = host->update();
        co_await std::move(updating);
    });
}

// Leaves the host ready for another install(), which makes a new runtime once m_runtime is null.
// The runner and the sign-out hook stay registered and end early while m_service is null.
// m_lastForegroundMs is kept, so the spacing counts across a reset.
void AgentsHost::reset() {
    for (const auto &task : m_tasks) task.cancel();
    m_tasks.clear();
    m_runtime.reset();
    m_service.reset();
    m_scheduler.reset();
    m_snapshot.reset();
}

}  // namespace pellix::cloudagents
