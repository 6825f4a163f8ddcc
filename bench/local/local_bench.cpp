// Tokens per second and time to first token of LocalModelAdapter (llama.cpp in process, the
// model loaded per request as the adapter does) beside llama-server (model loaded once) on the
// same tiny model, prompt, thread count, context and sampling, alternating in one run.
#include "local/localmodeladapter.h"
#include "network/curltransport.h"
#include "peers/llama/llamaserverpeer.h"
#include "support/testsupport.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

using namespace pellix;
using namespace pellix::local;

namespace {

// Both sides use the same count; PELLIX_BENCH_THREADS changes it.
const int threads = qEnvironmentVariableIntValue("PELLIX_BENCH_THREADS") > 0 ? qEnvironmentVariableIntValue("PELLIX_BENCH_THREADS") : 2;
constexpr int maxTokens = 256;
constexpr quint32 seed = 42;
const char *const systemText = "You are brief.";
const char *const userText = "Write a long story about otters who build a boat and sail across the sea.";

struct Run {
    double ttftMs = 0;
    double tokensPerSecond = 0;
    int tokens = 0;
};

std::vector<Run> g_adapter, g_server;

// Time to the first text, and the rate of the texts after it.
struct Clock {
    QElapsedTimer timer;
    double first = -1, last = 0;
    int pieces = 0;
    void piece() {
        const double now = timer.nsecsElapsed() / 1e6;
        if (first < 0) first = now;
        last = now;
        ++pieces;
    }
    Run run() const {
        Run r;
        r.ttftMs = first;
        r.tokens = pieces;
        r.tokensPerSecond = pieces > 1 && last > first ? (pieces - 1) / ((last - first) / 1000.0) : 0;
        return r;
    }
};

struct Setup {
    QTemporaryDir dir;
    QString model;
    std::shared_ptr<LocalModelManager> manager;
    std::shared_ptr<LocalInferenceGate> gate = LocalInferenceGate::make();
    std::shared_ptr<providers::LocalInferenceLane> lane = std::make_shared<providers::LocalInferenceLane>();
    LocalModelEntry entry;
    std::unique_ptr<test::LlamaServerPeer> server;
    bool ok = false;

