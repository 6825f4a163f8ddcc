#include "context/contextplanner.h"
#include "context/tokenestimatecache.h"

#include <gtest/gtest.h>

using namespace pellix::context;

namespace {

ContextItem item(const char *id, const char *role, qsizetype asciiChars, qint64 images = 0, bool marker = false) {
    return ContextItem{QString::fromUtf8(id), QString::fromUtf8(role), QString(asciiChars, QLatin1Char('x')), images,
                       marker};
}

ContextItem markerItem(const char *id, qsizetype chars) { return item(id, "system", chars, 0, true); }

const ContextBudget window4000 = ContextBudget::of(4000, std::nullopt, std::nullopt);

}  // namespace

TEST(TokenEstimatorTest, TextAndMessageEstimates) {
    struct Case {
        QString text;
        qint64 tokens;
    };
    const std::vector<Case> cases{
        {QString(), 0},
        {QStringLiteral("abcd"), 1},
        {QStringLiteral("abcde"), 2},
        {QStringLiteral("abcd") + QChar(0x00E9), 2},
        {QString::fromUtf8("\xF0\x9F\x98\x80"), 1},      // one emoji scalar, two UTF-16 units
        {QStringLiteral("e") + QChar(0x0301), 2},        // letter plus combining accent
        {QString(QChar(0xD800)), 1},                     // a lone surrogate is one scalar
        {QString(2000, QLatin1Char('a')), 500},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(TokenEstimator::text(c.text), c.tokens);
    }
    EXPECT_EQ(TokenEstimator::message(item("a", "user", 0)), 4);
    EXPECT_EQ(TokenEstimator::message(item("a", "user", 0, 2)), 1604);
    EXPECT_EQ(TokenEstimator::message(item("a", "user", 0, 0, true)), 4);
    EXPECT_EQ(TokenEstimator::messages({item("a", "user", 4), item("b", "user", 8)}), 5 + 6);
    EXPECT_EQ(TokenEstimator::messages({}), 0);
}

TEST(ContextBudgetTest, ReserveSystemAndInputBudget) {
    struct Case {
        qint64 window;
        std::optional<qint64> maxTokens;
        std::optional<QString> system;
        qint64 reserve, systemTokens, input;
    };
    const std::vector<Case> cases{
        {4000, std::nullopt, std::nullopt, 1000, 1200, 1600},
        {8192, std::nullopt, QString(), 2048, 1200, 4535},
        {32000, std::nullopt, std::nullopt, 4096, 1200, 25104},
        {2000, 8000, std::nullopt, 1000, 1200, 512},
        {32000, 1000, QString(400, QLatin1Char('s')), 1000, 1300, 32000 - 1000 - 1300 - 1600},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.window);
        const auto b = ContextBudget::of(c.window, c.maxTokens, c.system);
        EXPECT_EQ(b.contextWindow, c.window);
        EXPECT_EQ(b.replyReserve, c.reserve);
        EXPECT_EQ(b.systemTokens, c.systemTokens);
        EXPECT_EQ(b.inputBudget(), c.input);
    }
    EXPECT_EQ(ContextBudget::of(2000, 8000, std::nullopt).rawInputBudget(), -300);
}

TEST(ContextPlannerTest, WorkedExample) {
    struct Case {
        const char *name;
        qsizetype a4Chars;
        QStringList summarise, send;
        qint64 estimate;
    };
    const std::vector<Case> cases{
        {"keep start on a user item", 800, {"u1", "a2"}, {"u3", "a4", "u5", "a6"}, 666},
        {"keep start moves to the next user item", 1500, {"u1", "a2", "u3", "a4"}, {"u5", "a6"}, 358},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<ContextItem> items{item("u1", "user", 2000),      item("a2", "assistant", 2000),
                                             item("u3", "user", 400),       item("a4", "assistant", c.a4Chars),
                                             item("u5", "user", 200),       item("a6", "assistant", 1200)};
        const ContextPlan p = ContextPlanner::plan(items, window4000);
        EXPECT_TRUE(p.needsCompaction);
        EXPECT_FALSE(p.unfixable);
        EXPECT_EQ(p.summariseIds, c.summarise);
        EXPECT_EQ(p.sendIds, c.send);
        EXPECT_EQ(p.estimatedTokens, c.estimate);
        EXPECT_EQ(p.summary, std::nullopt);
    }
}

