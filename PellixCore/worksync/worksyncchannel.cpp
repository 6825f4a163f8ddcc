/*
 * Publishes this device's runs as sealed records and keeps views of the runs other devices share,
 * including the answers to their approvals. noteRun only collects the newest version of a run;
 * flush writes it, and runCycle withdraws stale records, pulls the change feed, retries answers
 * and flushes in turn. m_state holds what must outlast a restart (cursor, own records, seen
 * stamps, answers) and is saved after it changes, while the views are stored apart. Other calls
 * may run at each co_await, so lists are copied before a loop that awaits, and map entries are
 * looked up afresh afterwards.
 */
#include "worksync/worksyncchannel.h"

#include "async/asyncevent.h"
#include "sync/syncrecordcodec.h"
#include "work/worktext.h"

#include <algorithm>

namespace pellix::worksync {

using account::PlusAPIError;
using account::PlusErrorCode;
using sync::Hlc;
using sync::SyncKeyring;
using sync::SyncRemoteRecord;

namespace {

// An exception_ptr can be inspected only by throwing it again. A null pointer, another exception
// type and an API error that did not come from the server all give nullopt, which matches none of
// the codes callers compare with.
std::optional<PlusErrorCode> serverCode(const std::exception_ptr &error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const PlusAPIError &e) {
        return e.kind() == PlusAPIError::Kind::server ? e.code() : std::nullopt;
    } catch (...) {
    }
    return std::nullopt;
}

// A write or delete the server refused for its clock stamp.
bool isStampRefusal(const std::exception_ptr &error) {
    // This test also returns for a null error, so the rethrow below has something to throw. A
    // validation error counts only when the server names the hlc field, since a new clock would
    // not cure the others.
    if (serverCode(error) != PlusErrorCode::validationError) return false;
    try {
        std::rethrow_exception(error);
    } catch (const PlusAPIError &e) {
        return e.serverError() && e.serverError()->fieldPaths.contains(QStringLiteral("hlc"));
    } catch (...) {
    }
    return false;
}

// The error must not be null, because rethrowing a null exception_ptr is undefined; cycleBody
// calls this only after testing it.
std::optional<QString> apiDescription(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const PlusAPIError &e) {
        return e.description();
    } catch (...) {
    }
    return std::nullopt;
}

std::vector<WorkRunView> newestFirst(const std::map<QString, WorkRunView> &byRun, std::size_t limit) {
    std::vector<WorkRunView> all;
    all.reserve(byRun.size());
    for (const auto &[id, v] : byRun) all.push_back(v);
    // The map hands the views over in id order and the sort is stable, so views with the same
    // updatedAt always come out, and are cut off, in the same order.
    std::stable_sort(all.begin(), all.end(), [](const WorkRunView &a, const WorkRunView &b) { return a.updatedAt > b.updatedAt; });
    if (all.size() > limit) all.resize(limit);
    return all;
}

}  // namespace

WorkSyncChannel::WorkSyncChannel(std::shared_ptr<sync::SyncAPI> api, KeyringProvider keyring, Gate enabled, Gate sharing,
                                 Gate canWrite, std::shared_ptr<account::PlusKeyValueStore> kv,
                                 std::shared_ptr<WorkViewStoring> viewStore, QString platform,
                                 std::shared_ptr<const platform::Clock> clock, Loading loading)
    : m_api(std::move(api)),
      m_keyring(std::move(keyring)),
      m_enabled(std::move(enabled)),
      m_sharing(std::move(sharing)),
      m_canWrite(std::move(canWrite)),
      m_kv(std::move(kv)),
      m_viewStore(std::move(viewStore)),
      m_platform(std::move(platform)),
      m_wallClock(std::move(clock)),
      m_ownedRunIds([]() -> QCoro::Task<QSet<QString>> { co_return QSet<QString>(); }),
      m_runProvider([](QString) -> QCoro::Task<std::optional<work::WorkRun>> { co_return std::nullopt; }) {
    // Otherwise load has to run before anything saves: saveState writes the whole m_state, so a
    // still empty one would replace the stored text.
    if (loading == Loading::now) load();
}

// Stored text that cannot be read leaves the fresh state in place, and the feed is then read from
// its start.
void WorkSyncChannel::load() {
    if (const auto text = m_kv->get(stateKey))
        if (auto loaded = WorkSyncState::fromText(*text)) m_state = std::move(*loaded);
    for (WorkRunView &v : m_viewStore->load()) m_viewsByRun[v.id] = std::move(v);
}

WorkSyncChannel::~WorkSyncChannel() = default;

// Has to come before the first cycle with sharing on: the default provider names no runs, so
// withdrawStale would take each published record for stale and withdraw it.
void WorkSyncChannel::setHandlers(DecisionHandler decision, OwnedRunIds owned, RunProvider provider) {
    m_decisionHandler = std::move(decision);
    m_ownedRunIds = std::move(owned);
    m_runProvider = std::move(provider);
}

