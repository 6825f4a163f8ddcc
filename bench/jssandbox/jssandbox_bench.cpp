// A script through the worker process beside the in-process sandbox, and an instrumented loop
// beside the plain engine.
#include "PellixJS/jscooperativesandbox.h"
#include "PellixJS/jsprocesssandbox.h"
#include "PellixJS/jsscriptsession.h"

#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

using namespace pellix::js;

namespace {

const QString kScript = QStringLiteral(
    "var rows = []; for (var i = 0; i < 1000; i++) rows.push({ n: i, sq: i * i });"
    "console.log('rows', rows.length); rows.filter(function (r) { return r.n % 100 === 0 })");

void BM_ScriptThroughWorker(benchmark::State &state) {
    const QString worker = QStringLiteral(PELLIX_BENCH_WORKER);
    for (auto _ : state) {
        auto reply = QCoro::waitFor(JSProcessSandbox::execute(kScript, JSLimits::standard, worker));
        if (!reply || !reply->startsWith(QStringLiteral("{\"result\""))) state.SkipWithError("worker failed");
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_ScriptThroughWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScriptInProcessSandbox(benchmark::State &state) {
    auto clock = std::make_shared<JSWallClock>();
    const auto sandbox = JSCooperativeSandbox::make();
    JSLimits limits = JSLimits::standard;
    limits.memoryGrowthLimit = kJSNoMemoryLimit;  // the only bound it runs under
    for (auto _ : state) {
        QString reply = QCoro::waitFor(sandbox->execute(kScript, limits, clock));
        if (!reply.startsWith(QStringLiteral("{\"result\""))) state.SkipWithError("sandbox failed");
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_ScriptInProcessSandbox)->Unit(benchmark::kMillisecond)->UseRealTime();

// The loop alone, in a session made outside the timing; the argument is the iteration count.
void runLoop(benchmark::State &state, bool instrument) {
    const std::string code = "var s = 0; for (var i = 0; i < " + std::to_string(state.range(0)) +
                             "; i++) { s += i % 7; } s";
    JSLimits limits = JSLimits::standard;
    limits.maxSteps = INT64_MAX;
    limits.timeLimit = 600;
    const JSWallClock clock;
    for (auto _ : state) {
        state.PauseTiming();
        JSScriptSession session(limits, instrument, clock);
        state.ResumeTiming();
        auto outcome = session.run(std::string_view(code));
        if (outcome.stopReason) state.SkipWithError("stopped");
        benchmark::DoNotOptimize(outcome);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
void BM_LoopInstrumented(benchmark::State &state) { runLoop(state, true); }
void BM_LoopPlainEngine(benchmark::State &state) { runLoop(state, false); }
BENCHMARK(BM_LoopInstrumented)->Arg(10'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopPlainEngine)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
