/*
 * Converts in both directions between flat message rows with branch fields and a tree of parent
 * links. link splits summaries from messages, chains the messages by branch, gives the members of
 * a variant set one parent and then attaches the branches that still lack one. project groups
 * nodes by parent, walks down from the thread's root to name branches, and numbers siblings as
 * variant sets. Both rely on the same chronological order, and neither keeps state between calls.
 */
#include "syncstore/syncapplebranches.h"

#include "sync/synccrypto.h"
#include "sync/syncrecordcodec.h"
#include "text/syncjson.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace pellix::syncstore::SyncAppleBranches {

namespace {

// Lower-cased UTF-8 bytes compared as unsigned bytes, a proper prefix first.
bool idBefore(const QString &a, const QString &b) {
    const QByteArray x = a.toLower().toUtf8();
    const QByteArray y = b.toLower().toUtf8();
    // The cast matters where char is signed: the first byte of "é" is 0xC3, which is 195 unsigned
    // and sorts after "z" (122), but would be -61 signed and sort before it.
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(),
                                        [](char p, char q) { return uchar(p) < uchar(q); });
}

// The sort is stable because ids that differ only in case compare equal; such rows with the same
// time keep their input order.
template <class T>
void sortChronologically(std::vector<T> &items) {
    std::stable_sort(items.begin(), items.end(), [](const T &a, const T &b) {
        return chronologicallyBefore(a.createdAt, a.id, b.createdAt, b.id);
    });
}

// Stands for "no parent" when link counts children. The leading NUL keeps it apart from any id
// that does not begin with one.
const QString reservedRoot = QStringLiteral("\u0000root");

}  // namespace

bool chronologicallyBefore(qint64 aTime, const QString &aId, qint64 bTime, const QString &bId) {
    if (aTime != bTime) return aTime < bTime;
    return idBefore(aId, bId);
}

// Tests presence, not content: an ordinal of 0 or an empty string still counts as a field.
bool hasAppleFields(const std::optional<QString> &variantSetId, const std::optional<int> &variantOrdinal,
                    const std::optional<QString> &archivedBranchId, const std::optional<QString> &compactionJSON) {
    return variantSetId || variantOrdinal || archivedBranchId || compactionJSON;
}

// Absent text, unparsable JSON, a non-object and a missing, non-string or empty id all give no
// value, and link then treats the row as an ordinary message.
std::optional<QString> coveredThrough(const std::optional<QString> &compactionJSON) {
    if (!compactionJSON) return std::nullopt;
    auto parsed = text::SyncJSON::parse(*compactionJSON);
    if (!parsed || !parsed->isObject()) return std::nullopt;
    const auto *through = (*parsed)["coveredThroughId"];
    if (!through || !through->stringValue() || through->stringValue()->empty()) return std::nullopt;
    return QString::fromStdString(*through->stringValue());
}

QString rootKey(const QString &thread) { return QStringLiteral("root:") + thread; }

// A version 5 UUID depends only on its namespace and name, so the same parent key gives the same
// set id wherever it is computed. For thread "t1" the root's name is "variantset|root:t1".
QString setId(const QString &parentKey) {
    return sync::SyncRecordIds::uuid5(QStringLiteral("variantset|") + parentKey, QLatin1String(sync::SyncCrypto::namespaceUUID));
}

