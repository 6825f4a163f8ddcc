/*
 * Owns the sync engine, decides when it may run, and folds what each cycle reports into m_runtime,
 * from which publish() broadcasts a fresh SyncUiState. Local writes go through two debounced
 * tasks, one scanning for changes and one asking the scheduler for a soon-run. Cycles, joins,
 * confirmations and resets hold m_mutex across their awaits, and helpers such as cycleLocked,
 * absorb, activate and resetLocal rely on their caller for that. The engine reads the keyring and
 * the categories through m_ringBox and m_categoriesBox, so a change takes effect for it once it is
 * put there. A new key takes two calls: prepareEnable or startRotation makes a session held in
 * memory, and confirmEnable or confirmRotation seals and uploads it before the ring comes into
 * use.
 */
#include "syncservice/syncservice.h"

#include "account/plusapierror.h"
#include "async/poolwork.h"
#include "sync/hlc.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace pellix::syncservice {

using syncengine::SyncBlock;
using syncengine::SyncCycleResult;
using syncengine::SyncOutcome;

namespace {

// NaN, infinite and negative waits become 0, and the rest is capped at 24 days, 2,073,600,000 ms,
// which still fits a 32-bit timer. A wait of 1.5 gives 1500 ms.
std::chrono::milliseconds delayOf(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    return std::chrono::milliseconds(qint64(std::llround(std::min(seconds, 86'400.0 * 24) * 1000.0)));
}

// True just for a server answer with one of the two precondition codes, which tells a conditional
// upload that the server's bundle is not the one it expected. Other exceptions end here as false,
// and the callers then pass them to syncError.
bool preconditionError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const account::PlusAPIError &e) {
        const auto code = e.code();
        return e.kind() == account::PlusAPIError::Kind::server &&
               (code == account::PlusErrorCode::preconditionFailed || code == account::PlusErrorCode::preconditionRequired);
    } catch (...) {
    }
    return false;
}

// A bundle sealed on the pool: Argon2id takes its memory and time off the service's thread.
QCoro::Task<sync::SyncCrypto::Result<sync::SyncKeyBundle>> sealBundle(sync::SyncRecoveryPhrase phrase, sync::SyncKeyring ring,
                                                                      sync::SyncKdfParams kdf) {
    // The phrase, ring and parameters are copied into the closure, so the pool thread does not
    // reach into this frame. Both random values are drawn anew on each call.
    auto work = async::onPool<sync::SyncCrypto::Result<sync::SyncKeyBundle>>([phrase, ring, kdf] {
        return sync::SyncKeyBundleCodec::create(phrase, ring, kdf, sync::SyncCrypto::randomBytes(16),
                                                sync::SyncCrypto::randomBytes(24));
    });
    co_return co_await std::move(work);
}

// The held keys beside the bundle's; the bundle's key wins where both hold an id.
std::optional<sync::SyncKeyring> merged(const sync::SyncKeyring &held, const sync::SyncKeyring &opened) {
    // Held k1 and k2 with an opened k2 and k3 give k1, k2 and k3, where k2 is the opened one
    // because it is written second. The current key is the opened ring's.
    std::map<QString, QByteArray> keys;
    for (const auto &id : held.keyIds()) keys[id] = *held.dataKey(id);
    for (const auto &id : opened.keyIds()) keys[id] = *opened.dataKey(id);
    auto ring = sync::SyncKeyring::make(opened.current(), keys);
    for (auto &[id, key] : keys) key.fill('\0');
    return ring;
}

}  // namespace

// noteLocalWrite takes weak_from_this, which is empty unless a shared_ptr owns the object, so
// instances have to be made here.
std::shared_ptr<SyncService> SyncService::make(Options options) {
    return std::shared_ptr<SyncService>(new SyncService(std::move(options)));
}

SyncService::SyncService(Options options) : m_options(std::move(options)) {
    if (!m_options.sleep) m_options.sleep = async::realSleep();
    // The pace between requests is the server's due, not the debounce's: a debounce held by
    // hand must not hold a cycle.
    if (!m_options.pace) {
        m_options.pace = [sleep = async::realSleep()](std::stop_token stop) -> QCoro::Task<void> {
            auto waiting = sleep(std::chrono::milliseconds(125), stop);
            co_await std::move(waiting);
        };
    }
    if (!m_options.newNode) m_options.newNode = [] { return sync::HlcClock::newNodeId(QStringLiteral("linux")); };
    if (!m_options.scheduler) m_options.scheduler = std::make_shared<NoopSyncScheduler>();
    // The ring and categories go in as callbacks, not values, so a later activate or setCategory
    // reaches the engine without building it again. They capture this, which holds because the
    // engine is a member and ends with the service.
    m_engine = std::make_unique<syncengine::SyncEngine>(
        m_options.api, *m_options.store, *m_options.gateway, [this] { return m_ringBox.get(); },
        [this] { return m_categoriesBox.get(); }, m_options.clock, m_options.texts, m_options.pace, m_options.newNode);
}

SyncService::~SyncService() { dropDebounce(); }

SyncError SyncService::syncError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const account::PlusAPIError &e) {
        using K = account::PlusAPIError::Kind;
        if (e.kind() == K::server) {
            // The status is tested before the code, so a 401 means signed out whatever code comes
            // with it. A server error without a code is reported as unknown, and exceptions of
            // other types count as offline further down.
            if (e.status() == 401) return SyncError::signedOut();
            const auto code = e.code().value_or(account::PlusErrorCode::unknown);
            if (code == account::PlusErrorCode::moduleDisabled) return SyncError::serverOff();
            return SyncError::server(account::PlusErrorCodes::rawValue(code));
        }
        if (e.kind() == K::notSignedIn) return SyncError::signedOut();
        return SyncError::offline();
    } catch (...) {
        return SyncError::offline();
    }
}

// "k12" gives 12, while "x3" or "k" alone gives -1. join compares these numbers to tell an older
// bundle: k2 against a held k3 is 2 < 3. As text, k10 would sort before k9.
qint64 SyncService::keyNumber(const QString &keyId) {
    if (!keyId.startsWith(QLatin1Char('k'))) return -1;
    bool ok = false;
    const qint64 n = keyId.mid(1).toLongLong(&ok);
    return ok ? n : -1;
}

