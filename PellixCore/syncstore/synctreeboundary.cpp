/*
 * Translates a message's place in a chat's tree between three forms: the fields on the wire, the
 * pointers text kept in its sync state, and the local row's branch, variant and compaction fields.
 * received splits a pulled row, outgoingPointers picks the tree fields to send, with chatContext
 * supplying links derived from local rows, and retree rewrites local fields from stored pointers.
 * Keys starting with a tilde are notes for this side: outgoingPointers and retree read them, and
 * outgoingPointers does not send them.
 */
#include "syncstore/synctreeboundary.h"

#include "sync/syncrecordcodec.h"
#include "syncstore/syncstatestoring.h"

#include <algorithm>

namespace pellix::syncstore::SyncTreeBoundary {

using text::SyncJSON;

namespace {

// Absent text, text that does not parse and JSON that is no object all answer nothing, so callers
// treat damaged pointers like missing ones.
std::optional<SyncRow> parsedObject(const std::optional<QString> &textValue) {
    if (!textValue) return std::nullopt;
    auto parsed = SyncJSON::parse(*textValue);
    if (!parsed || !parsed->isObject()) return std::nullopt;
    return parsed->asObject();
}

bool startsWithTilde(const std::string &key) { return !key.empty() && key.front() == '~'; }

SyncJSON str(const QString &s) { return SyncJSON::string(s.toStdString()); }

}  // namespace

const ChatContext &ChatContext::empty() {
    static const ChatContext context;
    return context;
}

ChatContext chatContext(const std::vector<SyncAppleBranches::Row> &rows) {
    const bool any = std::any_of(rows.begin(), rows.end(), [](const SyncAppleBranches::Row &r) {
        return SyncAppleBranches::hasAppleFields(r.variantSetId, r.variantOrdinal, r.archivedBranchId, r.compactionJSON);
    });
    if (!any) return ChatContext::empty();
    const auto result = SyncAppleBranches::link(rows);
    ChatContext context;
    context.branched = result.branched;
    for (const auto &l : result.links)
        if (!context.links.contains(l.id)) context.links.insert(l.id, l);
    return context;
}

// Sources in order of precedence: stored pointers, then the mark that the row arrived without any,
// and only then links derived from the local rows. links may be null. An empty result means the
// row goes out without tree fields.
SyncRow outgoingPointers(const SyncLocalRow &row, const std::optional<SyncRecordState> &state, bool branched,
                         const QHash<QString, SyncAppleBranches::Link> *links) {
    if (state) {
        if (auto stored = parsedObject(state->pointers)) {
            SyncRow r;
            for (const auto &[k, v] : *stored)
                if (!startsWithTilde(k)) r.emplace(k, v);
            // The tilde filter above drops ~role, so a summary's role is put back under its wire
            // name. Stored {coversUpToId: m4, ~src: local, ~role: summary} becomes {coversUpToId:
            // m4, roleRaw: summary}, plus the row's compactionJSON if it has one.
            if (auto role = stored->find("~role"); role != stored->end() && role->second == SyncJSON::string("summary"))
                r["roleRaw"] = SyncJSON::string("summary");
            if (!r.empty() && r.contains("coversUpToId") && !r.contains("compactionJSON") && row.compactionJSON)
                r["compactionJSON"] = str(*row.compactionJSON);
            return r;
        }
        // Arrived without tree fields: "~wp" is a key of the kept fields. Only a text that does
        // not parse is searched, so a kept value that happens to hold the characters counts not.
        if (state->unknownFields) {
            if (auto kept = parsedObject(state->unknownFields)) {
                if (kept->contains("~wp")) return {};
            } else if (state->unknownFields->contains(QLatin1String("~wp"))) {
                return {};
            }
        }
    }
    if (!links || links->isEmpty()) return {};
    auto it = links->constFind(row.entityId);
    if (it == links->constEnd()) return {};
    const auto &link = *it;
    SyncRow r;
    if (link.isSummary) {
        if (!link.coversUpToId) return {};
        if (branched) {
            r["roleRaw"] = SyncJSON::string("summary");
            r["coversUpToId"] = str(*link.coversUpToId);
        }
        if (row.compactionJSON) r["compactionJSON"] = str(*row.compactionJSON);
        return r;
    }
    if (!branched) return {};
    r["treeV"] = SyncJSON::integer(2);
    if (link.parentId)
        r["parentId"] = str(*link.parentId);
    else
        r["branchRoot"] = SyncJSON::boolean(true);
    return r;
}

std::optional<SyncRow> localPointers(const SyncRow &row, const std::optional<QString> &roleRaw) {
    SyncRow r;
    for (const auto &[k, v] : row)
        if (SyncLocalRow::treeWireKeys().contains(k)) r.emplace(k, v);
    // Checked before ~src is added; after that the object could not be empty, and a row without
    // tree fields would seem to have pointers.
    if (r.empty()) return std::nullopt;
    r["~src"] = SyncJSON::string("local");
    if (roleRaw == QStringLiteral("summary")) r["~role"] = SyncJSON::string("summary");
    return r;
}

bool hasPointers(const SyncRow &row) {
    if (auto it = row.find("treeV"); it != row.end()) {
        // Version 1 alone is no pointer: {treeV: 1} answers false, {treeV: 2} true. Below, a
        // parentId or coversUpToId that is not a string and a branchRoot of false do not count
        // either.
        auto v = it->second.intValue();
        if (v && *v > 1) return true;
    }
    if (auto it = row.find("parentId"); it != row.end() && it->second.stringValue()) return true;
    if (auto it = row.find("branchRoot"); it != row.end() && it->second == SyncJSON::boolean(true)) return true;
    if (auto it = row.find("coversUpToId"); it != row.end() && it->second.stringValue()) return true;
    return false;
}

Received received(const SyncRow &row, sync::SyncType type) {
    const auto &known = SyncLocalRow::syncedKeys(type);
    Received out;
    if (type != sync::SyncType::message) {
        for (const auto &[k, v] : row)
            if (!known.contains(k)) out.unknown.emplace(k, v);
        return out;
    }
    const auto &wire = SyncLocalRow::treeWireKeys();
    for (const auto &[k, v] : row)
        if (!known.contains(k) && !wire.contains(k)) out.unknown.emplace(k, v);
    if (hasPointers(row)) {
        SyncRow p;
        for (const auto &[k, v] : row)
            if (wire.contains(k)) p.emplace(k, v);
        p["~src"] = SyncJSON::string("wire");
        if (SyncRowRead::string("roleRaw", row) == QStringLiteral("summary")) p["~role"] = SyncJSON::string("summary");
        out.pointers = std::move(p);
        return out;
    }
    // Marks the row as received without pointers, with its role as the value. Once kept in the
    // state's unknown fields, the key's presence makes outgoingPointers send no tree fields,
    // unless pointers are stored.
    out.unknown["~wp"] = SyncJSON::string(SyncRowRead::string("roleRaw", row).value_or(QString()).toStdString());
    out.pointerless = true;
    SyncLocalTreeFields f;
    f.archivedBranchId = SyncRowRead::string("archivedBranchId", row);
    f.variantSetId = SyncRowRead::string("variantSetId", row);
    f.compactionJSON = SyncRowRead::string("compactionJSON", row);
    if (auto o = SyncRowRead::integer("variantOrdinal", row)) f.variantOrdinal = int(*o);
    out.appleFields = f;
    return out;
}

// Rebuilds the chat's tree from stored pointers where a message has them and from derived links
// elsewhere, projects it onto local fields, and hands over the rows that differ. Answers how many
// those are.
QCoro::Task<int> retree(QString thread, QSet<QString> newIds, SyncStateStoring &store, SyncGateway &gateway) {
    const QString recordId = sync::SyncRecordIds::forEntity(QStringLiteral("thread"), thread);
    // messageStates is the plain form, so a failed read gives an empty list and ends below with 0
    // and nothing written.
    auto states = co_await store.messageStates(recordId);
    QHash<QString, SyncRecordState> byEntity;
    for (auto &s : states)
        if (s.entityId) byEntity.insert(*s.entityId, s);

    auto storedOf = [&](const QString &id) -> std::optional<SyncRow> {
        auto it = byEntity.constFind(id);
        if (it == byEntity.constEnd()) return std::nullopt;
        return parsedObject(it->pointers);
    };
    bool fromWire = false;
    for (const auto &s : std::as_const(byEntity)) {
        auto p = parsedObject(s.pointers);
        if (p && p->contains("~src") && p->at("~src") == SyncJSON::string("wire")) fromWire = true;
    }
    if (!fromWire) co_return 0;

    auto rows = co_await gateway.treeRows(thread);
    if (rows.empty()) co_return 0;
    // Points into rows, which must therefore not be changed or moved from for the rest of the
    // function.
    QHash<QString, const SyncAppleBranches::Row *> rowsById;
    for (const auto &r : rows)
        if (!rowsById.contains(r.id)) rowsById.insert(r.id, &r);

    // New rows with stored pointers are placed by those, and are left out here so that the links
    // derived for the other rows do not run through them.
    std::vector<SyncAppleBranches::Row> linkInput;
    for (const auto &r : rows)
        if (!(newIds.contains(r.id) && storedOf(r.id))) linkInput.push_back(r);
    QHash<QString, SyncAppleBranches::Link> links;
    for (const auto &l : SyncAppleBranches::link(linkInput).links)
        if (!links.contains(l.id)) links.insert(l.id, l);

    std::vector<SyncAppleBranches::TreeNode> nodes;
    std::vector<SyncAppleBranches::SummaryRow> summaries;
    for (const auto &r : rows) {
        if (auto p = storedOf(r.id)) {
            if (auto c = SyncRowRead::string("coversUpToId", *p)) {
                std::optional<QString> compaction = r.compactionJSON;
                // The row may lack its compaction text while the state's unknown fields still hold
                // it.
                if (!compaction)
                    if (auto kept = parsedObject(byEntity.value(r.id).unknownFields))
                        compaction = SyncRowRead::string("compactionJSON", *kept);
                summaries.push_back({r.id, r.createdAt, *c, compaction});
            } else {
                nodes.push_back({r.id, r.roleRaw, r.createdAt, SyncRowRead::string("parentId", *p)});
            }
            continue;
        }
        // A summary whose link names nothing covered falls through to a plain node, and a row
        // without a link becomes a node without a parent.
        auto l = links.constFind(r.id);
        if (l != links.constEnd() && l->isSummary && l->coversUpToId)
            summaries.push_back({r.id, r.createdAt, *l->coversUpToId, r.compactionJSON});
        else
            nodes.push_back({r.id, r.roleRaw, r.createdAt, l != links.constEnd() ? l->parentId : std::nullopt});
    }

    QSet<QString> nodeIds;
    for (const auto &n : nodes) nodeIds.insert(n.id);
    auto sorted = nodes;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) {
        return SyncAppleBranches::chronologicallyBefore(a.createdAt, a.id, b.createdAt, b.id);
    });
    auto branchOf = [&](const QString &id) -> std::optional<QString> {
        const auto *r = rowsById.value(id);
        return r ? r->archivedBranchId : std::nullopt;
    };
    // The child a parent continues with: it must be on its parent's branch, and as the walk is
    // chronological the latest one overwrites the rest. With m1 the parent of m2 and then m3, all
    // without a branch id, m1 maps to m3; if m3 is new, m2 stays.
    QHash<QString, QString> prefer;
    for (const auto &n : sorted) {
        if (newIds.contains(n.id)) continue;
        QString key;
        std::optional<QString> parentBranch;
        if (n.parentId && nodeIds.contains(*n.parentId)) {
            key = *n.parentId;
            parentBranch = branchOf(*n.parentId);
        } else {
            // A parent that is not among the nodes counts as none. parentBranch stays empty, so
            // only a root without an archived branch id is preferred.
            key = SyncAppleBranches::rootKey(thread);
        }
        if (branchOf(n.id) == parentBranch) prefer.insert(key, n.id);
    }
    QHash<QString, QString> existing;
    for (const auto &r : rows)
        if (r.variantSetId) existing.insert(r.id, *r.variantSetId);

    const auto projected = SyncAppleBranches::project(nodes, summaries, thread, prefer, existing, SyncAppleBranches::isoString);
    QHash<QString, SyncLocalTreeFields> changes;
    for (auto it = projected.constBegin(); it != projected.constEnd(); ++it) {
        const auto *r = rowsById.value(it.key());
        if (!r) continue;
        const auto &p = it.value();
        if (p.roleRaw == QStringLiteral("system")) {
            if (r->archivedBranchId != p.archivedBranchId || r->compactionJSON != p.compactionJSON ||
                r->roleRaw != QStringLiteral("system"))
                changes.insert(it.key(), {p.archivedBranchId, std::nullopt, std::nullopt, p.compactionJSON,
                                          QStringLiteral("system")});
        } else if (r->archivedBranchId != p.archivedBranchId || r->variantSetId != p.variantSetId ||
                   r->variantOrdinal != p.variantOrdinal) {
            // Unlike the system case, the row's own compactionJSON is passed back, not the
            // projection's.
            changes.insert(it.key(), {p.archivedBranchId, p.variantSetId, p.variantOrdinal, r->compactionJSON, std::nullopt});
        }
    }
    if (changes.isEmpty()) co_return 0;
    const int count = int(changes.size());
    co_await gateway.writeTreeFields(std::move(changes));
    co_return count;
}

}  // namespace pellix::syncstore::SyncTreeBoundary