QString isoString(qint64 millis) {
    const double seconds = double(millis) / 1000.0;
    // Floor, not truncation, keeps times before 1970 in the right second: -1 ms becomes second -1,
    // which is 23:59:59 on the last day of 1969, where truncation would give 1970.
    const auto whole = qint64(std::floor(seconds));
    return QDateTime::fromSecsSinceEpoch(whole, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           QLatin1Char('Z');
}

Result link(const std::vector<Row> &rows) {
    std::vector<Row> messages;
    // These pointers refer to the caller's rows, which outlive the call; messages are copied
    // because they get sorted.
    std::vector<std::pair<const Row *, QString>> summaries;
    for (const Row &r : rows) {
        if (auto c = coveredThrough(r.compactionJSON))
            summaries.emplace_back(&r, *c);
        else
            messages.push_back(r);
    }
    sortChronologically(messages);

    // Chains per branch: each row hangs below the one before it on the same branch.
    QHash<QString, std::optional<QString>> parent;
    {
        QHash<QString, QString> lastOnBranch;  // branch key -> the last id on it
        for (const Row &r : messages) {
            // The "b:" prefix keeps an archived branch whose id is "main" apart from the live
            // branch.
            const QString branch = r.archivedBranchId ? QStringLiteral("b:") + *r.archivedBranchId : QStringLiteral("main");
            auto it = lastOnBranch.constFind(branch);
            parent.insert(r.id, it == lastOnBranch.constEnd() ? std::nullopt : std::optional<QString>(*it));
            lastOnBranch.insert(branch, r.id);
        }
    }

    // Variant sets share one parent: that of the first member, in variant order, that has one.
    QSet<QString> members;
    {
        std::vector<QString> setOrder;
        // Holds pointers into messages, so that vector must not be resized or reordered from here
        // on.
        QHash<QString, std::vector<const Row *>> sets;
        for (const Row &r : messages) {
            if (!r.variantSetId) continue;
            members.insert(r.id);
            if (!sets.contains(*r.variantSetId)) setOrder.push_back(*r.variantSetId);
            sets[*r.variantSetId].push_back(&r);
        }
        QHash<QString, std::optional<QString>> anchors;
        for (const QString &key : setOrder) {
            // Example: question Q and answer A2 (ordinal 2) are on the main branch, and A1
            // (ordinal 1) is alone on an archived one. A1 has no parent yet, so A2 supplies Q, and
            // both answers end up below Q.
            std::vector<const Row *> withParent;
            for (const Row *m : sets[key])
                if (parent.value(m->id)) withParent.push_back(m);
            std::stable_sort(withParent.begin(), withParent.end(), [](const Row *a, const Row *b) {
                // A missing ordinal counts as 0 and so comes ahead of members numbered from 1.
                const int oa = a->variantOrdinal.value_or(0), ob = b->variantOrdinal.value_or(0);
                if (oa != ob) return oa < ob;
                return chronologicallyBefore(a->createdAt, a->id, b->createdAt, b->id);
            });
            anchors.insert(key, withParent.empty() ? std::nullopt : parent.value(withParent.front()->id));
        }
        for (const QString &key : setOrder)
            for (const Row *m : sets[key]) parent.insert(m->id, anchors.value(key));
    }

    // A branch's first message hangs below the message just before it in time.
    for (size_t i = 1; i < messages.size(); ++i) {
        const Row &r = messages[i];
        // Set members are skipped even without a parent: a set at the start of the thread has
        // none, and this step would otherwise hang its second member below the first.
        if (members.contains(r.id) || parent.value(r.id)) continue;
        parent.insert(r.id, messages[i - 1].id);
    }

    Result result;
    QHash<QString, int> counts;
    for (const Row &r : messages) {
        const auto p = parent.value(r.id);
        result.links.push_back(Link{r.id, p, !p.has_value(), std::nullopt, false});
        // Two messages without a parent count as a fork too, since they share the reserved key.
        if (++counts[p.value_or(reservedRoot)] >= 2) result.branched = true;
        // Rows come in time order, so the last one outside an archived branch wins; if all are
        // archived, the leaf stays empty.
        if (!r.archivedBranchId) result.showingLeafId = r.id;
    }
    for (const auto &[r, covered] : summaries) result.links.push_back(Link{r->id, std::nullopt, false, covered, true});
    return result;
}

QHash<QString, AppleFields> project(const std::vector<TreeNode> &nodes, const std::vector<SummaryRow> &summaries,
                                    const QString &threadId, const QHash<QString, QString> &prefer,
                                    const QHash<QString, QString> &existingSetIds,
                                    const std::function<QString(qint64)> &isoDate) {
    QSet<QString> ids;
    for (const auto &n : nodes) ids.insert(n.id);
    const QString root = rootKey(threadId);

    // Children of every parent key, as node indexes in chronological order.
    QHash<QString, std::vector<size_t>> children;
    std::vector<QString> keyOrder;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const auto &p = nodes[i].parentId;
        // A parent id that is not among the nodes is treated like none, so orphans are walked from
        // the root instead of being lost.
        const QString key = p && ids.contains(*p) ? *p : root;
        auto &list = children[key];
        if (list.empty()) keyOrder.push_back(key);
        list.push_back(i);
    }
    // Must come before the walk and the numbering: chosen takes the last entry as the newest
    // child, and ordinals follow list order.
    for (auto it = children.begin(); it != children.end(); ++it)
        std::stable_sort(it->begin(), it->end(), [&](size_t a, size_t b) {
            return chronologicallyBefore(nodes[a].createdAt, nodes[a].id, nodes[b].createdAt, nodes[b].id);
        });

    auto chosen = [&](const QString &key) -> std::optional<size_t> {
        auto it = children.constFind(key);
        if (it == children.constEnd() || it->empty()) return std::nullopt;
        // A preference counts only if it names a child of this key; otherwise the newest child is
        // chosen.
        if (auto wanted = prefer.constFind(key); wanted != prefer.constEnd())
            for (size_t c : *it)
                if (nodes[c].id == *wanted) return c;
        return it->back();
    };

    // The walk: every child that is not its parent's chosen one starts a branch named by its
    // own id; the chosen one carries its parent's branch on.
    std::vector<std::optional<QString>> branchOf(nodes.size());
    std::vector<bool> reached(nodes.size(), false);
    std::vector<std::pair<size_t, std::optional<QString>>> stack;
    auto pushChildren = [&](const QString &key, const std::optional<QString> &branch) {
        auto it = children.constFind(key);
        if (it == children.constEnd()) return;
        const auto pick = chosen(key);
        // If Q has children A1 and A2 and no preference, A2 carries on Q's branch and A1 starts
        // branch "A1". Preferring A1 swaps the roles. The chosen child is pushed last and so
        // walked first.
        for (size_t c : *it)
            if (!pick || c != *pick) stack.emplace_back(c, nodes[c].id);
        if (pick) stack.emplace_back(*pick, branch);
    };
    pushChildren(root, std::nullopt);
    while (!stack.empty()) {
        // The entry is moved out before the pop, because pushChildren may reallocate the stack.
        auto [i, branch] = std::move(stack.back());
        stack.pop_back();
        if (reached[i]) continue;
        reached[i] = true;
        branchOf[i] = branch;
        pushChildren(nodes[i].id, branch);
    }
    // Looking up an id that is unknown or was not reached gives no branch, which is what a summary
    // of such a message receives.
    QHash<QString, std::optional<QString>> branchById;
    for (size_t i = 0; i < nodes.size(); ++i)
        if (reached[i]) branchById.insert(nodes[i].id, branchOf[i]);

    // Variant sets: the children of a key with two or more.
    std::vector<std::optional<QString>> setOf(nodes.size());
    std::vector<std::optional<int>> ordinalOf(nodes.size());
    for (const QString &key : keyOrder) {
        const auto &list = children[key];
        if (list.size() < 2) continue;
        std::optional<QString> set;
        // The earliest child with a stored set id decides for all its siblings, so a known set
        // keeps its id when a new variant joins; only without one is the id derived from the
        // parent key.
        for (size_t c : list)
            if (auto it = existingSetIds.constFind(nodes[c].id); it != existingSetIds.constEnd()) {
                set = *it;
                break;
            }
        if (!set) set = setId(key);
        // Ordinals start at 1 and are recounted each time, so an older sibling that arrives later
        // shifts those after it.
        int ordinal = 1;
        for (size_t c : list) {
            setOf[c] = set;
            ordinalOf[c] = ordinal++;
        }
    }

    QHash<QString, AppleFields> result;
    // Nodes the walk did not reach, such as those in a cycle, still get an entry, but without a
    // branch.
    for (size_t i = 0; i < nodes.size(); ++i)
        result.insert(nodes[i].id, AppleFields{reached[i] ? branchOf[i] : std::nullopt, setOf[i], ordinalOf[i],
                                               std::nullopt, std::nullopt});
    for (const auto &s : summaries) {
        QString compaction;
        if (s.compactionJSON) {
            compaction = *s.compactionJSON;
        } else {
            // canonicalString has to supply the quotes and escaping, as the text is joined by
            // hand. For "m7" the result holds "coveredThroughId":"m7", which coveredThrough reads
            // back.
            std::string through = text::SyncJSON::string(s.coversUpToId.toStdString()).canonicalString();
            std::string created = text::SyncJSON::string(isoDate(s.createdAt).toStdString()).canonicalString();
            compaction = QString::fromStdString("{\"coveredCount\":0,\"coveredThroughId\":" + through +
                                                ",\"providerId\":\"\",\"model\":\"\",\"createdAt\":" + created + "}");
        }
        result.insert(s.id, AppleFields{branchById.value(s.coversUpToId), std::nullopt, std::nullopt, compaction,
                                        QStringLiteral("system")});
    }
    return result;
}

}  // namespace pellix::syncstore::SyncAppleBranches