// Stops both tasks but leaves the stamps of the first waiting write, so a burst that keeps
// restarting the tasks is still measured from its beginning.
void SyncService::cancelDebounce() {
    if (m_scanTask) m_scanTask->cancel();
    if (m_cycleTask) m_cycleTask->cancel();
    m_scanTask.reset();
    m_cycleTask.reset();
}

// Forgets the stamps as well, for a reset, a turn-off or a pause: the next write after it begins a
// new bound instead of inheriting one that may have run out.
void SyncService::dropDebounce() {
    cancelDebounce();
    m_scanFromMs.reset();
    m_cycleFromMs.reset();
}

// --- state -------------------------------------------------------------------------------

QCoro::Task<void> SyncService::publish() {
    SyncUiState s;
    auto readingLast = m_options.store->meta(QStringLiteral("last_success_ms"));
    const auto last = co_await std::move(readingLast);
    // A missing or unreadable stamp leaves lastSyncMs unset instead of showing a time of 0.
    if (last) {
        bool ok = false;
        const qint64 ms = last->toLongLong(&ok);
        if (ok) s.lastSyncMs = ms;
    }
    auto counting = m_options.store->pendingCount();
    s.pending = co_await std::move(counting);
    auto listing = m_options.store->conflicts();
    const auto conflicts = co_await std::move(listing);
    s.conflicts = int(conflicts.size());
    auto rejecting = m_options.store->rejectedCount();
    const int rejected = co_await std::move(rejecting);
    auto unreadable = m_options.store->unreadableCount();
    const int unread = co_await std::move(unreadable);
    s.notSynced = rejected + unread;
    // The rest as it stands now, in one step: what changed while the store answered (a reload,
    // a cycle's end) is in this state whole, never half of it.
    const auto flag = m_options.serverFlag();
    // The server's refusal is its newest word on the flag until the flag is heard again.
    const bool off = flag == false || m_runtime.refusedByServer;
    // Being signed out outranks the server's state. Of the flag's readings just false counts as
    // off, and a remembered refusal counts the same even while the flag still reads true.
    s.availability = !m_stateUid ? SyncAvailability::signedOut : off ? SyncAvailability::serverOff : SyncAvailability::available;
    s.enabled = m_runtime.enabled;
    s.phase = m_runtime.phase;
    s.categories = m_runtime.categories;
    s.wifiOnly = m_runtime.wifiOnly;
    s.usage = m_runtime.usage;
    s.clockWarning = m_runtime.clockWarning;
    s.aheadWarning = m_runtime.aheadWarning;
    s.replaysIgnored = m_runtime.replays;
    s.notice = m_runtime.notice;
    s.rotation = m_runtime.rotation;
    s.lastError = m_runtime.lastError;
    m_broadcast.send(s);
}

QCoro::Task<void> SyncService::refresh() {
    auto publishing = publish();
    co_await std::move(publishing);
}

QCoro::Task<bool> SyncService::serverFlagChanged() {
    const auto flag = m_options.serverFlag();
    // Worked out before the refusal and m_lastFlag are overwritten below, since it depends on
    // both. False to true gives true, as does true after a refusal; true to true without one gives
    // false. The caller gets true only when sync is also enabled, so it can tell when a run is
    // worth starting.
    const bool backOn = flag == true && (m_lastFlag == false || m_runtime.refusedByServer);
    if (flag) m_runtime.refusedByServer = false;
    m_lastFlag = flag;
    auto publishing = publish();
    co_await std::move(publishing);
    co_return backOn && m_runtime.enabled;
}

QCoro::Task<void> SyncService::reload() {
    auto guard = co_await m_mutex.scoped();
    auto loading = loadDeviceState();
    co_await std::move(loading);
}

QCoro::Task<void> SyncService::loadDeviceState() {
    const auto uid = m_options.uid();
    m_stateUid = uid;
    const auto enabledUid = m_options.device->enabledUid();
    // Signed out while the device is still marked enabled: the ring leaves memory and sync stops,
    // but what the device stores is left alone. A reload after the same account signs in finds its
    // ring and categories again.
    if (enabledUid && !uid) {
        m_ringBox.set(std::nullopt);
        m_runtime.enabled = false;
        auto publishing = publish();
        co_await std::move(publishing);
        co_return;
    }
    // The sync states in the store belong to the account that turned sync on. Another account must
    // not continue from them, so everything local is reset first.
    if (enabledUid && enabledUid != uid) {
        auto resetting = resetLocal(std::nullopt);
        co_await std::move(resetting);
        co_return;
    }
    std::optional<sync::SyncKeyring> ring;
    // The two branches above have returned for a missing or different uid, so with enabledUid set
    // uid is set too and equal to it.
    if (enabledUid) ring = m_options.device->keyring(*uid);
    m_ringBox.set(ring);
    QSet<sync::SyncCategory> categories = m_runtime.categories;
    // An account marked enabled whose ring cannot be read counts as off in memory, while the
    // device's mark stays. A later reload that can read the ring turns sync on again.
    if (enabledUid && ring) {
        m_runtime.enabled = true;
        categories = m_options.device->categories();
    } else {
        m_runtime.enabled = false;
    }
    m_runtime.categories = categories;
    m_categoriesBox.set(categories);
    const bool wifiOnly = m_options.device->wifiOnly();
    m_runtime.wifiOnly = wifiOnly;
    if (m_runtime.enabled) m_options.scheduler->ensurePeriodic(wifiOnly);
    auto publishing = publish();
    co_await std::move(publishing);
}

QCoro::Task<void> SyncService::resetLocal(std::optional<SyncNotice> notice) {
    dropDebounce();
    m_options.scheduler->cancelAll();
    m_options.device->disable(true);
    // The ring goes before the first await: scanLocalChanges, cycleLocked and restoreDeleted
    // refuse to work without one, so none of them runs on a store that is half cleared.
    m_ringBox.set(std::nullopt);
    auto clearingStates = m_options.store->clearStates();
    co_await std::move(clearingStates);
    auto clearingMeta = m_options.store->clearMeta();
    co_await std::move(clearingMeta);
    auto clearingConflicts = m_options.store->clearConflicts();
    co_await std::move(clearingConflicts);
    auto clearingHeld = m_options.store->clearHeldDeletions();
    co_await std::move(clearingHeld);
    // A fresh Runtime drops the failure count, retry time, warnings and rotation progress of the
    // old state. The Wi-Fi rule and the categories are then read back from the device, so the
    // screens show what is stored there.
    m_runtime = Runtime{};
    m_runtime.notice = notice;
    m_runtime.wifiOnly = m_options.device->wifiOnly();
    m_runtime.categories = m_options.device->categories();
    auto publishing = publish();
    co_await std::move(publishing);
}