std::vector<WorkRunView> WorkSyncChannel::views() const { return newestFirst(m_viewsByRun, keptViews); }

std::optional<WorkRunView> WorkSyncChannel::view(const QString &id) const {
    const auto it = m_viewsByRun.find(id);
    return it == m_viewsByRun.end() ? std::nullopt : std::optional<WorkRunView>(it->second);
}

// The seen stamp stays, but applyRunRecord skips a record only if its view exists too, so the run
// returns when the feed next reports it.
void WorkSyncChannel::hideLocally(const QString &id) {
    m_viewsByRun.erase(id);
    storeViews();
}

// Clears memory and storage together; records on the server stay. The node id goes with m_state,
// so the next ensureClock makes a new one.
void WorkSyncChannel::forgetEverythingLocal() {
    m_viewsByRun.clear();
    m_dirty.clear();
    m_state = WorkSyncState();
    m_kv->remove(stateKey);
    m_kv->remove(clockKey);
    m_kv->remove(ownerKey);
    m_viewStore->save({});
    m_clock.reset();
}

void WorkSyncChannel::bindOwner(const QString &uid) {
    const account::PlusStoreRead owner = m_kv->read(ownerKey);
    // An owner that cannot be read does not prove that the account changed, so nothing is wiped or
    // overwritten.
    if (owner.status == account::PlusStoreRead::Status::unreadable) return;
    if (owner.status == account::PlusStoreRead::Status::value && owner.value == uid) return;
    // Only a different, readable owner clears the data; with no owner stored, the data is kept and
    // bound to uid. The wipe also removes ownerKey, so the new owner must be written after it.
    if (owner.status == account::PlusStoreRead::Status::value) forgetEverythingLocal();
    m_kv->put(ownerKey, uid);
}

// Counts queued answers as well as delivered ones, so an approval answered while offline cannot be
// answered a second time.
bool WorkSyncChannel::hasAnswered(const QString &approvalId) const {
    const QString id = approvalId.toLower();
    if (m_state.answered.contains(id)) return true;
    return std::any_of(m_state.pending.begin(), m_state.pending.end(), [&](const WorkSyncPendingDecision &p) { return p.id == id; });
}

// A later version replaces the earlier one, so ten changes between two flushes lead to one write.
void WorkSyncChannel::noteRun(const work::WorkRun &run) { m_dirty[run.id] = run; }

QCoro::Task<void> WorkSyncChannel::flush(bool force) {
    // Holds the channel until the coroutine ends, even if its owner lets go while a request is
    // under way.
    auto self = shared_from_this();
    if (!m_enabled() || !m_sharing() || !m_canWrite()) co_return;
    const auto keyring = m_keyring();
    if (!keyring) co_return;
    ensureClock();
    const std::int64_t now = m_wallClock->nowMs();
    // Copied because noteRun may change m_dirty while a write is awaited.
    std::vector<work::WorkRun> runs;
    for (const auto &[id, run] : m_dirty) runs.push_back(run);
    std::stable_sort(runs.begin(), runs.end(), [](const work::WorkRun &a, const work::WorkRun &b) { return a.updatedAt < b.updatedAt; });
    for (const work::WorkRun &run : runs) {
        const auto record = m_state.records.find(run.id);
        // A finished run, one with an approval, a forced flush and a first write go out at once;
        // other progress waits until unforcedIntervalMs has passed since the last write. A run
        // that is not due stays in m_dirty.
        const bool due = work::WorkRunStates::isTerminal(run.state) || run.approval.has_value() || force ||
                         record == m_state.records.end() || now - record->second.lastWriteMs >= unforcedIntervalMs;
        if (!due) continue;
        std::exception_ptr error;
        try {
            auto task = publish(run, *keyring);
            const bool written = co_await std::move(task);
            (void)written;
        } catch (...) {
            error = std::current_exception();
        }
        if (!error) {
            // A newer version noted while this one was written stays for the next flush.
            const auto it = m_dirty.find(run.id);
            if (it != m_dirty.end() && it->second == run) m_dirty.erase(it);
            continue;
        }
        const auto code = serverCode(error);
        // These two would meet the remaining runs just the same, so the loop ends. After another
        // error the run stays dirty and the next one is tried.
        if (code == PlusErrorCode::moduleDisabled || code == PlusErrorCode::quotaExceeded) break;
    }
}

