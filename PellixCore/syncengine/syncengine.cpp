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

bool restorable(SyncType type) {
    switch (type) {
    case SyncType::agent:
    case SyncType::persona:
    case SyncType::prompt:
    case SyncType::memory:
    case SyncType::kbMeta: return true;
    case SyncType::thread:
    case SyncType::setting:
    case SyncType::message: return false;
    }
    return false;
}

// Whether a message came back with a restore of its chat over the very deletion the chat's state
// holds: by its tag, or by its stamp where it was written again under another tag.
bool restoredOver(const SyncRecordState &message, const SyncRecordState &chat) {
    if (!message.unknownFields) return false;
    const auto parsed = text::SyncJSON::parse(*message.unknownFields);
    if (!parsed || !parsed->isObject()) return false;
    const auto found = parsed->asObject().find(SyncEngine::restoredWithChatKey);
    if (found == parsed->asObject().end() || !found->second.objectValue()) return false;
    const auto &named = *found->second.objectValue();
    const auto tag = syncstore::SyncRowRead::string("deletion", named);
    const auto stamp = syncstore::SyncRowRead::string("hlc", named);
    return (tag && tag == SyncEngine::heldDeletion(chat)) || (stamp && stamp == chat.hlc);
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
        auto retired = co_await m_store.retireMessagesChecked(recordId, at);
        if (!retired) co_return std::unexpected(storeFailed(retired.error()));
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

QCoro::Task<SyncStep> SyncEngine::applyRemoteDeletion(std::optional<SyncRecordState> state, sync::SyncRemoteRecord record,
                                                      SyncType type, sync::Hlc remoteHlc, bool stampedAhead,
                                                      std::optional<QString> unsealedAs,
                                                      std::optional<sync::SyncVersion> version,
                                                      std::optional<sync::SyncVersion> deleted) {
    auto loaded = co_await loadNodeIfNeeded();
    if (!loaded) co_return loaded;
    const qint64 at = now();
    const QString wire = sync::SyncTypes::wire(type);

    // Where both say what they supersede, that decides, as for a live version.
    const auto heldAs = state ? versionHeld(*state) : std::nullopt;
    auto order = state ? sync::SyncVersion::judge(heldAs, writerStamp(*state), version,
                                                  unsealedAs ? std::nullopt : std::optional<sync::Hlc>(remoteHlc))
                       : std::nullopt;
    // A deletion held that said nothing: what it took, served again, is older than it.
    if (!order && state && state->deleted && version && tookAtLeast(*state, *version)) order = sync::SyncVersion::Order::older;
    // A deletion of what the restore held here brings back: the restore undoes it too.
    if (order == sync::SyncVersion::Order::concurrent && state && !state->deleted && heldAs &&
        restoreUndoes(sync::SyncVersion::readWrites(state->unknownFields, sync::SyncVersion::restoresMember), deleted))
        order = sync::SyncVersion::Order::older;
    // A restore waiting here undoes a deletion of what it brings back, however that deletion
    // stands to the one it was made over.
    if (state && state->deleted && state->pendingOp == SyncRecordState::Op::upsert && restoreUndoes(deletedBy(*state), deleted))
        co_return co_await takeOlderServed(*state, record.etag, true, at);
    // One without a seal that the version held was written over, by whichever tag it comes.
    if (!order && unsealedAs && heldAs && heldAs->supersedesUnsealed(*unsealedAs)) order = sync::SyncVersion::Order::older;
    // A message brought back with its chat meets a deletion of it that went with the chat's: the
    // restore was written over it (one that supersedes a restore gone out is a later deletion).
    // What it supersedes joins what the restore does, so the restore written again supersedes it.
    if (type == SyncType::message && state && order != sync::SyncVersion::Order::same &&
        (order != sync::SyncVersion::Order::newer || (state->deleted && state->pendingOp == SyncRecordState::Op::upsert)))
        if (const auto chatGone = chatDeletionRestoredOver(state->unknownFields); chatGone && deletedWithChat(remoteHlc, *chatGone))
            co_return co_await takeOlderServed(standingWith(*state, version), record.etag, true, at);
    const bool settledWith = settledBeside(heldAs, version, order);
    if (order == sync::SyncVersion::Order::older) {
        const std::optional<sync::SyncVersion> settled = settledWith ? version : std::nullopt;
        SyncRecordState standing = standingWith(*state, settled);
        co_return co_await takeOlderServed(std::move(standing), record.etag, true, at);
    }
    if (settledWith) version = version->joined(*heldAs, record.hlc);
    if (order == sync::SyncVersion::Order::same && state->deleted && state->status == SyncRecordState::Status::ok) {
        SyncRecordState same = takingTag(*state, record.etag, at);
        dropResend(same);
        co_return co_await putState(std::move(same));
    }
    const bool concurrent = order && *order != sync::SyncVersion::Order::newer && heldAs && version;
    if (concurrent) version = version->joined(*heldAs, record.hlc);
    // What it deleted, with what the deletion held here deleted where two met.
    if (concurrent && deleted && state->deleted)
        if (const auto before = deletedBy(*state)) deleted = deleted->joined(*before, QString());

    // A deletion once undone, served again: older than what stands here or than the deletion
    // held since, whatever its stamp says. So is one stamped beyond the bound over a deletion
    // held here: it takes nothing, and its stamp kept at the bound would outrank the user's; and
    // so is the deletion held, served again under the tag set aside. Its tag is what the server
    // holds now, so the next write goes over it; a deletion held keeps its own name aside, for
    // the version that undoes it.
    const bool heldAside = state && state->etag != record.etag && heldDeletion(*state) == record.etag;
    if (!order && state && (undoneDeletions(state->unknownFields).contains(record.etag) || heldAside ||
                  (state->deleted && stampedAhead && state->pendingOp == SyncRecordState::Op::none)))
        co_return co_await takeOlderServed(*state, record.etag, true, at);
    // Older than the version held here, sealed or not: a replay. The very deletion held here,
    // served again under another tag: only its tag is taken.
    if (!order && state && state->hlc) {
        const auto stamp = sync::Hlc::parse(*state->hlc);
        if (stamp && remoteHlc < *stamp) co_return co_await takeOlderServed(*state, record.etag, true, at);
        if (stamp && remoteHlc == *stamp && state->deleted && state->status == SyncRecordState::Status::ok) {
            SyncRecordState same = takingTag(*state, record.etag, at);
            dropResend(same);
            co_return co_await putState(std::move(same));
        }
    }

    if (stampedAhead && !m_deletionsAhead.contains(record.id)) {
        m_deletionsAhead.insert(record.id);
        m_deletionsAheadChanged = true;
    }

    SyncRecordState tombstone = state ? *state : SyncRecordState(record.id, wire);
    tombstone.type = wire;
    // This deletion is the one held now, by its own tag.
    tombstone.etag = record.etag;
    // A deletion that says nothing of what it supersedes leaves the member of the version it took
    // in place (naming that version's stamp, so it is not this deletion's): a restore is written
    // over both.
    tombstone.unknownFields = keptAside(tombstone.unknownFields, std::nullopt);
    if (version) tombstone.unknownFields = sync::SyncVersion::keptWith(tombstone.unknownFields, version);
    tombstone.unknownFields = keptMember(tombstone.unknownFields, sync::SyncVersion::deletedMember,
                                         deleted ? std::optional<text::SyncJSON>(deleted->writesJson()) : std::nullopt);
    tombstone.unknownFields = keptMarkingText(tombstone.unknownFields, unsealedDeletionKey, unsealedAs);
    tombstone.hlc = record.hlc;
    tombstone.keyId = record.keyId;
    tombstone.deleted = true;
    tombstone.syncedHash.reset();
    tombstone.pendingHlc.reset();
    tombstone.pendingHash.reset();
    tombstone.pendingOp = SyncRecordState::Op::none;
    // Taken over a rival, or settled with one: written again with both histories, so a device
    // that took only this deletion knows it supersedes the rival too, and a restore made there
    // supersedes both.
    if (concurrent || settledWith) {
        tombstone.pendingOp = SyncRecordState::Op::remove;
        tombstone.pendingHlc = record.hlc;
    }
    tombstone.applied = true;
    tombstone.parkedPlaintext.reset();
    tombstone.status = SyncRecordState::Status::ok;
    tombstone.updatedAt = at;

    QString entityId;
    if (state && state->entityId) {
        entityId = *state->entityId;
    } else if (type == SyncType::setting || record.type == QLatin1String("unknown")) {
        co_return co_await storeTombstone(std::move(tombstone), type, at);
    } else {
        entityId = record.id;
    }

    // A read that fails is not an absent entity: the tombstone stored over it would leave the
    // entity here, and the next scan would push it back.
    auto read = co_await readLocal(type, entityId);
    if (!read) co_return std::unexpected(read.error());
    if (!*read) co_return co_await storeTombstone(std::move(tombstone), type, at);
    const syncstore::SyncLocalRow local = std::move(**read);
    const QString localHash = rowHash(local.row);

    auto conflict = [&] {
        SyncConflict c;
        c.recordId = record.id;
        c.type = wire;
        c.label = local.label;
        c.kind = SyncConflict::Kind::restored;
        c.loserPlatform = remoteHlc.platform();
        c.createdAt = at;
        return c;
    };

    if (type == SyncType::thread) {
        auto flushed = co_await flushStates();
        if (!flushed) co_return flushed;
        auto ready = co_await statesReady();
        if (!ready) co_return ready;
        auto pending = co_await m_store.pendingMessageCountChecked(record.id);
        if (!pending) co_return std::unexpected(storeFailed(pending.error()));
        if (*pending >= 1) {
            ++m_conflictCount;
            auto added = co_await m_store.addConflictChecked(conflict());
            if (!added) co_return std::unexpected(storeFailed(added.error()));
            tombstone.pendingOp = SyncRecordState::Op::upsert;
            tombstone.pendingHlc = m_hlcClock->tick().encode();
            tombstone.pendingHash = localHash;
            co_return co_await putState(std::move(tombstone));
        }
    } else {
        bool changed = false;
        std::optional<sync::Hlc> localStamp;
        if (!state || !state->etag) {
            changed = true;
            localStamp = sync::Hlc::oldest(m_node);
        } else {
            changed = !state->syncedHash || localHash != *state->syncedHash;
            if (state->pendingHlc) localStamp = sync::Hlc::parse(*state->pendingHlc);
            // The version held here, which the deletion does not supersede, rivals it under its own stamp.
            if (!localStamp && concurrent && state->hlc) {
                changed = true;
                localStamp = sync::Hlc::parse(*state->hlc);
                if (localStamp) tombstone.unknownFields = keptMarkingText(tombstone.unknownFields, writtenAgainKey, *state->hlc);
            }
            if (!localStamp && changed) localStamp = m_hlcClock->tick();
        }
        // A message written back by a restore of its chat stands as the chat's restore does.
        const bool withChat = type == SyncType::message && state && state->unknownFields &&
                              state->unknownFields->contains(QLatin1String(restoredWithChatKey));
        if (changed && localStamp && remoteHlc < *localStamp && (restorable(type) || withChat)) {
            ++m_conflictCount;
            auto ready = co_await statesReady();
            if (!ready) co_return ready;
            auto added = co_await m_store.addConflictChecked(conflict());
            if (!added) co_return std::unexpected(storeFailed(added.error()));
            tombstone.pendingOp = SyncRecordState::Op::upsert;
            tombstone.pendingHlc = localStamp->encode();
            tombstone.pendingHash = localHash;
            co_return co_await putState(std::move(tombstone));
        }
    }

    // The rows waiting are written first, so the holding sees them; deletions waiting stay
    // waiting, to be synced together.
    if (!m_applies.empty()) {
        auto settled = co_await settleApplies(false);
        if (!settled) co_return settled;
    }
    if (m_work) {
        m_work->locals.erase(std::pair(type, entityId));
        // A chat takes its messages with it: none read before stands.
        if (type == SyncType::thread) std::erase_if(m_work->locals, [](const auto &entry) { return entry.first.first == SyncType::message; });
    }
    // What the deletion takes away stays restorable here for a while (never a setting: it has
    // its default to fall back on). Inside a work it is carried out at the next settle, with
    // every deletion waiting then: their holdings take one sync to disk.
    if (type != SyncType::setting) {
        auto held = co_await holdDeleted(tombstone, local, type, remoteHlc, at);
        if (!held) co_return held;
        m_takings.push_back(Taking{std::move(tombstone), type, entityId, at});
        if (m_work) co_return SyncStep{};
        co_return co_await carryOutDeletions();
    }
    auto settled = co_await settleApplies(false);
    if (!settled) co_return settled;
    const auto gone = co_await m_gateway.deleteEntity(type, entityId);
    if (gone == syncstore::SyncDeleteResult::failed)
        co_return std::unexpected(SyncEngineError{QStringLiteral("library: %1 %2 could not be deleted").arg(wire, entityId)});
    co_return co_await storeTombstone(std::move(tombstone), type, at);
}


std::optional<sync::Hlc> SyncEngine::chatDeletionRestoredOver(const syncstore::SyncRow &members) {
    const auto found = members.find(restoredWithChatKey);
    if (found == members.end() || !found->second.objectValue()) return std::nullopt;
    const auto stamp = syncstore::SyncRowRead::string("hlc", *found->second.objectValue());
    return stamp ? sync::Hlc::parse(*stamp) : std::nullopt;
}

std::optional<sync::Hlc> SyncEngine::chatDeletionRestoredOver(const std::optional<QString> &unknownFields) {
    if (!unknownFields || !unknownFields->contains(QLatin1String(restoredWithChatKey))) return std::nullopt;
    const auto parsed = text::SyncJSON::parse(*unknownFields);
    if (!parsed || !parsed->isObject()) return std::nullopt;
    return chatDeletionRestoredOver(parsed->asObject());
}

std::optional<QString> SyncEngine::undoneDeletion(const syncstore::SyncRow &members) {
    return syncstore::SyncRowRead::string(undoesDeletionKey, members);
}

std::optional<QString> SyncEngine::undoneDeletion(const std::optional<QString> &unknownFields) {
    if (!unknownFields) return std::nullopt;
    const auto parsed = text::SyncJSON::parse(*unknownFields);
    if (!parsed || !parsed->isObject()) return std::nullopt;
    return undoneDeletion(parsed->asObject());
}

QSet<QString> SyncEngine::undoneDeletions(const std::optional<QString> &unknownFields) {
    QSet<QString> out;
    if (!unknownFields) return out;
    const auto parsed = text::SyncJSON::parse(*unknownFields);
    if (!parsed || !parsed->isObject()) return out;
    const auto &members = parsed->asObject();
    if (const auto named = undoneDeletion(members)) out.insert(*named);
    if (const auto list = members.find(undoneDeletionsKey); list != members.end() && list->second.arrayValue())
        for (const auto &tag : list->second.asArray())
            if (tag.kind() == text::SyncJSON::Kind::string) out.insert(QString::fromStdString(tag.asString()));
    return out;
}

std::optional<QString> SyncEngine::keptAside(const std::optional<QString> &unknownFields, const std::optional<QString> &held) {
    return keptMarkingText(unknownFields, heldDeletionKey, held);
}

std::optional<QString> SyncEngine::keptMarkingText(const std::optional<QString> &unknownFields, const char *key,
                                                   const std::optional<QString> &text) {
    return keptMember(unknownFields, key, text ? std::optional<text::SyncJSON>(text::SyncJSON::string(text->toStdString())) : std::nullopt);
}

std::optional<QString> SyncEngine::markedText(const std::optional<QString> &unknownFields, const char *key) {
    if (!unknownFields || !unknownFields->contains(QLatin1String(key))) return std::nullopt;
    const auto parsed = text::SyncJSON::parse(*unknownFields);
    if (!parsed || !parsed->isObject()) return std::nullopt;
    return syncstore::SyncRowRead::string(key, parsed->asObject());
}

SyncRecordState SyncEngine::takingTag(SyncRecordState state, const QString &etag, qint64 at) {
    auto held = heldDeletion(state);
    if (held == etag) held.reset();  // its own tag again: nothing is kept aside
    state.unknownFields = keptAside(state.unknownFields, held);
    state.etag = etag;
    state.updatedAt = at;
    return state;
}

bool SyncEngine::resending(const SyncRecordState &state) {
    // A write kept pending because the row changed while it was sent has its old stamp too, but
    // not the content last synced.
    if (state.pendingOp == SyncRecordState::Op::none || !state.pendingHlc || !state.hlc || *state.pendingHlc != *state.hlc) return false;
    return state.pendingOp == SyncRecordState::Op::remove || (state.pendingHash && state.pendingHash == state.syncedHash);
}

void SyncEngine::dropResend(SyncRecordState &state) {
    if (!resending(state)) return;
    state.pendingOp = SyncRecordState::Op::none;
    state.pendingHlc.reset();
    state.pendingHash.reset();
}

QCoro::Task<SyncStep> SyncEngine::takeOlderServed(SyncRecordState state, QString etag, bool servedDeletion, qint64 at) {
    ++m_replays;
    // A version waiting to be applied over a deletion held here is live, whatever the row: it
    // holds no deletion to keep aside, and is written again once applied.
    const bool waiting = state.status == SyncRecordState::Status::parked && state.parkedPlaintext;
    if (waiting) {
        state.etag = etag;
        state.updatedAt = at;
        if (state.hlc) state.unknownFields = keptMarkingText(state.unknownFields, writeAgainKey, state.hlc);
        co_return co_await putState(std::move(state));
    }
    state = takingTag(std::move(state), etag, at);
    // Both say it is gone: nothing needs writing again.
    const bool sameWord = servedDeletion && state.deleted;
    if (!sameWord && state.pendingOp == SyncRecordState::Op::none && state.applied &&
        state.status == SyncRecordState::Status::ok && state.hlc) {
        if (state.deleted) {
            if (!resendsBelowWhatItTook(state)) {
                state.pendingOp = SyncRecordState::Op::remove;
                state.pendingHlc = state.hlc;
            }
        } else if (state.entityId && state.syncedHash) {
            state.pendingOp = SyncRecordState::Op::upsert;
            state.pendingHlc = state.hlc;
            state.pendingHash = state.syncedHash;
        }
    }
    co_return co_await putState(std::move(state));
}

std::optional<QString> SyncEngine::heldDeletion(const SyncRecordState &state) {
    if (!state.deleted) return std::nullopt;
    if (state.unknownFields && state.unknownFields->contains(QLatin1String(heldDeletionKey))) {
        const auto parsed = text::SyncJSON::parse(*state.unknownFields);
        if (parsed && parsed->isObject())
            if (const auto aside = syncstore::SyncRowRead::string(heldDeletionKey, parsed->asObject())) return aside;
    }
    return state.etag;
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
    if (incoming.concurrent || incoming.republish) republish(state);
    const QString recordId = state.recordId;
    auto put = co_await putState(std::move(state));
    if (!put) co_return put;
    if (cameBack) {
        auto released = co_await releaseHeld(recordId);
        if (!released) co_return released;
    }

    if (incoming.type == SyncType::thread) co_return co_await retryParkedChildren(recordId);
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

QCoro::Task<SyncStep> SyncEngine::resolveConflict(SyncRecordState state, Incoming incoming, syncstore::SyncLocalRow localRow,
                                                  QString localHash, syncstore::SyncRow remoteRow) {
    auto loaded = co_await loadNodeIfNeeded();
    if (!loaded) co_return loaded;
    const qint64 at = now();
    sync::Hlc localStamp = sync::Hlc::oldest(m_node);
    const auto pending = state.pendingHlc ? sync::Hlc::parse(*state.pendingHlc) : std::nullopt;
    // This device's own earlier write, back after a crash lost the state saved for it: the edit
    // made here since supersedes it, known to the server or not.
    const bool ownEarlier = pending && incoming.remoteHlc.node == m_node && incoming.remoteHlc < *pending;
    // A version held here that the incoming one does not supersede rivals it under its own stamp.
    const auto heldStamp = incoming.concurrent && state.hlc ? sync::Hlc::parse(*state.hlc) : std::nullopt;
    if (state.etag || ownEarlier) localStamp = pending ? *pending : heldStamp ? *heldStamp : m_hlcClock->tick();
    const sync::Hlc &remoteStamp = incoming.remoteHlc;
    const bool remoteWins = localStamp < remoteStamp;
    const sync::Hlc &loserStamp = remoteWins ? localStamp : remoteStamp;

    auto adoptServerVersion = [&](SyncRecordState s) {
        s.etag = incoming.meta.etag;
        s.hlc = incoming.meta.hlc;
        s.keyId = incoming.meta.keyId;
        s.deleted = false;
        return s;
    };

    if (rowHash(remoteRow) == localHash) {
        SyncRecordState same = syncedAs(std::move(state), incoming, localHash, at);
        if (incoming.concurrent || incoming.republish) republish(same);
        co_return co_await putState(std::move(same));
    }
    // Not two edits that met: nothing of the older one is kept.
    if (ownEarlier) {
        const Winner edit{false, localStamp, localHash, at};
        co_return co_await carryOut(std::move(state), std::move(incoming), edit);
    }
    // One stamp on two contents (a device copied with its sync state, or a push whose state was
    // lost before the next edit): the local version wins, as on any stamp not older, and goes
    // out under a fresh stamp: under the same one the other devices would take it for the
    // version they already hold.
    if (localStamp == remoteStamp) {
        m_hlcClock->receive(remoteStamp);
        localStamp = m_hlcClock->tick();
    }

    auto conflict = [&](SyncConflict::Kind kind, QString label, std::optional<QString> copyId) {
        SyncConflict c;
        c.recordId = state.recordId;
        c.type = sync::SyncTypes::wire(incoming.type);
        c.label = std::move(label);
        c.kind = kind;
        c.copyEntityId = std::move(copyId);
        c.loserPlatform = loserStamp.platform();
        c.createdAt = at;
        return c;
    };
    const Winner winner{remoteWins, localStamp, localHash, at};

    if (incoming.type == SyncType::message) {
        const QString localText = syncstore::SyncRowRead::string("content", localRow.row).value_or(QString());
        const QString remoteText = syncstore::SyncRowRead::string("content", incoming.row).value_or(QString());
        if (localText == remoteText || localText.startsWith(remoteText) || remoteText.startsWith(localText)) {
            syncstore::SyncRow merged = remoteWins ? incoming.row : localRow.row;
            merged["content"] = text::SyncJSON::string((localText.size() > remoteText.size() ? localText : remoteText).toStdString());
            if (rowHash(merged) == rowHash(incoming.row)) {
                state.pendingOp = SyncRecordState::Op::none;
                state.pendingHlc.reset();
                state.pendingHash.reset();
                co_return co_await applyIncoming(std::move(state), std::move(incoming));
            }
            auto written = co_await applyNow(SyncType::message, merged, std::nullopt, incoming.entityId);
            if (!written) co_return std::unexpected(written.error());
            if (written->result == syncstore::SyncApplyResult::applied) {
                const auto &back = written->back;
                if (!back) co_return std::unexpected(gatewayFailed(back.error()));
                const sync::Hlc fresh = m_hlcClock->tick();
                const sync::Hlc newest = std::max({fresh, localStamp, remoteStamp});
                state = adoptServerVersion(std::move(state));
                state.syncedHash.reset();
                state.pendingOp = SyncRecordState::Op::upsert;
                state.pendingHlc = newest.encode();
                syncstore::SyncRow hashed = *back ? (**back).row : merged;
                if (*back)
                    for (auto &[key, value] : syncstore::SyncTreeBoundary::outgoingPointers(**back, state, false, nullptr))
                        hashed.insert_or_assign(key, value);
                state.pendingHash = rowHash(hashed);
                state.unknownFields = incoming.unknownText;
                if (incoming.pointersText) state.pointers = incoming.pointersText;
                state.updatedAt = at;
                co_return co_await putState(std::move(state));
            }
            // Not written here: the local version is kept, rebased, so no edit is lost.
            state = adoptServerVersion(std::move(state));
            state.pendingOp = SyncRecordState::Op::upsert;
            state.pendingHlc = localStamp.encode();
            state.pendingHash = localHash;
            state.unknownFields = incoming.unknownText;
            state.updatedAt = at;
            co_return co_await putState(std::move(state));
        }
        const syncstore::SyncRow &loserRow = remoteWins ? localRow.row : incoming.row;
        auto copy = co_await keepLoser(state.recordId, incoming.type, loserRow, loserStamp);
        if (!copy) co_return SyncStep{};  // the loser is not kept: nothing is overwritten
        ++m_conflictCount;
        auto ready = co_await statesReady();
        if (!ready) co_return ready;
        auto added = co_await m_store.addConflictChecked(
            conflict(SyncConflict::Kind::copy, text::graphemePrefix(remoteText, 60), *copy));
        if (!added) co_return std::unexpected(storeFailed(added.error()));
        co_return co_await carryOut(std::move(state), std::move(incoming), winner);
    }

    if (incoming.type == SyncType::setting) {
        ++m_conflictCount;
        auto ready = co_await statesReady();
        if (!ready) co_return ready;
        auto added = co_await m_store.addConflictChecked(conflict(SyncConflict::Kind::newer, localRow.label, std::nullopt));
        if (!added) co_return std::unexpected(storeFailed(added.error()));
        co_return co_await carryOut(std::move(state), std::move(incoming), winner);
    }

    const syncstore::SyncRow &loserRow = remoteWins ? localRow.row : incoming.row;
    auto copy = co_await keepLoser(state.recordId, incoming.type, loserRow, loserStamp);
    if (!copy) co_return SyncStep{};  // the loser is not kept: nothing is overwritten
    ++m_conflictCount;
    auto ready = co_await statesReady();
    if (!ready) co_return ready;
    // The entry names what this device called the record.
    QString label = localRow.label;
    if (label.isEmpty()) label = conflictLabel(incoming.type, incoming.row);
    auto added = co_await m_store.addConflictChecked(conflict(SyncConflict::Kind::copy, std::move(label), *copy));
    if (!added) co_return std::unexpected(storeFailed(added.error()));
    co_return co_await carryOut(std::move(state), std::move(incoming), winner);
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
    if (m_work) m_work->locals.erase(std::pair(type, copyId));
    const auto copied = co_await m_gateway.createConflictCopy(type, std::move(losing), copyId, m_texts.conflictCopySuffix);
    if (copied == syncstore::SyncCopyResult::failed) co_return std::nullopt;
    co_return std::optional<std::optional<QString>>(copied == syncstore::SyncCopyResult::made ? std::optional<QString>(copyId)
                                                                                             : std::nullopt);
}

QCoro::Task<SyncStep> SyncEngine::carryOut(SyncRecordState state, Incoming incoming, Winner winner) {
    if (winner.remoteWins) {
        state.pendingOp = SyncRecordState::Op::none;
        state.pendingHlc.reset();
        state.pendingHash.reset();
        co_return co_await applyIncoming(std::move(state), std::move(incoming));
    }
    // The version held here won with no change made since: written again under its own stamp
    // with both histories, as the rival's device settles the two, so both settle as one version
    // and an edit made over either supersedes the other.
    if (incoming.concurrent && state.hlc == std::optional<QString>(winner.localStamp.encode()) && state.syncedHash == winner.localHash) {
        const auto both = sync::SyncVersion::read(incoming.unknownText, incoming.meta.hlc);
        if (both) {
            state = takingTag(std::move(state), incoming.meta.etag, winner.at);
            state.unknownFields = sync::SyncVersion::keptWith(incoming.unknownText, both->describing(*state.hlc));
            republish(state);
            co_return co_await putState(std::move(state));
        }
    }
    state.etag = incoming.meta.etag;
    state.hlc = incoming.meta.hlc;
    state.keyId = incoming.meta.keyId;
    state.deleted = false;
    state.pendingOp = SyncRecordState::Op::upsert;
    state.pendingHlc = winner.localStamp.encode();
    state.pendingHash = winner.localHash;
    state.unknownFields = incoming.unknownText;
    // The version held here won with no change made since: what the server holds is the rival's.
    if (incoming.concurrent) state.syncedHash.reset();
    state.updatedAt = winner.at;
    co_return co_await putState(std::move(state));
}

void SyncEngine::republish(SyncRecordState &state) {
    if (!state.hlc || !state.syncedHash) return;
    state.pendingOp = SyncRecordState::Op::upsert;
    state.pendingHlc = state.hlc;
    state.pendingHash = state.syncedHash;
}

std::optional<sync::SyncVersion> SyncEngine::versionHeld(const SyncRecordState &state) {
    if (!state.hlc) return std::nullopt;
    return sync::SyncVersion::read(state.unknownFields, *state.hlc);
}

bool SyncEngine::resendsBelowWhatItTook(const SyncRecordState &state) {
    // Held without a seal at this clock's bound, its stamp may stand below the version it took:
    // written again so, it would lose to that very version on a device that never met it.
    if (!state.deleted || !state.hlc || !markedText(state.unknownFields, unsealedDeletionKey)) return false;
    const auto taken = sync::SyncVersion::readKept(state.unknownFields);
    const auto held = sync::Hlc::parse(*state.hlc);
    const auto over = taken ? sync::Hlc::parse(taken->stamp()) : std::nullopt;
    return held && over && !(*over < *held);
}

bool SyncEngine::tookAtLeast(const SyncRecordState &state, const sync::SyncVersion &served) {
    const auto taken = sync::SyncVersion::readKept(state.unknownFields);
    if (!taken) return false;
    const auto order = served.against(*taken);
    return order == sync::SyncVersion::Order::older || order == sync::SyncVersion::Order::same;
}

bool SyncEngine::settledBeside(const std::optional<sync::SyncVersion> &held, const std::optional<sync::SyncVersion> &served,
                               std::optional<sync::SyncVersion::Order> order) {
    return held && served && order && *order != sync::SyncVersion::Order::concurrent &&
           served->against(*held) == sync::SyncVersion::Order::concurrent;
}

SyncRecordState SyncEngine::standingWith(SyncRecordState state, const std::optional<sync::SyncVersion> &settled) {
    if (const auto held = versionHeld(state); held && settled)
        state.unknownFields = sync::SyncVersion::keptWith(state.unknownFields, held->joined(*settled, held->stamp()));
    return state;
}

std::optional<sync::SyncVersion> SyncEngine::deletedBy(const SyncRecordState &state) {
    if (!state.deleted) return std::nullopt;
    if (auto said = sync::SyncVersion::readWrites(state.unknownFields, sync::SyncVersion::deletedMember)) return said;
    if (unsealedStamp(state)) return sync::SyncVersion::readKept(state.unknownFields);
    return std::nullopt;
}

bool SyncEngine::restoreUndoes(const std::optional<sync::SyncVersion> &restores, const std::optional<sync::SyncVersion> &deleted) {
    return restores && deleted && !deleted->writes().empty() && deleted->atMost(*restores);
}

std::optional<QString> SyncEngine::keptMember(const std::optional<QString> &kept, const char *key, std::optional<text::SyncJSON> value) {
    if (!value && !(kept && kept->contains(QLatin1String(key)))) return kept;
    syncstore::SyncRow fields;
    if (kept)
        if (auto parsed = text::SyncJSON::parse(*kept); parsed && parsed->isObject()) fields = std::move(parsed->asObject());
    if (value) fields.insert_or_assign(key, std::move(*value));
    else fields.erase(key);
    return unknownFieldsText(std::nullopt, std::move(fields));
}

std::optional<QString> SyncEngine::unsealedStamp(const SyncRecordState &state) {
    if (!state.deleted) return std::nullopt;
    return markedText(state.unknownFields, unsealedDeletionKey);
}

std::optional<sync::Hlc> SyncEngine::writerStamp(const SyncRecordState &state) {
    if (!state.hlc || (state.deleted && markedText(state.unknownFields, unsealedDeletionKey))) return std::nullopt;
    return sync::Hlc::parse(*state.hlc);
}

sync::SyncVersion SyncEngine::writtenOver(const SyncRecordState &state) {
    if (auto held = versionHeld(state)) return std::move(*held);
    sync::SyncVersion over;
    // A deletion that said nothing: at least what it took.
    if (state.deleted)
        if (auto taken = sync::SyncVersion::readKept(state.unknownFields)) over = std::move(*taken);
    if (const auto stamp = writerStamp(state)) over = over.joined(sync::SyncVersion::implied(*stamp), stamp->encode());
    if (const auto came = unsealedStamp(state)) over = over.overUnsealed(*came);
    return over;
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
            // Closed under its deleted chat, unless it came back with a restore of the chat over
            // the deletion held here: that restore was written before it, so it waits for the
            // chat. One added or edited elsewhere without that restore is closed: its own device
            // takes the deletion too once it is sent, whatever the two stamps say. Its plaintext
            // stays: a restore of the chat met later (one the server hid) brings it back.
            if (*parent && (*parent)->deleted && !restoredOver(state, **parent)) {
                state.deleted = true;
                state.status = SyncRecordState::Status::ok;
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

QCoro::Task<SyncStep> SyncEngine::retryParkedChildren(QString parentRecordId) {
    auto parked = co_await parkedStates();
    if (!parked) co_return std::unexpected(parked.error());
    for (auto &state : *parked) {
        if (state.parentRecordId != parentRecordId) continue;
        // On its way to the gateway in a newer version: its own outcome follows.
        if (m_finishing.contains(state.recordId) || m_queued.contains(state.recordId)) continue;
        auto unparked = co_await unpark(std::move(state));
        if (!unparked) co_return unparked;
    }
    // Closed while the chat stood deleted here: back with it.
    auto ready = co_await statesReady();
    if (!ready) co_return ready;
    auto messages = co_await m_store.closedMessagesChecked(parentRecordId);
    if (!messages) co_return std::unexpected(storeFailed(messages.error()));
    for (auto &state : *messages) {
        if (m_finishing.contains(state.recordId) || m_queued.contains(state.recordId)) continue;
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
    if (const auto again = markedText(state.unknownFields, writeAgainKey)) {
        state.unknownFields = keptMarkingText(state.unknownFields, writeAgainKey, std::nullopt);
        if (again == state.hlc) republish(state);
    }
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
