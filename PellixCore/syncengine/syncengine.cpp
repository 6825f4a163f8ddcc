#include "syncengine/syncengine.h"
#include "syncengine/syncenginefailures.h"

#include "sync/syncrecordcodec.h"
#include "text/textutil.h"

#include <QCryptographicHash>

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <utility>

namespace pellix::syncengine {

using detail::gatewayFailed;
using detail::storeFailed;

using syncstore::SyncConflict;
using syncstore::SyncRecordState;
using sync::SyncType;

namespace {

// An optional sign, then digits only; anything else, nothing at all or an overflow fails.
std::optional<std::int64_t> decimal(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    QStringView digits(*text);
    const bool negative = digits.startsWith(u'-');
    if (negative || digits.startsWith(u'+')) digits = digits.mid(1);
    if (digits.isEmpty()) return std::nullopt;
    for (QChar ch : digits)
        if (ch < u'0' || ch > u'9') return std::nullopt;
    const QByteArray bytes = digits.toLatin1();
    std::uint64_t magnitude = 0;
    const auto [ptr, ec] = std::from_chars(bytes.constData(), bytes.constData() + bytes.size(), magnitude);
    if (ec != std::errc() || ptr != bytes.constData() + bytes.size()) return std::nullopt;
    constexpr std::uint64_t largest = std::uint64_t(INT64_MAX);
    if (negative) {
        if (magnitude > largest + 1) return std::nullopt;
        return magnitude == largest + 1 ? INT64_MIN : -std::int64_t(magnitude);
    }
    if (magnitude > largest) return std::nullopt;
    return std::int64_t(magnitude);
}

}  // namespace

SyncEngine::SyncEngine(std::shared_ptr<sync::SyncAPI> api, syncstore::SyncStateStoring &store, syncstore::SyncGateway &gateway,
                       Keyring keyring, Categories categories, std::shared_ptr<const account::PlusClock> clock, SyncTexts texts,
                       Pace pace, NewNode newNode)
    : m_api(std::move(api)),
      m_store(store),
      m_gateway(gateway),
      m_keyring(std::move(keyring)),
      m_categories(std::move(categories)),
      m_clock(std::move(clock)),
      m_texts(std::move(texts)),
      m_pace(std::move(pace)),
      m_newNode(std::move(newNode)) {}

qint64 SyncEngine::now() const { return m_clock->nowMs(); }

QString SyncEngine::rowHash(const syncstore::SyncRow &row) {
    const QByteArray canonical = text::SyncJSON::object(row).canonicalBytes();
    // The library's digest uses the processor's SHA instructions: every pulled and scanned row
    // is hashed, and Qt's portable one cost a tenth of a pull.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    static const EVP_MD *const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);  // not looked up by name each time
    if (EVP_Digest(canonical.constData(), size_t(canonical.size()), digest, &length, fetched ? fetched : EVP_sha256(), nullptr) != 1)
        return QString::fromLatin1(QCryptographicHash::hash(canonical, QCryptographicHash::Sha256).toHex());
    return QString::fromLatin1(QByteArray::fromRawData(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

QCoro::Task<SyncStep> SyncEngine::loadNodeIfNeeded() {
    if (m_hlcClock) co_return SyncStep{};
    auto ready = co_await statesReady();
    if (!ready) co_return ready;
    auto stored = co_await m_store.metaChecked(syncstore::SyncMetaKey::nodeId);
    if (!stored) co_return std::unexpected(storeFailed(stored.error()));
    QString node;
    if (*stored) {
        node = **stored;
    } else {
        node = m_newNode();
        auto put = co_await m_store.putMetaChecked(syncstore::SyncMetaKey::nodeId, node);
        if (!put) co_return std::unexpected(storeFailed(put.error()));
    }
    auto l = co_await m_store.metaChecked(syncstore::SyncMetaKey::hlcL);
    if (!l) co_return std::unexpected(storeFailed(l.error()));
    auto c = co_await m_store.metaChecked(syncstore::SyncMetaKey::hlcC);
    if (!c) co_return std::unexpected(storeFailed(c.error()));
    auto sealedMs = co_await m_store.metaChecked(syncstore::SyncMetaKey::sealedMs);
    if (!sealedMs) co_return std::unexpected(storeFailed(sealedMs.error()));
    m_sealedMs = decimal(*sealedMs).value_or(0);
    const auto parsedL = decimal(*l);
    const auto parsedC = decimal(*c);
    std::pair<std::int64_t, std::int64_t> initial{0, 0};
    if (parsedL && parsedC) initial = {*parsedL, *parsedC};
    m_node = node;
    m_hlcClock = std::make_unique<sync::HlcClock>(
        node, [clock = m_clock] { return clock->nowMs(); }, initial, [](std::int64_t, std::int64_t) {});
    co_return SyncStep{};
}

void SyncEngine::receiveSealed(const sync::Hlc &stamp) {
    m_hlcClock->receive(stamp);
    m_sealedMs = std::max(m_sealedMs, stamp.ms);
}

std::int64_t SyncEngine::boundMs() const { return std::max<std::int64_t>(now(), m_sealedMs) + sync::HlcClock::maxFutureSkewMs; }

std::vector<std::pair<QString, QString>> SyncEngine::clockMeta() const {
    if (!m_hlcClock) return {};
    const auto [l, c] = m_hlcClock->state();
    return {{syncstore::SyncMetaKey::hlcL, QString::number(l)},
            {syncstore::SyncMetaKey::hlcC, QString::number(c)},
            {syncstore::SyncMetaKey::sealedMs, QString::number(m_sealedMs)}};
}

QCoro::Task<SyncStep> SyncEngine::saveClock() {
    auto entries = clockMeta();
    auto ready = co_await statesReady();
    if (!ready) co_return ready;
    for (auto &[key, value] : entries) {
        auto put = co_await m_store.putMetaChecked(key, value);
        if (!put) co_return std::unexpected(storeFailed(put.error()));
    }
    co_return SyncStep{};
}

QCoro::Task<SyncStep> SyncEngine::storeTombstone(SyncRecordState tombstone, SyncType type, qint64 at) {
    const QString recordId = tombstone.recordId;
    auto put = co_await putState(std::move(tombstone));
    if (!put) co_return put;
    if (type == SyncType::thread) {
        auto flushed = co_await flushStates();
        if (!flushed) co_return flushed;
        auto ready = co_await statesReady();
        if (!ready) co_return ready;
        // A message its user deleted on its own, the deletion still waiting, keeps it waiting to go:
        // the chat's restore elsewhere would bring the message back. One that went with the chat goes
        // with the deletion that stands.
        auto deletions = co_await m_store.messageDeletionsChecked(recordId);
        if (!deletions) co_return std::unexpected(storeFailed(deletions.error()));
        std::vector<SyncRecordState> apart;
        for (auto &m : *deletions)
            if (!m.deleted && m.pendingOp == SyncRecordState::Op::remove && !goesWithChat(m)) apart.push_back(std::move(m));
        auto retired = co_await m_store.retireMessagesChecked(recordId, at);
        if (!retired) co_return std::unexpected(storeFailed(retired.error()));
        if (!apart.empty()) {
            auto kept = co_await m_store.upsertChecked(std::move(apart));
            if (!kept) co_return std::unexpected(storeFailed(kept.error()));
        }
        if (m_work) {
            // The chat's message states changed in the store: read them again when met.
            for (auto it = m_work->states.begin(); it != m_work->states.end();) {
                if (*it && (*it)->parentRecordId == recordId) it = m_work->states.erase(it);
                else ++it;
            }
            m_work->parkedLoaded = false;
            m_work->parked.clear();
            m_work->parkedOrder.clear();
        }
    }
    co_return SyncStep{};
}

QCoro::Task<SyncStep> SyncEngine::applyIncoming(SyncRecordState state, Incoming incoming) {
    auto queued = co_await queueIncoming(std::move(state), std::move(incoming));
    if (!queued) co_return queued;
    co_return co_await settleApplies(false);
}

QCoro::Task<SyncStep> SyncEngine::finishIncoming(SyncRecordState state, Incoming incoming, syncstore::SyncApplied applied) {
    const qint64 at = now();
    auto park = [&](SyncRecordState parked) {
        parked.entityId = incoming.entityId;
        parked.etag = incoming.meta.etag;
        parked.hlc = incoming.meta.hlc;
        parked.keyId = incoming.meta.keyId;
        parked.applied = false;
        parked.parkedPlaintext = QString::fromUtf8(incoming.plain);
        parked.unknownFields = incoming.unknownText;
        parked.pointers = incoming.pointersText;
        parked.status = SyncRecordState::Status::parked;
        parked.updatedAt = at;
        return parked;
    };

    if (applied.result == syncstore::SyncApplyResult::invalid) {
        ++m_unverified;
        state.etag = incoming.meta.etag;
        state.hlc = incoming.meta.hlc;
        state.keyId = incoming.meta.keyId;
        state.applied = false;
        state.status = SyncRecordState::Status::rejected;
        state.lastError = QStringLiteral("invalid_row");
        state.updatedAt = at;
        co_return co_await putState(std::move(state));
    }
    if (applied.result != syncstore::SyncApplyResult::applied) co_return co_await putState(park(std::move(state)));

    // Gone again, or unreadable: parked and tried again, never taken as applied.
    const auto &back = applied.back;
    if (!back || !*back) co_return co_await putState(park(std::move(state)));

    // A record that comes back after a deletion is no longer one to restore here.
    const bool cameBack = state.deleted;
    const std::optional<QString> deletionKept = state.unknownFields;
    state.entityId = incoming.entityId;
    state.etag = incoming.meta.etag;
    state.hlc = incoming.meta.hlc;
    state.keyId = incoming.meta.keyId;
    state.deleted = false;
    state.unknownFields = incoming.unknownText;
    state.pointers = incoming.pointersText;
    state.applied = true;
    state.parkedPlaintext.reset();
    state.status = SyncRecordState::Status::ok;
    state.lastError.reset();
    state.attempts = 0;
    state.updatedAt = at;
    // Only a message adds its tree fields to what is hashed: other rows are hashed as read.
    if (incoming.type == SyncType::message) {
        syncstore::SyncRow hashed = (*back)->row;
        for (auto &[key, value] : syncstore::SyncTreeBoundary::outgoingPointers(**back, state, false, nullptr))
            hashed.insert_or_assign(key, value);
        state.syncedHash = rowHash(hashed);
    } else {
        state.syncedHash = rowHash((*back)->row);
    }
    // Taken over a rival, or settled with one: written again, so later writes over it supersede both.
    if (incoming.republish) republish(state);
    const QString recordId = state.recordId;
    auto put = co_await putState(std::move(state));
    if (!put) co_return put;
    if (cameBack) {
        // A chat's messages its deletion hid here, held with it, are back with it as they stood.
        if (incoming.type == SyncType::thread) {
            auto back = co_await bringBackClosed(recordId, deletionKept);
            if (!back) co_return back;
        }
        if (!incoming.keepHolding) {
            auto released = co_await releaseHeld(recordId);
            if (!released) co_return released;
        }
    }

    if (incoming.type == SyncType::thread) {
        std::optional<QString> kept;
        if (cameBack) kept = deletionKept;
        auto back = co_await retryParkedChildren(recordId, std::move(kept));
        co_return back;
    }
    if (incoming.type == SyncType::message) {
        if (const auto thread = syncstore::SyncRowRead::string("threadId", incoming.row)) {
            auto &fresh = m_retreeThreads[*thread];
            if (!incoming.existed) fresh.insert(incoming.entityId);
            // The chat's tree changed: its pointers are worked out again when next needed.
            m_contexts.remove(*thread);
            m_pushContexts.remove(*thread);
        }
    }
    co_return SyncStep{};
}

SyncRecordState SyncEngine::syncedAs(SyncRecordState state, const Incoming &incoming, const QString &hash, qint64 at) {
    state.etag = incoming.meta.etag;
    state.hlc = incoming.meta.hlc;
    state.keyId = incoming.meta.keyId;
    state.deleted = false;
    state.syncedHash = hash;
    state.pendingOp = SyncRecordState::Op::none;
    state.pendingHlc.reset();
    state.pendingHash.reset();
    state.unknownFields = incoming.unknownText;
    if (incoming.pointersText) state.pointers = incoming.pointersText;
    state.applied = true;
    state.status = SyncRecordState::Status::ok;
    state.updatedAt = at;
    return state;
}

QCoro::Task<std::optional<std::optional<QString>>> SyncEngine::keepLoser(QString recordId, SyncType type, syncstore::SyncRow losing,
                                                                          sync::Hlc loserStamp) {
    const QString copyId = sync::SyncRecordIds::conflictCopy(recordId, loserStamp);
    auto settled = co_await settleApplies(false);
    if (!settled) co_return std::nullopt;
    // The copy every device derives for this loser, deleted since by a user (here, its deletion
    // perhaps still waiting, or elsewhere): it was kept once, and is not made again.
    const QString copyRecord = sync::SyncRecordIds::forEntity(sync::SyncTypes::wire(type), copyId);
    auto copyState = co_await readState(copyRecord);
    if (!copyState) co_return std::nullopt;
    if (*copyState) {
        bool copyHere = true;
        if (shownHere(**copyState)) {
            auto read = co_await m_gateway.readChecked(type, copyId);
            if (!read) co_return std::nullopt;
            copyHere = read->has_value();
        }
        if (deletionHeld(**copyState, copyHere)) co_return std::optional<std::optional<QString>>(std::optional<QString>());
    }
    if (m_work) m_work->locals.erase(std::pair(type, copyId));
    const auto copied = co_await m_gateway.createConflictCopy(type, std::move(losing), copyId, m_texts.conflictCopySuffix);
    if (copied == syncstore::SyncCopyResult::failed) co_return std::nullopt;
    if (copied == syncstore::SyncCopyResult::made) {
        auto held = co_await holdCopy(type, copyRecord, copyId, loserStamp);
        if (!held) co_return std::nullopt;
    }
    co_return std::optional<std::optional<QString>>(copied == syncstore::SyncCopyResult::made ? std::optional<QString>(copyId)
                                                                                             : std::nullopt);
}

QCoro::Task<SyncStep> SyncEngine::holdCopy(SyncType type, QString recordId, QString entityId, sync::Hlc loserStamp) {
    // Every device that keeps this loser makes the same copy: its id, its content, and this
    // version, known by the loser's stamp alone. Held so, the copies two devices send are one
    // version, and an edit of one goes out over the other; a fresh stamp would make them rivals.
    auto read = co_await m_gateway.readChecked(type, entityId);
    if (!read) co_return std::unexpected(gatewayFailed(read.error()));
    if (!*read) co_return SyncStep{};
    const syncstore::SyncLocalRow &local = **read;
    SyncRecordState state(std::move(recordId), sync::SyncTypes::wire(type));
    state.entityId = std::move(entityId);
    if (local.parentEntityId) state.parentRecordId = sync::SyncRecordIds::forEntity(QStringLiteral("thread"), *local.parentEntityId);
    state.hlc = loserStamp.encode();
    state.unknownFields = keptMarkingText(sync::SyncVersion::keptWith(std::nullopt, sync::SyncVersion::implied(loserStamp)), copyMadeKey, state.hlc);
    syncstore::SyncRow hashed = local.row;
    if (type == SyncType::message)
        for (auto &[key, value] : syncstore::SyncTreeBoundary::outgoingPointers(local, state, false, nullptr)) hashed.insert_or_assign(key, value);
    state.syncedHash = rowHash(hashed);
    state.updatedAt = now();
    republish(state);
    co_return co_await putState(std::move(state));
}

QString SyncEngine::conflictLabel(SyncType type, const syncstore::SyncRow &row) {
    auto member = [&](const char *key) { return syncstore::SyncRowRead::string(key, row).value_or(QString()); };
    switch (type) {
    case SyncType::thread:
    case SyncType::prompt: return member("title");
    case SyncType::memory:
    case SyncType::message: return text::graphemePrefix(member("content"), 60);
    case SyncType::setting: return member("key");
    case SyncType::agent:
    case SyncType::persona:
    case SyncType::kbMeta: return member("name");
    }
    return {};
}

QCoro::Task<void> SyncEngine::retreeTouchedThreads() {
    if (m_retreeThreads.empty()) co_return;
    const auto taken = std::exchange(m_retreeThreads, {});
    for (const auto &[thread, newIds] : taken) co_await syncstore::SyncTreeBoundary::retree(thread, newIds, m_store, m_gateway);
}

QCoro::Task<SyncStep> SyncEngine::retryParked(std::stop_token stop) {
    if (m_work) co_return co_await retryParkedHere(stop);
    // Every retry in one batch of each store.
    auto begun = co_await beginWork(stop);
    if (!begun) co_return begun;
    SyncStep retried;
    std::exception_ptr thrown;
    try {
        retried = co_await retryParkedHere(stop);
    } catch (...) {
        thrown = std::current_exception();
    }
    co_return co_await endWork(std::move(retried), thrown);
}

QCoro::Task<SyncStep> SyncEngine::retryParkedHere(std::stop_token stop) {
    auto parked = co_await parkedStates();
    if (!parked) co_return std::unexpected(parked.error());
    for (auto &state : *parked) {
        if (stop.stop_requested()) co_return std::unexpected(SyncEngineError::cancellation());
        if (state.parentRecordId) {
            auto parent = co_await readState(*state.parentRecordId);
            if (!parent) co_return std::unexpected(parent.error());
            // Closed under its deleted chat, its plaintext kept: a restore of the chat brings it
            // back (one met later too, where the server hid it).
            if (*parent && (*parent)->deleted) {
                state.deleted = true;
                state.status = SyncRecordState::Status::closed;
                state.updatedAt = now();
                auto put = co_await putState(std::move(state));
                if (!put) co_return put;
                continue;
            }
        }
        auto unparked = co_await unpark(std::move(state));
        if (!unparked) co_return unparked;
    }
    co_return SyncStep{};
}

QCoro::Task<SyncStep> SyncEngine::retryParkedChildren(QString parentRecordId, std::optional<QString> deletionKept) {
    auto parked = co_await parkedStates();
    if (!parked) co_return std::unexpected(parked.error());
    for (auto &state : *parked) {
        if (state.parentRecordId != parentRecordId) continue;
        if (onItsWay(state.recordId)) continue;
        auto unparked = co_await unpark(std::move(state));
        if (!unparked) co_return unparked;
    }
    // Closed while the chat stood deleted here: back with it, as the work last wrote them.
    auto flushed = co_await flushStates();
    if (!flushed) co_return flushed;
    auto ready = co_await statesReady();
    if (!ready) co_return ready;
    auto messages = co_await m_store.closedMessagesChecked(parentRecordId);
    if (!messages) co_return std::unexpected(storeFailed(messages.error()));
    for (auto &state : *messages) {
        if (onItsWay(state.recordId) || namedDeletionStands(state, deletionKept)) continue;
        if (!state.parkedPlaintext) {
            // Its version never shown here (met before its chat, so no holding has its row) and
            // its text not kept: the version the server holds is fetched again by the next cycle
            // (or by the fetch of unapplied records, which lists it). One shown before came back
            // from the chat's holding, or waits for its own restore write.
            if (!state.applied) m_closedAgain.insert(state.recordId);
            continue;
        }
        auto unparked = co_await unpark(std::move(state));
        if (!unparked) co_return unparked;
    }
    co_return SyncStep{};
}

QCoro::Task<SyncStep> SyncEngine::unpark(SyncRecordState state) {
    if (!state.parkedPlaintext) co_return SyncStep{};
    const auto type = sync::SyncTypes::fromRawValue(state.type);
    if (!type) co_return SyncStep{};
    const auto parsed = text::SyncJSON::parse(*state.parkedPlaintext);
    if (!parsed || !parsed->isObject()) co_return SyncStep{};
    if (!state.entityId) co_return SyncStep{};
    const syncstore::SyncRow &all = parsed->asObject();
    syncstore::SyncRow row;
    const auto &keys = syncstore::SyncLocalRow::syncedKeys(*type);
    for (const auto &[key, value] : all)
        if (keys.contains(key)) row.emplace(key, value);
    const auto received = syncstore::SyncTreeBoundary::received(all, *type);
    std::optional<syncstore::SyncLocalTreeFields> treeFields;
    if (*type == SyncType::message && received.pointerless) treeFields = received.appleFields;

    const QString entityId = *state.entityId;
    auto applied = co_await applyNow(*type, row, treeFields, entityId);
    if (!applied) co_return std::unexpected(applied.error());
    if (applied->result != syncstore::SyncApplyResult::applied) co_return SyncStep{};  // stays parked for a later try
    // A row that cannot be read back keeps the record parked: it is tried again, never taken as applied.
    const auto &local = applied->back;
    if (!local || !*local) co_return SyncStep{};

    syncstore::SyncRow hashed = (*local)->row;
    if (*type == SyncType::message)
        for (auto &[key, value] : syncstore::SyncTreeBoundary::outgoingPointers(**local, state, false, nullptr))
            hashed.insert_or_assign(key, value);
    // Parked over a deletion held here (a message restored with its chat, met before the chat):
    // live now, so a later deletion of it here is scanned and sent, and written again it goes as
    // the version it is, no longer one to restore.
    const bool cameBack = state.deleted;
    state.deleted = false;
    state.applied = true;
    state.parkedPlaintext.reset();
    state.status = SyncRecordState::Status::ok;
    state.updatedAt = now();
    state.syncedHash = rowHash(hashed);
    writtenAgainAsApplied(state);
    const QString recordId = state.recordId;
    auto put = co_await putState(std::move(state));
    if (!put) co_return put;
    if (cameBack) {
        auto released = co_await releaseHeld(recordId);
        if (!released) co_return released;
    }

    if (*type == SyncType::message) {
        if (const auto thread = syncstore::SyncRowRead::string("threadId", row)) {
            m_retreeThreads[*thread].insert(entityId);
            m_contexts.remove(*thread);
            m_pushContexts.remove(*thread);
        }
    }
    co_return SyncStep{};
}

}  // namespace pellix::syncengine