QCoro::Task<bool> WorkSyncChannel::publish(work::WorkRun run, SyncKeyring keyring) {
    const QByteArray plaintext = WorkSyncCodec::encodeRun(run);
    // Taken over the plaintext, since each sealing gets a new stamp and so says nothing about
    // whether the run changed.
    const QString hash = work::WorkText::sha256Hex(plaintext);
    const QString id = run.id.toLower();
    std::optional<WorkSyncRecordState> existing;
    if (const auto it = m_state.records.find(id); it != m_state.records.end()) existing = it->second;
    // Nothing to write if both content and key are the same; a new key alone is enough to write
    // the record again. The result false means skipped, while failures are thrown.
    if (existing && existing->hash == hash && existing->keyId == keyring.current()) co_return false;

    std::optional<QString> etag = existing ? existing->etag : std::nullopt;
    // With no known etag the write may only create, so a record this device does not know of is
    // not overwritten blindly.
    bool createOnly = !etag;
    for (int attempt = 0;; ++attempt) {
        // Each attempt needs its own stamp, and because the stamp goes into the sealing, the
        // plaintext is sealed again too.
        const QString hlc = stamp();
        const auto sealed = sync::SyncRecordCodec::sealToBase64(keyring.currentRecordKey(), id, WorkSyncCodec::runType,
                                                                WorkSyncCodec::schemaVersion, keyring.current(), hlc, plaintext);
        if (!sealed) throw std::runtime_error("the run record could not be sealed");
        const sync::SyncRecordWrite body{WorkSyncCodec::runType, hlc, keyring.current(), WorkSyncCodec::schemaVersion, *sealed};
        std::optional<sync::SyncPutResult> put;
        std::exception_ptr error;
        try {
            auto task = m_api->putRecord(id, body, etag, createOnly);
            auto result = co_await std::move(task);
            put.emplace(std::move(result));
        } catch (...) {
            // Kept for later because co_await is not allowed inside a catch block, and the
            // recovery below has to fetch the server's record.
            error = std::current_exception();
        }
        if (put) {
            m_state.records[id] = WorkSyncRecordState{put->record.etag, hlc, keyring.current(), hash, run.updatedAt,
                                                      work::WorkRunStates::isTerminal(run.state), m_wallClock->nowMs()};
            // This device's own stamp counts as seen, like those of records it pulled.
            m_state.seen[id] = hlc;
            saveState();
            co_return true;
        }
        // The new clock helps the next flush, not this call: a stamp refusal is no precondition
        // error, so it is thrown on below.
        if (isStampRefusal(error)) restartClock();
        const auto code = serverCode(error);
        // Only a failed or missing precondition is worth a second try, and only one; attempt 1
        // throws whatever it meets.
        if (attempt > 0 || (code != PlusErrorCode::preconditionFailed && code != PlusErrorCode::preconditionRequired))
            std::rethrow_exception(error);

        auto fetch = m_api->getRecord(id);
        const std::optional<SyncRemoteRecord> server = co_await std::move(fetch);
        if (!server) {
            // Removed without a tombstone (the account's data deleted): create it again.
            etag.reset();
            createOnly = true;
            continue;
        }
        const auto serverStamp = Hlc::parse(server->hlc);
        const auto localStamp = Hlc::parse(existing ? existing->hlc : QString());
        // A live server record with a later stamp than this device's last write was written by
        // someone else and wins. With a last write at time 100, a server stamp of 120 gives up
        // with the first error, while one of 100 lends its etag to the second attempt. A deleted
        // record is written over.
        if (serverStamp && localStamp && !server->deleted && *localStamp < *serverStamp) std::rethrow_exception(error);
        etag = server->etag;
        createOnly = false;
    }
}

// Returns true once the server confirmed the delete or when there is no entry to withdraw. On
// false the entry stays in m_state.records, so a later cycle can try again.
QCoro::Task<bool> WorkSyncChannel::withdraw(QString recordId) {
    ensureClock();
    const auto it = m_state.records.find(recordId);
    if (it == m_state.records.end()) co_return true;
    std::optional<QString> etag = it->second.etag;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const QString hlc = stamp();
        bool confirmed = false;
        std::exception_ptr error;
        try {
            auto task = m_api->deleteRecord(recordId, hlc, etag, WorkSyncCodec::runType);
            const SyncRemoteRecord gone = co_await std::move(task);
            (void)gone;
            confirmed = true;
        } catch (...) {
            error = std::current_exception();
        }
        if (confirmed) {
            // Erased by key, not through the iterator from before the await, which another call
            // may have made invalid.
            m_state.records.erase(recordId);
            saveState();
            co_return true;
        }
        if (isStampRefusal(error)) restartClock();
        // Gone or replaced: nobody else writes this device's run records, so send it plain.
        if (attempt == 0 && etag && serverCode(error) == PlusErrorCode::preconditionFailed) {
            etag.reset();
            continue;
        }
        // Any other failure ends here, a refused stamp included; its restarted clock serves the
        // next call.
        break;
    }
    co_return false;
}

QCoro::Task<void> WorkSyncChannel::deleteRun(QString runId) {
    auto self = shared_from_this();
    const QString id = runId.toLower();
    // The run leaves m_dirty before the await, or a flush in between could publish it again. It
    // may have been noted under either spelling of its id.
    m_dirty.erase(runId);
    m_dirty.erase(id);
    if (!m_state.records.contains(id)) co_return;
    const bool confirmed = co_await withdraw(id);
    (void)confirmed;
}

QCoro::Task<void> WorkSyncChannel::removeAllOwnRecords() {
    auto self = shared_from_this();
    m_dirty.clear();
    // Copied first, because each confirmed withdrawal erases an entry from the map this list comes
    // from.
    std::vector<QString> ids;
    for (const auto &[id, r] : m_state.records) ids.push_back(id);
    for (const QString &id : ids) {
        const bool confirmed = co_await withdraw(id);
        (void)confirmed;
    }
    saveState();
}

QCoro::Task<void> WorkSyncChannel::withdrawStale() {
    if (m_state.records.empty()) co_return;
    // With the channel disabled or sharing off, no own record may stay, so each of them is stale
    // and the owned ids need not be asked for.
    const bool keepOwn = m_enabled() && m_sharing();
    QSet<QString> owned;
    if (keepOwn) {
        auto task = m_ownedRunIds();
        const QSet<QString> ids = co_await std::move(task);
        for (const QString &id : ids) owned.insert(id.toLower());
    }
    std::vector<QString> stale;
    for (const auto &[id, r] : m_state.records)
        if (!keepOwn || !owned.contains(id)) stale.push_back(id);
    for (const QString &id : stale) {
        const bool confirmed = co_await withdraw(id);
        (void)confirmed;
    }
}

// Lower case throughout, as the apply methods look ids up that way. Without the ids from
// m_state.records, the feed could bring a run deleted here back as another device's view.
QCoro::Task<QSet<QString>> WorkSyncChannel::ownedIds() {
    auto task = m_ownedRunIds();
    const QSet<QString> given = co_await std::move(task);
    QSet<QString> ids;
    for (const QString &id : given) ids.insert(id.toLower());
    // A run deleted here whose record awaits its withdrawal is still this device's.
    for (const auto &[id, r] : m_state.records) ids.insert(id);
    co_return ids;
}

QCoro::Task<WorkSyncCycleResult> WorkSyncChannel::runCycle(std::stop_token stop) {
    auto self = shared_from_this();
    // A loop rather than a single test: a new caller may start its cycle between the wake-up and
    // this coroutine's resumption, and then it has to queue again.
    while (m_cycleRunning) {
        auto turn = std::make_shared<async::AsyncEvent>();
        m_cycleWaiters.push_back(turn);
        co_await turn->wait();
    }
    m_cycleRunning = true;
    std::optional<WorkSyncCycleResult> result;
    try {
        auto task = cycleBody(stop);
        auto r = co_await std::move(task);
        result = r;
    } catch (...) {
        // Turned into a result so that the lines below run after an exception too; otherwise
        // m_cycleRunning would stay set and later cycles would wait for ever.
        result = WorkSyncCycleResult::failed(notFinishedText);
    }
    // Cleared before the next waiter is woken, because the waiter tests it again. One waiter is
    // woken per finished cycle, in order of arrival.
    m_cycleRunning = false;
    if (!m_cycleWaiters.empty()) {
        auto next = m_cycleWaiters.front();
        m_cycleWaiters.pop_front();
        next->set();
    }
    co_return WorkSyncCycleResult(*result);
}

QCoro::Task<WorkSyncCycleResult> WorkSyncChannel::cycleBody(std::stop_token stop) {
    // Comes before the enabled test, so that records already published are withdrawn also after
    // the channel was switched off.
    co_await withdrawStale();
    if (!m_enabled()) co_return WorkSyncCycleResult::skipped();
    const auto keyring = m_keyring();
    if (!keyring) co_return WorkSyncCycleResult::skipped();
    ensureClock();
    std::exception_ptr error;
    try {
        auto task = pullChanges(*keyring, stop);
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        // After a requested stop the error is likely just the cancellation, so its own description
        // is not shown.
        if (stop.stop_requested()) co_return WorkSyncCycleResult::failed(notFinishedText);
        co_return WorkSyncCycleResult::failed(apiDescription(error).value_or(notFinishedText));
    }
    // The order matters from here: pending answers are checked against the views just pulled,
    // rekeying only marks runs dirty for the forced flush after it, and pruning comes last so that
    // it counts what the flush wrote.
    co_await retryPendingDecisions();
    if (m_sharing()) co_await rekeyOwnRecords(keyring->current());
    co_await flush(true);
    co_await pruneOwnRecords();
    co_return WorkSyncCycleResult::done();
}