    Setup() {
        QString why;
        const QString serverPath = test::LlamaServerPeer::findServer(&why);
        model = serverPath.isEmpty() ? QString() : test::LlamaServerPeer::ensureTinyModel(serverPath, &why);
        if (model.isEmpty()) {
            std::fprintf(stderr, "no tiny model: %s\n", qPrintable(why));
            return;
        }
        LocalModelManager::Options o;
        o.catalog = std::make_shared<LocalModelCatalog>(std::make_shared<platform::InMemoryDefaults>());
        o.modelsDirectory = dir.filePath(QStringLiteral("models"));
        o.legacyDirectory = dir.filePath(QStringLiteral("legacy"));
        o.resumeStore = DownloadResumeStore(dir.filePath(QStringLiteral("resume")));
        manager = std::make_shared<LocalModelManager>(std::move(o));
        const auto imported = test::await(manager->importLocalFile(model));
        if (!imported) return;
        entry = *imported;
        manager->catalog()->setContextSize(2048, entry.id);
        test::LlamaServerPeer::Options so;
        so.modelPath = model;
        so.threads = threads;
        so.parallelSlots = 1;
        so.contextSize = 2048;
        server = std::make_unique<test::LlamaServerPeer>(so);
        ok = server->start();
        if (!ok) std::fprintf(stderr, "llama-server: %s\n", qPrintable(server->errorString()));
    }
};

// Made on first use, once the application object exists; kept for the process.
Setup *g_setup = nullptr;
Setup &setup() {
    if (!g_setup) {
        qputenv("PELLIX_DATA_ROOT", QDir::temp().filePath(QStringLiteral("pellix-bench-local")).toUtf8());
        g_setup = new Setup;
    }
    return *g_setup;
}

Run adapterOnce() {
    LocalModelEnvironment env;
    env.manager = g_setup->manager;
    env.gate = g_setup->gate;
    env.lane = g_setup->lane;
    env.device = std::make_shared<const LinuxDeviceProbe>();
    env.threads = threads;
    env.seed = [] { return seed; };
    LocalModelAdapter adapter(env);
    llm::LLMRequest request;
    request.model = g_setup->entry.id;
    request.systemPrompt = QString::fromUtf8(systemText);
    request.messages.push_back({QStringLiteral("user"), QString::fromUtf8(userText)});
    request.generation = llm::GenerationParams{};
    request.generation->temperature = 0.7;
    request.generation->topP = 0.95;
    request.generation->maxTokens = maxTokens;
    Clock clock;
    clock.timer.start();
    auto stream = adapter.stream(request, QString());
    bool done = false;
    auto read = [&]() -> QCoro::Task<void> {
        while (auto e = co_await stream.next())
            if (!e->tokenDelta.isEmpty()) clock.piece();
        done = true;
    };
    auto task = read();
    test::runUntil([&] { return done; }, std::chrono::seconds(120));
    test::runUntil([] { return !g_setup->lane->busy(); });  // unloaded
    return clock.run();
}

Run serverOnce(network::HttpTransport &transport) {
    nlohmann::json body{{"model", "pellix-tiny"},
                        {"messages", {{{"role", "system"}, {"content", systemText}}, {{"role", "user"}, {"content", userText}}}},
                        {"stream", true},
                        {"max_tokens", maxTokens},
                        {"temperature", 0.7},
                        {"top_p", 0.95},
                        {"top_k", 0},
                        {"min_p", 0.0},
                        {"repeat_penalty", 1.1},
                        {"repeat_last_n", 64},
                        {"frequency_penalty", 0.0},
                        {"presence_penalty", 0.0},
                        {"samplers", {"top_p", "penalties", "temperature"}},
                        {"seed", seed},
                        {"cache_prompt", false}};
    network::HttpRequest request;
    request.url = QUrl(g_setup->server->baseUrl().toString() + QStringLiteral("/v1/chat/completions"));
    request.method = "POST";
    request.headers.set("Content-Type", "application/json");
    request.body = QByteArray::fromStdString(body.dump());
    Clock clock;
    clock.timer.start();
    bool done = false;
    auto read = [&]() -> QCoro::Task<void> {
        auto reply = co_await transport.bytes(request);
        while (auto line = co_await reply->nextLine()) {
            if (!line->startsWith("data: ") || *line == "data: [DONE]") continue;
            const auto chunk = nlohmann::json::parse(line->mid(6).toStdString(), nullptr, false);
            if (!chunk.is_object() || !chunk.contains("choices") || chunk["choices"].empty()) continue;
            const auto &delta = chunk["choices"][0]["delta"];
            if (delta.contains("content") && delta["content"].is_string() && !delta["content"].get<std::string>().empty())
                clock.piece();
        }
        done = true;
    };
    auto task = read();
    test::runUntil([&] { return done; }, std::chrono::seconds(120));
    return clock.run();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Medians over the runs; the ratio is taken run by run, each pair run back to back.
struct Summary {
    double adapterRate, adapterTtft, serverRate, serverTtft, ratio;
};

Summary summary() {
    std::vector<double> a, at, s, st, ratio;
    for (std::size_t i = 0; i < g_adapter.size(); ++i) {
        a.push_back(g_adapter[i].tokensPerSecond);
        at.push_back(g_adapter[i].ttftMs);
        s.push_back(g_server[i].tokensPerSecond);
        st.push_back(g_server[i].ttftMs);
        ratio.push_back(a.back() / std::max(s.back(), 1e-9));
    }
    return {median(a), median(at), median(s), median(st), median(ratio)};
}

// One iteration runs both, one after the other, so a busy machine slows both alike.
void BM_AdapterBesideLlamaServer(benchmark::State &state) {
    if (!setup().ok) return state.SkipWithError("no tiny model or llama-server");
    network::CurlTransport transport;
    adapterOnce();  // warm the libraries, the file cache and the server
    serverOnce(transport);
    for (auto _ : state) {
        const Run a = adapterOnce();
        const Run s = serverOnce(transport);
        g_adapter.push_back(a);
        g_server.push_back(s);
        state.SetIterationTime(a.tokens / std::max(a.tokensPerSecond, 1e-9));
    }
    const Summary sum = summary();
    state.counters["adapter_tok_per_s"] = sum.adapterRate;
    state.counters["adapter_ttft_ms"] = sum.adapterTtft;
    state.counters["server_tok_per_s"] = sum.serverRate;
    state.counters["server_ttft_ms"] = sum.serverTtft;
    state.counters["ratio"] = sum.ratio;
    std::printf("LocalModelAdapter %.0f tok/s, first token %.1f ms (model load included); llama-server %.0f tok/s, "
                "first token %.1f ms; median ratio %.2f (goal 0.9); %d threads, %d tokens\n",
                sum.adapterRate, sum.adapterTtft, sum.serverRate, sum.serverTtft, sum.ratio, threads, maxTokens);
}

BENCHMARK(BM_AdapterBesideLlamaServer)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace
