// The Ollama adapter's reader over a 100,000-chunk newline-delimited reply from a loopback
// server (main() is in openai_bench.cpp).
#include "adapters/ollamaadapter.h"
#include "network/curltransport.h"
#include "scriptedserver.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

using namespace pellix;

namespace {

constexpr int chunks = 100'000;

QCoro::Task<qint64> countText(async::AsyncStream<llm::LLMEvent> stream) {
    qint64 n = 0;
    while (true) {
        auto e = co_await stream.next();
        if (!e) break;
        n += e->tokenDelta.size();
    }
    co_return n;
}

// Runs the stream to its end from ordinary code. The optional doubles as the finished flag, so a
// stream that completes at once skips the event loop.
qint64 drain(async::AsyncStream<llm::LLMEvent> stream) {
    std::optional<qint64> result;
    // The coroutine uses the lambda's captures after it suspends, so the lambda has to be a named
    // local that outlives the task.
    auto wrap = [&](async::AsyncStream<llm::LLMEvent> s) -> QCoro::Task<void> { result = co_await countText(std::move(s)); };
    auto task = wrap(std::move(stream));
    while (!result) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return *result;
}

void BM_OllamaReader(benchmark::State &state) {
    QByteArray reply;
    const QByteArray line = "{\"model\":\"llama3\",\"created_at\":\"2026-01-01T00:00:00Z\",\"message\":{\"role\":"
                            "\"assistant\",\"content\":\"word \"},\"done\":false}\n";
    // The closing line takes 75 bytes and fits in the spare 128, so the reply is built in one
    // allocation.
    reply.reserve(line.size() * chunks + 128);
    for (int i = 0; i < chunks; ++i) reply += line;
    reply += "{\"model\":\"llama3\",\"message\":{\"role\":\"assistant\",\"content\":\"\"},\"done\":true}\n";
    // Declared after the reply, which the handler captures by reference, so the server is
    // destroyed first.
    test::ScriptedServer server;
    server.setHandler([&](const test::ReceivedRequest &) { return test::Reply::text(200, reply); });
    adapters::AdapterEnvironment env;
    env.transport = std::make_shared<network::CurlTransport>();
    adapters::OllamaAdapter adapter(env);
    llm::LLMRequest request;
    request.model = "llama3";
    request.messages = {{"user", "hi", {}, {}, {}, {}}};
    for (auto _ : state) benchmark::DoNotOptimize(drain(adapter.stream(request, server.url(""))));
    // Counts the 100,000 text chunks; the closing "done" line is left out.
    state.SetItemsProcessed(state.iterations() * chunks);
}
BENCHMARK(BM_OllamaReader)->Unit(benchmark::kMillisecond);

}  // namespace
