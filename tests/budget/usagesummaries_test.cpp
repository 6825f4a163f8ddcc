#include "budget/cacheusageledger.h"
#include "budget/usagecostestimator.h"

#include "budget/monthcalendar.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::budget;

namespace {

UsageMessage reply(const char *id, std::optional<QString> provider, std::optional<QString> model,
                   std::optional<qint64> prompt, std::optional<qint64> completion, std::optional<qint64> total,
                   const char *role = "assistant") {
    UsageMessage m;
    m.id = QString::fromLatin1(id);
    m.providerType = std::move(provider);
    m.providerModel = std::move(model);
    m.promptTokens = prompt;
    m.completionTokens = completion;
    m.totalTokens = total;
    m.roleRaw = QString::fromLatin1(role);
    return m;
}

const QString openai = QStringLiteral("openai");
const QString gpt5 = QStringLiteral("gpt-5");
const PriceBook &book() { return EmptyPriceBook::instance(); }

double cost(const UsageMessage &m, const CacheUsageLedger &ledger) {
    return UsageCostEstimator::estimate(m.providerType, m.providerModel.value_or(QString()), m.promptTokens.value_or(0),
                                        m.completionTokens.value_or(0), ledger.usage(m.id), book())
        .usd;
}

}  // namespace

TEST(UsageSummaries, PerModelKeysAndCounts) {
    CacheUsageLedger ledger(std::nullopt);
    ledger.record(llm::CacheUsage(100, 40, 10), QStringLiteral("a"), 0);
    ledger.record(llm::CacheUsage(5, 0, 0), QStringLiteral("b"), 0);
    const QList<UsageMessage> messages{
        reply("a", openai, gpt5, 1000, 200, 1200),
        reply("b", openai, gpt5, 10, 5, std::nullopt),  // no total: 0 here, not the sum
        reply("c", std::nullopt, gpt5, std::nullopt, std::nullopt, 50),
        reply("d", openai, QStringLiteral("GPT-5"), 1, 0, 0),  // stored spelling kept
        reply("e", openai, gpt5, std::nullopt, 0, std::nullopt),  // nothing counted: left out
        reply("f", openai, std::nullopt, 100, 100, 200),          // no model: left out
    };
    const auto map = UsageCostEstimator::usageByModel(messages, ledger);
    ASSERT_EQ(map.size(), 3);
    const auto openaiRow = map.value({openai, gpt5});
    EXPECT_EQ(openaiRow.prompt, 1010);
    EXPECT_EQ(openaiRow.completion, 205);
    EXPECT_EQ(openaiRow.total, 1200);
    EXPECT_EQ(openaiRow.cache, llm::CacheUsage(105, 40, 10));
    const auto bare = map.value({std::nullopt, gpt5});
    EXPECT_EQ(bare.total, 50);
    EXPECT_EQ(bare.prompt, 0);
    EXPECT_TRUE(map.contains({openai, QStringLiteral("GPT-5")}));
}

TEST(UsageSummaries, PerProviderTotalsCostsAndOrder) {
    CacheUsageLedger ledger(std::nullopt);
    ledger.record(llm::CacheUsage(500'000, 0, 0), QStringLiteral("a1"), 0);
    const QList<UsageMessage> messages{
        reply("a1", QStringLiteral("anthropic"), QStringLiteral("claude-opus-4-1"), 1'000'000, 0, 100),
        reply("u1", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "user"),
        reply("o1", openai, gpt5, 100, 100, std::nullopt),  // no total: prompt + completion
        reply("g1", QStringLiteral("gemini"), std::nullopt, 0, 0, 200),  // no model: tokens, no cost
        reply("o2", openai, gpt5, 0, 0, 100),
    };
    const auto rows = UsageCostEstimator::usageByProvider(messages, ledger, book());
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0].provider, openai);
    EXPECT_EQ(rows[0].totalTokens, 300);
    EXPECT_NEAR(rows[0].cost, cost(messages[2], ledger) + cost(messages[4], ledger), 1e-12);
    EXPECT_EQ(rows[1].provider, QStringLiteral("gemini"));
    EXPECT_EQ(rows[1].totalTokens, 200);
    EXPECT_EQ(rows[1].cost, 0);
    EXPECT_EQ(rows[2].provider, QStringLiteral("anthropic"));
    EXPECT_EQ(rows[2].totalTokens, 100);
    // The ledger's reads are priced at the cache rate.
    EXPECT_NEAR(rows[2].cost, 0.5 * 15 + 0.5 * 15 * 0.1, 1e-9);
    EXPECT_EQ(rows[3].provider, QStringLiteral("unknown"));
    EXPECT_EQ(rows[3].totalTokens, 0);
    EXPECT_EQ(rows[3].cost, 0);
}

