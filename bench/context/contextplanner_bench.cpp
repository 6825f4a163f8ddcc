// ContextPlanner.plan and usage on long threads (about 500 characters a message, so 100,000
// messages are about 50 MB of text). The cached runs reuse the per-message estimates, as the
// chat does from its second send on; goal: under 16 ms for 10,000 messages after the first call.
#include "context/contextplanner.h"
#include "context/tokenestimatecache.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace pellix::context;

namespace {

std::vector<ContextItem> thread(qint64 count) {
    std::vector<ContextItem> items;
    items.reserve(size_t(count));
    for (qint64 i = 0; i < count; ++i) {
        QString text;
        text.reserve(500);
        while (text.size() < 480) text += QStringLiteral("Message %1 talks about something. ").arg(i);
        if (i % 7 == 0) text += QString::fromUtf8("caf\xC3\xA9 \xF0\x9F\x98\x80");
        items.push_back(ContextItem{QStringLiteral("%1-ABCDEF-0000-4000-8000-000000000000").arg(i, 8, 10, QLatin1Char('0')),
                                    i % 2 ? QStringLiteral("assistant") : QStringLiteral("user"), text, i % 50 == 0 ? 1 : 0,
                                    false});
    }
    return items;
}

const ContextBudget budget = ContextBudget::of(32000, std::nullopt, QStringLiteral("You are helpful."));

void BM_PlanUncached(benchmark::State &state) {
    const auto items = thread(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(ContextPlanner::plan(items, budget));
}

void BM_PlanCached(benchmark::State &state) {
    const auto items = thread(state.range(0));
    TokenEstimateCache cache;
    benchmark::DoNotOptimize(ContextPlanner::plan(items, budget, &cache));  // the first call measures
    for (auto _ : state) benchmark::DoNotOptimize(ContextPlanner::plan(items, budget, &cache));
}

void BM_UsageUncached(benchmark::State &state) {
    const auto items = thread(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(ContextPlanner::usage(items));
}

void BM_UsageCached(benchmark::State &state) {
    const auto items = thread(state.range(0));
    TokenEstimateCache cache;
    benchmark::DoNotOptimize(ContextPlanner::usage(items, &cache));
    for (auto _ : state) benchmark::DoNotOptimize(ContextPlanner::usage(items, &cache));
}

}  // namespace

BENCHMARK(BM_PlanUncached)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanCached)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UsageUncached)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UsageCached)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