QCoro::Task<std::vector<syncstore::SyncConflict>> SyncService::conflicts() {
    auto listing = m_options.store->conflicts();
    co_return co_await std::move(listing);
}

QCoro::Task<std::vector<syncstore::SyncRecordState>> SyncService::problems(int limit) {
    auto listing = m_options.store->problems(limit);
    co_return co_await std::move(listing);
}

QCoro::Task<void> SyncService::dismissNotice() {
    m_runtime.notice.reset();
    auto publishing = publish();
    co_await std::move(publishing);
}

QCoro::Task<void> SyncService::dismissConflict(qint64 id) {
    auto dismissing = m_options.store->dismissConflict(id);
    co_await std::move(dismissing);
    auto publishing = publish();
    co_await std::move(publishing);
}

QCoro::Task<void> SyncService::dismissAllConflicts() {
    auto dismissing = m_options.store->dismissAllConflicts();
    co_await std::move(dismissing);
    auto publishing = publish();
    co_await std::move(publishing);
}

QCoro::Task<std::vector<syncstore::SyncHeldDeletion>> SyncService::deletedElsewhere() {
    auto listing = m_options.store->heldDeletions();
    auto held = co_await std::move(listing);
    // A message is listed on its own unless its chat is held too: restoring the chat brings it back.
    QSet<QString> records;
    // The ids are gathered in a pass of their own, since a message may stand before its chat in
    // the list.
    for (const auto &h : held) records.insert(h.recordId);
    // With chat c held, a message whose parent is c is dropped from the list; a message whose
    // parent is d, not held, stays. Only the list changes, and the store still holds both.
    std::erase_if(held, [&](const syncstore::SyncHeldDeletion &h) { return h.parentRecordId && records.contains(*h.parentRecordId); });
    co_return held;
}

QCoro::Task<bool> SyncService::restoreDeleted(QString recordId) {
    bool restored = false;
    {
        auto guard = co_await m_mutex.scoped();
        // Checked under the mutex, because a turn-off or a pause may have finished while this call
        // waited for it.
        if (!m_runtime.enabled || !m_ringBox.get() || m_suspendedForRestore) co_return false;
        auto restoring = m_engine->restoreHeld(std::move(recordId));
        const auto done = co_await std::move(restoring);
        restored = done && *done;
    }
    auto publishing = publish();
    co_await std::move(publishing);
    // A restored record counts as a local change and waits out a running back-off like any other
    // write.
    if (restored) requestCycleForLocalChange();
    co_return restored;
}

QCoro::Task<void> SyncService::setCategory(sync::SyncCategory category, bool on) {
    auto guard = co_await m_mutex.scoped();
    auto categories = m_options.device->categories();
    if (on)
        categories.insert(category);
    else
        categories.remove(category);
    m_options.device->setCategories(categories);
    m_categoriesBox.set(categories);
    m_runtime.categories = categories;
    if (on && m_runtime.enabled) {
        try {
            auto fetching = m_engine->fetchUnapplied(sync::SyncCategories::types(category));
            const auto fetched = co_await std::move(fetching);
            // The listener is told through the same callback as after a cycle, with a result that
            // has just its pulled count set. A fetch that brought nothing is not reported.
            if (fetched && *fetched > 0 && m_options.received) {
                SyncCycleResult received;
                received.pulled = *fetched;
                m_options.received(received);
            }
        } catch (...) {
        }
        // Asked for even when the fetch above threw: the category is stored as on either way, and
        // the run gives it another chance.
        m_options.scheduler->requestSoon(0);
    }
    auto publishing = publish();
    co_await std::move(publishing);
}

QCoro::Task<void> SyncService::setWifiOnly(bool on) {
    m_options.device->setWifiOnly(on);
    m_runtime.wifiOnly = on;
    // With SyncPlatformScheduler this starts the three-hour period anew, so the next periodic run
    // is counted from this change.
    if (m_runtime.enabled) m_options.scheduler->ensurePeriodic(on);
    auto publishing = publish();
    co_await std::move(publishing);
}

void SyncService::noteLocalWrite(double scanAfter, double cycleAfter) {
    if (!m_runtime.enabled) return;
    cancelDebounce();
    // A user who keeps writing would restart both waits for ever: each ends by waitBound of its
    // length after the first write it waits for, so what waits is counted and sent.
    const qint64 now = m_options.clock ? m_options.clock->nowMs() : 0;
    if (!m_scanFromMs) m_scanFromMs = now;
    if (!m_cycleFromMs) m_cycleFromMs = now;
    // For a wait of 10 s and a first write 3 s ago, what is left is waitBound times 10 s, less 3
    // s, and the shorter of wait and rest is slept. Once the bound has passed the rest is 0 and
    // the task goes ahead without further delay.
    const auto bounded = [now](double seconds, qint64 fromMs) {
        const auto wait = delayOf(seconds);
        const auto left = std::chrono::milliseconds(std::max<qint64>(0, fromMs + waitBound * wait.count() - now));
        return std::min(wait, left);
    };
    const std::weak_ptr<SyncService> weak = weak_from_this();
    // The task holds a weak pointer while it sleeps, so a pending debounce does not keep the
    // service alive. The sleep function is copied in because the service may be gone before the
    // wait ends.
    m_scanTask = async::spawnNow([weak, sleep = m_options.sleep, d = bounded(scanAfter, *m_scanFromMs)](std::stop_token stop) -> QCoro::Task<void> {
        auto waiting = sleep(d, stop);
        const bool whole = co_await std::move(waiting);
        if (!whole || stop.stop_requested()) co_return;
        auto self = weak.lock();
        if (!self) co_return;
        // Cleared when the wait is over and before the scan, so a write made during the scan
        // begins a bound of its own.
        self->m_scanFromMs.reset();
        auto scanning = self->scanLocalChanges();
        co_await std::move(scanning);
    });
    m_cycleTask = async::spawnNow([weak, sleep = m_options.sleep, d = bounded(cycleAfter, *m_cycleFromMs)](std::stop_token stop) -> QCoro::Task<void> {
        auto waiting = sleep(d, stop);
        const bool whole = co_await std::move(waiting);
        if (!whole || stop.stop_requested()) co_return;
        auto self = weak.lock();
        if (!self) co_return;
        self->m_cycleFromMs.reset();
        // After any cycle running now: a retry it asks for is the one this write joins.
        auto guard = co_await self->m_mutex.scoped();
        // The wait for the mutex can last a whole cycle. A newer write, a turn-off or a pause in
        // that time has cancelled this task, so the stop is asked about again.
        if (stop.stop_requested()) co_return;
        if (self->m_runtime.enabled && !self->m_suspendedForRestore) self->requestCycleForLocalChange();
    });
}

