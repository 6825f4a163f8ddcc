#include "syncstore/syncapplebranches.h"

#include <gtest/gtest.h>

#include <random>

using namespace pellix::syncstore;
using namespace pellix::syncstore::SyncAppleBranches;

namespace {

Row row(const char *id, qint64 at, std::optional<QString> set = {}, std::optional<int> ordinal = {},
        std::optional<QString> archived = {}, std::optional<QString> compaction = {}) {
    return Row{QString::fromLatin1(id), QStringLiteral("user"), at, set, ordinal, archived, compaction};
}

std::optional<QString> parentIn(const Result &r, const char *id) {
    for (const auto &l : r.links)
        if (l.id == QLatin1String(id)) return l.parentId;
    ADD_FAILURE() << "no link " << id;
    return std::nullopt;
}

TreeNode node(const char *id, qint64 at, std::optional<QString> parent = {}) {
    return TreeNode{QString::fromLatin1(id), QStringLiteral("user"), at, parent};
}

QHash<QString, AppleFields> projectOf(const std::vector<TreeNode> &nodes, const std::vector<SummaryRow> &summaries = {},
                                      QHash<QString, QString> prefer = {}, QHash<QString, QString> existing = {}) {
    return project(nodes, summaries, QStringLiteral("T"), prefer, existing, isoString);
}

}  // namespace

TEST(SyncAppleBranches, KeysAndMarkers) {
    EXPECT_EQ(rootKey(QStringLiteral("T")), QStringLiteral("root:T"));
    EXPECT_EQ(setId(QStringLiteral("root:T")), setId(QStringLiteral("root:T")));
    EXPECT_NE(setId(QStringLiteral("root:T")), setId(QStringLiteral("m1")));
    EXPECT_EQ(isoString(0), QStringLiteral("1970-01-01T00:00:00Z"));
    EXPECT_EQ(isoString(1'700'000'000'999), QStringLiteral("2023-11-14T22:13:20Z"));
    const struct {
        std::optional<QString> text;
        std::optional<QString> covered;
    } markers[] = {{std::nullopt, std::nullopt},
                   {QStringLiteral("not json"), std::nullopt},
                   {QStringLiteral("[1]"), std::nullopt},
                   {QStringLiteral("{\"coveredCount\":1}"), std::nullopt},
                   {QStringLiteral("{\"coveredThroughId\":\"\"}"), std::nullopt},
                   {QStringLiteral("{\"coveredThroughId\":3}"), std::nullopt},
                   {QStringLiteral("{\"coveredThroughId\":\"m1\"}"), QStringLiteral("m1")}};
    for (const auto &m : markers) EXPECT_EQ(coveredThrough(m.text), m.covered) << m.text.value_or("nil").toStdString();
    EXPECT_TRUE(hasAppleFields(QString(), std::nullopt, std::nullopt, std::nullopt));
    EXPECT_FALSE(hasAppleFields(std::nullopt, std::nullopt, std::nullopt, std::nullopt));
}

TEST(SyncAppleBranches, LinkEdgeCases) {
    EXPECT_EQ(link({}), Result{});
    const auto one = link({row("a", 1)});
    ASSERT_EQ(one.links.size(), 1u);
    EXPECT_TRUE(one.links[0].branchRoot);
    EXPECT_FALSE(one.branched);
    EXPECT_EQ(one.showingLeafId, QStringLiteral("a"));

    // Equal times: ids without regard to case, "B1" after "a1".
    const auto tied = link({row("B1", 5), row("a1", 5)});
    EXPECT_EQ(parentIn(tied, "B1"), QStringLiteral("a1"));

    // A question and two answers of one set: the older archived, the newer shown.
    const auto variants = link({row("q", 1), row("old", 2, "S", 0, "br"), row("new", 3, "S", 1)});
    EXPECT_EQ(parentIn(variants, "old"), QStringLiteral("q"));
    EXPECT_EQ(parentIn(variants, "new"), QStringLiteral("q"));
    EXPECT_TRUE(variants.branched);
    EXPECT_EQ(variants.showingLeafId, QStringLiteral("new"));

    // Every member starts an archived branch: no anchor, each a root.
    const auto rootless = link({row("x", 1, "S", 0, "b1"), row("y", 2, "S", 1, "b2")});
    EXPECT_EQ(parentIn(rootless, "x"), std::nullopt);
    EXPECT_EQ(parentIn(rootless, "y"), std::nullopt);
    EXPECT_TRUE(rootless.branched);
    EXPECT_EQ(rootless.showingLeafId, std::nullopt);

    // A branch's first message hangs below the one before it in time, from any branch; the
    // shown leaf ignores a newer archived message.
    const auto heads = link({row("m1", 1), row("m2", 2), row("a1", 3, {}, {}, "A"), row("m3", 2)});
    EXPECT_EQ(parentIn(heads, "a1"), QStringLiteral("m3"));
    EXPECT_EQ(heads.showingLeafId, QStringLiteral("m3"));

    // Summaries are links of their own and are not counted.
    const auto summary = link({row("m1", 1), row("s", 2, {}, {}, {}, QStringLiteral("{\"coveredThroughId\":\"m1\"}")),
                               row("m2", 3), row("bad", 4, {}, {}, {}, QStringLiteral("[]"))});
    ASSERT_EQ(summary.links.size(), 4u);
    EXPECT_TRUE(summary.links.back().isSummary);
    EXPECT_EQ(summary.links.back().coversUpToId, QStringLiteral("m1"));
    EXPECT_EQ(parentIn(summary, "bad"), QStringLiteral("m2"));  // an unreadable marker is a message
    EXPECT_FALSE(summary.branched);
}

