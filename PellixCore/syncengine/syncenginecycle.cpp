// The engine's entry points: the cycle, the scan on its own and the re-fetch of unapplied
// records, one at a time.
#include "syncengine/syncengine.h"
#include "syncengine/syncenginefailures.h"

#include <typeinfo>

namespace pellix::syncengine {

using account::PlusAPIError;
using account::PlusCancelled;

SyncEngine::Turn::~Turn() {
    if (!engine) return;
    engine->m_busy = false;
    engine->m_free.set();
}

QCoro::Task<SyncEngine::Turn> SyncEngine::takeTurn() {
    while (m_busy) {
        const async::AsyncEvent free = m_free;
        co_await free.wait();
    }
    m_busy = true;
    m_free = async::AsyncEvent();
    co_return Turn(this);
}

QCoro::Task<SyncCycleResult> SyncEngine::runCycle(std::stop_token stop) {
    auto turn = co_await takeTurn();
    co_return co_await cycle(stop);
}

QCoro::Task<SyncCycleResult> SyncEngine::cycle(std::stop_token stop) {
    SyncCycleResult result;
    const auto ring = m_keyring();
    if (!ring) {
        result.outcome = SyncOutcome::blocked(SyncBlock::signedOut);
        co_return result;
    }
    m_replays = 0;
    m_unverified = 0;
    m_conflictCount = 0;
    m_keyChanged = false;
    m_bundleRolledBack = false;

    std::optional<SyncOutcome> ended;
    std::optional<SyncEngineError> failed;
    std::optional<QString> otherError;
    try {
        int round = 1;
        auto loaded = co_await loadNodeIfNeeded();
        if (!loaded) failed = loaded.error();
        else if (stop.stop_requested()) failed = SyncEngineError::cancellation();
        if (!failed) {
            // Deletions held longer than they stay restorable go; a failed purge waits a cycle.
            auto purged = co_await m_store.purgeHeldDeletionsChecked(now() - syncstore::SyncHeldDeletion::keptMs);
            (void)purged;
        }
        while (!failed && !ended) {
            auto scanned = co_await scanLocal(stop);
            if (!scanned) {
                failed = scanned.error();
                break;
            }
            auto pulled = co_await pull(*ring, stop);
            if (!pulled) {
                failed = pulled.error();
                break;
            }
            result.pulled += *pulled;
            if (m_keyChanged) {
                ended = SyncOutcome::blocked(SyncBlock::keyChanged);
                break;
            }
            auto closedAgain = co_await fetchClosedAgain(*ring, stop);
            if (!closedAgain) {
                failed = closedAgain.error();
                break;
            }
            result.pulled += *closedAgain;
            auto retried = co_await retryParked(stop);
            if (!retried) {
                failed = retried.error();
                break;
            }
            co_await retreeTouchedThreads();
            auto rescanned = co_await scanLocal(stop);
            if (!rescanned) {
                failed = rescanned.error();
                break;
            }
            // What the pull did not move to the current key is sealed again under it by its
            // holder, whoever wrote it: a device may keep the current key alone. That holds for
            // a ring of one key too: a version held under a key it dropped (come back with its
            // chat's restore, or left when the one pass after taking the key could not send it)
            // opens nowhere else, and only its holder can write it again.
            {
                QStringList wires;
                for (const auto type : sync::SyncTypes::allCases)
                    if (m_categories().contains(sync::SyncTypes::category(type))) wires.append(sync::SyncTypes::wire(type));
                auto resealing = resendUnderOlderKeys(std::move(wires), false);
                auto resealed = co_await std::move(resealing);
                if (!resealed) {
                    failed = resealed.error();
                    break;
                }
            }
            auto pushed = co_await push(*ring, stop);
            if (!pushed) {
                failed = pushed.error();
                break;
            }
            result.pushed += pushed->pushed;
            if (pushed->block) {
                ended = SyncOutcome::blocked(*pushed->block);
            } else if (pushed->retryAfterMs) {
                ended = SyncOutcome::retryLater(*pushed->retryAfterMs);
            } else if (pushed->again && round < maxRounds) {
                if (stop.stop_requested()) failed = SyncEngineError::cancellation();
                ++round;
            } else {
                // A write refused in every round: not done while it waits, and tried again soon.
                int waiting = 0;
                if (pushed->again) {
                    auto counted = co_await m_store.pendingCountChecked();
                    waiting = counted ? *counted : 1;
                }
                if (waiting > 0) {
                    result.unsent = waiting;
                    ended = SyncOutcome::retryLater(backoffBaseMs);
                    break;
                }
                auto stamped = co_await m_store.putMetaChecked(syncstore::SyncMetaKey::lastSuccess, QString::number(now()));
                auto cleared = co_await m_store.dropMetaChecked(syncstore::SyncMetaKey::lastError);
                // The cycle's work is done and stored; a failed note of it is tried again next time.
                (void)stamped;
                (void)cleared;
                ended = SyncOutcome::done();
            }
        }
    } catch (const PullStop &s) {
        ended = s.outcome;
    } catch (const PlusAPIError &e) {
        ended = outcome(e);
    } catch (const PlusCancelled &) {
        failed = SyncEngineError::cancellation();
    } catch (const std::exception &e) {
        otherError = QString::fromLatin1(typeid(e).name());
    }

    if (stop.stop_requested() && !(ended && ended->kind == SyncOutcome::Kind::done)) {
        result.outcome = SyncOutcome::retryLater(2000);
    } else if (ended) {
        result.outcome = *ended;
    } else {
        // A store or library that did not answer, or an unexpected failure: nothing is decided
        // on it, the cycle is tried again.
        const QString name = otherError ? *otherError : QStringLiteral("SyncEngineError");
        if (!failed || !failed->cancelled) {
            auto noted = co_await m_store.putMetaChecked(syncstore::SyncMetaKey::lastError, name);
            (void)noted;
        }
        result.outcome = SyncOutcome::retryLater(2000);
    }
    result.conflicts = m_conflictCount;
    result.replaysIgnored = m_replays;
    result.unverified = m_unverified;
    result.skewDetected = m_hlcClock && m_hlcClock->skewDetected();
    auto ahead = co_await deletionsStillAhead();
    result.stampedAhead = ahead;
    result.bundleRolledBack = m_bundleRolledBack;
    co_return result;
}

QCoro::Task<bool> SyncEngine::deletionsStillAhead() {
    if (!m_deletionsAheadLoaded) {
        auto kept = co_await m_store.metaChecked(syncstore::SyncMetaKey::deletionsAhead);
        if (!kept) co_return !m_deletionsAhead.isEmpty();
        m_deletionsAheadLoaded = true;
        if (*kept)
            if (const auto parsed = text::SyncJSON::parse(**kept); parsed && parsed->arrayValue())
                for (const auto &id : parsed->asArray())
                    if (id.kind() == text::SyncJSON::Kind::string) m_deletionsAhead.insert(QString::fromStdString(id.asString()));
    }
    if (m_deletionsAhead.isEmpty()) co_return false;
    // Restored, deleted again since, or its kept stamp behind the clock now: it outranks nothing.
    auto states = co_await m_store.statesOfChecked(QStringList(m_deletionsAhead.begin(), m_deletionsAhead.end()));
    if (!states) co_return true;
    QSet<QString> still;
    const qint64 at = now();
    for (const auto &s : *states) {
        const auto stamp = s.deleted && s.hlc ? sync::Hlc::parse(*s.hlc) : std::nullopt;
        if (stamp && stamp->ms > at) still.insert(s.recordId);
    }
    if (still != m_deletionsAhead || m_deletionsAheadChanged) {
        QStringList ids(still.begin(), still.end());
        ids.sort();
        text::SyncJSON::Array list;
        for (const QString &id : ids) list.push_back(text::SyncJSON::string(id.toStdString()));
        const QString listed = QString::fromStdString(text::SyncJSON::array(std::move(list)).canonicalString());
        syncstore::SyncDone written;
        if (still.isEmpty()) {
            auto dropped = co_await m_store.dropMetaChecked(syncstore::SyncMetaKey::deletionsAhead);
            written = dropped;
        } else {
            auto put = co_await m_store.putMetaChecked(syncstore::SyncMetaKey::deletionsAhead, listed);
            written = put;
        }
        m_deletionsAheadChanged = !written.has_value();
    }
    m_deletionsAhead = std::move(still);
    co_return !m_deletionsAhead.isEmpty();
}

QCoro::Task<void> SyncEngine::noteLocalChanges(std::stop_token stop) {
    auto turn = co_await takeTurn();
    if (!m_keyring()) co_return;
    auto loaded = co_await loadNodeIfNeeded();
    if (!loaded) co_return;
    auto scanned = co_await scanLocal(stop);
    (void)scanned;  // the next scan recomputes what this one could not save
}

QCoro::Task<std::expected<int, SyncEngineError>> SyncEngine::fetchUnapplied(std::vector<sync::SyncType> types,
                                                                           std::stop_token stop) {
    auto turn = co_await takeTurn();
    const auto ring = m_keyring();
    if (!ring) co_return 0;
    auto loaded = co_await loadNodeIfNeeded();
    if (!loaded) co_return std::unexpected(loaded.error());
    QStringList wires;
    for (const auto type : types) wires.append(sync::SyncTypes::wire(type));
    auto listed = co_await m_store.unappliedChecked(wires);
    if (!listed) co_return std::unexpected(detail::storeFailed(listed.error()));
    QStringList ids;
    for (const auto &state : *listed) ids.append(state.recordId);
    auto fetching = fetchAndReceive(std::move(ids), *ring, stop);
    auto count = co_await std::move(fetching);
    if (!count) co_return count;
    auto retried = co_await retryParked(stop);
    if (!retried) co_return std::unexpected(retried.error());
    co_await retreeTouchedThreads();
    auto resealing = resendUnderOlderKeys(wires, true);
    auto resealed = co_await std::move(resealing);
    if (!resealed) co_return std::unexpected(resealed.error());
    co_return count;
}

QCoro::Task<std::expected<int, SyncEngineError>> SyncEngine::fetchAndReceive(QStringList recordIds, sync::SyncKeyring keys,
                                                                             std::stop_token stop) {
    // The records fetched first, then received in one batch of each store with the clock.
    std::vector<sync::SyncRemoteRecord> fetched;
    for (const auto &id : recordIds) {
        if (stop.stop_requested()) co_return std::unexpected(SyncEngineError::cancellation());
        auto remote = co_await m_api->getRecord(id, stop);
        if (!answers(remote, id)) continue;  // gone, or another record in answer
        fetched.push_back(std::move(*remote));
    }
    const int count = int(fetched.size());
    if (fetched.empty()) co_return count;
    auto begun = co_await beginWork(stop);
    if (!begun) co_return std::unexpected(begun.error());
    SyncStep received;
    std::exception_ptr thrown;
    try {
        received = co_await receiveFetched(std::move(fetched), keys);
    } catch (...) {
        thrown = std::current_exception();
    }
    auto ended = co_await endWork(std::move(received), thrown);
    if (!ended) co_return std::unexpected(ended.error());
    co_return count;
}

QCoro::Task<std::expected<int, SyncEngineError>> SyncEngine::fetchClosedAgain(sync::SyncKeyring keys, std::stop_token stop) {
    // A message closed here under its chat's deletion with nothing of it kept (met before the
    // chat, so no holding has its row; or its text gone with the holding) is met again once the
    // chat is back here: the feed served it before, so the version the server holds is fetched.
    // Those an earlier run marked (closed and unapplied) are listed once.
    using Status = syncstore::SyncRecordState::Status;
    if (!m_closedAgainListed) {
        m_closedAgainListed = true;
        const QStringList messages{sync::SyncTypes::wire(sync::SyncType::message)};
        auto listed = co_await m_store.unappliedChecked(messages);
        if (!listed) co_return std::unexpected(detail::storeFailed(listed.error()));
        for (const auto &state : *listed)
            if (state.status == Status::closed && !state.parkedPlaintext) m_closedAgain.insert(state.recordId);
    }
    if (m_closedAgain.isEmpty()) co_return 0;
    const QSet<QString> marked = std::exchange(m_closedAgain, {});
    QStringList ids;
    for (const auto &id : marked) {
        auto state = co_await readState(id);
        if (!state) co_return std::unexpected(state.error());
        if (!*state || (*state)->status != Status::closed || (*state)->parkedPlaintext || !(*state)->parentRecordId) continue;
        auto chat = co_await readState(*(*state)->parentRecordId);
        if (!chat) co_return std::unexpected(chat.error());
        if (*chat && !(*chat)->deleted) ids.append(id);
    }
    ids.sort();
    auto fetching = fetchAndReceive(std::move(ids), std::move(keys), stop);
    auto count = co_await std::move(fetching);
    co_return count;
}

QCoro::Task<SyncStep> SyncEngine::resendUnderOlderKeys(QStringList wires, bool lackedOnly) {
    // A version held here under an older key (sealed before the key changed, by this device or
    // met from one that had not taken the change) opens on no device that keeps the new key
    // alone, and no device can tell which versions another holds: it is written again, as it
    // stands under its own stamp, by the next push, under the current key. Where the ring
    // lacks that key, nothing here can move it otherwise.
    const auto ring = m_keyring();
    if (!ring) co_return SyncStep{};
    auto listed = co_await m_store.onOlderKeyChecked(ring->current());
    if (!listed) co_return std::unexpected(detail::storeFailed(listed.error()));
    using Status = syncstore::SyncRecordState::Status;
    for (auto &state : *listed) {
        if (!wires.contains(state.type) || !state.keyId || (lackedOnly && ring->has(*state.keyId))) continue;
        // A version served since in a form not opened here (under a key the ring lacks, a schema
        // or type this build does not read, a seal that fails) says nothing over the one held,
        // which may be the last left anywhere: it goes out all the same, and a device holding a
        // version that supersedes it writes that one again over it.
        if (state.status == Status::unreadableKey || state.status == Status::unsupported || state.status == Status::foreign ||
            state.status == Status::unverified)
            state.status = Status::ok;
        if (!resendHeld(state)) continue;
        state.updatedAt = now();
        auto put = co_await m_store.upsertChecked(std::move(state));
        if (!put) co_return std::unexpected(detail::storeFailed(put.error()));
    }
    co_return SyncStep{};
}

QCoro::Task<SyncStep> SyncEngine::receiveFetched(std::vector<sync::SyncRemoteRecord> records, sync::SyncKeyring keys) {
    auto ahead = co_await readAhead(records, keys, true);
    if (!ahead) co_return ahead;
    for (auto &record : records) {
        auto received = co_await applyRemote(std::move(record), keys, true);
        if (!received) co_return received;
    }
    auto flushed = co_await flushStates();
    if (!flushed) co_return flushed;
    co_return co_await saveClock();
}

}  // namespace pellix::syncengine