void SyncService::requestCycleForLocalChange() {
    const qint64 now = m_options.clock ? m_options.clock->nowMs() : 0;
    // A write does not jump the back-off: with retryAtMs 8 s ahead the run is asked for in 8000
    // ms. With retryAtMs at 0 or in the past the wait is 0.
    m_options.scheduler->requestSoon(std::max<qint64>(0, m_runtime.retryAtMs - now));
}

QCoro::Task<void> SyncService::scanLocalChanges() {
    auto guard = co_await m_mutex.scoped();
    if (!m_runtime.enabled || !m_ringBox.get() || m_suspendedForRestore) co_return;
    auto noting = m_engine->noteLocalChanges();
    co_await std::move(noting);
    auto publishing = publish();
    co_await std::move(publishing);
}

// --- cycles ------------------------------------------------------------------------------

QCoro::Task<std::optional<SyncCycleResult>> SyncService::syncNow(bool background) {
    // A retryLater result is handed back without scheduling anything. The caller has to plan the
    // retry from afterMs, or use syncNowAndRetry, which does it.
    auto guard = co_await m_mutex.scoped();
    auto cycling = cycleLocked(background);
    co_return co_await std::move(cycling);
}

QCoro::Task<std::optional<SyncCycleResult>> SyncService::syncNowAndRetry() {
    auto guard = co_await m_mutex.scoped();
    auto cycling = cycleLocked(false);
    auto result = co_await std::move(cycling);
    guard.release();
    // afterMs is the delay cycleLocked has already lengthened for repeated failures, not the
    // engine's first proposal.
    if (result && result->outcome.kind == SyncOutcome::Kind::retryLater) m_options.scheduler->requestSoon(result->outcome.afterMs);
    co_return result;
}

// The caller holds m_mutex. No value means that no cycle ran: the service is closing, sync is off
// or paused, the ring is missing, or the Wi-Fi rule or the server's flag held it back. That does
// not count as a failed cycle, so the back-off stays as it was.
QCoro::Task<std::optional<SyncCycleResult>> SyncService::cycleLocked(bool background) {
    if (m_closing.stop_requested()) co_return std::nullopt;
    if (!m_runtime.enabled || !m_ringBox.get() || m_suspendedForRestore) co_return std::nullopt;
    // The Wi-Fi rule holds back background runs alone; a call with background false goes through
    // on a metered link. Without a probe the link counts as unmetered.
    if (background && m_options.device->wifiOnly()) {
        bool metered = false;
        if (m_options.isMetered) {
            auto probing = m_options.isMetered();
            metered = co_await std::move(probing);
        }
        if (metered) {
            m_runtime.phase = SyncPhase::waitingRetry;
            m_runtime.lastError = QStringLiteral("wifi_only");
            auto publishing = publish();
            co_await std::move(publishing);
            co_return std::nullopt;
        }
    }
    if (m_options.serverFlag() == false) {
        m_runtime.phase = SyncPhase::waitingRetry;
        m_runtime.lastError = QStringLiteral("module_disabled");
        auto publishing = publish();
        co_await std::move(publishing);
        co_return std::nullopt;
    }
    m_runtime.phase = SyncPhase::syncing;
    auto publishing = publish();
    co_await std::move(publishing);
    auto running = runEngineCycle();
    SyncCycleResult result = co_await std::move(running);
    const auto ring = m_ringBox.get();
    // More than one key means that older ones are still kept from a rotation or a join. After a
    // finished cycle, a ring of k1 and k2 with k2 current shrinks to k2 once no record is left on
    // k1. The cycle then runs again with the smaller ring, and its result replaces the first.
    if (result.outcome.kind == SyncOutcome::Kind::done && ring && ring->keyIds().size() > 1) {
        auto trimming = trimRingIfMigrated();
        const bool trimmed = co_await std::move(trimming);
        if (trimmed) {
            auto again = runEngineCycle();
            result = co_await std::move(again);
        }
    }
    // Whoever schedules the retry waits longer after each cycle in a row that could not finish.
    if (result.outcome.kind == SyncOutcome::Kind::retryLater) {
        // The count goes up before it is passed, so the first failure in a row arrives in
        // retryDelay as 1.
        result.outcome.afterMs = retryDelay(++m_runtime.failedCycles, result.outcome.afterMs);
        m_runtime.retryAtMs = (m_options.clock ? m_options.clock->nowMs() : 0) + result.outcome.afterMs;
    } else {
        // A blocked cycle keeps the failure count, so a later retryLater goes on from the longer
        // delay. The retry time is cleared in both cases, which lets the next local write ask for
        // a run at once.
        if (result.outcome.kind == SyncOutcome::Kind::done) m_runtime.failedCycles = 0;
        m_runtime.retryAtMs = 0;
    }
    auto absorbing = absorb(result);
    co_await std::move(absorbing);
    co_return result;
}