QCoro::Task<void> WorkSyncChannel::pullChanges(SyncKeyring keys, std::stop_token stop) {
    std::optional<QString> cursor = m_state.cursor;
    const QSet<QString> owned = co_await ownedIds();
    bool restarted = false;
    while (true) {
        std::optional<sync::SyncChangesPage> page;
        std::exception_ptr error;
        try {
            auto task = m_api->changes(cursor, pageLimit, false, stop);
            auto p = co_await std::move(task);
            page.emplace(std::move(p));
        } catch (...) {
            error = std::current_exception();
        }
        if (!page) {
            // The server no longer knows the cursor, so the feed is read once more from its start
            // with the seen stamps cleared. A second expiry in the same call is thrown, which
            // keeps this from looping.
            if (serverCode(error) == PlusErrorCode::cursorExpired && !restarted) {
                m_state.cursor.reset();
                m_state.seen.clear();
                saveState();
                restarted = true;
                cursor.reset();
                continue;
            }
            std::rethrow_exception(error);
        }
        bool allSettled = true;
        for (const SyncRemoteRecord &record : page->records) {
            // Thrown before the cursor moves, so the next cycle asks for this page again.
            if (stop.stop_requested()) throw account::PlusCancelled();
            bool settled = true;
            if (record.type == WorkSyncCodec::runType) {
                auto task = applyRunRecord(record, keys, owned, stop);
                settled = co_await std::move(task);
            } else if (record.type == WorkSyncCodec::decisionType) {
                auto task = applyDecisionRecord(record, keys, owned, stop);
                settled = co_await std::move(task);
            }
            // One unsettled record does not stop the page; the others are still applied, but the
            // cursor will not move past them.
            if (!settled) allSettled = false;
        }
        trimViews();
        // A feed that answers "more" at the cursor it was asked with would keep the cycle for ever.
        const bool stalled = page->hasMore && cursor && page->nextCursor == *cursor;
        // What was applied is saved without the new cursor. The next cycle gets the same page, and
        // the seen stamps spare it fetching again the views it already has.
        if (!allSettled || stalled) {
            saveState();
            storeViews();
            throw PageNotSettled{};
        }
        // Moves only after each record of the page is settled, since the feed does not go back to
        // records behind the cursor.
        m_state.cursor = page->nextCursor;
        saveState();
        storeViews();
        if (!page->hasMore) break;
        cursor = page->nextCursor;
    }
}

// The id has to be the lower-case one, as used for sealing, and the other values come from the
// record itself. A missing key, missing ciphertext and a failed opening all give nullopt.
std::optional<QByteArray> WorkSyncChannel::openEnvelope(const SyncRemoteRecord &record, const QString &id,
                                                        const SyncKeyring &keys) {
    const auto key = keys.recordKey(record.keyId);
    if (!key || !record.ciphertext) return std::nullopt;
    auto opened = sync::SyncRecordCodec::openBase64(*key, id, record.type, int(record.schemaVersion), record.keyId,
                                                    record.hlc, *record.ciphertext);
    if (!opened) return std::nullopt;
    return std::move(*opened);
}

// The result says whether the feed may move past this record, not whether a view came of it: a
// record that cannot be used is settled too.
QCoro::Task<bool> WorkSyncChannel::applyRunRecord(SyncRemoteRecord record, SyncKeyring keys, QSet<QString> owned,
                                                  std::stop_token stop) {
    const QString id = record.id.toLower();
    if (record.deleted) {
        m_viewsByRun.erase(id);
        m_state.seen.erase(id);
        co_return true;
    }
    if (owned.contains(id)) co_return true;
    // Both are needed: the same stamp shows nothing changed, and the view must still be here, as
    // it may have been hidden or trimmed.
    if (const auto seen = m_state.seen.find(id); seen != m_state.seen.end() && seen->second == record.hlc && m_viewsByRun.contains(id))
        co_return true;

    // The feed's record only tells that something changed; the content, key id and stamp used
    // below are those of the record fetched now.
    auto fetching = fetchRecord(id, stop);
    const Fetched fetched = co_await std::move(fetching);
    if (fetched.failed) co_return fetched.settled;
    const std::optional<SyncRemoteRecord> &server = fetched.record;
    if (!server || server->deleted || !server->ciphertext) co_return true;

    if (!keys.has(server->keyId)) {
        // Sealed under a key this device lacks yet: show that the runner must refresh it.
        if (!m_viewsByRun.contains(id) && sync::SyncRecordIds::isUUIDForm(id)) {
            // Reached only when there is no view yet, so an older readable one is not replaced. No
            // seen stamp is set, and the record will be fetched again when the feed next delivers
            // it.
            WorkRunView placeholder;
            placeholder.id = id;
            placeholder.stateRaw = QStringLiteral("Unknown");
            placeholder.waitingForMacToRefresh = true;
            m_viewsByRun[id] = placeholder;
        }
        co_return true;
    }
    std::optional<WorkRunView> view;
    if (server->type == WorkSyncCodec::runType)
        if (const auto plaintext = openEnvelope(*server, id, keys)) view = WorkSyncCodec::decodeRun(*plaintext, id);
    if (!view) {
        // Counted and passed over, because trying again would not make a record that fails to open
        // or decode readable, and the cursor would be held back by it.
        ++m_skippedUnverified;
        co_return true;
    }
    const auto serverStamp = Hlc::parse(server->hlc);
    // Taking in the remote stamp lets this device's later stamps sort after it, even if its wall
    // clock runs behind.
    if (serverStamp && m_clock) m_clock->receive(*serverStamp);
    // Zero stands for a missing time and would sort the view last, so the stamp's time takes its
    // place if there is one.
    if (view->updatedAt == 0) view->updatedAt = serverStamp ? serverStamp->ms : 0;
    m_viewsByRun[id] = std::move(*view);
    m_state.seen[id] = server->hlc;
    co_return true;
}