TEST(ContextPlannerTest, OutcomesAndEdges) {
    struct Case {
        const char *name;
        std::vector<ContextItem> items;
        ContextBudget budget;
        ContextPlan expected;
    };
    const QString summary100(100, QLatin1Char('x'));
    const std::vector<Case> cases{
        {"no items", {}, window4000, {std::nullopt, {}, false, {}, false, 0}},
        // 1596 chars = 399 tokens + 4 = 403 per item; four items make 1612 > 1600, three 1209.
        {"exactly at the budget fits",
         {item("u1", "user", 1596), item("a1", "assistant", 1596), item("u2", "user", 1596),
          item("a2", "assistant", 1548)},
         window4000,
         {std::nullopt, {"u1", "a1", "u2", "a2"}, false, {}, false, 1600}},
        {"one user item above the budget",
         {item("u1", "user", 8000)},
         window4000,
         {std::nullopt, {"u1"}, false, {}, true, 2004}},
        {"assistant too large after the only user item",
         {item("u1", "user", 40), item("a1", "assistant", 8000)},
         window4000,
         {std::nullopt, {"u1", "a1"}, false, {}, true, 14 + 2004}},
        {"only a marker, too large",
         {markerItem("m1", 8000)},
         window4000,
         {QString(8000, QLatin1Char('x')), {}, false, {}, true, 2004}},
        {"no user item at all: cut at the newest",
         {item("a1", "assistant", 4000), item("a2", "assistant", 4000), item("a3", "assistant", 40)},
         window4000,
         {std::nullopt, {"a3"}, true, {"a1", "a2"}, false, 14}},
        {"a tail exactly at the target is kept",
         {item("u1", "user", 2000), item("a1", "assistant", 2000), item("u2", "user", 1584),
          item("a2", "assistant", 1184), item("u3", "user", 384)},
         window4000,
         {std::nullopt, {"u2", "a2", "u3"}, true, {"u1", "a1"}, false, 800}},
        {"compaction may still exceed the budget",
         {item("u1", "user", 40), item("u2", "user", 20000)},
         window4000,
         {std::nullopt, {"u2"}, true, {"u1"}, false, 5004}},
        {"only what follows the newest marker counts",
         {item("old", "user", 20000), markerItem("m1", 400), item("mid", "user", 40), markerItem("m2", 100),
          item("u1", "user", 40), item("a1", "assistant", 40)},
         window4000,
         {summary100, {"u1", "a1"}, false, {}, false, 29 + 14 + 14}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ContextPlan p = ContextPlanner::plan(c.items, c.budget);
        EXPECT_EQ(p, c.expected);
        EXPECT_EQ(p.summariseIds + p.sendIds, [&] {
            QStringList ids;
            qsizetype lastMarker = -1;
            for (qsizetype i = 0; i < qsizetype(c.items.size()); ++i)
                if (c.items[size_t(i)].isMarker) lastMarker = i;
            for (qsizetype i = lastMarker + 1; i < qsizetype(c.items.size()); ++i)
                if (!c.items[size_t(i)].isMarker) ids.append(c.items[size_t(i)].id);
            return ids;
        }());
    }
}

TEST(ContextPlannerTest, UsageCountsSummaryAndTailAtLeastOne) {
    EXPECT_EQ(ContextPlanner::usage({}), 1);
    EXPECT_EQ(ContextPlanner::usage({item("u", "user", 40), item("a", "assistant", 4)}), 14 + 5);
    EXPECT_EQ(ContextPlanner::usage({item("old", "user", 4000), markerItem("m", 40), item("u", "user", 40)}), 14 + 14);
}

TEST(TokenEstimateCacheTest, ReusesUnchangedMessagesAndRemeasuresEdits) {
    std::vector<ContextItem> items;
    for (int i = 0; i < 50; ++i) items.push_back(item(QByteArray::number(i).constData(), "user", 400 + i));
    TokenEstimateCache cache;
    const ContextPlan first = ContextPlanner::plan(items, window4000, &cache);
    EXPECT_EQ(cache.measurements(), 50);
    EXPECT_EQ(first, ContextPlanner::plan(items, window4000));
    EXPECT_EQ(ContextPlanner::usage(items, &cache), ContextPlanner::usage(items));
    EXPECT_EQ(cache.measurements(), 50);

    // An edit of the same length gives a new buffer, which is measured again.
    items[3].text = QString(items[3].text.size(), QChar(0x00E9));
    items[4].imageCount = 2;  // images are not part of the cached text
    EXPECT_EQ(ContextPlanner::plan(items, window4000, &cache), ContextPlanner::plan(items, window4000));
    EXPECT_EQ(cache.measurements(), 51);

    // Positions shift when older messages go or a new one comes first: found by id, not re-measured.
    items.erase(items.begin(), items.begin() + 10);
    items.insert(items.begin(), item("new", "user", 40));
    EXPECT_EQ(ContextPlanner::plan(items, window4000, &cache), ContextPlanner::plan(items, window4000));
    EXPECT_EQ(cache.measurements(), 52);
    cache.retainOnly(items);
    EXPECT_EQ(cache.size(), 41);
    EXPECT_EQ(ContextPlanner::usage(items, &cache), ContextPlanner::usage(items));
    EXPECT_EQ(cache.measurements(), 52);
}