// The base is doubled failed - 1 times: one failure gives the base, three give four times the
// base. The loop stops at the cap, so a large count cannot overflow, and the result is held to the
// cap. A longer wait asked by the outcome wins even over the cap.
qint64 SyncService::retryDelay(int failed, qint64 asked) {
    using syncengine::SyncEngine;
    qint64 delay = SyncEngine::backoffBaseMs;
    for (int i = 1; i < failed && delay < SyncEngine::backoffCapMs; ++i) delay *= 2;
    return std::max(std::min(delay, SyncEngine::backoffCapMs), asked);
}

QCoro::Task<SyncCycleResult> SyncService::runEngineCycle() {
    auto running = m_engine->runCycle(m_closing.get_token());
    SyncCycleResult result = co_await std::move(running);
    // Reported here and not in absorb, so that the pulls of the second cycle after a trim and of
    // the rotation passes, which do not go through absorb, are heard of too.
    if (result.pulled > 0 && m_options.received) m_options.received(result);
    co_return result;
}

QCoro::Task<void> SyncService::absorb(SyncCycleResult result) {
    const auto &o = result.outcome;
    // resetLocal has already replaced m_runtime and published it. Going on would write the old
    // cycle's phase and warnings into the fresh state.
    if (o.kind == SyncOutcome::Kind::blocked && o.block == SyncBlock::wiped) {
        auto resetting = resetLocal(SyncNotice::wipedElsewhere);
        co_await std::move(resetting);
        co_return;
    }
    if (result.bundleRolledBack) m_runtime.notice = SyncNotice::bundleRolledBack;
    switch (o.kind) {
    case SyncOutcome::Kind::done:
        m_runtime.phase = SyncPhase::idle;
        m_runtime.lastError.reset();
        break;
    case SyncOutcome::Kind::retryLater:
        m_runtime.phase = SyncPhase::waitingRetry;
        // A write the server refused every round still waits: the row says so with the count.
        m_runtime.lastError = result.unsent > 0 ? QStringLiteral("unsent") : QStringLiteral("retry");
        break;
    case SyncOutcome::Kind::blocked:
        m_runtime.lastError = syncengine::rawValue(o.block);
        switch (o.block) {
        case SyncBlock::keyChanged: m_runtime.phase = SyncPhase::keyChanged; break;
        case SyncBlock::quotaFull: {
            // The figures are fetched at this moment so that the full quota is published together
            // with its numbers. If the request fails, the phase is still quotaFull, with no usage.
            auto fetching = fetchUsage();
            m_runtime.usage = co_await std::move(fetching);
            m_runtime.phase = SyncPhase::quotaFull;
            break;
        }
        case SyncBlock::serverOff:
            m_runtime.phase = SyncPhase::waitingRetry;
            // Remembered apart from the flag, whose last known value may still be true. publish()
            // shows the server as off until serverFlagChanged hears a value again.
            m_runtime.refusedByServer = true;
            if (m_options.refusedByServer) m_options.refusedByServer();
            break;
        case SyncBlock::clockWrong: m_runtime.phase = SyncPhase::clockWrong; break;
        case SyncBlock::signedOut: m_runtime.phase = SyncPhase::signedOutError; break;
        case SyncBlock::wiped: break;
        }
        break;
    }
    // The two warnings describe the last cycle alone and go away after one without them, while the
    // ignored replays add up over cycles.
    m_runtime.clockWarning = result.skewDetected;
    m_runtime.aheadWarning = result.stampedAhead;
    m_runtime.replays += result.replaysIgnored;
    auto publishing = publish();
    co_await std::move(publishing);
}

QCoro::Task<std::optional<SyncUsage>> SyncService::fetchUsage() {
    try {
        auto asking = m_options.api->account();
        const auto account = co_await std::move(asking);
        co_return SyncUsage{account.syncUsedBytes, account.syncQuotaBytes, int(account.syncRecordCount)};
    } catch (...) {
    }
    // Both callers store this empty answer, so figures from an earlier request are not shown as
    // current ones.
    co_return std::nullopt;
}

QCoro::Task<void> SyncService::refreshUsage() {
    auto fetching = fetchUsage();
    m_runtime.usage = co_await std::move(fetching);
    auto publishing = publish();
    co_await std::move(publishing);
}

// Records still sealed under a key older than the current one; a failed read counts as some,
// so no key is dropped on a missing answer.
QCoro::Task<int> SyncService::olderCount() {
    const auto ring = m_ringBox.get();
    if (!ring) co_return 0;
    auto reading = m_options.store->onOlderKeyChecked(ring->current());
    const auto older = co_await std::move(reading);
    // The largest int is not 0, so on a failed read trimRingIfMigrated keeps all keys and
    // runRotationPasses ends as incomplete.
    co_return older ? int(older->size()) : std::numeric_limits<int>::max();
}

QCoro::Task<bool> SyncService::trimRingIfMigrated() {
    const auto ring = m_ringBox.get();
    if (!ring || ring->keyIds().size() <= 1) co_return false;
    auto counting = olderCount();
    const int older = co_await std::move(counting);
    if (older != 0) co_return false;
    const auto uid = m_options.uid();
    if (!uid) co_return false;
    const auto trimmed = ring->withOnlyCurrent();
    // The device stores the smaller ring first, and memory follows only if that worked. On a
    // refusal both keep the old keys and a later finished cycle tries again.
    if (!m_options.device->saveKeyring(trimmed, *uid)) co_return false;
    m_ringBox.set(trimmed);
    co_return true;
}

// --- enable and join ---------------------------------------------------------------------

QCoro::Task<std::expected<std::optional<sync::SyncKeyBundleRecord>, SyncError>> SyncService::fetchBundle() {
    std::exception_ptr error;
    try {
        auto fetching = m_options.api->getKeyBundle();
        auto record = co_await std::move(fetching);
        // Success with an empty record means that the server has no bundle, which is different
        // from an error. prepareEnable creates a new key on the first and must not on the second.
        co_return record;
    } catch (...) {
        error = std::current_exception();
    }
    co_return std::unexpected(syncError(error));
}