TEST(SyncAppleBranches, ProjectEdgeCases) {
    // Two children, no preference: the newer stays, the older starts a branch; one set, 1 and 2.
    auto two = projectOf({node("p", 1), node("a", 2, "p"), node("b", 3, "p")});
    EXPECT_EQ(two["b"].archivedBranchId, std::nullopt);
    EXPECT_EQ(two["a"].archivedBranchId, QStringLiteral("a"));
    EXPECT_EQ(two["a"].variantSetId, setId(QStringLiteral("p")));
    EXPECT_EQ(two["a"].variantOrdinal, 1);
    EXPECT_EQ(two["b"].variantOrdinal, 2);
    EXPECT_EQ(two["p"].variantSetId, std::nullopt);

    // A preference for an id that is no child falls back to the newest; one that is keeps it.
    auto fallback = projectOf({node("p", 1), node("a", 2, "p"), node("b", 3, "p")}, {}, {{"p", "zz"}});
    EXPECT_EQ(fallback["b"].archivedBranchId, std::nullopt);
    auto kept = projectOf({node("p", 1), node("a", 2, "p"), node("b", 3, "p"), node("c", 4, "b")}, {}, {{"p", "a"}});
    EXPECT_EQ(kept["a"].archivedBranchId, std::nullopt);
    EXPECT_EQ(kept["b"].archivedBranchId, QStringLiteral("b"));
    EXPECT_EQ(kept["c"].archivedBranchId, QStringLiteral("b"));  // a branch carries on below its start

    // Existing set ids: the first child in time that has one gives it to all.
    auto reuse = projectOf({node("p", 1), node("a", 2, "p"), node("b", 3, "p"), node("c", 4, "p")}, {}, {},
                           {{"b", "X"}, {"c", "Y"}});
    for (const char *id : {"a", "b", "c"}) EXPECT_EQ(reuse[id].variantSetId, QStringLiteral("X"));

    // A parent that is no node puts its child under the root key; two root children share the
    // root's set id.
    auto orphans = projectOf({node("a", 1, "gone"), node("b", 2)});
    EXPECT_EQ(orphans["a"].variantSetId, setId(rootKey(QStringLiteral("T"))));
    EXPECT_EQ(orphans["b"].variantSetId, setId(rootKey(QStringLiteral("T"))));

    // Only summaries: their own text or a synthesised marker, role "system", no branch.
    auto summaries = projectOf({}, {SummaryRow{QStringLiteral("s1"), 0, QStringLiteral("m1"), std::nullopt},
                                    SummaryRow{QStringLiteral("s2"), 0, QStringLiteral("m\"2"), QStringLiteral("{}")}});
    EXPECT_EQ(summaries["s1"].compactionJSON,
              QStringLiteral("{\"coveredCount\":0,\"coveredThroughId\":\"m1\",\"providerId\":\"\",\"model\":\"\","
                             "\"createdAt\":\"1970-01-01T00:00:00Z\"}"));
    EXPECT_EQ(summaries["s1"].roleRaw, QStringLiteral("system"));
    EXPECT_EQ(summaries["s1"].archivedBranchId, std::nullopt);
    EXPECT_EQ(summaries["s2"].compactionJSON, QStringLiteral("{}"));

    // A summary follows the branch of the message it covers; one with a node's id wins over it.
    auto onBranch = projectOf({node("p", 1), node("a", 2, "p"), node("b", 3, "p")},
                              {SummaryRow{QStringLiteral("s"), 4, QStringLiteral("a"), std::nullopt},
                               SummaryRow{QStringLiteral("b"), 5, QStringLiteral("p"), QStringLiteral("{}")}});
    EXPECT_EQ(onBranch["s"].archivedBranchId, QStringLiteral("a"));
    EXPECT_EQ(onBranch["b"].roleRaw, QStringLiteral("system"));
}

