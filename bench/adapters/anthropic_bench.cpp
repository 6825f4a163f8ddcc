// Reading a 100,000-chunk streamed reply from a loopback server: the bare line splitter of the
// transport, then the Anthropic adapter's event reader over the same bytes (main() is in
// openai_bench.cpp).
#include "adapters/anthropicadapter.h"
#include "network/curltransport.h"
#include "scriptedserver.h"
#include "support/benchloop.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

using namespace pellix;

namespace {

// Also the item count of both benchmarks, so their items per second are chunks and can be compared
// directly.
constexpr int chunks = 100'000;

// One opening event, the same text delta 100,000 times and one closing event, each ended by a
// blank line as in a real event stream.
QByteArray anthropicReply() {
    QByteArray body = "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":10}}}\n\n";
    const QByteArray delta = "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
                             "\"delta\":{\"type\":\"text_delta\",\"text\":\"word \"}}\n\n";
    // The closing event takes 51 bytes, so the spare 64 hold it and the body grows without another
    // allocation.
    body.reserve(body.size() + delta.size() * chunks + 64);
    for (int i = 0; i < chunks; ++i) body += delta;
    body += "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
    return body;
}

using bench::runLoop;

// The baseline: it receives and splits the same body but parses neither events nor JSON.
QCoro::Task<qint64> countLines(std::shared_ptr<network::HttpTransport> transport, QUrl url) {
    network::HttpRequest request;
    request.url = url;
    auto body = co_await transport->bytes(request);
    qint64 n = 0;
    while (true) {
        // Lines already split are taken without suspending; the coroutine waits only when none is
        // ready. An empty result from nextLine() is the end of the body.
        auto line = body->bufferedLine();
        if (!line) line = co_await body->nextLine();
        if (!line) break;
        ++n;
    }
    co_return n;
}

QCoro::Task<qint64> countEvents(async::AsyncStream<llm::LLMEvent> stream) {
    qint64 n = 0;
    while (true) {
        auto e = co_await stream.next();
        if (!e) break;
        // Adding up text lengths makes the result depend on each event. "word " has five
        // characters, so a reply read in full comes to 500,000.
        n += e->tokenDelta.size();
    }
    co_return n;
}

void BM_AnthropicBareLineSplitter(benchmark::State &state) {
    test::ScriptedServer server;
    // Built before the timed loop, so making the body is not part of the result.
    const QByteArray reply = anthropicReply();
    server.setHandler([&](const test::ReceivedRequest &) { return test::Reply::text(200, reply); });
    auto transport = std::make_shared<network::CurlTransport>();
    for (auto _ : state) benchmark::DoNotOptimize(runLoop(countLines(transport, QUrl(server.url("/v1/messages")))));
    state.SetItemsProcessed(state.iterations() * chunks);
}
BENCHMARK(BM_AnthropicBareLineSplitter)->Unit(benchmark::kMillisecond);

void BM_AnthropicReader(benchmark::State &state) {
    test::ScriptedServer server;
    const QByteArray reply = anthropicReply();
    server.setHandler([&](const test::ReceivedRequest &) { return test::Reply::text(200, reply); });
    adapters::AdapterEnvironment env;
    env.transport = std::make_shared<network::CurlTransport>();
    // The rules are fixed answers, so no lookup of model limits enters the timing.
    adapters::AnthropicModelRules rules{[](const QString &, bool) -> qint64 { return 64000; },
                                        [](const QString &) -> qint64 { return 64000; },
                                        [](const nlohmann::ordered_json &) -> qint64 { return 0; },
                                        [](const QString &, qint64) { return false; }};
    adapters::AnthropicAdapter adapter(env, rules, server.url(""));
    llm::LLMRequest request;
    request.model = "claude-sonnet-4";
    request.messages = {{"user", "hi", {}, {}, {}, {}}};
    // Each iteration opens a new stream and reads it to its end, so the request and the transport
    // are timed along with the event reader.
    for (auto _ : state) benchmark::DoNotOptimize(runLoop(countEvents(adapter.stream(request, "key"))));
    state.SetItemsProcessed(state.iterations() * chunks);
}
BENCHMARK(BM_AnthropicReader)->Unit(benchmark::kMillisecond);

}  // namespace