QCoro::Task<SyncEnableStart> SyncService::prepareEnable() {
    const auto uid = m_options.uid();
    if (!uid) co_return SyncEnableStart{SyncEnableStart::Kind::failed, nullptr, SyncError::signedOut()};
    auto fetching = fetchBundle();
    const auto fetched = co_await std::move(fetching);
    if (!fetched) co_return SyncEnableStart{SyncEnableStart::Kind::failed, nullptr, fetched.error()};
    const auto &record = *fetched;
    if (record) {
        const auto ring = m_options.device->keyring(*uid);
        // A bundle is already there, so no new key is made. If this device holds the bundle's key
        // it can go on through resume without the phrase; otherwise the phrase is needed, through
        // join.
        const bool holds = ring && ring->has(record->keyId);
        co_return SyncEnableStart{holds ? SyncEnableStart::Kind::canResume : SyncEnableStart::Kind::bundleExists, nullptr, {}};
    }
    // The phrase and ring exist in this session alone, and nothing has been stored or sent. A flow
    // that is cancelled here leaves no trace on the device or the server.
    auto session = std::make_shared<const SyncEnableSession>(
        SyncEnableSession{sync::SyncRecoveryPhrase::generate(), sync::SyncKeyring::create()});
    co_return SyncEnableStart{SyncEnableStart::Kind::newKey, session, {}};
}

QCoro::Task<bool> SyncService::activate(QString uid, sync::SyncKeyring ring, QSet<sync::SyncCategory> categories) {
    // A keyring that does not keep the ring would leave sync on for this run only.
    if (!m_options.device->saveKeyring(ring, uid)) co_return false;
    // A refusal by the keyring has returned before this line, with the service unchanged. From
    // here to the await in publish() the device, both boxes and m_runtime change in one go, so
    // other work on this thread does not see sync half on.
    m_options.device->enable(uid, categories);
    m_stateUid = uid;
    m_ringBox.set(ring);
    m_categoriesBox.set(categories);
    m_runtime.enabled = true;
    m_runtime.categories = categories;
    m_runtime.notice.reset();
    m_runtime.lastError.reset();
    const bool wifiOnly = m_options.device->wifiOnly();
    m_runtime.wifiOnly = wifiOnly;
    m_options.scheduler->ensurePeriodic(wifiOnly);
    m_options.scheduler->requestSoon(0);
    auto publishing = publish();
    co_await std::move(publishing);
    co_return true;
}

QCoro::Task<SyncConfirmResult> SyncService::confirmEnable(std::shared_ptr<const SyncEnableSession> session,
                                                          QSet<sync::SyncCategory> categories) {
    auto guard = co_await m_mutex.scoped();
    const auto uid = m_options.uid();
    if (!uid) co_return SyncConfirmResult{SyncConfirmResult::Kind::failed, SyncError::signedOut()};
    auto sealing = sealBundle(session->phrase, session->keyring, m_options.kdf);
    const auto bundle = co_await std::move(sealing);
    if (!bundle) co_return SyncConfirmResult{SyncConfirmResult::Kind::failed, SyncError::offline()};
    std::exception_ptr error;
    try {
        // No etag is passed, because no bundle is expected. If one has come up since
        // prepareEnable, the precondition answer becomes bundleAppeared and this session's ring is
        // not activated.
        auto putting = m_options.api->putKeyBundle(bundle->keyId, bundle->bundleBase64(), std::nullopt);
        const auto answered = co_await std::move(putting);
        (void)answered;
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        if (preconditionError(error)) co_return SyncConfirmResult{SyncConfirmResult::Kind::bundleAppeared, {}};
        co_return SyncConfirmResult{SyncConfirmResult::Kind::failed, syncError(error)};
    }
    // The ring comes into use only after the server has taken the bundle. The other way round, a
    // failed upload would leave records sealed under a key that no other device could get from the
    // phrase.
    auto activating = activate(*uid, session->keyring, categories);
    const bool on = co_await std::move(activating);
    // With keyNotKept the bundle is already on the server although sync stays off here, so the
    // next prepareEnable finds a bundle instead of making a key.
    co_return SyncConfirmResult{on ? SyncConfirmResult::Kind::done : SyncConfirmResult::Kind::keyNotKept, {}};
}

QCoro::Task<bool> SyncService::resume(QSet<sync::SyncCategory> categories) {
    auto guard = co_await m_mutex.scoped();
    const auto uid = m_options.uid();
    if (!uid) co_return false;
    // For the canResume answer of prepareEnable: the ring comes from the device, with no phrase
    // and no request for the bundle.
    auto ring = m_options.device->keyring(*uid);
    if (!ring) co_return false;
    auto activating = activate(*uid, *ring, categories);
    co_return co_await std::move(activating);
}

