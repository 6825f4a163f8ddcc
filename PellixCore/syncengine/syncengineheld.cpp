// Deletions pulled from the server are held here before they take an entity away: the feed's
// tombstones carry no proof of who wrote them, so a deletion another device (or the server)
// made can be undone here for a while, and the undo is sent as a new version.
#include "syncengine/syncengine.h"
#include "syncengine/syncenginefailures.h"

#include "sync/syncrecordcodec.h"

#include <algorithm>
#include <map>

namespace pellix::syncengine {

using detail::gatewayFailed;
using detail::storeFailed;

using syncstore::SyncHeldDeletion;
using syncstore::SyncRecordState;
using sync::SyncType;
using text::SyncJSON;

namespace {

constexpr std::int64_t heldVersion = 1;
// How long before a chat's deletion that names no message deletions its writer's message
// deletions count as written with it.
constexpr std::int64_t withChatMs = 60'000;

SyncJSON optionalString(const std::optional<QString> &value) {
    return value ? SyncJSON::string(value->toStdString()) : SyncJSON();
}

std::optional<QString> stringIn(const SyncJSON::Object &object, const char *key) {
    const auto found = object.find(key);
    if (found == object.end() || found->second.kind() != SyncJSON::Kind::string) return std::nullopt;
    return QString::fromStdString(found->second.asString());
}

SyncJSON heldRow(SyncType type, const syncstore::SyncRow &row, const std::optional<syncstore::SyncLocalTreeFields> &tree) {
    SyncJSON::Object entry{{"type", SyncJSON::string(sync::SyncTypes::wire(type).toStdString())}, {"row", SyncJSON::object(row)}};
    if (tree) {
        entry["tree"] = SyncJSON::object({
            {"archivedBranchId", optionalString(tree->archivedBranchId)},
            {"compactionJSON", optionalString(tree->compactionJSON)},
            {"roleRaw", optionalString(tree->roleRaw)},
            {"variantOrdinal", tree->variantOrdinal ? SyncJSON::integer(*tree->variantOrdinal) : SyncJSON()},
            {"variantSetId", optionalString(tree->variantSetId)},
        });
    }
    return SyncJSON::object(std::move(entry));
}

// The rows a held deletion's content names, in the order they are written back; none when the
// text is not ours.
std::vector<syncstore::SyncApplyOp> heldRows(const QString &content) {
    std::vector<syncstore::SyncApplyOp> out;
    auto parsed = SyncJSON::parse(content);
    if (!parsed || !parsed->isObject()) return out;
    const auto &top = parsed->asObject();
    const auto rows = top.find("rows");
    if (rows == top.end() || !rows->second.arrayValue()) return out;
    for (const auto &entry : rows->second.asArray()) {
        const auto *object = entry.objectValue();
        if (!object) continue;
        const auto wire = stringIn(*object, "type");
        const auto type = wire ? sync::SyncTypes::fromRawValue(*wire) : std::nullopt;
        const auto row = object->find("row");
        if (!type || row == object->end() || !row->second.objectValue()) continue;
        syncstore::SyncApplyOp op;
        op.type = *type;
        op.row = row->second.asObject();
        op.entityId = syncstore::SyncLocalRow::entityIdIn(op.row, op.type).value_or(QString());
        if (const auto tree = object->find("tree"); tree != object->end() && tree->second.objectValue()) {
            const auto &fields = tree->second.asObject();
            syncstore::SyncLocalTreeFields f;
            f.archivedBranchId = stringIn(fields, "archivedBranchId");
            f.compactionJSON = stringIn(fields, "compactionJSON");
            f.roleRaw = stringIn(fields, "roleRaw");
            f.variantSetId = stringIn(fields, "variantSetId");
            if (const auto ordinal = fields.find("variantOrdinal");
                ordinal != fields.end() && ordinal->second.kind() == SyncJSON::Kind::integer)
                f.variantOrdinal = int(ordinal->second.asInt());
            op.treeFields = f;
        }
        if (!op.entityId.isEmpty()) out.push_back(std::move(op));
    }
    return out;
}

// Whether an entity's synced row says it carries attachments (which it leaves out).
bool carriesAttachments(SyncType type, const syncstore::SyncRow &row) {
    if (type != SyncType::message) return false;
    const auto count = row.find("attachmentCount");
    return count != row.end() && count->second.kind() == SyncJSON::Kind::integer && count->second.asInt() > 0;
}


// The stored fields of a held entity; none when the text is not ours.
std::optional<syncstore::SyncRow> heldFields(const QByteArray &bytes) {
    auto parsed = SyncJSON::parse(bytes);
    if (!parsed || !parsed->isObject()) return std::nullopt;
    const auto *fields = (*parsed)["fields"];
    if (!fields || !fields->objectValue()) return std::nullopt;
    return *fields->objectValue();
}

}  // namespace

QCoro::Task<SyncStep> SyncEngine::holdDeleted(SyncRecordState tombstone, syncstore::SyncLocalRow local, SyncType type,
                                              sync::Hlc remoteHlc, qint64 at) {
    SyncJSON::Array rows{heldRow(type, local.row, std::nullopt)};
    // The entities whole as well: their rows carry only what syncs.
    std::vector<std::pair<SyncType, QString>> whole{{type, local.entityId}};
    std::vector<syncstore::SyncAppleBranches::Row> tree;
    if (type == SyncType::thread) {
        // A chat goes with its messages: they are held in it.
        tree = co_await m_gateway.treeRows(local.entityId);
        for (const auto &r : tree) whole.emplace_back(SyncType::message, r.id);
    }
    // Their sizes first: nothing the bound leaves out is loaded, and no read loads much more
    // than a chunk (a message's row is read with its attachments too).
    auto sized = co_await m_gateway.storedSizesChecked(whole);
    if (!sized) co_return std::unexpected(gatewayFailed(sized.error()));
    const std::vector<qint64> sizes = std::move(*sized);
    const auto sizeOf = [&](size_t i) { return i < sizes.size() ? sizes[i] : 0; };
    std::vector<bool> attachments(whole.size(), false);
    attachments[0] = carriesAttachments(type, local.row);
    for (size_t from = 1; from < whole.size();) {
        size_t to = from;
        for (qint64 bytes = 0; to < whole.size() && (to == from || bytes + sizeOf(to) <= heldChunkBytes); ++to) bytes += sizeOf(to);
        std::vector<std::pair<SyncType, QString>> wanted(whole.begin() + qsizetype(from), whole.begin() + qsizetype(to));
        auto read = co_await m_gateway.readManyChecked(std::move(wanted));
        if (!read) co_return std::unexpected(gatewayFailed(read.error()));
        for (size_t i = from; i < to && i - from < read->size(); ++i) {
            const auto &got = (*read)[i - from];
            if (!got) continue;
            const auto &r = tree[i - 1];
            std::optional<syncstore::SyncLocalTreeFields> fields;
            if (syncstore::SyncAppleBranches::hasAppleFields(r.variantSetId, r.variantOrdinal, r.archivedBranchId, r.compactionJSON))
                fields = syncstore::SyncLocalTreeFields{r.archivedBranchId, r.variantSetId, r.variantOrdinal, r.compactionJSON, r.roleRaw};
            rows.push_back(heldRow(SyncType::message, got->row, fields));
            attachments[i] = carriesAttachments(SyncType::message, got->row);
        }
        from = to;
    }
    SyncHeldDeletion held;
    held.recordId = tombstone.recordId;
    held.type = sync::SyncTypes::wire(type);
    held.parentRecordId = tombstone.parentRecordId;
    if (type == SyncType::message && !held.parentRecordId && local.parentEntityId)
        held.parentRecordId = sync::SyncRecordIds::forEntity(QStringLiteral("thread"), *local.parentEntityId);
    held.label = local.label;
    if (held.label.isEmpty()) held.label = conflictLabel(type, local.row);
    if (type == SyncType::message && local.parentEntityId) {
        // Listed under its chat's title.
        auto chat = co_await m_gateway.readChecked(SyncType::thread, *local.parentEntityId);
        if (!chat) co_return std::unexpected(gatewayFailed(chat.error()));
        if (*chat) held.parentLabel = (*chat)->label;
    }
    held.content = QString::fromUtf8(
        SyncJSON::object({{"rows", SyncJSON::array(std::move(rows))}, {"version", SyncJSON::integer(heldVersion)}}).canonicalBytes());
    held.platform = remoteHlc.platform();
    held.deletedAt = at;
    const QString recordId = held.recordId;
    auto ready = co_await statesReady();
    if (!ready) co_return ready;
    auto room = co_await m_store.stageHeldDeletionChecked(std::move(held));
    if (!room) co_return std::unexpected(storeFailed(room.error()));

    // First come, first served: each entity that fits what the bound leaves, loaded and staged a
    // chunk at a time; one beyond is held by its row alone, and the store counts it when it
    // carries attachments, so the list says it comes back without them.
    std::vector<syncstore::SyncHeldEntity> leftOut;
    qint64 left = *room;
    for (size_t from = 0; from < whole.size();) {
        std::vector<size_t> chunk;
        qint64 bytes = 0;
        size_t i = from;
        for (; i < whole.size(); ++i) {
            const qint64 size = sizeOf(i);
            if (size <= 0) continue;  // gone, or a gateway that cannot tell
            if (bytes + size > left) {
                leftOut.push_back(syncstore::SyncHeldEntity{sync::SyncTypes::wire(whole[i].first), whole[i].second, {}, attachments[i]});
                continue;
            }
            if (!chunk.empty() && bytes + size > heldChunkBytes) break;
            chunk.push_back(i);
            bytes += size;
        }
        from = i;
        if (chunk.empty()) continue;
        std::vector<std::pair<SyncType, QString>> wanted;
        for (size_t c : chunk) wanted.push_back(whole[c]);
        auto stored = co_await m_gateway.storedFieldsChecked(std::move(wanted));
        if (!stored) co_return std::unexpected(gatewayFailed(stored.error()));
        std::vector<syncstore::SyncHeldEntity> entities;
        for (size_t k = 0; k < chunk.size() && k < stored->size(); ++k) {
            auto &fields = (*stored)[k];
            if (!fields) continue;
            entities.push_back(syncstore::SyncHeldEntity{
                sync::SyncTypes::wire(whole[chunk[k]].first), whole[chunk[k]].second,
                SyncJSON::object({{"fields", SyncJSON::object(std::move(*fields))}, {"version", SyncJSON::integer(heldVersion)}})
                    .canonicalBytes(),
                attachments[chunk[k]]});
            fields.reset();
        }
        stored->clear();
        auto staged = co_await m_store.stageHeldEntitiesChecked(recordId, std::move(entities));
        if (!staged) co_return std::unexpected(storeFailed(staged.error()));
        left = *staged;
    }
    if (!leftOut.empty()) {
        auto staged = co_await m_store.stageHeldEntitiesChecked(recordId, std::move(leftOut));
        if (!staged) co_return std::unexpected(storeFailed(staged.error()));
    }
    co_return SyncStep{};
}

QCoro::Task<SyncStep> SyncEngine::carryOutDeletions() {
    if (m_takings.empty()) co_return SyncStep{};
    auto taken = std::exchange(m_takings, {});
    // The library's writes so far commit first, so the states committed with the holdings name
    // none the library lost; then the holdings are on disk before any deletion can be.
    auto committed = co_await commitLibraryForHolding();
    if (!committed) co_return committed;
    auto ready = co_await statesReady();
    if (!ready) co_return ready;
    auto synced = co_await m_store.syncHeldChecked();
    if (!synced) co_return std::unexpected(storeFailed(synced.error()));
    for (auto &t : taken) {
        if (!t.deletes) {
            auto put = co_await putState(std::move(t.tombstone));
            if (!put) co_return put;
            continue;
        }
        const auto deleted = co_await m_gateway.deleteEntity(t.type, t.entityId);
        if (deleted == syncstore::SyncDeleteResult::failed)
            co_return std::unexpected(SyncEngineError{
                QStringLiteral("library: %1 %2 could not be deleted").arg(sync::SyncTypes::wire(t.type), t.entityId)});
        auto stored = co_await storeTombstone(std::move(t.tombstone), t.type, t.at);
        if (!stored) co_return stored;
    }
    co_return SyncStep{};
}

QSet<QString> SyncEngine::deletedApart(const std::optional<QString> &chatKept) {
    QSet<QString> out;
    if (const auto named = keptValue(chatKept, sync::SyncVersion::apartMember); named && named->objectValue())
        for (const auto &[id, writes] : named->asObject()) out.insert(QString::fromStdString(id));
    return out;
}

bool SyncEngine::namedDeletionStands(const SyncRecordState &message, const std::optional<QString> &chatKept) {
    for (const char *member : {sync::SyncVersion::tookMember, sync::SyncVersion::apartMember}) {
        const auto named = keptValue(chatKept, member);
        if (!named || !named->objectValue()) continue;
        const auto found = named->asObject().find(message.recordId.toStdString());
        if (found == named->asObject().end()) continue;
        if (const auto deletion = sync::SyncVersion::readWrites(found->second)) return writtenOver(message).atMost(*deletion);
    }
    return false;
}

QCoro::Task<SyncStep> SyncEngine::bringBackClosed(QString chatRecordId, std::optional<QString> deletionKept) {
    auto flushed = co_await flushStates();
    if (!flushed) co_return flushed;
    auto ready = co_await statesReady();
    if (!ready) co_return ready;
    auto listed = co_await m_store.heldDeletionsChecked();
    if (!listed) co_return std::unexpected(storeFailed(listed.error()));
    const auto entry = std::find_if(listed->begin(), listed->end(), [&](const SyncHeldDeletion &h) { return h.recordId == chatRecordId; });
    if (entry == listed->end()) co_return SyncStep{};
    std::vector<syncstore::SyncApplyOp> ops = heldRows(entry->content);
    std::erase_if(ops, [](const syncstore::SyncApplyOp &op) { return op.type != SyncType::message; });
    if (ops.empty()) co_return SyncStep{};
    QStringList ids;
    for (const auto &op : ops) ids.append(sync::SyncRecordIds::forEntity(QStringLiteral("message"), op.entityId));
    auto states = co_await m_store.statesOfChecked(ids);
    if (!states) co_return std::unexpected(storeFailed(states.error()));
    // Not one its user deleted before the chat over the version held here, as the chat's deletion
    // says; nor one whose deletion the chat's took, held here as that deletion found it (its own
    // deletion never met here): that one comes back with its own restore write, written over that
    // deletion (shown as it stood, an edit of it here would be over a version the restore
    // supersedes). One met in a newer version in the same pull is written by that version: as it
    // was closed it would stand over it, and go out as an edit no user made.
    std::map<QString, SyncRecordState> closed;
    for (auto &st : *states)
        if (st.status == SyncRecordState::Status::closed && !st.parkedPlaintext && !namedDeletionStands(st, deletionKept) &&
            !onItsWay(st.recordId))
            closed.insert_or_assign(st.recordId, std::move(st));
    std::erase_if(ops, [&](const syncstore::SyncApplyOp &op) {
        return !closed.contains(sync::SyncRecordIds::forEntity(QStringLiteral("message"), op.entityId));
    });
    if (ops.empty()) co_return SyncStep{};
    QStringList holding{chatRecordId};
    auto entities = co_await m_store.heldEntitiesChecked(std::move(holding));
    if (!entities) co_return std::unexpected(storeFailed(entities.error()));
    std::map<QString, syncstore::SyncRow> stored;
    for (const auto &e : *entities)
        if (e.type == QLatin1String("message"))
            if (auto fields = heldFields(e.fields)) stored.insert_or_assign(e.entityId, std::move(*fields));
    for (auto &op : ops)
        if (const auto found = stored.find(op.entityId); found != stored.end()) op.storedFields = found->second;
    auto settled = co_await settleApplies(false);
    if (!settled) co_return settled;
    const std::stop_token noStop;
    auto applied = co_await m_gateway.applyAll(ops, noStop);
    const qint64 at = now();
    for (std::size_t i = 0; i < ops.size() && i < applied.size(); ++i) {
        if (applied[i].result != syncstore::SyncApplyResult::applied || !applied[i].back || !*applied[i].back) continue;
        SyncRecordState st = closed.at(sync::SyncRecordIds::forEntity(QStringLiteral("message"), ops[i].entityId));
        syncstore::SyncRow hashed = (*applied[i].back)->row;
        for (auto &[key, value] : syncstore::SyncTreeBoundary::outgoingPointers(**applied[i].back, st, false, nullptr))
            hashed.insert_or_assign(key, value);
        // As it stood before the chat's deletion hid it: the version held, unchanged.
        st.deleted = false;
        st.status = SyncRecordState::Status::ok;
        st.applied = true;
        st.syncedHash = rowHash(hashed);
        st.updatedAt = at;
        writtenAgainAsApplied(st);
        if (m_work) m_work->locals.erase(std::pair(SyncType::message, ops[i].entityId));
        auto put = co_await putState(std::move(st));
        if (!put) co_return put;
        if (const auto thread = syncstore::SyncRowRead::string("threadId", ops[i].row)) {
            m_retreeThreads[*thread];
            m_contexts.remove(*thread);
            m_pushContexts.remove(*thread);
        }
    }
    co_return SyncStep{};
}

QCoro::Task<SyncStep> SyncEngine::releaseHeld(QString recordId) {
    auto ready = co_await statesReady();
    if (!ready) co_return ready;
    QStringList ids{std::move(recordId)};
    auto dropped = co_await m_store.dropHeldDeletionsChecked(std::move(ids));
    if (!dropped) co_return std::unexpected(storeFailed(dropped.error()));
    co_return SyncStep{};
}

QCoro::Task<std::expected<bool, SyncEngineError>> SyncEngine::restoreHeld(QString recordId) {
    auto turn = co_await takeTurn();
    auto loaded = co_await loadNodeIfNeeded();
    if (!loaded) co_return std::unexpected(loaded.error());
    auto listed = co_await m_store.heldDeletionsChecked();
    if (!listed) co_return std::unexpected(storeFailed(listed.error()));
    const auto entry = std::find_if(listed->begin(), listed->end(), [&](const SyncHeldDeletion &h) { return h.recordId == recordId; });
    if (entry == listed->end()) co_return false;

    // The record's own rows first (a chat before its messages), then the messages held apart
    // that its deletion took. A chat's deletion names the message deletions written with it: those
    // come back, written over them, and no other. One that names none (an earlier build's) is
    // judged by its writer's stamps: such a build deletes a chat's messages just before the chat,
    // so a message whose deletion met here that writer stamped more than a minute before the
    // chat's was deleted by its user before, to be restored alone.
    std::vector<syncstore::SyncApplyOp> ops = heldRows(entry->content);
    if (ops.empty()) co_return std::unexpected(SyncEngineError{QStringLiteral("a held deletion could not be read")});
    const auto messageId = [](const QString &entityId) { return sync::SyncRecordIds::forEntity(QStringLiteral("message"), entityId); };
    QStringList released{recordId};
    QStringList asked{recordId};
    for (const auto &op : ops)
        if (op.type == SyncType::message) asked.append(messageId(op.entityId));
    for (const auto &h : *listed)
        if (h.parentRecordId == std::optional<QString>(recordId)) asked.append(h.recordId);
    std::map<QString, SyncRecordState> stateOf;
    auto states = co_await m_store.statesOfChecked(asked);
    if (!states) co_return std::unexpected(storeFailed(states.error()));
    for (auto &st : *states) stateOf.insert_or_assign(st.recordId, std::move(st));
    std::optional<sync::Hlc> chatStamp;
    std::optional<sync::Hlc> since;
    std::optional<std::map<QString, sync::SyncVersion>> took;
    QSet<QString> apart;
    std::optional<QString> chatKept;
    if (const auto chat = stateOf.find(recordId); chat != stateOf.end() && chat->second.deleted) {
        chatKept = chat->second.unknownFields;
        apart = deletedApart(chat->second.unknownFields);
        if (chat->second.hlc) chatStamp = sync::Hlc::parse(*chat->second.hlc);
        if (chatStamp) since = sync::Hlc{chatStamp->ms - withChatMs, 0, chatStamp->node};
        if (const auto named = keptValue(chat->second.unknownFields, sync::SyncVersion::tookMember); named && named->objectValue()) {
            took.emplace();
            for (const auto &[id, writes] : named->asObject())
                if (auto version = sync::SyncVersion::readWrites(writes)) took->insert_or_assign(QString::fromStdString(id), std::move(*version));
        }
    }
    const auto comesBack = [&](const QString &id) {
        const auto found = stateOf.find(id);
        // Closed under the chat's deletion, which names the message deletions: one whose deletion
        // the chat's took over the version held here is written back over that deletion; any other
        // comes back as it stands, with nothing written (below), or stays deleted apart.
        if (took && found != stateOf.end() && found->second.status == SyncRecordState::Status::closed)
            return took->contains(id) && namedDeletionStands(found->second, chatKept);
        // Deleted by its user before the chat: its own deletion stands.
        if (apart.contains(id)) return false;
        // A message of the chat deleted by its user here on its own, that deletion still waiting:
        // it stands.
        if (id != recordId && found != stateOf.end() && found->second.pendingOp == SyncRecordState::Op::remove && !resending(found->second))
            return false;
        // One closed under a chat's deletion that names none (an earlier build's) is written back.
        if (found != stateOf.end() && found->second.status == SyncRecordState::Status::closed) return true;
        if (took) return took->contains(id);
        if (!chatStamp || found == stateOf.end() || !found->second.deleted || found->second.status == SyncRecordState::Status::closed ||
            !found->second.hlc)
            return true;
        const auto stamp = sync::Hlc::parse(*found->second.hlc);
        return !(stamp && (stamp->node != chatStamp->node || *stamp < *since));
    };
    std::erase_if(ops, [&](const syncstore::SyncApplyOp &op) { return op.type == SyncType::message && !comesBack(messageId(op.entityId)); });
    for (const auto &h : *listed) {
        if (h.parentRecordId != std::optional<QString>(recordId) || !comesBack(h.recordId)) continue;
        for (auto &op : heldRows(h.content)) ops.push_back(std::move(op));
        released.append(h.recordId);
    }
    // Each row with its entity as it stood, where that was held too (a copy held before entities
    // were, or beyond their bound, comes back from its row alone).
    auto entities = co_await m_store.heldEntitiesChecked(released);
    if (!entities) co_return std::unexpected(storeFailed(entities.error()));
    std::map<std::pair<QString, QString>, syncstore::SyncRow> stored;
    for (const auto &e : *entities)
        if (auto fields = heldFields(e.fields)) stored.insert_or_assign(std::pair(e.type, e.entityId), std::move(*fields));
    for (auto &op : ops) {
        const auto found = stored.find(std::pair(sync::SyncTypes::wire(op.type), op.entityId));
        if (found != stored.end()) op.storedFields = found->second;
    }
    const std::stop_token noStop;
    auto applied = co_await m_gateway.applyAll(ops, noStop);
    if (applied.empty() || applied.front().result != syncstore::SyncApplyResult::applied)
        co_return std::unexpected(SyncEngineError{QStringLiteral("library: a held deletion could not be written back")});

    // What came back is a local edit over the deletion it undoes: its states forget the content
    // they last synced, and the scan stamps them on this device's clock as it stands. A message
    // the chat's deletion took goes out over the message deletion written with it, met here or not.
    QStringList ids;
    for (std::size_t i = 0; i < ops.size() && i < applied.size(); ++i)
        if (applied[i].result == syncstore::SyncApplyResult::applied)
            ids.append(sync::SyncRecordIds::forEntity(sync::SyncTypes::wire(ops[i].type), ops[i].entityId));
    auto restored = co_await m_store.statesOfChecked(ids);
    if (!restored) co_return std::unexpected(storeFailed(restored.error()));
    const qint64 at = now();
    for (auto &st : *restored) {
        st.syncedHash.reset();
        st.rejectedHash.reset();
        st.applied = true;
        st.status = SyncRecordState::Status::ok;
        st.parkedPlaintext.reset();
        st.updatedAt = at;
        if (!st.hlc) continue;
        // Written over the deletion and what this device held, nothing more: a message the chat's
        // deletion took, over that message deletion's own write too (its writer's, the chat's).
        sync::SyncVersion over = writtenOver(st);
        if (took && chatStamp)
            if (const auto deletion = took->find(st.recordId); deletion != took->end() && deletion->second.writes().contains(chatStamp->node))
                over = over.joined(SyncJudgement::deletionsOwn(deletion->second, sync::Hlc{0, 0, chatStamp->node}), *st.hlc);
        st.unknownFields = keptMember(sync::SyncVersion::keptWith(st.unknownFields, over.describing(*st.hlc)), overDeletionKey, std::nullopt);
    }
    auto put = co_await m_store.upsertChecked(std::move(*restored));
    if (!put) co_return std::unexpected(storeFailed(put.error()));
    // The messages only hidden here with the chat are back as this device held them last: no user
    // changed them, so nothing goes out for them.
    if (entry->type == QLatin1String("thread")) {
        auto back = co_await bringBackClosed(recordId, chatKept);
        if (!back) co_return std::unexpected(back.error());
    }
    auto scanned = co_await scanLocal(noStop);
    if (!scanned) co_return std::unexpected(scanned.error());
    auto dropped = co_await m_store.dropHeldDeletionsChecked(released);
    if (!dropped) co_return std::unexpected(storeFailed(dropped.error()));
    // The chat's messages closed here under its deletion (met while it stood) are back with it.
    if (entry->type == QLatin1String("thread")) {
        auto back = co_await retryParkedChildren(recordId, chatKept);
        if (!back) co_return std::unexpected(back.error());
        co_await retreeTouchedThreads();
    }
    co_return true;
}

}  // namespace pellix::syncengine
