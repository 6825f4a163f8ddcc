#pragma once

#include <QHash>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace pellix::syncstore {

// The bridge between the branch fields stored on chat messages (variant sets, archived
// branches, summaries) and the explicit message tree that sync records carry. Pure functions.
namespace SyncAppleBranches {

struct Row {
    QString id;
    QString roleRaw;
    qint64 createdAt = 0;
    std::optional<QString> variantSetId;
    std::optional<int> variantOrdinal;
    std::optional<QString> archivedBranchId;
    std::optional<QString> compactionJSON;
    bool operator==(const Row &) const = default;
};

struct Link {
    QString id;
    std::optional<QString> parentId;
    bool branchRoot = false;
    std::optional<QString> coversUpToId;
    bool isSummary = false;
    bool operator==(const Link &) const = default;
};

struct Result {
    std::vector<Link> links;
    bool branched = false;
    std::optional<QString> showingLeafId;
    bool operator==(const Result &) const = default;
};

struct TreeNode {
    QString id;
    QString roleRaw;
    qint64 createdAt = 0;
    std::optional<QString> parentId;
    bool operator==(const TreeNode &) const = default;
};

struct SummaryRow {
    QString id;
    qint64 createdAt = 0;
    QString coversUpToId;
    std::optional<QString> compactionJSON;
    bool operator==(const SummaryRow &) const = default;
};

struct AppleFields {
    std::optional<QString> archivedBranchId;
    std::optional<QString> variantSetId;
    std::optional<int> variantOrdinal;
    std::optional<QString> compactionJSON;
    std::optional<QString> roleRaw;
    bool operator==(const AppleFields &) const = default;
};

bool hasAppleFields(const std::optional<QString> &variantSetId, const std::optional<int> &variantOrdinal,
                    const std::optional<QString> &archivedBranchId, const std::optional<QString> &compactionJSON);
// The non-empty "coveredThroughId" of a compaction marker text.
std::optional<QString> coveredThrough(const std::optional<QString> &compactionJSON);
QString rootKey(const QString &thread);
QString setId(const QString &parentKey);
// UTC "yyyy-MM-ddTHH:mm:ssZ".
QString isoString(qint64 millis);

// createdAt, then the lower-cased ids byte by byte in UTF-8.
bool chronologicallyBefore(qint64 aTime, const QString &aId, qint64 bTime, const QString &bId);

Result link(const std::vector<Row> &rows);

// Walks with a stack of its own, so a long conversation or a deep nest of branches cannot
// overflow the thread's stack; every node is walked at most once, so cycles and duplicate ids
// end too.
QHash<QString, AppleFields> project(const std::vector<TreeNode> &nodes, const std::vector<SummaryRow> &summaries,
                                    const QString &threadId, const QHash<QString, QString> &prefer,
                                    const QHash<QString, QString> &existingSetIds,
                                    const std::function<QString(qint64)> &isoDate);

}  // namespace SyncAppleBranches

}  // namespace pellix::syncstore
