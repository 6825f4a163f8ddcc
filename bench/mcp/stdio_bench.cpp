// Stdio echo round trip against server-everything: our StdioClient, and in the same run the
// SDK's own Node client on the same server. Both report microseconds per call ("us_per_call").
// main() is the shared one of bench/support.
#include "mcp/stdioclient.h"
#include "peers/mcp/mcppeer.h"

#include <QCoreApplication>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace pellix::mcp;

namespace {

// Both benchmarks use this count: it is the loop length here, the argument handed to the Node
// script, and the divisor for both per-call figures.
constexpr int kCalls = 2000;

// Lets synchronous benchmark code wait for a coroutine by turning the Qt event loop on the calling
// thread until the task ends. The result is moved out, or the task's exception is rethrown here.
template <class T>
T run(QCoro::Task<T> task) {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    // The lambda captures nothing, since captures would die with the temporary closure while the
    // coroutine is still suspended. Parameters live in the coroutine frame, and the references
    // stay valid because run() does not return before done is set.
    [](QCoro::Task<T> t, std::optional<T> &v, std::exception_ptr &e, bool &d) -> QCoro::Task<void> {
        try {
            v = co_await std::move(t);
        } catch (...) {
            e = std::current_exception();
        }
        // Reached after success and after an exception alike, so the waiting loop ends either way.
        d = true;
    }(std::move(task), value, error, done);
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Must come before the dereference below, as value is empty when the task threw.
    if (error) std::rethrow_exception(error);
    return std::move(*value);
}

JSONObject echo(int i) {
    JSONObject params;
    params.value = {{"name", "echo"}, {"arguments", {{"message", "hello " + std::to_string(i)}}}};
    return params;
}

void BM_StdioEchoRoundTrip_Pellix(benchmark::State &state) {
    if (const QString missing = pellix::test::McpPeers::missing(); !missing.isEmpty()) {
        state.SkipWithError(missing.toStdString().c_str());
        return;
    }
    StdioClientOptions options;
    options.searchPath = []() -> QCoro::Task<QString> { co_return qEnvironmentVariable("PATH"); };
    auto client = StdioClient::make("everything", pellix::test::McpPeers::node(),
                                    {pellix::test::McpPeers::everythingScript(), "stdio"}, {}, 90, options);
    // Process start, handshake and 50 warm-up calls finish before the timed loop.
    run([](std::shared_ptr<StdioClient> c) -> QCoro::Task<bool> {
        co_await c->start();
        auto handshake = performInitializeHandshake(*c, "2025-06-18");
        co_await std::move(handshake);
        for (int i = 0; i < 50; ++i) {
            auto call = c->sendRequest("tools/call", echo(i));  // named first (g++ 12)
            co_await std::move(call);
        }
        co_return true;
    }(client));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        run([](std::shared_ptr<StdioClient> c) -> QCoro::Task<bool> {
            // Each reply is awaited before the next request goes out, so the figure is the latency
            // of one call at a time: 1 s for 2000 calls gives 500 us.
            for (int i = 0; i < kCalls; ++i) {
                auto call = c->sendRequest("tools/call", echo(i));
                co_await std::move(call);
            }
            co_return true;
        }(client));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        // Assigned afresh each iteration, so the counter shows the last of the three, not their
        // mean.
        state.counters["us_per_call"] = took.count() * 1e6 / kCalls;
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
    client->stop();
}
BENCHMARK(BM_StdioEchoRoundTrip_Pellix)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_StdioEchoRoundTrip_SdkNodeClient(benchmark::State &state) {
    if (const QString missing = pellix::test::McpPeers::missing(); !missing.isEmpty()) {
        state.SkipWithError(missing.toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        QProcess node;
        node.start(pellix::test::McpPeers::node(), {QStringLiteral(PELLIX_MCP_PEERS_DIR "/mcp/echo-bench-client.mjs"),
                                                    pellix::test::McpPeers::everythingScript(), QString::number(kCalls)});
        if (!node.waitForFinished(120000) || node.exitCode() != 0) {
            state.SkipWithError(node.readAllStandardError().left(400).toStdString().c_str());
            return;
        }
        // The time is the milliseconds the script prints, not a clock around the process: 1000
        // becomes 1 s and 500 us per call.
        const double ms = node.readAllStandardOutput().trimmed().toDouble();
        state.SetIterationTime(ms / 1000.0);
        state.counters["us_per_call"] = ms * 1000.0 / kCalls;
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_StdioEchoRoundTrip_SdkNodeClient)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