QCoro::Task<bool> WorkSyncChannel::applyDecisionRecord(SyncRemoteRecord record, SyncKeyring keys, QSet<QString> owned,
                                                       std::stop_token stop) {
    // Without a handler nobody could act on the answer, so it is neither fetched nor deleted.
    if (!m_decisionHandler || record.deleted) co_return true;
    const QString id = record.id.toLower();
    auto fetching = fetchRecord(id, stop);
    const Fetched fetched = co_await std::move(fetching);
    if (fetched.failed) co_return fetched.settled;
    const std::optional<SyncRemoteRecord> &server = fetched.record;
    if (!server || server->deleted || !server->ciphertext || server->type != WorkSyncCodec::decisionType) co_return true;
    const auto plaintext = openEnvelope(*server, id, keys);
    if (!plaintext) co_return true;
    const auto decision = WorkSyncCodec::decodeDecision(*plaintext, id);
    if (!decision) co_return true;
    if (const auto serverStamp = Hlc::parse(server->hlc); serverStamp && m_clock) m_clock->receive(*serverStamp);
    // Another computer's run: its owner reads and removes this answer.
    if (!owned.contains(decision->runId) || !m_sharing()) co_return true;
    // An exception from the handler is swallowed and the answer is still deleted below, so it is
    // not offered again for that reason.
    try {
        auto task = m_decisionHandler(*decision);
        co_await std::move(task);
    } catch (...) {
    }
    if (m_canWrite()) {
        try {
            // Uses up the answer. If this fails and the page is asked for again, the handler
            // receives the same decision a second time.
            auto task = m_api->deleteRecord(id, stamp(), std::nullopt, WorkSyncCodec::decisionType, stop);
            const SyncRemoteRecord gone = co_await std::move(task);
            (void)gone;
        } catch (...) {
        }
    }
    co_return true;
}

// Three outcomes: the server's reply (a record or none) with failed unset; failed but not settled,
// to be tried again; failed and settled, given up.
QCoro::Task<WorkSyncChannel::Fetched> WorkSyncChannel::fetchRecord(QString id, std::stop_token stop) {
    Fetched answer;
    try {
        auto task = m_api->getRecord(id, stop);
        auto r = co_await std::move(task);
        answer.record = std::move(r);
        m_transientFailures.erase(id);
        co_return answer;
    } catch (...) {
    }
    answer.failed = true;
    // The stop is tested first, so a cancelled request does not count towards giving up on the
    // record.
    answer.settled = !stop.stop_requested() && noteTransientFailure(id);
    co_return answer;
}

bool WorkSyncChannel::noteTransientFailure(const QString &id) {
    const int count = ++m_transientFailures[id];
    // Below the limit, false holds the cursor back for another try. On reaching it, true lets the
    // feed move on, and the count is dropped so that a later delivery starts afresh.
    if (count < givenUpAfter) return false;
    m_transientFailures.erase(id);
    return true;
}

