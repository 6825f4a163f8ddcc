// Work over many records at once: the states a page meets read in one step and written in one,
// its rows applied in one step of the gateway, both inside one batch of each store.
#include "syncengine/syncengine.h"
#include "syncengine/syncenginefailures.h"

#include <algorithm>
#include <limits>

namespace pellix::syncengine {

using detail::gatewayFailed;
using detail::storeFailed;

using syncstore::SyncRecordState;
using sync::SyncType;

namespace {

// The unknown-field keys that carry a message's place in a branched chat, in this order.
std::vector<std::optional<text::SyncJSON>> branchFieldValues(const syncstore::SyncRow &row) {
    std::vector<std::optional<text::SyncJSON>> out;
    for (const char *key : {"archivedBranchId", "compactionJSON", "variantOrdinal", "variantSetId"}) {
        const auto it = row.find(key);
        out.push_back(it == row.end() ? std::nullopt : std::optional<text::SyncJSON>(it->second));
    }
    return out;
}

}  // namespace

std::expected<QByteArray, sync::SyncRecordRejection> SyncEngine::openRecord(const sync::SyncRemoteRecord &record,
                                                                            const QByteArray &recordKey) {
    if (!record.ciphertext) return std::unexpected(sync::SyncRecordRejection::tooShort);
    if (record.schemaVersion < std::numeric_limits<int>::min())
        return std::unexpected(sync::SyncRecordRejection::tagMismatch);  // no seal was ever made for it
    return sync::SyncRecordCodec::openBase64(recordKey, record.id, record.type, int(record.schemaVersion), record.keyId,
                                             record.hlc, *record.ciphertext);
}

bool SyncEngine::sameRecord(const sync::SyncRemoteRecord &a, const sync::SyncRemoteRecord &b) {
    if (a.id != b.id || a.type != b.type || a.hlc != b.hlc || a.keyId != b.keyId || a.schemaVersion != b.schemaVersion ||
        a.version != b.version || a.etag != b.etag || a.deleted != b.deleted || a.sizeBytes != b.sizeBytes ||
        a.ciphertext.has_value() != b.ciphertext.has_value())
        return false;
    return !a.ciphertext || a.ciphertext->isSharedWith(*b.ciphertext) || *a.ciphertext == *b.ciphertext;
}

QHash<QString, SyncEngine::OpenedRecord> SyncEngine::openRecords(const std::vector<sync::SyncRemoteRecord> &records,
                                                                 const sync::SyncKeyring &keys, size_t limit,
                                                                 const QSet<QString> &skip) const {
    QHash<QString, OpenedRecord> out;
    out.reserve(qsizetype(std::min(limit, records.size())));
    const QSet<sync::SyncCategory> enabled = m_categories();
    QHash<QString, std::optional<QByteArray>> derived;  // each key of the ring worked out once
    size_t tried = 0;
    for (const auto &record : records) {
        if (tried >= limit) break;
        if (record.deleted || skip.contains(record.id)) continue;
        const auto type = sync::SyncTypes::fromRawValue(record.type);
        if (!type || !enabled.contains(sync::SyncTypes::category(*type))) continue;
        if (record.schemaVersion >= 2 || !sync::SyncKeyring::isValidKeyId(record.keyId)) continue;
        auto known = derived.find(record.keyId);
        if (known == derived.end()) known = derived.insert(record.keyId, keys.recordKey(record.keyId));
        if (!*known) continue;
        ++tried;
        auto plain = openRecord(record, **known);
        if (!plain) continue;
        auto parsed = text::SyncJSON::parse(*plain);
        if (!parsed || !parsed->isObject()) continue;
        auto entityId = syncstore::SyncLocalRow::entityIdIn(parsed->asObject(), *type);
        out.insert(record.id, OpenedRecord{record, std::move(*plain), std::move(*parsed), std::move(entityId)});
    }
    return out;
}

QCoro::Task<SyncStep> SyncEngine::beginWork(std::stop_token stop) {
    if (m_landing) {
        // The page before is still landing: the state store's batch begins once it has, and the
        // library's behind that page's commit, which the next library step waits for anyway.
        m_work.emplace();
        m_work->stop = stop;
        m_work->libraryBeginning.emplace(m_gateway.beginBatch());
        co_return SyncStep{};
    }
    // Both batches are asked for at once; the library's is ended again when the states' fails.
    auto beginning = m_store.beginBatchChecked();
    auto libraryBeginning = m_gateway.beginBatch();
    auto batch = co_await std::move(beginning);
    co_await std::move(libraryBeginning);
    if (!batch) {
        auto ending = m_gateway.endBatchChecked();
        auto ended = co_await std::move(ending);
        (void)ended;  // nothing was written in it
        co_return std::unexpected(storeFailed(batch.error()));
    }
    m_work.emplace();
    m_work->stop = stop;
    m_work->statesBegun = true;
    co_return SyncStep{};
}

QCoro::Task<SyncStep> SyncEngine::awaitLanding() {
    if (m_landing) {
        auto landing = std::move(*m_landing);
        m_landing.reset();
        auto landed = co_await std::move(landing);
        if (!landed) m_refused = landed.error();
    }
    if (m_refused) co_return std::unexpected(*m_refused);
    co_return SyncStep{};
}

QCoro::Task<SyncStep> SyncEngine::statesReady() {
    auto landed = co_await awaitLanding();
    if (!landed) co_return landed;
    if (m_work && !m_work->statesBegun) {
        auto begun = co_await m_store.beginBatchChecked();
        if (!begun) co_return std::unexpected(storeFailed(begun.error()));
        m_work->statesBegun = true;
    }
    co_return SyncStep{};
}

QCoro::Task<SyncStep> SyncEngine::endWork(SyncStep result, std::exception_ptr thrown) {
    if (m_work->libraryBeginning) {
        auto beginning = std::move(*m_work->libraryBeginning);
        m_work->libraryBeginning.reset();
        co_await std::move(beginning);
    }
    if (m_work->landed) {
        // Its states, its cursor and both commits are on their way; nothing was decided after.
        m_work.reset();
        m_applies.clear();
        m_takings.clear();
        m_queued.clear();
        if (thrown) std::rethrow_exception(thrown);
        co_return result;
    }
    // What was decided before a failure or a stop is carried out and written: its states match
    // what the library then holds. After the page before was refused, nothing more is.
    SyncStep written = co_await awaitLanding();
    if (written) written = co_await settleApplies(true);
    if (written) written = co_await flushStates();
    if (!m_takings.empty() && m_work->statesBegun) {
        // Deletions not carried out: their staged holdings go, so none is listed for an entity
        // still here.
        QStringList undone;
        for (const auto &t : m_takings) undone.append(t.tombstone.recordId);
        auto dropping = m_store.dropHeldDeletionsChecked(std::move(undone));
        auto dropped = co_await std::move(dropping);
        (void)dropped;  // a batch that cannot take it is not committed either
    }
    const bool statesBegun = m_work->statesBegun;
    m_work.reset();
    m_applies.clear();
    m_takings.clear();
    m_queued.clear();

    auto libraryEnding = endLibraryBatch();
    const auto libraryEnded = co_await std::move(libraryEnding);
    if (!libraryEnded) {
        // The states would name writes the library lost: none of them is kept.
        if (statesBegun) {
            auto cancelling = m_store.cancelBatch();
            co_await std::move(cancelling);
        }
        if (thrown) std::rethrow_exception(thrown);
        co_return std::unexpected(gatewayFailed(libraryEnded.error()));
    }
    syncstore::SyncDone ended;
    if (statesBegun) {
        auto ending = m_store.endBatchChecked();
        ended = co_await std::move(ending);
    }
    if (thrown) std::rethrow_exception(thrown);
    if (m_refused) co_return std::unexpected(*m_refused);  // the earlier failure
    if (!result) co_return result;  // the work's own failure is the one reported
    if (!written) co_return written;
    if (!ended) co_return std::unexpected(storeFailed(ended.error()));
    co_return SyncStep{};
}

QCoro::Task<SyncStep> SyncEngine::readAhead(const std::vector<sync::SyncRemoteRecord> &records, const sync::SyncKeyring &keys,
                                            bool force) {
    if (!m_work) co_return SyncStep{};
    // Sized once for the page: each record adds a state and, opened, three entries more.
    const auto pageSize = qsizetype(records.size());
    m_work->states.reserve(pageSize);
    m_work->openedFrom.reserve(pageSize);
    m_work->opened.reserve(pageSize);
    m_work->parsedAhead.reserve(pageSize);
    if (m_statesAhead) {
        auto ahead = std::move(*m_statesAhead);
        m_statesAhead.reset();
        auto reading = std::move(*ahead.reading);
        auto known = co_await std::move(reading);
        if (!known) co_return std::unexpected(storeFailed(known.error()));
        for (const QString &id : std::as_const(ahead.ids)) m_work->states.insert(id, std::nullopt);
        for (auto &state : *known) {
            const QString id = state.recordId;
            m_work->states.insert(id, std::move(state));
        }
        for (auto it = ahead.written.begin(); it != ahead.written.end(); ++it) m_work->states.insert(it.key(), std::move(it.value()));
    }
    QStringList ids;
    QSet<QString> asked;
    for (const auto &record : records)
        if (!m_work->states.contains(record.id) && !asked.contains(record.id)) {
            asked.insert(record.id);
            ids << record.id;
        }
    if (!ids.isEmpty()) {
        auto ready = co_await statesReady();
        if (!ready) co_return ready;
        auto known = co_await m_store.statesOfChecked(ids);
        if (!known) co_return std::unexpected(storeFailed(known.error()));
        for (const QString &id : std::as_const(ids)) m_work->states.insert(id, std::nullopt);
        for (auto &state : *known) {
            const QString id = state.recordId;
            m_work->states.insert(id, std::move(state));
        }
    }

    // The entity each record will look for, as the record handler finds it; a record it ends
    // early for costs an entity read more here, a wrong guess one read later. The envelopes
    // opened while the page before was written are taken as they are.
    const QSet<sync::SyncCategory> enabled = m_categories();
    auto opened = std::exchange(m_openedAhead, {});
    // Looked at in place: each is copied once, by the record handler.
    static const std::optional<SyncRecordState> unknown;
    auto storedOf = [this](const QString &id) -> const std::optional<SyncRecordState> & {
        const auto found = m_work->states.constFind(id);
        return found == m_work->states.constEnd() ? unknown : *found;
    };
    QSet<QString> skip;
    for (const auto &record : records) {
        const auto &stored = storedOf(record.id);
        if (!force && stored && stored->etag && *stored->etag == record.etag) skip.insert(record.id);
        else if (const auto ahead = opened.constFind(record.id); ahead != opened.constEnd() && sameRecord(ahead->from, record))
            skip.insert(record.id);
    }
    opened.insert(openRecords(records, keys, records.size(), skip));
    std::vector<std::pair<SyncType, QString>> wanted;
    for (const auto &record : records) {
        const auto &stored = storedOf(record.id);
        if (!force && stored && stored->etag && *stored->etag == record.etag) continue;
        const auto type = sync::SyncTypes::fromRawValue(record.deleted && stored ? stored->type : record.type);
        if (!type || !enabled.contains(sync::SyncTypes::category(*type))) continue;
        if (record.deleted) {
            if (stored && stored->entityId) wanted.emplace_back(*type, *stored->entityId);
            else if (*type != SyncType::setting && record.type != QLatin1String("unknown")) wanted.emplace_back(*type, record.id);
            continue;
        }
        const auto found = opened.find(record.id);
        if (found == opened.end() || !sameRecord(found->from, record)) continue;
        if (found->entityId) wanted.emplace_back(*type, *found->entityId);
        m_work->openedFrom.insert(record.id, std::move(found->from));
        m_work->opened.insert(record.id, std::move(found->plain));
        m_work->parsedAhead.insert(record.id, std::move(found->parsed));
        opened.erase(found);
    }
    if (m_localsAhead) {
        auto ahead = std::move(*m_localsAhead);
        m_localsAhead.reset();
        auto rows = co_await std::move(ahead.reading);
        // A read that failed leaves each record to read its entity itself.
        if (rows)
            for (size_t i = 0; i < ahead.wanted.size() && i < rows->size(); ++i)
                m_work->locals.insert_or_assign(ahead.wanted[i], std::move((*rows)[i]));
    }
    std::erase_if(wanted, [&](const auto &key) { return m_work->locals.contains(key); });
    if (wanted.empty()) co_return SyncStep{};
    auto reading = m_gateway.readManyChecked(wanted);
    auto rows = co_await std::move(reading);
    // Nothing is taken from a read that failed: each record reads its entity again itself, and
    // the page stops at the first that cannot, keeping what came before it.
    if (!rows) co_return SyncStep{};
    for (size_t i = 0; i < wanted.size() && i < rows->size(); ++i) m_work->locals.insert_or_assign(wanted[i], std::move((*rows)[i]));
    co_return SyncStep{};
}

void SyncEngine::readLocalsAhead() {
    if (m_localsAhead || m_openedAhead.isEmpty()) return;
    std::vector<std::pair<SyncType, QString>> wanted;
    wanted.reserve(size_t(m_openedAhead.size()));
    for (auto it = m_openedAhead.cbegin(); it != m_openedAhead.cend(); ++it) {
        const auto type = sync::SyncTypes::fromRawValue(it->from.type);
        if (type && it->entityId) wanted.emplace_back(*type, *it->entityId);
    }
    if (wanted.empty()) return;
    auto reading = m_gateway.readManyChecked(wanted);
    m_localsAhead.emplace(LocalsAhead{std::move(wanted), std::move(reading)});
}

void SyncEngine::readStatesAhead() {
    if (m_statesAhead || !m_pageAhead || !m_pageAhead->got || !m_pageAhead->got->page) return;
    StatesAhead ahead;
    QSet<QString> asked;
    for (const auto &record : m_pageAhead->got->page->records)
        if (!asked.contains(record.id)) {
            asked.insert(record.id);
            ahead.ids << record.id;
        }
    ahead.reading.emplace(m_store.statesOfChecked(ahead.ids));
    m_statesAhead = std::move(ahead);
}

void SyncEngine::startLibraryCommit() {
    if (m_work && !m_libraryEnding) m_libraryEnding.emplace(m_gateway.endBatchChecked());
}

QCoro::Task<std::expected<void, syncstore::SyncGatewayError>> SyncEngine::endLibraryBatch() {
    if (m_libraryEnding) {
        auto ending = std::move(*m_libraryEnding);
        m_libraryEnding.reset();
        co_return co_await std::move(ending);
    }
    auto ending = m_gateway.endBatchChecked();
    co_return co_await std::move(ending);
}

QCoro::Task<SyncStep> SyncEngine::commitLibraryForHolding() {
    if (!m_work) co_return SyncStep{};
    auto landed = co_await awaitLanding();
    if (!landed) co_return landed;
    if (m_work->libraryBeginning) {
        auto beginning = std::move(*m_work->libraryBeginning);
        m_work->libraryBeginning.reset();
        co_await std::move(beginning);
    }
    auto ending = endLibraryBatch();
    const auto ended = co_await std::move(ending);
    auto beginning = m_gateway.beginBatch();
    co_await std::move(beginning);
    if (ended) co_return SyncStep{};
    // The states would name writes the library lost: none of them is kept, nor anything after.
    if (m_work->statesBegun) {
        auto cancelling = m_store.cancelBatch();
        co_await std::move(cancelling);
        m_work->statesBegun = false;
    }
    m_refused = gatewayFailed(ended.error());
    co_return std::unexpected(*m_refused);
}

QCoro::Task<std::expected<std::optional<SyncRecordState>, SyncEngineError>> SyncEngine::readState(QString recordId) {
    if (m_work) {
        if (m_queued.contains(recordId)) {
            auto settled = co_await settleApplies(false);
            if (!settled) co_return std::unexpected(settled.error());
        }
        if (const auto found = m_work->states.constFind(recordId); found != m_work->states.constEnd()) co_return *found;
    }
    auto ready = co_await statesReady();
    if (!ready) co_return std::unexpected(ready.error());
    auto read = co_await m_store.stateChecked(recordId);
    if (!read) co_return std::unexpected(storeFailed(read.error()));
    if (m_work) m_work->states.insert(recordId, *read);
    co_return std::move(*read);
}

QCoro::Task<SyncStep> SyncEngine::putState(SyncRecordState state) {
    if (!m_work) {
        auto ready = co_await statesReady();
        if (!ready) co_return ready;
        auto put = co_await m_store.upsertChecked(std::move(state));
        if (!put) co_return std::unexpected(storeFailed(put.error()));
        co_return SyncStep{};
    }
    const QString id = state.recordId;
    if (m_work->parkedLoaded) {
        if (state.status == SyncRecordState::Status::parked) {
            if (!m_work->parked.contains(id)) m_work->parkedOrder.push_back(id);
            m_work->parked.insert(id, state);
        } else {
            m_work->parked.remove(id);
        }
    }
    if (!m_work->unwritten.contains(id)) {
        m_work->unwritten.insert(id);
        m_work->writeOrder.push_back(id);
    }
    m_work->states.insert(id, std::move(state));
    co_return SyncStep{};
}

std::vector<SyncRecordState> SyncEngine::takeWrites(bool release) {
    std::vector<SyncRecordState> states;
    states.reserve(m_work->writeOrder.size());
    for (const QString &id : std::exchange(m_work->writeOrder, {})) {
        const auto found = m_work->states.find(id);
        if (found == m_work->states.end() || !*found) continue;
        if (!release) {
            states.push_back(**found);
            continue;
        }
        states.push_back(std::move(**found));
        m_work->states.erase(found);
    }
    m_work->unwritten.clear();
    return states;
}

QCoro::Task<SyncStep> SyncEngine::flushStates(std::vector<std::pair<QString, QString>> thenMeta) {
    if (!m_work) co_return SyncStep{};
    auto settled = co_await settleApplies(false);
    if (!settled) co_return settled;
    if (m_work->writeOrder.empty() && thenMeta.empty()) co_return SyncStep{};
    auto ready = co_await statesReady();
    if (!ready) co_return ready;
    std::vector<SyncRecordState> states = takeWrites();
    auto put = co_await m_store.upsertThenPutMetaChecked(std::move(states), std::move(thenMeta));
    if (!put) co_return std::unexpected(storeFailed(put.error()));
    co_return SyncStep{};
}

QCoro::Task<void> SyncEngine::takePageAheadIfReady() {
    if (m_pageAhead && m_pageAhead->asked && m_pageAhead->asked->isReady()) {
        auto asked = std::move(*m_pageAhead->asked);
        m_pageAhead->asked.reset();
        m_pageAhead->got = co_await std::move(asked);
    }
}

void SyncEngine::layOverStatesAhead(const std::vector<SyncRecordState> &states) {
    if (!m_statesAhead) return;
    // The read was asked before these writes, which change only the states laid over it.
    const QSet<QString> asked(m_statesAhead->ids.cbegin(), m_statesAhead->ids.cend());
    for (const auto &state : states)
        if (asked.contains(state.recordId)) m_statesAhead->written.insert(state.recordId, state);
}

QCoro::Task<SyncStep> SyncEngine::flushBehind(std::vector<std::pair<QString, QString>> thenMeta) {
    auto settled = co_await settleApplies(false);
    if (!settled) co_return settled;
    auto ready = co_await awaitLanding();
    if (!ready) co_return ready;
    // A page that has not asked the state store yet has its batch begun by the landing.
    const bool begin = !m_work->statesBegun;
    // Nothing of this page is decided after this: its states go to the landing, not copied.
    std::vector<SyncRecordState> states = takeWrites(true);

    co_await takePageAheadIfReady();
    readStatesAhead();
    layOverStatesAhead(states);
    std::optional<QCoro::Task<std::expected<void, syncstore::SyncGatewayError>>> libraryEnding;
    if (m_libraryEnding) {
        libraryEnding = std::move(m_libraryEnding);
        m_libraryEnding.reset();
    } else {
        libraryEnding.emplace(m_gateway.endBatchChecked());
    }
    m_landing.emplace(landPage(begin, std::move(states), std::move(thenMeta), std::move(*libraryEnding)));
    m_work->landed = true;
    co_return SyncStep{};
}

QCoro::Task<SyncStep> SyncEngine::holdPage(std::vector<std::pair<QString, QString>> thenMeta) {
    auto settled = co_await settleApplies(false);
    if (!settled) co_return settled;
    auto ready = co_await statesReady();
    if (!ready) co_return ready;
    std::vector<SyncRecordState> states = takeWrites(true);
    layOverStatesAhead(states);
    auto put = co_await m_store.upsertThenPutMetaChecked(std::move(states), std::move(thenMeta));
    if (!put) co_return std::unexpected(storeFailed(put.error()));
    co_await takePageAheadIfReady();
    readStatesAhead();
    co_return SyncStep{};
}

void SyncEngine::holdWork() {
    // What the page read and decided stays in the store's batch; only the batches carry over.
    const std::stop_token stop = m_work->stop;
    const bool statesBegun = m_work->statesBegun;
    auto libraryBeginning = std::move(m_work->libraryBeginning);
    m_work.emplace();
    m_work->stop = stop;
    m_work->statesBegun = statesBegun;
    m_work->libraryBeginning = std::move(libraryBeginning);
    m_applies.clear();
    m_takings.clear();
    m_queued.clear();
}

QCoro::Task<SyncStep> SyncEngine::landPage(bool begin, std::vector<SyncRecordState> states,
                                           std::vector<std::pair<QString, QString>> meta,
                                           QCoro::Task<std::expected<void, syncstore::SyncGatewayError>> libraryEnding) {
    if (begin) {
        auto beginning = m_store.beginBatchChecked();
        auto begun = co_await std::move(beginning);
        if (!begun) {
            auto ending = co_await std::move(libraryEnding);
            (void)ending;  // the library is ahead, as after a crash between the two commits
            co_return std::unexpected(storeFailed(begun.error()));
        }
    }
    // The order of endWork: the states written, the library committed, then the states.
    auto writing = m_store.upsertThenPutMetaChecked(std::move(states), std::move(meta));
    auto put = co_await std::move(writing);
    auto libraryEnded = co_await std::move(libraryEnding);
    if (!libraryEnded) {
        co_await m_store.cancelBatch();
        co_return std::unexpected(gatewayFailed(libraryEnded.error()));
    }
    auto ending = m_store.endBatchChecked();
    auto ended = co_await std::move(ending);
    if (!put) co_return std::unexpected(storeFailed(put.error()));
    if (!ended) co_return std::unexpected(storeFailed(ended.error()));
    co_return SyncStep{};
}

QCoro::Task<std::expected<std::vector<SyncRecordState>, SyncEngineError>> SyncEngine::parkedStates() {
    if (!m_work) {
        auto ready = co_await statesReady();
        if (!ready) co_return std::unexpected(ready.error());
        auto stored = co_await m_store.parkedChecked();
        if (!stored) co_return std::unexpected(storeFailed(stored.error()));
        co_return std::move(*stored);
    }
    auto settled = co_await settleApplies(false);
    if (!settled) co_return std::unexpected(settled.error());
    if (!m_work->parkedLoaded) {
        auto ready = co_await statesReady();
        if (!ready) co_return std::unexpected(ready.error());
        auto stored = co_await m_store.parkedChecked();
        if (!stored) co_return std::unexpected(storeFailed(stored.error()));
        for (auto &state : *stored) {
            const QString id = state.recordId;
            if (m_work->unwritten.contains(id)) continue;  // overlaid below
            m_work->parkedOrder.push_back(id);
            m_work->parked.insert(id, std::move(state));
        }
        for (const QString &id : m_work->writeOrder) {
            const auto &state = m_work->states.value(id);
            if (!state || state->status != SyncRecordState::Status::parked) continue;
            m_work->parkedOrder.push_back(id);
            m_work->parked.insert(id, *state);
        }
        m_work->parkedLoaded = true;
    }
    std::vector<SyncRecordState> out;
    QSet<QString> listed;
    std::vector<QString> order;
    for (const QString &id : m_work->parkedOrder) {
        const auto found = m_work->parked.constFind(id);
        if (found == m_work->parked.constEnd() || listed.contains(id)) continue;
        listed.insert(id);
        order.push_back(id);
        out.push_back(*found);
    }
    m_work->parkedOrder = std::move(order);
    co_return out;
}

QCoro::Task<std::expected<std::optional<syncstore::SyncLocalRow>, SyncEngineError>> SyncEngine::readLocal(SyncType type,
                                                                                                          QString entityId) {
    if (m_work) {
        const auto key = std::pair(type, entityId);
        if (const auto found = m_work->locals.find(key); found != m_work->locals.end()) co_return std::optional<syncstore::SyncLocalRow>(found->second);
    }
    auto settled = co_await settleApplies(false);
    if (!settled) co_return std::unexpected(settled.error());
    auto read = co_await m_gateway.readChecked(type, std::move(entityId));
    if (!read) co_return std::unexpected(gatewayFailed(read.error()));
    co_return std::move(*read);
}

QCoro::Task<SyncStep> SyncEngine::queueIncoming(SyncRecordState state, Incoming incoming) {
    std::optional<syncstore::SyncLocalTreeFields> treeFields;
    if (incoming.type == SyncType::message && incoming.received.pointerless && incoming.received.appleFields) {
        treeFields = incoming.received.appleFields;
        std::optional<syncstore::SyncRow> stored;
        if (state.unknownFields) {
            const auto parsed = text::SyncJSON::parse(*state.unknownFields);
            if (parsed && parsed->isObject()) stored = parsed->asObject();
        }
        auto local = co_await readLocal(SyncType::message, incoming.entityId);
        if (!local) co_return std::unexpected(local.error());
        // The record did not move the message in its tree: local tree edits stay.
        if (*local && stored && branchFieldValues(*stored) == branchFieldValues(incoming.received.unknown)) treeFields.reset();
    }
    if (m_work) m_work->locals.erase(std::pair(incoming.type, incoming.entityId));
    m_queued.insert(state.recordId);
    m_applies.push_back(Deferred{std::move(state), std::move(incoming), std::move(treeFields)});
    co_return SyncStep{};
}

QCoro::Task<SyncStep> SyncEngine::settleApplies(bool honourStop) {
    // Deletions decided before these rows, carried out whatever the stop: their holdings are
    // staged already.
    auto carried = co_await carryOutDeletions();
    if (!carried) co_return carried;
    if (m_applies.empty()) co_return SyncStep{};
    auto taken = std::exchange(m_applies, {});
    m_queued.clear();
    std::vector<syncstore::SyncApplyOp> ops;
    ops.reserve(taken.size());
    for (auto &d : taken) {
        // Only a message's row is read again once it is written, for its chat.
        auto row = d.incoming.type == SyncType::message ? d.incoming.row : std::move(d.incoming.row);
        ops.push_back(syncstore::SyncApplyOp{d.incoming.type, std::move(row), d.treeFields, d.incoming.entityId});
        m_finishing.insert(d.state.recordId);
    }
    const std::stop_token stop = honourStop && m_work ? m_work->stop : std::stop_token{};
    auto applying = m_gateway.applyAll(std::move(ops), stop);
    auto results = co_await std::move(applying);
    // Only a chat's outcome writes more (its parked messages): otherwise the next page's
    // entities and states stand as they will when it is decided, but for this page's own
    // states, laid over them when written. The states are read only once the page before has
    // landed: a read asked while its write is on the way could reach the store first.
    if (std::exchange(m_localsAheadWanted, false) &&
        std::none_of(taken.begin(), taken.end(), [](const Deferred &d) { return d.incoming.type == SyncType::thread; })) {
        readLocalsAhead();
        if (!m_landing) readStatesAhead();
    }
    SyncStep outcome;
    for (size_t i = 0; i < taken.size(); ++i) {
        const QString id = taken[i].state.recordId;
        if (!outcome || i >= results.size() || !results[i].ran) {
            m_finishing.remove(id);
            continue;  // not written: its state stays as it was
        }
        auto finished = co_await finishIncoming(std::move(taken[i].state), std::move(taken[i].incoming), std::move(results[i]));
        m_finishing.remove(id);
        if (!finished) outcome = finished;
    }
    co_return outcome;
}

QCoro::Task<std::expected<syncstore::SyncApplied, SyncEngineError>> SyncEngine::applyNow(
    SyncType type, syncstore::SyncRow row, std::optional<syncstore::SyncLocalTreeFields> treeFields, QString entityId) {
    syncstore::SyncApplied failed;
    failed.ran = true;
    auto settled = co_await settleApplies(false);
    if (!settled) co_return std::unexpected(settled.error());
    if (m_work) m_work->locals.erase(std::pair(type, entityId));
    std::vector<syncstore::SyncApplyOp> ops;
    ops.push_back(syncstore::SyncApplyOp{type, std::move(row), std::move(treeFields), std::move(entityId)});
    auto applying = m_gateway.applyAll(std::move(ops), std::stop_token{});
    auto results = co_await std::move(applying);
    if (results.empty()) co_return failed;
    co_return std::move(results.front());
}

}  // namespace pellix::syncengine
