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

SyncJSON optionalString(const std::optional<QString> &value) {
    return value ? SyncJSON::string(value->toStdString()) : SyncJSON();
}

std::optional<QString> stringIn(const SyncJSON::Object &object, const char *key) {
    const auto found = object.find(key);
    if (found == object.end() || found->second.kind() != SyncJSON::Kind::string) return std::nullopt;
    return QString::fromStdString(found->second.asString());
}

// A chat's holding names, beside each message, the stamp of the version it took here ("took",
// null when none stood): a deletion of that message met after it is another version.
constexpr const char *tookKey = "took";

SyncJSON heldRow(SyncType type, const syncstore::SyncRow &row, const std::optional<syncstore::SyncLocalTreeFields> &tree,
                 std::optional<std::optional<QString>> took = std::nullopt) {
    SyncJSON::Object entry{{"type", SyncJSON::string(sync::SyncTypes::wire(type).toStdString())}, {"row", SyncJSON::object(row)}};
    if (took) entry[tookKey] = optionalString(*took);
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
// text is not ours. took, when given, gets what each message's entry says its chat took.
std::vector<syncstore::SyncApplyOp> heldRows(const QString &content,
                                             std::map<QString, std::optional<QString>> *took = nullptr) {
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
        if (took && !op.entityId.isEmpty() && object->contains(tookKey)) took->insert_or_assign(op.entityId, stringIn(*object, tookKey));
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
    // The stamp of each message's version the chat's deletion takes here (none where no live
    // version stood), as the work holds it.
    std::map<QString, std::optional<QString>> took;
    if (!tree.empty()) {
        QStringList ids;
        for (const auto &r : tree) ids.append(sync::SyncRecordIds::forEntity(QStringLiteral("message"), r.id));
        auto ready = co_await statesReady();
        if (!ready) co_return ready;
        auto states = co_await m_store.statesOfChecked(ids);
        if (!states) co_return std::unexpected(storeFailed(states.error()));
        std::map<QString, std::optional<QString>> byRecord;
        for (const auto &s : *states) byRecord.insert_or_assign(s.recordId, s.deleted ? std::nullopt : s.hlc);
        if (m_work)
            for (const QString &id : ids)
                if (const auto found = m_work->states.constFind(id); found != m_work->states.constEnd())
                    byRecord.insert_or_assign(id, *found && !(*found)->deleted ? (*found)->hlc : std::nullopt);
        for (size_t i = 0; i < tree.size(); ++i) {
            const auto found = byRecord.find(ids[qsizetype(i)]);
            took.insert_or_assign(tree[i].id, found == byRecord.end() ? std::nullopt : found->second);
        }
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
            const auto stamp = took.find(r.id);
            rows.push_back(heldRow(SyncType::message, got->row, fields,
                                   stamp == took.end() ? std::optional<QString>() : stamp->second));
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
        const auto deleted = co_await m_gateway.deleteEntity(t.type, t.entityId);
        if (deleted == syncstore::SyncDeleteResult::failed)
            co_return std::unexpected(SyncEngineError{
                QStringLiteral("library: %1 %2 could not be deleted").arg(sync::SyncTypes::wire(t.type), t.entityId)});
        auto stored = co_await storeTombstone(std::move(t.tombstone), t.type, t.at);
        if (!stored) co_return stored;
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
    // that its deletion took. A message whose deletion met here is not the chat's stays out: it
    // was its user's own, to be restored alone where it is held.
    std::map<QString, std::optional<QString>> took;
    std::vector<syncstore::SyncApplyOp> ops = heldRows(entry->content, &took);
    if (ops.empty()) co_return std::unexpected(SyncEngineError{QStringLiteral("a held deletion could not be read")});
    const auto messageId = [](const QString &entityId) { return sync::SyncRecordIds::forEntity(QStringLiteral("message"), entityId); };
    QStringList released{recordId};
    QStringList asked{recordId};
    for (const auto &[entityId, stamp] : took) asked.append(messageId(entityId));
    for (const auto &h : *listed)
        if (h.parentRecordId == std::optional<QString>(recordId)) asked.append(h.recordId);
    std::map<QString, SyncRecordState> stateOf;
    if (asked.size() > 1) {
        auto states = co_await m_store.statesOfChecked(asked);
        if (!states) co_return std::unexpected(storeFailed(states.error()));
        for (auto &s : *states) stateOf.insert_or_assign(s.recordId, std::move(s));
    }
    std::optional<sync::Hlc> chatStamp;
    if (const auto chat = stateOf.find(recordId); chat != stateOf.end() && chat->second.deleted && chat->second.hlc)
        chatStamp = sync::Hlc::parse(*chat->second.hlc);
    // A message's deletion went with the chat's when the chat's writer made it, after the chat's
    // on that writer's own clock (which only moves on); another device's, or one the writer made
    // before, was the user's own. No two devices' clocks are compared, so days apart change
    // nothing. (What a version supersedes counts one record's writes, and orders no two records.)
    const auto deletedApart = [&](const QString &id) {
        const auto found = stateOf.find(id);
        if (!chatStamp || found == stateOf.end() || !found->second.deleted || !found->second.hlc) return false;
        const auto stamp = sync::Hlc::parse(*found->second.hlc);
        return stamp && (stamp->node != chatStamp->node || *stamp < *chatStamp);
    };
    // A message the chat's holding took whose state moved on since, to a deletion.
    std::erase_if(ops, [&](const syncstore::SyncApplyOp &op) {
        if (op.type != SyncType::message) return false;
        const auto stamp = took.find(op.entityId);
        if (stamp == took.end()) return false;
        const QString id = messageId(op.entityId);
        const auto found = stateOf.find(id);
        return found != stateOf.end() && found->second.hlc != stamp->second && deletedApart(id);
    });
    for (const auto &h : *listed) {
        if (h.parentRecordId != std::optional<QString>(recordId) || deletedApart(h.recordId)) continue;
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

    // What came back is a local edit: its states forget the content they last synced, and the
    // scan stamps them on this device's clock as it stands. The push names the deletion each one
    // is written over, so the restored version wins over it on every device whatever the
    // deletion's stamp, and later changes order by their own stamps.
    QStringList ids;
    for (std::size_t i = 0; i < ops.size() && i < applied.size(); ++i)
        if (applied[i].result == syncstore::SyncApplyResult::applied)
            ids.append(sync::SyncRecordIds::forEntity(sync::SyncTypes::wire(ops[i].type), ops[i].entityId));
    auto states = co_await m_store.statesOfChecked(ids);
    if (!states) co_return std::unexpected(storeFailed(states.error()));
    // A chat's messages name the deletion they come back over with it: a device that meets one
    // before the chat's restore (the chat's write refused, left out of the feed, or its deletion
    // served again) keeps it waiting for the chat instead of closing it under the deletion.
    std::optional<SyncJSON> restoredWith;
    for (const auto &s : *states) {
        if (s.recordId != recordId || s.type != QLatin1String("thread") || !s.deleted) continue;
        SyncJSON::Object named;
        if (const auto tag = heldDeletion(s)) named.emplace("deletion", SyncJSON::string(tag->toStdString()));
        if (s.hlc) named.emplace("hlc", SyncJSON::string(s.hlc->toStdString()));
        restoredWith = SyncJSON::object(std::move(named));
    }
    const qint64 at = now();
    for (auto &s : *states) {
        s.syncedHash.reset();
        s.rejectedHash.reset();
        s.applied = true;
        s.updatedAt = at;
        if (restoredWith && s.type == QLatin1String("message")) s.unknownFields = keptMember(s.unknownFields, restoredWithChatKey, *restoredWith);
    }
    auto put = co_await m_store.upsertChecked(std::move(*states));
    if (!put) co_return std::unexpected(storeFailed(put.error()));
    auto scanned = co_await scanLocal(noStop);
    if (!scanned) co_return std::unexpected(scanned.error());
    auto dropped = co_await m_store.dropHeldDeletionsChecked(released);
    if (!dropped) co_return std::unexpected(storeFailed(dropped.error()));
    co_return true;
}

}  // namespace pellix::syncengine
