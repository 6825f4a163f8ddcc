// The OpenAI-compatible read path against the loopback server: the adapter's events beside a
// bare line splitter over the same bytes, and the time to the first event beside the time to
// the first body byte. Goal: the adapter within 1.5 times the splitter.
#include "adapters/openaiadapter.h"
#include "network/curltransport.h"
#include "scriptedserver.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <optional>

using namespace pellix;

namespace {

// Blocks on a coroutine with a local event loop and hands back its result, for benchmark bodies
// that cannot co_await themselves.
template <class T>
T runTask(QCoro::Task<T> task) {
    QEventLoop loop;
    std::optional<T> value;
    auto wrapper = [&]() -> QCoro::Task<void> {
        auto result = co_await std::move(task);
        // The value is stored before quit(), so it is there once exec() returns.
        value.emplace(std::move(result));
        loop.quit();
    };
    // Holding the task keeps the wrapper's coroutine alive while the loop runs.
    auto running = wrapper();
    // A task that never suspends has finished by now, and its quit() came before the loop started
    // and had no effect; calling exec() then would wait for ever.
    if (!value) loop.exec();
    return std::move(*value);
}

constexpr int chunkCount = 100000;

// Built on first use and then shared: the handler serves these bytes and the benchmarks take their
// size for the throughput.
const QByteArray &replyBytes() {
    static const QByteArray bytes = [] {
        QByteArray b;
        const QByteArray line = "data: {\"id\":\"c\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"ab\"}}]}\n\n";
        b.reserve(line.size() * chunkCount + 64);
        for (int i = 0; i < chunkCount; ++i) b += line;
        b += "data: [DONE]\n\n";
        return b;
    }();
    return bytes;
}

test::ScriptedServer &server() {
    static test::ScriptedServer s;
    // The static initialiser installs the handler on the first call only; later calls return the
    // running server.
    static bool once = [] {
        s.setHandler([](const test::ReceivedRequest &r) {
            // Only the prefix is looked at, so whatever follows "/small" in the path gets the
            // two-event reply. Every other path gets the 100,000-chunk one.
            if (r.target.startsWith("/small"))
                return test::Reply::text(200, "data: {\"choices\":[{\"delta\":{\"content\":\"hi\"}}]}\n\ndata: [DONE]\n\n",
                                         {{"Content-Type", "text/event-stream"}});
            return test::Reply::text(200, replyBytes(), {{"Content-Type", "text/event-stream"}});
        });
        return true;
    }();
    (void)once;
    return s;
}

// One client for the adapter and the bare readers, so that a difference between them does not come
// from separate transports.
std::shared_ptr<network::CurlTransport> transport() {
    static auto t = std::make_shared<network::CurlTransport>();
    return t;
}

llm::LLMRequest request() {
    llm::LLMRequest r;
    r.model = QStringLiteral("bench");
    r.messages.push_back(llm::LLMMessage{QStringLiteral("user"), QStringLiteral("go"), {}, {}, {}, {}});
    return r;
}

adapters::OpenAIAdapter adapter(const QString &path) {
    adapters::AdapterEnvironment env;
    env.transport = transport();
    return adapters::OpenAIAdapter(QStringLiteral("bench-server"), server().url(path), env);
}

void BM_AdapterEvents(benchmark::State &state) {
    auto a = adapter(QStringLiteral("/v1"));
    qint64 events = 0;
    for (auto _ : state) {
        events += runTask([&]() -> QCoro::Task<qint64> {
            auto stream = a.stream(request(), {});
            qint64 n = 0;
            while (true) {
                // Suspends for the first event of a batch; the drain below then empties the queue.
                // An empty result ends the stream.
                auto e = co_await stream.next();
                if (!e) break;
                // Adds one for an event with text or a stop, and nothing for others, so the sum
                // counts events and not characters.
                n += e->tokenDelta.size() > 0 || e->isStop;
                // Take what is already queued without another suspension.
                for (auto &more : stream.drainReady()) n += more.tokenDelta.size() > 0 || more.isStop;
            }
            co_return n;
        }());
    }
    // The mean per iteration, which should stay at 100,000 text events plus any stop; a lower
    // figure means the adapter lost or merged some.
    state.counters["events"] = benchmark::Counter(double(events) / double(state.iterations()));
    state.SetBytesProcessed(qint64(state.iterations()) * replyBytes().size());
}
// Wall time, because the wait for the loopback server belongs to the result and the main thread's
// CPU time would miss it.
BENCHMARK(BM_AdapterEvents)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareLineSplitter(benchmark::State &state) {
    qint64 lines = 0;
    for (auto _ : state) {
        lines += runTask([&]() -> QCoro::Task<qint64> {
            network::HttpRequest r;
            r.url = QUrl(server().url(QStringLiteral("/v1/chat/completions")));
            r.method = "POST";
            const auto client = transport();
            auto body = co_await client->bytes(r);
            qint64 n = 0;
            for (;;) {
                auto line = body->bufferedLine();
                if (!line) line = co_await body->nextLine();
                if (!line) break;
                // Skips the blank line after each event, so a full read counts 100,000 data lines
                // and the "[DONE]" line, 100,001 in all.
                n += !line->isEmpty();
            }
            co_return n;
        }());
    }
    state.counters["lines"] = benchmark::Counter(double(lines) / double(state.iterations()));
    // The same byte count as in BM_AdapterEvents, which makes the two throughputs directly
    // comparable.
    state.SetBytesProcessed(qint64(state.iterations()) * replyBytes().size());
}
BENCHMARK(BM_BareLineSplitter)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TimeToFirstEvent(benchmark::State &state) {
    auto a = adapter(QStringLiteral("/small"));
    for (auto _ : state) {
        runTask([&]() -> QCoro::Task<bool> {
            auto stream = a.stream(request(), {});
            // Stops at the first event and lets the stream go, so the time covers the request, the
            // first bytes and the parsing of one event.
            auto first = co_await stream.next();
            co_return first.has_value();
        }());
    }
}
BENCHMARK(BM_TimeToFirstEvent)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TimeToFirstByte(benchmark::State &state) {
    for (auto _ : state) {
        runTask([&]() -> QCoro::Task<bool> {
            network::HttpRequest r;
            r.url = QUrl(server().url(QStringLiteral("/small/chat/completions")));
            r.method = "POST";
            const auto client = transport();
            auto body = co_await client->bytes(r);
            // Takes the first raw chunk with no line splitting or JSON, so the gap to
            // BM_TimeToFirstEvent is what the adapter adds.
            auto chunk = co_await body->nextChunk();
            co_return chunk.has_value();
        }());
    }
}
BENCHMARK(BM_TimeToFirstByte)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

// The one main() of bench_adapters: the other adapter benches add only BENCHMARK()s.
