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
    if (type == SyncType::thread) {
        // A chat goes with its messages: they are held in it.
        const auto tree = co_await m_gateway.treeRows(local.entityId);
        std::vector<std::pair<SyncType, QString>> wanted;
        for (const auto &r : tree) wanted.emplace_back(SyncType::message, r.id);
        whole.insert(whole.end(), wanted.begin(), wanted.end());
        auto read = co_await m_gateway.readManyChecked(wanted);
        if (!read) co_return std::unexpected(gatewayFailed(read.error()));
        for (std::size_t i = 0; i < tree.size() && i < read->size(); ++i) {
            if (!(*read)[i]) continue;
            const auto &r = tree[i];
            std::optional<syncstore::SyncLocalTreeFields> fields;
            if (syncstore::SyncAppleBranches::hasAppleFields(r.variantSetId, r.variantOrdinal, r.archivedBranchId, r.compactionJSON))
                fields = syncstore::SyncLocalTreeFields{r.archivedBranchId, r.variantSetId, r.variantOrdinal, r.compactionJSON, r.roleRaw};
            rows.push_back(heldRow(SyncType::message, (*read)[i]->row, fields));
        }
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
    auto stored = co_await m_gateway.storedFieldsChecked(whole);
    if (!stored) co_return std::unexpected(gatewayFailed(stored.error()));
    qint64 bytes = 0;  // the store keeps all held ones within the bound; this one alone never passes it
    for (std::size_t i = 0; i < whole.size() && i < stored->size(); ++i) {
        if (!(*stored)[i]) continue;
        auto fields = SyncJSON::object({{"fields", SyncJSON::object(std::move(*(*stored)[i]))},
                                        {"version", SyncJSON::integer(heldVersion)}})
                          .canonicalBytes();
        if (bytes + fields.size() > SyncHeldDeletion::entitiesMaxBytes) continue;
        bytes += fields.size();
        held.entities.push_back(syncstore::SyncHeldEntity{sync::SyncTypes::wire(whole[i].first), whole[i].second, std::move(fields)});
    }
    held.content = QString::fromUtf8(
        SyncJSON::object({{"rows", SyncJSON::array(std::move(rows))}, {"version", SyncJSON::integer(heldVersion)}}).canonicalBytes());
    held.platform = remoteHlc.platform();
    held.deletedAt = at;
    auto ready = co_await statesReady();
    if (!ready) co_return ready;
    auto kept = co_await m_store.holdDeletionChecked(std::move(held));
    if (!kept) co_return std::unexpected(storeFailed(kept.error()));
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

    // The record's own rows first (a chat before its messages), then what was held under it.
    std::vector<syncstore::SyncApplyOp> ops = heldRows(entry->content);
    if (ops.empty()) co_return std::unexpected(SyncEngineError{QStringLiteral("a held deletion could not be read")});
    QStringList released{recordId};
    for (const auto &h : *listed) {
        if (h.parentRecordId != std::optional<QString>(recordId)) continue;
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
    const qint64 at = now();
    for (auto &s : *states) {
        s.syncedHash.reset();
        s.rejectedHash.reset();
        s.applied = true;
        s.updatedAt = at;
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
