// Each stream reader beside the practical limit of any JSON stream reader: in the same
// iteration, over the same loopback bytes, the adapter's events and a bare line splitter that
// hands each payload to simdjson's on-demand parser and takes its text into a QString. The
// limit finds the text two ways, interleaved with the adapter: with `at_pointer` (counter
// "ratio", the adapter's time over it) and by walking the fields key by key, as a reader does,
// with the same copy and conversion (counter "ratio_keys", goal: at most 1.5). The "cpu_"
// counters are the same over the main thread's CPU time, which a busy machine disturbs less than
// the wall clock. The context names simdjson's kernels: the one picked at run time (finding the
// structure and reading strings), and the one the on-demand front end was compiled for.
#include "adapters/anthropicadapter.h"
#include "adapters/geminiadapter.h"
#include "adapters/ollamaadapter.h"
#include "adapters/openaiadapter.h"
#include "network/curltransport.h"
#include "scriptedserver.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

// Under callgrind each phase is dumped on its own, for instruction counts beside the times.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define PHASE_START() CALLGRIND_ZERO_STATS
#define PHASE_END(name) CALLGRIND_DUMP_STATS_AT(name)
#else
#define PHASE_START()
#define PHASE_END(name)
#endif

using namespace pellix;
using Steady = std::chrono::steady_clock;