TEST(UsageSummaries, PerThreadAssistantRepliesOnlyInStableOrder) {
    CacheUsageLedger ledger(std::nullopt);
    const QList<UsageThread> threads{
        {QStringLiteral("only user"), {reply("u", std::nullopt, std::nullopt, 5, 5, 10, "user")}},
        {QStringLiteral("first 15"),
         {reply("q", std::nullopt, std::nullopt, 9, 9, 18, "user"), reply("a", openai, gpt5, 10, 5, std::nullopt)}},
        {QStringLiteral("big"),
         {reply("b1", openai, gpt5, 100, 0, 100), reply("b2", openai, std::nullopt, 0, 0, 400),
          reply("t", openai, gpt5, 1, 1, 1000, "tool")}},
        {QStringLiteral("second 15"), {reply("c", openai, gpt5, 0, 0, 15)}},
        {QStringLiteral("wrong case"), {reply("w", openai, gpt5, 0, 0, 99, "Assistant")}},
    };
    const auto rows = UsageCostEstimator::threadStats(threads, ledger, book());
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].title, QStringLiteral("big"));
    EXPECT_EQ(rows[0].totalTokens, 500);
    EXPECT_EQ(rows[0].messageCount, 2);
    EXPECT_NEAR(rows[0].cost, cost(threads[2].messages[0], ledger), 1e-12);
    EXPECT_EQ(rows[1].title, QStringLiteral("first 15"));
    EXPECT_EQ(rows[1].totalTokens, 15);
    EXPECT_EQ(rows[2].title, QStringLiteral("second 15"));
    EXPECT_TRUE(UsageCostEstimator::threadStats({}, ledger, book()).isEmpty());
}

TEST(UsageSummaries, MonthSpendOfListsCountsOnlyThisMonth) {
    CacheUsageLedger ledger(std::nullopt);
    auto clock = std::make_shared<platform::TestClock>(
        QDateTime::fromString(QStringLiteral("2026-03-10T00:00:00Z"), Qt::ISODate).toMSecsSinceEpoch());
    const MonthCalendar calendar(clock, QTimeZone("UTC"));
    const qint64 start = *calendar.startOfMonthMs();
    auto at = [](UsageMessage m, qint64 ms) {
        m.createdAtMs = ms;
        return m;
    };
    const QList<UsageMessage> messages{
        at(reply("in", openai, gpt5, 800'000, 0, std::nullopt), start),
        at(reply("before", openai, gpt5, 800'000, 0, std::nullopt), start - 1),
        at(reply("bare", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt), start + 5),
        at(reply("negative", openai, gpt5, -8'000'000, -1, std::nullopt), start + 5),
    };
    EXPECT_NEAR(UsageCostEstimator::spendThisMonth(messages, ledger, calendar, book()), 1.0, 1e-12);
    const QList<UsageCostEstimator::RunUsage> runs{
        {openai, gpt5, 800'000, 0, start + 10},
        {openai, gpt5, 800'000, 0, start - 10},
    };
    EXPECT_NEAR(UsageCostEstimator::spendThisMonth(runs, calendar, book()), 1.0, 1e-12);
}