// Long conversations and deep nests: the walk keeps its own stack (run under ASan in CI).
TEST(SyncAppleBranches, LongChainsAndDeepNestsProjectWithoutOverflow) {
    std::vector<TreeNode> chain;
    chain.reserve(100'000);
    for (int i = 0; i < 100'000; ++i)
        chain.push_back(TreeNode{QString::number(i), QStringLiteral("user"), i,
                                 i ? std::optional<QString>(QString::number(i - 1)) : std::nullopt});
    auto projected = projectOf(chain);
    ASSERT_EQ(projected.size(), 100'000);
    EXPECT_EQ(projected[QStringLiteral("99999")].archivedBranchId, std::nullopt);

    // Every level branches: the older child of each node starts a branch, the newer goes deeper.
    std::vector<TreeNode> nest{node("n0", 0)};
    for (int i = 1; i <= 5000; ++i) {
        const QString parent = QStringLiteral("n%1").arg(i - 1);
        nest.push_back(TreeNode{QStringLiteral("side%1").arg(i), QStringLiteral("user"), 2 * i, parent});
        nest.push_back(TreeNode{QStringLiteral("n%1").arg(i), QStringLiteral("user"), 2 * i + 1, parent});
    }
    auto deep = projectOf(nest);
    EXPECT_EQ(deep[QStringLiteral("n5000")].archivedBranchId, std::nullopt);
    EXPECT_EQ(deep[QStringLiteral("side5000")].archivedBranchId, QStringLiteral("side5000"));
    EXPECT_EQ(deep[QStringLiteral("side1")].variantOrdinal, 1);

    std::vector<Row> rows;
    for (int i = 0; i < 100'000; ++i) rows.push_back(row("", i));
    for (int i = 0; i < 100'000; ++i) rows[i].id = QString::number(i);
    EXPECT_EQ(link(rows).links.size(), 100'000u);
}

// Random parents, cycles and duplicate ids: both functions end and every id gets fields.
TEST(SyncAppleBranches, FuzzedTreesEndWithFieldsForEveryId) {
    std::mt19937 random(20261228);
    for (int round = 0; round < 300; ++round) {
        const int count = 1 + int(random() % 40);
        std::vector<TreeNode> nodes;
        std::vector<SummaryRow> summaries;
        std::vector<Row> rows;
        for (int i = 0; i < count; ++i) {
            const QString id = QStringLiteral("m%1").arg(random() % (count + 3));  // duplicates on purpose
            std::optional<QString> parent;
            if (random() % 5) parent = QStringLiteral("m%1").arg(random() % (count + 3));  // cycles and strangers
            const qint64 at = qint64(random() % 10);
            nodes.push_back(TreeNode{id, QStringLiteral("user"), at, parent});
            if (random() % 7 == 0) summaries.push_back(SummaryRow{QStringLiteral("s%1").arg(i), at, parent.value_or(id), {}});
            Row r{id, QStringLiteral("user"), at, {}, {}, {}, {}};
            if (random() % 3 == 0) r.variantSetId = QStringLiteral("S%1").arg(random() % 3);
            if (random() % 3 == 0) r.variantOrdinal = int(random() % 3);
            if (random() % 4 == 0) r.archivedBranchId = QStringLiteral("B%1").arg(random() % 3);
            if (random() % 6 == 0) r.compactionJSON = QStringLiteral("{\"coveredThroughId\":\"m%1\"}").arg(random() % count);
            rows.push_back(r);
        }
        QHash<QString, QString> prefer;
        if (random() % 2) prefer.insert(rootKey(QStringLiteral("T")), nodes[random() % nodes.size()].id);
        const auto projected = projectOf(nodes, summaries, prefer);
        for (const auto &n : nodes) EXPECT_TRUE(projected.contains(n.id));
        for (const auto &s : summaries) EXPECT_TRUE(projected.contains(s.id));
        const auto linked = link(rows);
        EXPECT_EQ(linked.links.size(), rows.size());
    }
}