namespace {

// This thread's CPU time in seconds.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

constexpr int events = 100'000;

struct ReaderCase {
    QByteArray body;
    const char *pointer;  // where the text sits in one payload
    bool sse = true;      // "data: " lines, else one JSON value per line
    std::function<std::shared_ptr<llm::LLMClient>(const QString &url)> client;
    std::function<QString(const QString &url)> key;  // the stream call's key (Ollama takes the address there)
};

QByteArray repeated(const QByteArray &head, const QByteArray &line, const QByteArray &tail) {
    QByteArray body = head;
    body.reserve(head.size() + line.size() * events + tail.size());
    for (int i = 0; i < events; ++i) body += line;
    return body + tail;
}

template <class T>
T runLoop(QCoro::Task<T> task) {
    std::optional<T> result;
    auto wrap = [&](QCoro::Task<T> t) -> QCoro::Task<void> { result = co_await std::move(t); };
    auto outer = wrap(std::move(task));
    while (!result) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return *result;
}

QCoro::Task<qint64> adapterText(async::AsyncStream<llm::LLMEvent> stream) {
    qint64 n = 0;
    while (true) {
        auto e = co_await stream.next();
        if (!e) break;
        n += e->tokenDelta.size();
    }
    co_return n;
}

// One step of a path: a key, or (when position is set) an array position.
struct Step {
    std::string_view key;
    std::optional<size_t> position;
};

// The text at a path, walked field by field with raw key comparisons, the way the readers walk
// a payload.
bool textByKeys(simdjson::ondemand::value value, const std::vector<Step> &path, size_t step, std::string_view &text) {
    if (step == path.size()) return !value.get_string().get(text);
    const Step &here = path[step];
    if (here.position) {
        simdjson::ondemand::array array;
        if (value.get_array().get(array)) return false;
        size_t position = 0;
        const size_t wanted = *here.position;
        for (auto element : array) {
            if (position++ != wanted) continue;
            simdjson::ondemand::value inner;
            if (element.get(inner)) return false;
            return textByKeys(inner, path, step + 1, text);
        }
        return false;
    }
    simdjson::ondemand::object object;
    if (value.get_object().get(object)) return false;
    for (auto fieldItem : object) {
        simdjson::ondemand::field field;
        if (std::move(fieldItem).get(field)) return false;
        if (field.key() == here.key) return textByKeys(field.value(), path, step + 1, text);
    }
    return false;
}

enum class Find { pointer, keys };

// The limit: split lines, parse each payload on demand, take its text.
QCoro::Task<qint64> limitText(std::shared_ptr<network::HttpTransport> transport, QUrl url, const char *pointer,
                              bool sse, Find find) {
    network::HttpRequest request;
    request.url = url;
    request.method = "POST";
    auto body = co_await transport->bytes(request);
    std::vector<Step> path;
    for (std::string_view rest(pointer); !rest.empty();) {
        rest.remove_prefix(1);  // the '/'
        const size_t end = std::min(rest.find('/'), rest.size());
        Step step{rest.substr(0, end), std::nullopt};
        if (step.key.front() >= '0' && step.key.front() <= '9') step.position = std::stoul(std::string(step.key));
        path.push_back(step);
        rest.remove_prefix(end);
    }
    simdjson::ondemand::parser parser;
    std::string padded;
    qint64 n = 0;
    const auto take = [&](QByteArrayView line) {
        if (sse) {
            if (!line.startsWith("data: ")) return;
            line = line.sliced(6);
        }
        if (line.isEmpty()) return;
        padded.reserve(size_t(line.size()) + simdjson::SIMDJSON_PADDING);
        padded.assign(line.data(), size_t(line.size()));
        simdjson::ondemand::document doc;
        if (parser.iterate(padded.data(), padded.size(), padded.capacity()).get(doc)) return;
        std::string_view text;
        if (find == Find::pointer) {
            if (doc.at_pointer(pointer).get_string().get(text)) return;
        } else {
            simdjson::ondemand::value top;
            if (doc.get_value().get(top) || !textByKeys(top, path, 0, text)) return;
        }
        n += QString::fromUtf8(text.data(), qsizetype(text.size())).size();
    };
    for (;;) {
        while (auto line = body->bufferedLineView()) take(*line);
        auto line = co_await body->nextLine();
        if (!line) break;
        take(*line);
    }
    co_return n;
}

void runReader(benchmark::State &state, const ReaderCase &c) {
    test::ScriptedServer server;
    server.setHandler([&](const test::ReceivedRequest &) { return test::Reply::text(200, c.body); });
    auto transport = std::make_shared<network::CurlTransport>();
    auto client = c.client(server.url(QStringLiteral("/")));
    double adapterSeconds = 0;
    double limitSeconds = 0;
    double keysSeconds = 0;
    double adapterCPU = 0, limitCPU = 0, keysCPU = 0;
    llm::LLMRequest request;
    request.model = QStringLiteral("bench-model");
    request.messages = {{QStringLiteral("user"), QStringLiteral("hi"), {}, {}, {}, {}}};
    for (auto _ : state) {
        PHASE_START();
        double cpu = threadSeconds();
        auto start = Steady::now();
        benchmark::DoNotOptimize(runLoop(adapterText(client->stream(request, c.key(server.url(QStringLiteral("/")))))));
        const double adapter = std::chrono::duration<double>(Steady::now() - start).count();
        adapterCPU += threadSeconds() - cpu;
        PHASE_END("adapter");
        const QUrl limitURL(server.url(QStringLiteral("/limit")));
        cpu = threadSeconds();
        start = Steady::now();
        const qint64 byPointer = runLoop(limitText(transport, limitURL, c.pointer, c.sse, Find::pointer));
        const double limit = std::chrono::duration<double>(Steady::now() - start).count();
        limitCPU += threadSeconds() - cpu;
        PHASE_END("limit");
        cpu = threadSeconds();
        start = Steady::now();
        const qint64 byKeys = runLoop(limitText(transport, limitURL, c.pointer, c.sse, Find::keys));
        const double keys = std::chrono::duration<double>(Steady::now() - start).count();
        keysCPU += threadSeconds() - cpu;
        PHASE_END("limit_keys");
        // Both limits must have read every event's text, or they measure nothing.
        if (byPointer != byKeys || byPointer < events) state.SkipWithError("a limit missed the text");
        state.SetIterationTime(adapter);
        adapterSeconds += adapter;
        limitSeconds += limit;
        keysSeconds += keys;
    }
    const double perIteration = double(state.iterations()) * events;
    state.counters["adapter_ns_per_event"] = adapterSeconds / perIteration * 1e9;
    state.counters["limit_ns_per_event"] = limitSeconds / perIteration * 1e9;
    state.counters["limit_keys_ns_per_event"] = keysSeconds / perIteration * 1e9;
    state.counters["ratio"] = adapterSeconds / limitSeconds;
    state.counters["ratio_keys"] = adapterSeconds / keysSeconds;
    state.counters["adapter_cpu_ns_per_event"] = adapterCPU / perIteration * 1e9;
    state.counters["limit_keys_cpu_ns_per_event"] = keysCPU / perIteration * 1e9;
    state.counters["cpu_ratio"] = adapterCPU / limitCPU;
    state.counters["cpu_ratio_keys"] = adapterCPU / keysCPU;
}

adapters::AdapterEnvironment environment() {
    adapters::AdapterEnvironment env;
    env.transport = std::make_shared<network::CurlTransport>();
    return env;
}

QString noKey(const QString &) { return {}; }

const bool kernelsNamed = [] {
    benchmark::AddCustomContext("simdjson_structure_kernel", simdjson::get_active_implementation()->name());
    // The front end is header code: its kernel is the one this file was compiled for.
    // builtin_implementation() would name the library's own, built apart from ours.
    benchmark::AddCustomContext("simdjson_ondemand_kernel", SIMDJSON_STRINGIFY(SIMDJSON_BUILTIN_IMPLEMENTATION));
    return true;
}();

void BM_OpenAIReaderAgainstLimit(benchmark::State &state) {
    static const ReaderCase c{
        repeated({}, "data: {\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":"
                     "{\"content\":\"word \"}}]}\n\n", "data: [DONE]\n\n"),
        "/choices/0/delta/content", true,
        [](const QString &url) {
            return std::make_shared<adapters::OpenAIAdapter>(QStringLiteral("bench-server"), url + "v1", environment());
        },
        noKey};
    runReader(state, c);
}
BENCHMARK(BM_OpenAIReaderAgainstLimit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_AnthropicReaderAgainstLimit(benchmark::State &state) {
    static const ReaderCase c{
        repeated("event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":10}}}\n\n",
                 "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
                 "\"delta\":{\"type\":\"text_delta\",\"text\":\"word \"}}\n\n",
                 "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n"),
        "/delta/text", true,
        [](const QString &url) {
            adapters::AnthropicModelRules rules{[](const QString &, bool) -> qint64 { return 64000; },
                                                [](const QString &) -> qint64 { return 64000; },
                                                [](const nlohmann::ordered_json &) -> qint64 { return 0; },
                                                [](const QString &, qint64) { return false; }};
            return std::make_shared<adapters::AnthropicAdapter>(environment(), rules, url.chopped(1));
        },
        [](const QString &) { return QStringLiteral("key"); }};
    runReader(state, c);
}
BENCHMARK(BM_AnthropicReaderAgainstLimit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_OllamaReaderAgainstLimit(benchmark::State &state) {
    static const ReaderCase c{
        repeated({}, "{\"model\":\"llama3\",\"created_at\":\"2026-01-01T00:00:00Z\",\"message\":{\"role\":"
                     "\"assistant\",\"content\":\"word \"},\"done\":false}\n",
                 "{\"model\":\"llama3\",\"message\":{\"role\":\"assistant\",\"content\":\"\"},\"done\":true}\n"),
        "/message/content", false,
        [](const QString &) { return std::make_shared<adapters::OllamaAdapter>(environment()); },
        [](const QString &url) { return url.chopped(1); }};
    runReader(state, c);
}
BENCHMARK(BM_OllamaReaderAgainstLimit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_GeminiReaderAgainstLimit(benchmark::State &state) {
    static const ReaderCase c{
        repeated({}, "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"word \"}],\"role\":\"model\"},"
                     "\"index\":0}]}\r\n\r\n",
                 "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"\"}],\"role\":\"model\"},"
                 "\"finishReason\":\"STOP\",\"index\":0}]}\r\n\r\n"),
        "/candidates/0/content/parts/0/text", true,
        [](const QString &url) { return std::make_shared<adapters::GeminiAdapter>(environment(), url.chopped(1)); },
        noKey};
    runReader(state, c);
}
BENCHMARK(BM_GeminiReaderAgainstLimit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
