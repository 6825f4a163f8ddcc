// The record handler and the pull: admitting, opening and checking a pulled record, deciding
// what it does to the local entity, and walking the changes feed.
#include "syncengine/syncengine.h"
#include "syncengine/syncenginefailures.h"

#include "sync/syncrecordcodec.h"

#include <algorithm>
#include <exception>
#include <limits>

namespace pellix::syncengine {

using detail::gatewayFailed;
using detail::storeFailed;

using account::PlusAPIError;
using account::PlusErrorCode;
using syncstore::SyncConflict;
using syncstore::SyncRecordState;
using sync::SyncType;

namespace {

QString canonicalText(const syncstore::SyncRow &row) {
    return QString::fromStdString(text::SyncJSON::object(row).canonicalString());
}

}  // namespace

QCoro::Task<SyncStep> SyncEngine::writeEarlyExit(SyncRecordState state) {
    // A version it could not open leaves the one held here as it stands (nothing vouches for its
    // stamp, and what it says is unknown): a change made here over that one is still sent, and
    // the fetch of unapplied records meets it again once it can be read. A record never held is
    // waiting to be applied.
    if (!state.hlc) state.applied = false;
    state.updatedAt = now();
    co_return co_await putState(std::move(state));
}

QCoro::Task<SyncStep> SyncEngine::applyRemote(sync::SyncRemoteRecord record, sync::SyncKeyring keys, bool force) {
    auto loaded = co_await loadNodeIfNeeded();
    if (!loaded) co_return loaded;
    auto read = co_await readState(record.id);
    if (!read) co_return std::unexpected(read.error());
    std::optional<SyncRecordState> stored = std::move(*read);
    // A message whose chat's deletion waits to be carried out: carrying it out (which reading the
    // message's entity does) closes the message's state, so it is read once that is done.
    if (stored && stored->parentRecordId &&
        std::any_of(m_takings.begin(), m_takings.end(), [&](const Taking &t) { return t.tombstone.recordId == *stored->parentRecordId; })) {
        auto carried = co_await settleApplies(false);
        if (!carried) co_return carried;
        auto again = co_await readState(record.id);
        if (!again) co_return std::unexpected(again.error());
        stored = std::move(*again);
    }

    if (!force && stored && stored->etag && *stored->etag == record.etag) co_return SyncStep{};

    auto remoteHlc = sync::Hlc::parse(record.hlc);
    // A deletion that carries its writer's seal vouches for its stamp as a live record does. One
    // without (an older build's, or one the server made) is the server's word alone: its stamp
    // never reaches the clock, and one beyond the bound (a day past the wall clock or past the
    // newest sealed stamp met, whichever is later: a clock running behind is no measure of what
    // the other devices wrote) is warned of; a restore names the deletion it undoes. It is held
    // under the stamp it came with, as every device holds it: a bound of this device's own would
    // order it otherwise here than elsewhere.
    // A seal that is there but does not open is proof of tampering, as a live envelope's is: the
    // deletion is refused below, never taken as one without a seal.
    const bool sealPresent = record.deleted && record.ciphertext && !record.ciphertext->isEmpty();
    std::optional<std::expected<QByteArray, sync::SyncRecordRejection>> seal;
    bool sealKeyHeld = false;
    if (sealPresent && remoteHlc && sync::SyncKeyring::isValidKeyId(record.keyId)) {
        if (const auto key = keys.recordKey(record.keyId)) {
            sealKeyHeld = true;
            seal = sync::SyncRecordCodec::openDeletionBase64(*key, record.id, record.keyId, record.hlc, *record.ciphertext);
        }
    }
    const bool sealed = seal && seal->has_value();
    const std::int64_t bound = boundMs();
    const bool stampedAhead = record.deleted && !sealPresent && remoteHlc && remoteHlc->ms > bound;
    const QString servedStamp = record.hlc;

    // A state first written for a form whose type this build does not know names no type of its
    // own: the type served stands for it, as for a record never met, so that the fetch of
    // unapplied records (which asks by type) meets it and a deletion of it is judged.
    const bool storedTyped = stored && sync::SyncTypes::fromRawValue(stored->type);
    const QString typeText = record.deleted && storedTyped ? stored->type : record.type;
    const auto type = sync::SyncTypes::fromRawValue(typeText);
    // The state an early exit writes, copied only when one is taken.
    auto baseState = [&](const QString &typeWhenNew) {
        SyncRecordState base = stored ? *stored : SyncRecordState(record.id, typeWhenNew);
        if (!storedTyped) base.type = typeWhenNew;
        return base;
    };
    // A version that cannot be opened here leaves the one held as it stands, its stamp and what it
    // supersedes; only its tag is taken, so a change made here goes out over it.
    // Its tag is taken only over a version held here: a state with a tag stands for one, and a
    // record never held would then read as one deleted here.
    // A write of this device's user waiting to go out takes it too: it goes over the version
    // no device here can judge (one under a key dropped everywhere may open nowhere), as a
    // write that supersedes nothing of it; sent create-only, it would be refused for good.
    const bool holdsVersion = stored && stored->hlc;
    const bool writesOver = stored && stored->pendingOp == SyncRecordState::Op::upsert && stored->entityId;
    // A version held waiting (a message met before its chat, or hidden with it, or closed under
    // the chat's deletion taken here) waits on: the one not opened says nothing over it.
    const bool waits = stored && ((stored->parkedPlaintext && stored->status == SyncRecordState::Status::parked) ||
                                  stored->status == SyncRecordState::Status::closed);
    auto unopened = [&](const QString &typeWhenNew, SyncRecordState::Status status) {
        SyncRecordState base = baseState(typeWhenNew);
        if (holdsVersion || writesOver) base.etag = record.etag;
        if (!waits) base.status = status;
        // Closed (with its text or without), it stays closed for its chat's restore, and
        // unapplied, so the fetch of unapplied records meets the version served over it again.
        else if (base.status == SyncRecordState::Status::closed) base.applied = false;
        return base;
    };
    if (!type || (!record.deleted && !sync::SyncKeyring::isValidKeyId(record.keyId)))
        co_return co_await writeEarlyExit(unopened(record.type, SyncRecordState::Status::foreign));
    const QString wire = sync::SyncTypes::wire(*type);

    if (!remoteHlc) {
        ++m_unverified;
        SyncRecordState base = baseState(wire);
        base.etag = record.etag;
        base.status = SyncRecordState::Status::unverified;
        co_return co_await writeEarlyExit(std::move(base));
    }
    // A live record's stamp is received only once the record opened and named its entity, since
    // the server could write any text there; a tombstone's, unsealed, never is.
    if (!record.deleted && record.schemaVersion >= 2) co_return co_await writeEarlyExit(unopened(wire, SyncRecordState::Status::unsupported));

    if (!m_categories().contains(sync::SyncTypes::category(*type))) {
        // Met again when the category is switched on: fetched then, and judged as any version served.
        SyncRecordState base = baseState(wire);
        base.type = wire;
        base.applied = false;
        co_return co_await writeEarlyExit(std::move(base));
    }

    if (record.deleted) {
        if (sealPresent && !sealKeyHeld) {
            if (sync::SyncKeyring::isValidKeyId(record.keyId)) {
                m_keyChanged = true;
                co_return co_await writeEarlyExit(unopened(wire, SyncRecordState::Status::unreadableKey));
            }
            ++m_unverified;
            SyncRecordState base = baseState(wire);
            base.status = SyncRecordState::Status::unverified;
            co_return co_await writeEarlyExit(std::move(base));
        }
        if (sealPresent && !sealed) {
            ++m_unverified;
            SyncRecordState base = baseState(wire);
            base.etag = record.etag;
            base.keyId = record.keyId;
            base.status = SyncRecordState::Status::unverified;
            base.lastError = sync::SyncRecordRejections::rawValue(seal->error());
            co_return co_await writeEarlyExit(std::move(base));
        }
        std::optional<text::SyncJSON> opened;
        if (sealed && !seal->value().isEmpty())
            if (auto parsed = text::SyncJSON::parse(seal->value()); parsed && parsed->isObject()) opened = std::move(*parsed);
        if (sealed) receiveSealed(*remoteHlc);
        std::optional<QString> unsealedAs;
        if (!sealPresent) unsealedAs = servedStamp;
        co_return co_await applyRemoteDeletion(std::move(stored), std::move(record), *type, *remoteHlc, stampedAhead,
                                               std::move(unsealedAs), std::move(opened));
    }

    // Opened by the read ahead from this very record, under a key the ring holds.
    bool openedAhead = false;
    if (m_work)
        if (const auto from = m_work->openedFrom.constFind(record.id); from != m_work->openedFrom.constEnd())
            openedAhead = sameRecord(*from, record);
    const auto recordKey = openedAhead ? std::optional<QByteArray>(QByteArray()) : keys.recordKey(record.keyId);
    if (!recordKey) {
        m_keyChanged = true;
        co_return co_await writeEarlyExit(unopened(wire, SyncRecordState::Status::unreadableKey));
    }

    std::expected<QByteArray, sync::SyncRecordRejection> opened = std::unexpected(sync::SyncRecordRejection::tooShort);
    if (openedAhead)
        opened = m_work->opened.value(record.id);
    else
        opened = openRecord(record, *recordKey);
    if (!opened) {
        ++m_unverified;
        SyncRecordState base = baseState(wire);
        base.etag = record.etag;
        base.keyId = record.keyId;
        base.status = SyncRecordState::Status::unverified;
        base.lastError = sync::SyncRecordRejections::rawValue(opened.error());
        co_return co_await writeEarlyExit(std::move(base));
    }

    // Parsed by the read ahead too: its object is taken, not parsed again.
    std::optional<text::SyncJSON> parsedAhead;
    if (openedAhead) {
        if (auto ahead = m_work->parsedAhead.find(record.id); ahead != m_work->parsedAhead.end()) {
            parsedAhead = std::move(*ahead);
            m_work->parsedAhead.erase(ahead);
        }
    }
    auto parsed = parsedAhead ? std::expected<text::SyncJSON, text::SyncJSON::ParseError>(std::move(*parsedAhead))
                              : text::SyncJSON::parse(*opened);
    std::optional<QString> entityId;
    if (parsed && parsed->isObject()) entityId = syncstore::SyncLocalRow::entityIdIn(parsed->asObject(), *type);
    if (!entityId || sync::SyncRecordIds::forEntity(wire, *entityId) != record.id) {
        ++m_unverified;
        SyncRecordState base = baseState(wire);
        base.etag = record.etag;
        base.keyId = record.keyId;
        base.status = SyncRecordState::Status::unverified;
        base.lastError = sync::SyncRecordRejections::rawValue(sync::SyncRecordRejection::idMismatch);
        co_return co_await writeEarlyExit(std::move(base));
    }
    // The associated data vouches for the stamp now.
    receiveSealed(*remoteHlc);

    syncstore::SyncRow &all = parsed->asObject();
    Incoming incoming;
    incoming.type = *type;
    incoming.remoteHlc = *remoteHlc;
    incoming.entityId = *entityId;
    // The tree's fields are copied out first: the synced ones are then moved, not copied.
    incoming.received = syncstore::SyncTreeBoundary::received(all, *type);
    const auto &keysOfType = syncstore::SyncLocalRow::syncedKeys(*type);
    for (auto it = all.begin(); it != all.end();) {
        if (keysOfType.contains(it->first)) incoming.row.insert(all.extract(it++));
        else ++it;
    }
    if (!incoming.received.unknown.empty()) incoming.unknownText = canonicalText(incoming.received.unknown);
    if (incoming.received.pointers) incoming.pointersText = canonicalText(*incoming.received.pointers);
    incoming.plain = *opened;

    incoming.meta = std::move(record);

    auto local = co_await readLocal(*type, incoming.entityId);
    if (!local) co_return std::unexpected(local.error());
    co_return co_await applyOpened(std::move(stored), std::move(incoming), std::move(*local));
}

QCoro::Task<SyncStep> SyncEngine::addRestoredConflict(QString recordId, QString type, QString label, QString loserPlatform,
                                                      qint64 at) {
    ++m_conflictCount;
    SyncConflict c;
    c.recordId = std::move(recordId);
    c.type = std::move(type);
    c.label = std::move(label);
    c.kind = SyncConflict::Kind::restored;
    c.loserPlatform = std::move(loserPlatform);
    c.createdAt = at;
    auto ready = co_await statesReady();
    if (!ready) co_return ready;
    auto added = co_await m_store.addConflictChecked(std::move(c));
    if (!added) co_return std::unexpected(storeFailed(added.error()));
    co_return SyncStep{};
}

QCoro::Task<SyncEngine::FetchedPage> SyncEngine::fetchPage(std::optional<QString> cursor, std::stop_token stop) {
    FetchedPage fetched;
    try {
        auto asking = m_api->changes(std::move(cursor), pageLimit, true, stop);
        fetched.page = co_await std::move(asking);
    } catch (...) {
        fetched.thrown = std::current_exception();
    }
    co_return fetched;
}

QCoro::Task<std::expected<int, SyncEngineError>> SyncEngine::pull(sync::SyncKeyring keys, std::stop_token stop) {
    m_refused.reset();
    std::expected<int, SyncEngineError> pulled = 0;
    std::exception_ptr thrown;
    try {
        auto pulling = pullPages(std::move(keys), stop);
        pulled = co_await std::move(pulling);
    } catch (...) {
        thrown = std::current_exception();
    }
    // Pages held for a later commit are committed however the pull ended: before a failed
    // page ask, a refused bundle, or a stop between pages.
    if (m_work) {
        auto ending = endWork(SyncStep{}, nullptr);
        auto ended = co_await std::move(ending);
        if (!ended && pulled) pulled = std::unexpected(ended.error());
    }
    // Nothing is left in flight: the page written behind has landed, and its failure is the
    // pull's; the next page's states read for it are dropped.
    auto landed = co_await awaitLanding();
    if (m_statesAhead) {
        auto ahead = std::move(*m_statesAhead);
        m_statesAhead.reset();
        auto reading = std::move(*ahead.reading);
        auto dropped = co_await std::move(reading);
        (void)dropped;
    }
    if (m_localsAhead) {
        auto ahead = std::move(*m_localsAhead);
        m_localsAhead.reset();
        auto dropped = co_await std::move(ahead.reading);
        (void)dropped;
    }
    m_refused.reset();
    if (thrown) std::rethrow_exception(thrown);
    if (!landed) co_return std::unexpected(landed.error());
    co_return pulled;
}

QCoro::Task<std::expected<int, SyncEngineError>> SyncEngine::pullPages(sync::SyncKeyring keys, std::stop_token stop) {
    m_bundleChecked.reset();
    auto storedCursor = co_await m_store.metaChecked(syncstore::SyncMetaKey::cursor);
    if (!storedCursor) co_return std::unexpected(storeFailed(storedCursor.error()));
    std::optional<QString> cursor = *storedCursor;
    const bool hadCursor = cursor.has_value();
    QSet<QString> seen;
    int pulled = 0;
    bool restarted = false;
    int held = 0;  // records of the pages held in the open batches
    QElapsedTimer heldFor;

    // The next page is asked for as soon as its cursor is known, and its envelopes opened while
    // this page's rows are written. It is always awaited before the pull ends: a failed page
    // stops it first.
    std::stop_source aheadStop;
    std::stop_callback relayStop(stop, [&aheadStop] { aheadStop.request_stop(); });
    PageAhead ahead;
    m_pageAhead = &ahead;
    struct Unset {
        SyncEngine *engine;
        ~Unset() {
            engine->m_pageAhead = nullptr;
            engine->m_openedAhead.clear();
        }
    } unset{this};
    auto dropAhead = [&]() -> QCoro::Task<void> {
        m_pageAhead = nullptr;
        m_openedAhead.clear();
        if (!ahead.asked) co_return;
        aheadStop.request_stop();
        auto asked = std::move(*ahead.asked);
        ahead.asked.reset();
        auto dropped = co_await std::move(asked);
        (void)dropped;
    };

    for (;;) {
        if (stop.stop_requested()) {
            auto dropping = dropAhead();
            co_await std::move(dropping);
            co_return std::unexpected(SyncEngineError::cancellation());
        }
        FetchedPage fetched;
        if (ahead.got) {
            fetched = std::move(*ahead.got);
            ahead.got.reset();
        } else if (ahead.asked) {
            auto asked = std::move(*ahead.asked);
            ahead.asked.reset();
            fetched = co_await std::move(asked);
        } else {
            auto asking = fetchPage(cursor, aheadStop.get_token());
            fetched = co_await std::move(asking);
        }
        std::optional<PlusAPIError> failure;
        if (fetched.thrown) {
            m_openedAhead.clear();
            try {
                std::rethrow_exception(fetched.thrown);
            } catch (const PlusAPIError &e) {
                failure = e;
            }
        }
        if (failure) {
            const bool expired = failure->kind() == PlusAPIError::Kind::server && failure->code() == PlusErrorCode::cursorExpired;
            if (!expired || restarted) throw *failure;
            auto bundle = co_await m_api->getKeyBundle(stop);
            if (!bundle) throw PullStop(SyncOutcome::blocked(SyncBlock::wiped));
            auto ready = co_await statesReady();
            if (!ready) co_return std::unexpected(ready.error());
            auto dropped = co_await m_store.dropMetaChecked(syncstore::SyncMetaKey::cursor);
            if (!dropped) co_return std::unexpected(storeFailed(dropped.error()));
            seen.clear();
            restarted = true;
            cursor.reset();
            continue;
        }
        const sync::SyncChangesPage &page = *fetched.page;
        auto vouched = co_await checkKeyBundle(page, keys, stop);
        if (!vouched) co_return std::unexpected(vouched.error());
        if (page.hasMore && !stop.stop_requested()) ahead.asked.emplace(fetchPage(page.nextCursor, aheadStop.get_token()));

        // The page's state writes and its cursor are one transaction: a crash keeps the whole
        // page or leaves the cursor before it. What a page that stopped part way applied is
        // kept, without the cursor. The library's writes are batched too and reach the disk
        // first: a crash between the two leaves the library ahead, which the page read again
        // finds already there.
        // Pages are held in the same batches until enough records or time have gathered.
        SyncStep begun;
        if (!m_work) {
            begun = co_await beginWork(stop);
            held = 0;
            heldFor.start();
        }
        const bool commit = !page.hasMore || held + qsizetype(page.records.size()) >= pullCommitRecords ||
                            heldFor.elapsed() >= pullCommitMs;
        SyncStep applied;
        std::exception_ptr thrown;
        if (begun) {
            try {
                applied = co_await applyPage(page, keys, stop, seen, commit);
            } catch (...) {
                thrown = std::current_exception();
            }
        }
        SyncStep ended = begun;
        if (begun && !commit && applied && !thrown && !stop.stop_requested()) {
            holdWork();
            held += int(page.records.size());
        } else if (begun) {
            try {
                ended = co_await endWork(std::move(applied), thrown);
            } catch (...) {
                thrown = std::current_exception();
            }
        }
        const bool last = thrown || !ended || !page.hasMore || stop.stop_requested();
        if (last) {
            auto dropping = dropAhead();
            co_await std::move(dropping);
        }
        if (thrown) std::rethrow_exception(thrown);
        if (!ended) co_return std::unexpected(ended.error());
        pulled += int(page.records.size());
        if (!page.hasMore) break;
        if (last) co_return std::unexpected(SyncEngineError::cancellation());
        cursor = page.nextCursor;
    }

    if (hadCursor && !restarted) co_return pulled;
    // Read from the start: what this device holds as synced and the server no longer lists is
    // written again.
    auto ready = co_await statesReady();
    if (!ready) co_return std::unexpected(ready.error());
    auto synced = co_await m_store.syncedRecordIdsChecked();
    if (!synced) co_return std::unexpected(storeFailed(synced.error()));
    QStringList unlisted;
    for (const QString &id : *synced)
        if (!seen.contains(id)) unlisted.append(id);
    if (!unlisted.isEmpty()) {
        auto reset = co_await m_store.resetToUnsyncedChecked(unlisted, now());
        if (!reset) co_return std::unexpected(storeFailed(reset.error()));
    }
    co_return pulled;
}

QCoro::Task<SyncStep> SyncEngine::applyPage(const sync::SyncChangesPage &page, const sync::SyncKeyring &keys,
                                            std::stop_token stop, QSet<QString> &seen, bool commit) {
    auto loaded = co_await loadNodeIfNeeded();
    if (!loaded) co_return loaded;
    auto ahead = co_await readAhead(page.records, keys, false);
    if (!ahead) co_return ahead;
    for (const auto &record : page.records) {
        if (stop.stop_requested()) co_return std::unexpected(SyncEngineError::cancellation());
        seen.insert(record.id);
        auto applied = co_await applyRemote(record, keys, false);
        if (!applied) co_return std::unexpected(applied.error());
    }
    // Every record carried out and its state written before the cursor moves past them; a stop
    // meanwhile leaves the rows not yet written and the cursor before the page.
    // The gateway writes the page's rows while the next page's envelopes are opened here, about
    // as many as those writes take to cover.
    co_await takePageAheadIfReady();
    const size_t writing = m_applies.size();
    m_localsAheadWanted = m_pageAhead && page.hasMore;
    auto settling = settleApplies(true);
    if (writing && m_pageAhead && m_pageAhead->got && m_pageAhead->got->page)
        m_openedAhead = openRecords(m_pageAhead->got->page->records, keys, 2 * writing, {});
    auto settled = co_await std::move(settling);
    m_localsAheadWanted = false;
    if (!settled) co_return settled;
    if (m_pageAhead && page.hasMore) readLocalsAhead();
    // The page's rows are all written: the library commits while its states are written.
    if (commit) startLibraryCommit();
    // A stop before this point leaves the states to endWork and the cursor before the page.
    if (stop.stop_requested()) co_return std::unexpected(SyncEngineError::cancellation());
    // The states, then the clock, the cursor and the key bundle's tag, in one visit to the
    // store: the first write that fails ends it, so the cursor never passes states not kept.
    std::vector<std::pair<QString, QString>> meta = clockMeta();
    meta.emplace_back(syncstore::SyncMetaKey::cursor, page.nextCursor);
    // A page saying there is no bundle never gets here: checkKeyBundle stopped the pull before it.
    if (page.keyBundleEtag && *page.keyBundleEtag &&
        !(m_bundleChecked && m_bundleChecked->tag == **page.keyBundleEtag && !m_bundleChecked->held))
        meta.emplace_back(syncstore::SyncMetaKey::keyBundleEtag, **page.keyBundleEtag);
    if (!commit) co_return co_await holdPage(std::move(meta));
    // With a page after it, the write lands while that page is decided; every later step that
    // needs the state store waits for it, and a refused write ends the pull there.
    if (m_pageAhead && page.hasMore) co_return co_await flushBehind(std::move(meta));
    auto flushed = co_await flushStates(std::move(meta));
    if (!flushed) co_return flushed;
    co_return SyncStep{};
}

QCoro::Task<SyncStep> SyncEngine::checkKeyBundle(const sync::SyncChangesPage &page, const sync::SyncKeyring &keys,
                                                std::stop_token stop) {
    if (!page.keyBundleEtag) co_return SyncStep{};
    if (!*page.keyBundleEtag) {
        // The account's sync data was deleted elsewhere: nothing of this device is written to it.
        auto ready = co_await statesReady();
        if (!ready) co_return ready;
        auto dropped = co_await m_store.dropMetaChecked(syncstore::SyncMetaKey::keyBundleEtag);
        if (!dropped) co_return std::unexpected(storeFailed(dropped.error()));
        throw PullStop(SyncOutcome::blocked(SyncBlock::wiped));
    }
    const QString &tag = **page.keyBundleEtag;
    if (m_bundleChecked && m_bundleChecked->tag == tag) co_return SyncStep{};
    auto ready = co_await statesReady();
    if (!ready) co_return ready;
    auto known = co_await m_store.metaChecked(syncstore::SyncMetaKey::keyBundleEtag);
    if (!known) co_return std::unexpected(storeFailed(known.error()));
    if (*known == tag) {
        m_bundleChecked = BundleCheck{tag, true};
        co_return SyncStep{};
    }
    // A new bundle, perhaps another device's rotation: writing on under a key it replaced would
    // leave the records of this device unreadable to the rotated ones.
    auto fetching = m_api->getKeyBundle(stop);
    const auto bundle = co_await std::move(fetching);
    if (!bundle) throw PullStop(SyncOutcome::blocked(SyncBlock::wiped));
    const bool held = keys.has(bundle->keyId);
    // A bundle under a key older than the current one is the server's earlier copy (restored
    // from a backup, or replayed), not a rotation: refused, and sync goes on under the ring's
    // keys. Its tag is kept as checked: the same copy is reported once.
    const auto number = [](const QString &keyId) -> qint64 {
        bool ok = false;
        const qint64 n = keyId.startsWith(QLatin1Char('k')) ? keyId.mid(1).toLongLong(&ok) : -1;
        return ok ? n : -1;
    };
    if (!held && number(bundle->keyId) >= 0 && number(bundle->keyId) < number(keys.current())) {
        m_bundleRolledBack = true;
        m_bundleChecked = BundleCheck{tag, true};
        co_return SyncStep{};
    }
    m_bundleChecked = BundleCheck{tag, held};
    if (!held) m_keyChanged = true;
    co_return SyncStep{};
}

SyncOutcome SyncEngine::outcome(const PlusAPIError &error) {
    if (error.kind() == PlusAPIError::Kind::server) {
        const auto &server = *error.serverError();
        if (server.status == 401) return SyncOutcome::blocked(SyncBlock::signedOut);
        if (server.code == PlusErrorCode::moduleDisabled) return SyncOutcome::blocked(SyncBlock::serverOff);
        if (server.code == PlusErrorCode::quotaExceeded) return SyncOutcome::blocked(SyncBlock::quotaFull);
        if (server.status == 429)
            return SyncOutcome::retryLater(std::clamp<qint64>(std::min<qint64>(server.retryAfterSeconds.value_or(30), 3600) * 1000, 1000, 3'600'000));
        return SyncOutcome::retryLater(2000);
    }
    if (error.kind() == PlusAPIError::Kind::notSignedIn) return SyncOutcome::blocked(SyncBlock::signedOut);
    return SyncOutcome::retryLater(2000);
}

std::optional<QString> SyncEngine::unknownFieldsText(const std::optional<QString> &previous, syncstore::SyncRow unknown) {
    if (previous) {
        const auto parsed = text::SyncJSON::parse(*previous);
        if (parsed && parsed->isObject()) {
            const auto &object = parsed->asObject();
            if (const auto it = object.find("~wp"); it != object.end()) unknown.insert_or_assign("~wp", it->second);
        }
    }
    if (unknown.empty()) return std::nullopt;
    return canonicalText(unknown);
}

bool SyncEngine::answers(const std::optional<sync::SyncRemoteRecord> &fetched, const QString &recordId) {
    return fetched && fetched->id == recordId;
}

}  // namespace pellix::syncengine
