// Costs that run on every reply or every redraw of a usage view.
#include "budget/approxmoney.h"
#include "budget/cacheusageledger.h"
#include "budget/cachingsummary.h"
#include "budget/usagecostestimator.h"

#include <QFile>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <benchmark/benchmark.h>

using namespace pellix;
using namespace pellix::budget;

namespace {

QString messageId(int i) { return QStringLiteral("MSG-%1").arg(i); }

// A full shared-size ledger on disk: every record rewrites the whole file.
void LedgerRecordAtCapacity(benchmark::State &state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cache-usage.json"));
    nlohmann::json json = nlohmann::json::object();
    for (int i = 0; i < CacheUsageLedger::sharedCapacity; ++i)
        json[messageId(i).toStdString()] = {{"u", {{"read", i + 1}, {"write", 0}, {"write1h", 0}}}, {"at", double(i)}};
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return state.SkipWithError("cannot write the ledger file");
        file.write(QByteArray::fromStdString(json.dump()));
    }
    CacheUsageLedger ledger(path, CacheUsageLedger::sharedCapacity);
    (void)ledger.usage(messageId(0));  // the one read of the file stays out of the timing
    // Replacing existing ids keeps the ledger full without trimming.
    int next = 0;
    for (auto _ : state) ledger.record(llm::CacheUsage(5, 1, 0), messageId(next++ % 1000), 1'000'000'000'000 + next);
    if (ledger.count() != CacheUsageLedger::sharedCapacity) state.SkipWithError("ledger did not stay full");
}
BENCHMARK(LedgerRecordAtCapacity)->Unit(benchmark::kMillisecond);

void LedgerLookup(benchmark::State &state) {
    CacheUsageLedger ledger(std::nullopt, CacheUsageLedger::sharedCapacity);
    for (int i = 0; i < CacheUsageLedger::sharedCapacity; ++i) ledger.record(llm::CacheUsage(i + 1, 0, 0), messageId(i), i);
    int i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(ledger.usage(messageId(i++ % 20000)));
}
BENCHMARK(LedgerLookup);

// A model no row knows walks all 67 rows before falling back to the baseline.
void EstimateUnknownModel(benchmark::State &state) {
    const std::optional<QString> provider = QStringLiteral("openai");
    const QString model = QStringLiteral("some-unlisted-model-2026");
    for (auto _ : state)
        benchmark::DoNotOptimize(UsageCostEstimator::estimate(provider, model, 12'000, 800, llm::CacheUsage(4000, 500, 0),
                                                              EmptyPriceBook::instance()));
}
BENCHMARK(EstimateUnknownModel);

void CachingSummaryOfAMonth(benchmark::State &state) {
    CacheUsageLedger ledger(std::nullopt, CacheUsageLedger::sharedCapacity);
    QList<UsageMessage> messages;
    const int count = int(state.range(0));
    for (int i = 0; i < count; ++i) {
        messages.append({messageId(i), QStringLiteral("anthropic"), QStringLiteral("claude-sonnet-4-5"), 5000, 400});
        if (i % 3 == 0) ledger.record(llm::CacheUsage(3000, 200, 0), messageId(i), i);
    }
    for (auto _ : state) benchmark::DoNotOptimize(CachingSummary::of(messages, ledger, EmptyPriceBook::instance()));
}
BENCHMARK(CachingSummaryOfAMonth)->Arg(10'000)->Unit(benchmark::kMillisecond);

void DisplayUSDWithLocalAmount(benchmark::State &state) {
    const QString locale = QStringLiteral("de_DE");
    for (auto _ : state) benchmark::DoNotOptimize(ApproxMoney::displayUSD(12.34, 2, locale));
}
BENCHMARK(DisplayUSDWithLocalAmount);

}  // namespace