QCoro::Task<void> WorkSyncChannel::pruneOwnRecords() {
    if (!m_canWrite()) co_return;
    const std::int64_t cutoff = m_wallClock->nowMs() - terminalRecordAgeMs;
    std::size_t active = 0;
    // A list of its own, so that withdraw can erase from m_state.records during the loop below.
    std::vector<std::pair<QString, std::int64_t>> terminal;
    for (const auto &[id, r] : m_state.records) {
        if (r.terminal) terminal.emplace_back(id, r.updatedAt);
        else ++active;
    }
    std::stable_sort(terminal.begin(), terminal.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    // Unfinished runs use up the room first: three more of them leave three fewer places for
    // finished ones. The comparison keeps the unsigned subtraction from wrapping below 0.
    const std::size_t kept = active >= keptOwnRecords ? 0 : keptOwnRecords - active;
    for (std::size_t i = 0; i < terminal.size(); ++i) {
        // A finished run stays only if it is both young enough and among the newest that fit;
        // missing either one withdraws it.
        if (terminal[i].second >= cutoff && i < kept) continue;
        const bool confirmed = co_await withdraw(terminal[i].first);
        (void)confirmed;
    }
    saveState();
}

QCoro::Task<WorkDecisionSendResult> WorkSyncChannel::sendDecision(QString runId, bool approve, std::stop_token stop) {
    auto self = shared_from_this();
    (void)stop;
    if (!m_enabled() || !m_canWrite()) co_return WorkDecisionSendResult::notAllowed;
    const auto keyring = m_keyring();
    if (!keyring) co_return WorkDecisionSendResult::notAllowed;
    const auto it = m_viewsByRun.find(runId.toLower());
    if (it == m_viewsByRun.end() || !it->second.isWaitingForApproval()) co_return WorkDecisionSendResult::notWaiting;
    // Copied, because a cycle may replace or erase the view while the answer is being sent.
    const WorkRunView view = it->second;
    const WorkApprovalView approval = *view.approval;
    if (hasAnswered(approval.id)) co_return WorkDecisionSendResult::alreadyAnswered;
    ensureClock();
    const WorkSyncPendingDecision decision{approval.id, view.id, approval.stepN,
                                           approve ? QStringLiteral("approve") : QStringLiteral("deny"), approval.digest,
                                           m_wallClock->nowMs()};
    auto task = sealAndSendDecision(decision, *keyring);
    const WorkDecisionSendResult result = co_await std::move(task);
    switch (result) {
    case WorkDecisionSendResult::queued:
        // Kept with its original time and digest, for retryPendingDecisions to send in a later
        // cycle.
        m_state.pending.push_back(decision);
        saveState();
        break;
    case WorkDecisionSendResult::sent:
    // Another answer is already on the server, so this approval is closed here as well. Results
    // that fall to the default record nothing, and the user can answer again.
    case WorkDecisionSendResult::alreadyAnswered:
        markAnswered(approval.id);
        break;
    default:
        break;
    }
    co_return result;
}

void WorkSyncChannel::markAnswered(const QString &id) {
    // Newest at the end; past keptAnswers the oldest ids are dropped from the front.
    m_state.answered.push_back(id.toLower());
    while (m_state.answered.size() > keptAnswers) m_state.answered.removeFirst();
    saveState();
}

// Reports each failure of the request as a result instead of throwing. It changes neither the
// pending nor the answered list; both callers do that from the result.
QCoro::Task<WorkDecisionSendResult> WorkSyncChannel::sealAndSendDecision(WorkSyncPendingDecision decision, SyncKeyring keyring) {
    const WorkDecisionRecord record{decision.id, decision.runId, decision.stepN, decision.decision, decision.digest,
                                    decision.at, m_clock ? m_clock->node() : noClockNode};
    const QByteArray plaintext = WorkSyncCodec::encodeDecision(record);
    const QString hlc = stamp();
    if (plaintext.size() > maxDecisionPlaintext) co_return WorkDecisionSendResult::notAllowed;
    const QString id = decision.id.toLower();
    const auto sealed = sync::SyncRecordCodec::sealToBase64(keyring.currentRecordKey(), id, WorkSyncCodec::decisionType,
                                                            WorkSyncCodec::schemaVersion, keyring.current(), hlc, plaintext);
    if (!sealed) co_return WorkDecisionSendResult::notAllowed;
    const sync::SyncRecordWrite body{WorkSyncCodec::decisionType, hlc, keyring.current(), WorkSyncCodec::schemaVersion, *sealed};
    std::exception_ptr error;
    try {
        // The record bears the approval's id and may only be created, so the first answer from any
        // device stands. A later one fails the precondition and comes back as alreadyAnswered.
        auto task = m_api->putRecord(id, body, std::nullopt, true);
        const sync::SyncPutResult put = co_await std::move(task);
        (void)put;
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) co_return WorkDecisionSendResult::sent;
    if (serverCode(error) == PlusErrorCode::preconditionFailed) co_return WorkDecisionSendResult::alreadyAnswered;
    if (isStampRefusal(error)) restartClock();
    // A lost connection and a refused stamp end here alike: the answer is worth sending again,
    // with a new stamp.
    co_return WorkDecisionSendResult::queued;
}

QCoro::Task<void> WorkSyncChannel::retryPendingDecisions() {
    if (!m_canWrite()) co_return;
    const auto keyring = m_keyring();
    if (!keyring) co_return;
    const std::vector<WorkSyncPendingDecision> pending = m_state.pending;
    // Removes by value, because m_state.pending may have gained entries while a send was awaited
    // and positions in the copy no longer match.
    auto dropEqual = [this](const WorkSyncPendingDecision &d) { std::erase(m_state.pending, d); };
    for (const WorkSyncPendingDecision &decision : pending) {
        const auto it = m_viewsByRun.find(decision.runId);
        if (it != m_viewsByRun.end()) {
            const WorkRunView &v = it->second;
            // The run has moved on or asks about something else, so the answer is pointless.
            // Without a view there is nothing to judge by, and the answer is still sent.
            if (v.state != work::WorkRunState::waitingApproval || !v.approval || v.approval->id != decision.id) {
                dropEqual(decision);
                continue;
            }
        }
        auto task = sealAndSendDecision(decision, *keyring);
        const WorkDecisionSendResult result = co_await std::move(task);
        // Other results leave the decision pending for the next cycle.
        if (result == WorkDecisionSendResult::sent || result == WorkDecisionSendResult::alreadyAnswered) {
            dropEqual(decision);
            markAnswered(decision.id);
        }
    }
    saveState();
}

QCoro::Task<void> WorkSyncChannel::rekeyOwnRecords(QString currentKeyId) {
    if (!m_canWrite()) co_return;
    std::vector<QString> stale;
    for (const auto &[id, r] : m_state.records)
        if (r.keyId != currentKeyId) stale.push_back(id);
    for (const QString &id : stale) {
        auto task = m_runProvider(id);
        const std::optional<work::WorkRun> run = co_await std::move(task);
        // Without the run's content there is nothing to seal again, so its record stays under the
        // old key.
        if (!run) continue;
        // The empty hash matches no content, so publish cannot take the run for unchanged. The
        // entry is looked up again because it may have gone during the await.
        if (const auto it = m_state.records.find(id); it != m_state.records.end()) it->second.hash.clear();
        m_dirty[run->id] = *run;
    }
    saveState();
}

void WorkSyncChannel::ensureClock() {
    if (m_clock) {
        // The clock never runs back by itself, so once the wall clock has been set back it could
        // stay too far ahead; beyond the allowed skew it is started anew.
        if (m_clock->state().first > m_wallClock->nowMs() + sync::HlcClock::maxFutureSkewMs) restartClock();
        return;
    }
    if (!m_state.node) {
        // Saved at once, so this device keeps the same node id in its stamps after a restart.
        m_state.node = sync::HlcClock::newNodeId(m_platform);
        saveState();
    }
    std::optional<std::pair<std::int64_t, std::int64_t>> initial;
    if (const auto text = m_kv->get(clockKey)) initial = WorkSyncClockText::parse(*text);
    // A clock once far ahead would have every later write refused for its stamp.
    if (!initial || initial->first > m_wallClock->nowMs() + sync::HlcClock::maxFutureSkewMs) initial = std::pair{0, 0};
    // The callbacks hold their own shared pointers instead of this, and the second one stores the
    // clock's position so that a restart carries on from there.
    m_clock = std::make_unique<sync::HlcClock>(
        *m_state.node, [clock = m_wallClock] { return clock->nowMs(); }, initial,
        [kv = m_kv](std::int64_t l, std::int64_t c) { kv->put(clockKey, WorkSyncClockText::format(l, c)); });
}

void WorkSyncChannel::restartClock() {
    if (!m_state.node) return ensureClock();
    // The zero position has to be stored before ensureClock reads it, or the rejected one would be
    // loaded again. The node id stays. With m_clock reset, ensureClock goes on to build a clock
    // and does not come back here.
    m_kv->put(clockKey, WorkSyncClockText::format(0, 0));
    m_clock.reset();
    ensureClock();
}

// Without a clock the stamp is the bare wall time with counter 0, so two made in the same
// millisecond are equal; callers run ensureClock first to avoid that.
QString WorkSyncChannel::stamp() {
    if (m_clock) return m_clock->tick().encode();
    return Hlc{m_wallClock->nowMs(), 0, noClockNode}.encode();
}

void WorkSyncChannel::saveState() { m_kv->put(stateKey, m_state.toText()); }

// Runs after each page, so a long feed does not pile up views in memory; the ones updated longest
// ago go first.
void WorkSyncChannel::trimViews() {
    if (m_viewsByRun.size() <= keptViews) return;
    std::map<QString, WorkRunView> kept;
    for (WorkRunView &v : newestFirst(m_viewsByRun, keptViews)) kept[v.id] = std::move(v);
    m_viewsByRun = std::move(kept);
}

// Goes through views(), so the store receives at most keptViews entries, newest first, even when
// the map holds more.
void WorkSyncChannel::storeViews() { m_viewStore->save(views()); }

}  // namespace pellix::worksync