QCoro::Task<SyncJoinResult> SyncService::join(QString typed, QSet<sync::SyncCategory> categories) {
    using K = SyncJoinResult::Kind;
    auto guard = co_await m_mutex.scoped();
    const auto uid = m_options.uid();
    if (!uid) co_return SyncJoinResult{K::failed, 0, SyncError::signedOut()};
    std::optional<sync::SyncRecoveryPhrase> phrase;
    // The typed words are checked before anything is fetched, so a spelling mistake is answered
    // without a request. The result's number carries the word count or the position of the unknown
    // word.
    const auto parsed = sync::SyncRecoveryPhrase::parse(typed, &phrase);
    if (const auto *count = std::get_if<sync::SyncRecoveryPhrase::WrongWordCount>(&parsed))
        co_return SyncJoinResult{K::wrongWordCount, count->count, {}};
    if (const auto *unknown = std::get_if<sync::SyncRecoveryPhrase::UnknownWord>(&parsed))
        co_return SyncJoinResult{K::unknownWord, unknown->position, {}};
    if (std::holds_alternative<sync::SyncRecoveryPhrase::BadChecksum>(parsed) || !phrase)
        co_return SyncJoinResult{K::badChecksum, 0, {}};

    // The bundle is kept between tries, so a wrong phrase can be corrected without fetching it
    // again. A join that succeeds clears it.
    if (!m_joinBundle) {
        auto fetching = fetchBundle();
        const auto fetched = co_await std::move(fetching);
        if (!fetched) co_return SyncJoinResult{K::failed, 0, fetched.error()};
        if (!*fetched) co_return SyncJoinResult{K::noBundle, 0, {}};
        m_joinBundle = *fetched;
    }
    // The strict option makes one invalid character fail the whole decoding instead of being
    // skipped, and the answer is then unsupported, not wrongPhrase.
    const auto bytes = QByteArray::fromBase64Encoding(m_joinBundle->bundleBase64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes) co_return SyncJoinResult{K::unsupported, 0, {}};
    auto opening = async::onPool<std::expected<sync::SyncKeyring, sync::SyncKeyBundleError>>(
        [bundle = *bytes, phrase = *phrase] { return sync::SyncKeyBundleCodec::open(bundle, phrase); });
    auto opened = co_await std::move(opening);
    if (!opened) {
        if (opened.error().kind == sync::SyncKeyBundleError::Kind::unsupported) co_return SyncJoinResult{K::unsupported, 0, {}};
        co_return SyncJoinResult{K::wrongPhrase, 0, {}};
    }
    sync::SyncKeyring ring = *opened;
    auto held = m_options.device->keyring(*uid);
    // The ring in memory stands in when the device has none stored.
    if (!held) held = m_ringBox.get();
    if (held) {
        // A bundle older than the ring held here (a server serving it again) would make this
        // device seal under a retired key; the newest phrase is asked for.
        if (keyNumber(ring.current()) < keyNumber(held->current())) co_return SyncJoinResult{K::wrongPhrase, 0, {}};
        // Keys held here stay in the ring beside the bundle's, because records may still be sealed
        // under them; a bundle made after a finished rotation holds the current key alone.
        auto both = merged(*held, ring);
        if (!both) co_return SyncJoinResult{K::unsupported, 0, {}};
        ring = *both;
    }
    const bool wasEnabled = m_runtime.enabled;
    // Sync already on means that this join just renews the key, so the categories chosen on the
    // device stand and the ones passed in are ignored.
    const auto useCategories = wasEnabled ? m_options.device->categories() : categories;
    auto activating = activate(*uid, ring, useCategories);
    const bool on = co_await std::move(activating);
    if (!on) co_return SyncJoinResult{K::keyNotKept, 0, {}};
    m_joinBundle.reset();
    // The renewed ring may open records that the former one could not, so the unapplied ones of
    // the chosen categories are fetched again. The join is done even if this fails, since the ring
    // is already stored and active.
    if (wasEnabled) {
        std::vector<sync::SyncType> types;
        const auto chosen = m_options.device->categories();
        for (auto c : sync::SyncCategories::allCases)
            if (chosen.contains(c))
                for (auto t : sync::SyncTypes::allCases)
                    if (sync::SyncTypes::category(t) == c) types.push_back(t);
        try {
            auto fetching = m_engine->fetchUnapplied(types);
            const auto fetched = co_await std::move(fetching);
            (void)fetched;
        } catch (...) {
        }
    }
    co_return SyncJoinResult{K::done, 0, {}};
}

// --- rotation ----------------------------------------------------------------------------

QCoro::Task<SyncRotationStart> SyncService::startRotation() {
    using K = SyncRotationStart::Kind;
    // Rotation starts from the ring in memory; without one there is no key to move away from.
    const auto ring = m_ringBox.get();
    if (!ring) co_return SyncRotationStart{K::failed, nullptr, SyncError::signedOut()};
    auto fetching = fetchBundle();
    const auto fetched = co_await std::move(fetching);
    if (!fetched) co_return SyncRotationStart{K::failed, nullptr, fetched.error()};
    const auto &record = *fetched;
    if (!record) co_return SyncRotationStart{K::failed, nullptr, SyncError::server(QStringLiteral("not_found"))};
    // Rotating from a ring that has not met another device's rotation would give a second key
    // the same id; this device needs the newest phrase first.
    if (record->keyId != ring->current()) {
        m_runtime.phase = SyncPhase::keyChanged;
        auto publishing = publish();
        co_await std::move(publishing);
        co_return SyncRotationStart{K::failed, nullptr, SyncError::server(QStringLiteral("key_changed"))};
    }
    // The whole ring: records still under an older key stay readable until the trim.
    const auto rotated = *ring->rotated(ring->nextKeyId(), sync::SyncCrypto::randomBytes(sync::SyncCrypto::keyBytes));
    // The etag of the bundle just read travels in the session, so that the later upload replaces
    // this bundle and no newer one. The rotated ring is neither stored nor used before
    // confirmRotation.
    auto session = std::make_shared<const SyncRotationSession>(
        SyncRotationSession{sync::SyncRecoveryPhrase::generate(), rotated, record->etag});
    co_return SyncRotationStart{K::ready, session, {}};
}

QCoro::Task<SyncRotationResult> SyncService::confirmRotation(std::shared_ptr<const SyncRotationSession> session) {
    using K = SyncRotationResult::Kind;
    auto guard = co_await m_mutex.scoped();
    const auto uid = m_options.uid();
    if (!uid) co_return SyncRotationResult{K::failed, 0, SyncError::signedOut()};
    // The first upload seals the older keys along with the new one, so a device that joins while
    // records are still being moved can read both kinds.
    auto sealing = sealBundle(session->phrase, session->keyring, m_options.kdf);
    const auto bundle = co_await std::move(sealing);
    if (!bundle) co_return SyncRotationResult{K::failed, 0, SyncError::offline()};
    std::optional<sync::SyncKeyBundleRecord> put1;
    std::exception_ptr error;
    try {
        // If the bundle was replaced after startRotation, its etag no longer matches and the
        // answer becomes bundleChanged. Neither the device nor the ring in memory has changed by
        // then.
        auto putting = m_options.api->putKeyBundle(bundle->keyId, bundle->bundleBase64(), session->bundleEtag);
        put1 = co_await std::move(putting);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        if (preconditionError(error)) co_return SyncRotationResult{K::bundleChanged, 0, {}};
        co_return SyncRotationResult{K::failed, 0, syncError(error)};
    }
    // The server's bundle is the new one from here: the ring works from memory even when the
    // keyring refuses it, and the flow says so.
    bool kept = m_options.device->saveKeyring(session->keyring, *uid);
    // The ring must be in place before the passes, since the engine migrates to whatever key
    // m_ringBox calls current.
    m_ringBox.set(session->keyring);
    auto passing = runRotationPasses();
    auto result = co_await std::move(passing);
    if (result.kind == K::done) {
        // With no record left on an older key, the bundle is uploaded again with the current key
        // alone, against the etag of the first upload. A failure here is passed over: the first
        // bundle opens with the same phrase and holds the current key too.
        const auto reduced = session->keyring.withOnlyCurrent();
        auto resealing = sealBundle(session->phrase, reduced, m_options.kdf);
        const auto bundle2 = co_await std::move(resealing);
        if (bundle2) {
            try {
                auto putting = m_options.api->putKeyBundle(bundle2->keyId, bundle2->bundleBase64(), put1->etag);
                const auto answered = co_await std::move(putting);
        (void)answered;
            } catch (...) {
            }
        }
        if (m_options.device->saveKeyring(reduced, *uid))
            m_ringBox.set(reduced);
        else
            kept = false;
    }
    auto publishing = publish();
    co_await std::move(publishing);
    // Comes before both done and incomplete: whatever the passes achieved, the person has to learn
    // that this device did not store the ring.
    if (!kept) co_return SyncRotationResult{K::keyNotKept, 0, {}};
    co_return result;
}

// A pass counts what the migration could not move yet; the rotation is done at the first
// pass that leaves nothing unmoved, nothing on an older key and a completed cycle.
QCoro::Task<SyncRotationResult> SyncService::runRotationPasses() {
    int pass = 1;
    bool ok = false;
    int last = 0;
    while (true) {
        // Stays -1 when the migration throws or gives no answer. That is not 0, so such a pass
        // cannot be taken for a finished one, and the progress shows it as 0.
        int unmoved = -1;
        try {
            auto migrating = m_engine->migrateToCurrentKey();
            const auto moved = co_await std::move(migrating);
            if (moved) unmoved = *moved;
        } catch (...) {
        }
        m_runtime.rotation = RotationProgress{std::max(unmoved, 0)};
        auto publishing = publish();
        co_await std::move(publishing);
        // Runs after the migration and before the count, so records moved to the new key in this
        // pass can be sent before what is left is counted.
        auto cycling = runEngineCycle();
        const auto cycle = co_await std::move(cycling);
        auto counting = olderCount();
        const int older = co_await std::move(counting);
        // Say pass 1 leaves 3 unmoved: the loop goes round. If pass 2 finds 0 unmoved, 0 on an
        // older key and a finished cycle, it ends as ok. With both at 0 but the cycle unfinished
        // it goes round too, until the last allowed pass accepts the zeros alone.
        if (unmoved != 0 || older != 0) {
            if (pass == maxRotationPasses) {
                ok = unmoved == 0;
                last = unmoved;
                break;
            }
        } else if (cycle.outcome.kind == SyncOutcome::Kind::done || pass == maxRotationPasses) {
            ok = true;
            last = 0;
            break;
        }
        ++pass;
    }
    // Counted once more because the last pass can set ok from unmoved alone, while records on an
    // older key remain. Done needs both.
    auto counting = olderCount();
    const int left = co_await std::move(counting);
    if (ok && left == 0) {
        m_runtime.rotation.reset();
        co_return SyncRotationResult{SyncRotationResult::Kind::done, 0, {}};
    }
    // The larger number is reported: 2 left and 5 unmoved give 5, and a last of -1 cannot win
    // because the count is not negative. The full ring stays in use, and cycleLocked trims it
    // after a later finished cycle that finds nothing on an older key.
    const int remaining = std::max(left, last);
    m_runtime.rotation = RotationProgress{remaining};
    co_return SyncRotationResult{SyncRotationResult::Kind::incomplete, remaining, {}};
}

// --- off, delete, wipe, restore pause ----------------------------------------------------

QCoro::Task<void> SyncService::turnOff() {
    // Waits for a running cycle to end, so the state published here is not overwritten by that
    // cycle's result.
    auto guard = co_await m_mutex.scoped();
    dropDebounce();
    m_options.device->disable(false);
    m_options.scheduler->cancelAll();
    // Unlike resetLocal, this leaves the store's sync states, conflicts and held deletions in
    // place, as well as the ring in m_ringBox. The cleared flag alone keeps cycles and scans from
    // running.
    m_runtime.enabled = false;
    m_runtime.notice = SyncNotice::turnedOff;
    m_runtime.rotation.reset();
    auto publishing = publish();
    co_await std::move(publishing);
}

QCoro::Task<std::optional<SyncError>> SyncService::deleteMyData() {
    auto guard = co_await m_mutex.scoped();
    std::exception_ptr error;
    try {
        auto deleting = m_options.api->deleteAllSynced(false);
        co_await std::move(deleting);
    } catch (...) {
        error = std::current_exception();
    }
    // The server is asked first. If it cannot be reached or refuses, nothing local has changed and
    // sync goes on, so the deletion can be asked for again.
    if (error) co_return syncError(error);
    auto resetting = resetLocal(SyncNotice::deletedMyData);
    co_await std::move(resetting);
    co_return std::nullopt;
}

QCoro::Task<void> SyncService::wipeLocal() {
    auto guard = co_await m_mutex.scoped();
    auto resetting = resetLocal(std::nullopt);
    co_await std::move(resetting);
    // Comes after resetLocal, which still reads the Wi-Fi rule and the categories from the device.
    // The second fresh Runtime then drops those values from memory, and the state is published
    // again without them.
    m_options.device->clearAll();
    m_runtime = Runtime{};
    auto publishing = publish();
    co_await std::move(publishing);
}

QCoro::Task<void> SyncService::suspendForRestore() {
    auto guard = co_await m_mutex.scoped();
    // Holding the mutex means that no cycle is running when the flag is set, and cycleLocked,
    // scanLocalChanges and restoreDeleted check it under the same mutex. Once this call returns,
    // the restore can replace data without a cycle reading it halfway.
    m_suspendedForRestore = true;
    dropDebounce();
}

QCoro::Task<void> SyncService::resumeAfterRestore() {
    {
        auto guard = co_await m_mutex.scoped();
        m_suspendedForRestore = false;
    }
    // Stands in for the writes the restore made while the debounce was paused: a scan after 1 s,
    // and a cycle asked for after 10 s. With sync off it does nothing.
    noteLocalWrite(1.0, 10.0);
}

}  // namespace pellix::syncservice
