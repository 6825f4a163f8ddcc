// Tokens per second and time to first token of LocalModelAdapter (llama.cpp in process, the
// model kept loaded between requests as the live environment does) beside llama-server on the
// same model, prompt, thread count, context and sampling, alternating in one run. Two models:
// the tests' tiny one and a 250 MB one of the same kind, generated once into the user's cache
// folder (${XDG_CACHE_HOME:-~/.cache}/pellix/bench-models), never into the repository.
#include "local/localmodeladapter.h"
#include "network/curltransport.h"
#include "peers/llama/llamaserverpeer.h"
#include "support/testsupport.h"

#include <QElapsedTimer>
#include <QFileInfo>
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
constexpr int tinyTokens = 256;
constexpr int largeTokens = 128;
constexpr quint32 seed = 42;
const char *const systemText = "You are brief.";
const char *const userText = "Write a long story about otters who build a boat and sail across the sea.";

struct Run {
    double ttftMs = 0;
    double tokensPerSecond = 0;
    int tokens = 0;
};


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

// The 250 MB model: width 768, twelve layers (f16, the tiny model's vocabulary).
QString largeModel(const QString &serverPath, QString *why) {
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty()) cache = QDir::homePath() + QStringLiteral("/.cache");
    const QString path = cache + QStringLiteral("/pellix/bench-models/pellix-250mb.gguf");
    QDir().mkpath(QFileInfo(path).absolutePath());
    return test::LlamaServerPeer::ensureGeneratedModel(
        serverPath, path,
        {QStringLiteral("--embd"), QStringLiteral("768"), QStringLiteral("--layers"), QStringLiteral("12"),
         QStringLiteral("--ff"), QStringLiteral("2048"), QStringLiteral("--heads"), QStringLiteral("12"),
         QStringLiteral("--heads-kv"), QStringLiteral("4"), QStringLiteral("--name"), QStringLiteral("pellix-250mb")},
        why);
}

struct Setup {
    QTemporaryDir dir;
    QString model;
    int maxTokens = tinyTokens;
    std::shared_ptr<LocalModelManager> manager;
    std::shared_ptr<LocalInferenceGate> gate = LocalInferenceGate::make();
    std::shared_ptr<providers::LocalInferenceLane> lane = std::make_shared<providers::LocalInferenceLane>();
    std::shared_ptr<LocalModelCache> models = makeLocalModelCache(std::chrono::minutes(5));
    LocalModelEntry entry;
    std::unique_ptr<test::LlamaServerPeer> server;
    std::vector<Run> adapterRuns, serverRuns;
    bool ok = false;

    explicit Setup(bool large) {
        QString why;
        const QString serverPath = test::LlamaServerPeer::findServer(&why);
        if (!serverPath.isEmpty())
            model = large ? largeModel(serverPath, &why) : test::LlamaServerPeer::ensureTinyModel(serverPath, &why);
        if (large) maxTokens = largeTokens;
        if (model.isEmpty()) {
            std::fprintf(stderr, "no model: %s\n", qPrintable(why));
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
Setup *g_setups[2] = {nullptr, nullptr};
Setup &setup(bool large) {
    Setup *&s = g_setups[large ? 1 : 0];
    if (!s) {
        qputenv("PELLIX_DATA_ROOT", QDir::temp().filePath(QStringLiteral("pellix-bench-local")).toUtf8());
        s = new Setup(large);
    }
    return *s;
}

Run adapterOnce(Setup &setup) {
    LocalModelEnvironment env;
    env.manager = setup.manager;
    env.gate = setup.gate;
    env.lane = setup.lane;
    env.device = std::make_shared<const LinuxDeviceProbe>();
    env.threads = threads;
    env.seed = [] { return seed; };
    env.models = setup.models;
    LocalModelAdapter adapter(env);
    llm::LLMRequest request;
    request.model = setup.entry.id;
    request.systemPrompt = QString::fromUtf8(systemText);
    request.messages.push_back({QStringLiteral("user"), QString::fromUtf8(userText)});
    request.generation = llm::GenerationParams{};
    request.generation->temperature = 0.7;
    request.generation->topP = 0.95;
    request.generation->maxTokens = setup.maxTokens;
    Clock clock;
    clock.timer.start();
    auto stream = adapter.stream(request, QString());
    bool done = false;
    auto read = [&]() -> QCoro::Task<void> {
        while (true) {
            auto e = co_await stream.next();
            if (!e) break;
            if (!e->tokenDelta.isEmpty()) clock.piece();
        }
        done = true;
    };
    auto task = read();
    test::runUntil([&] { return done && !setup.gate->isBusy(); }, std::chrono::seconds(120));
    return clock.run();
}

Run serverOnce(Setup &setup, network::HttpTransport &transport) {
    nlohmann::json body{{"model", "pellix-tiny"},
                        {"messages", {{{"role", "system"}, {"content", systemText}}, {{"role", "user"}, {"content", userText}}}},
                        {"stream", true},
                        {"max_tokens", setup.maxTokens},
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
    request.url = QUrl(setup.server->baseUrl().toString() + QStringLiteral("/v1/chat/completions"));
    request.method = "POST";
    request.headers.set("Content-Type", "application/json");
    request.body = QByteArray::fromStdString(body.dump());
    Clock clock;
    clock.timer.start();
    bool done = false;
    auto read = [&]() -> QCoro::Task<void> {
        auto reply = co_await transport.bytes(request);
        while (true) {
            auto line = co_await reply->nextLine();
            if (!line) break;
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

double percentile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, std::size_t(q * double(v.size() - 1) + 0.5))];
}

// Medians and ranges over the runs; the ratios are taken run by run, each pair run back to back.
struct Summary {
    double adapterRate, adapterTtft, serverRate, serverTtft, rateRatio, ttftRatio;
    double rateRatioMin, rateRatioMax, ttftRatioMin, ttftRatioMax, adapterTtftMin, adapterTtftMax, serverTtftMin,
        serverTtftMax;
};

Summary summary(const Setup &setup) {
    std::vector<double> a, at, s, st, rate, ttft;
    for (std::size_t i = 0; i < setup.adapterRuns.size(); ++i) {
        a.push_back(setup.adapterRuns[i].tokensPerSecond);
        at.push_back(setup.adapterRuns[i].ttftMs);
        s.push_back(setup.serverRuns[i].tokensPerSecond);
        st.push_back(setup.serverRuns[i].ttftMs);
        rate.push_back(a.back() / std::max(s.back(), 1e-9));
        ttft.push_back(at.back() / std::max(st.back(), 1e-9));
    }
    return {median(a), median(at), median(s), median(st), median(rate), median(ttft),
            percentile(rate, 0), percentile(rate, 1), percentile(ttft, 0), percentile(ttft, 1),
            percentile(at, 0), percentile(at, 1), percentile(st, 0), percentile(st, 1)};
}

// One iteration runs both, one after the other, so a busy machine slows both alike. The warm-up
// loads the model into the adapter's cache (and the server's file cache); the runs measured are
// the requests that follow, as in a chat.
void BM_AdapterBesideLlamaServer(benchmark::State &state) {
    const bool large = state.range(0) != 0;
    Setup &s = setup(large);
    if (!s.ok) return state.SkipWithError("no model or llama-server");
    network::CurlTransport transport;
    adapterOnce(s);
    serverOnce(s, transport);
    for (auto _ : state) {
        const Run a = adapterOnce(s);
        const Run r = serverOnce(s, transport);
        s.adapterRuns.push_back(a);
        s.serverRuns.push_back(r);
        state.SetIterationTime(a.tokens / std::max(a.tokensPerSecond, 1e-9));
    }
    const Summary sum = summary(s);
    state.counters["adapter_tok_per_s"] = sum.adapterRate;
    state.counters["adapter_ttft_ms"] = sum.adapterTtft;
    state.counters["server_tok_per_s"] = sum.serverRate;
    state.counters["server_ttft_ms"] = sum.serverTtft;
    state.counters["rate_ratio"] = sum.rateRatio;
    state.counters["ttft_ratio"] = sum.ttftRatio;
    std::printf("%s model, %d threads, %d tokens: LocalModelAdapter %.0f tok/s, first token %.1f ms (%.1f-%.1f); "
                "llama-server %.0f tok/s, first token %.1f ms (%.1f-%.1f); tok/s ratio %.2f (%.2f-%.2f, goal >= 0.9); "
                "first token ratio %.2f (%.2f-%.2f, goal <= 1.5)\n",
                large ? "250 MB" : "tiny", threads, s.maxTokens, sum.adapterRate, sum.adapterTtft, sum.adapterTtftMin,
                sum.adapterTtftMax, sum.serverRate, sum.serverTtft, sum.serverTtftMin, sum.serverTtftMax, sum.rateRatio,
                sum.rateRatioMin, sum.rateRatioMax, sum.ttftRatio, sum.ttftRatioMin, sum.ttftRatioMax);
}

BENCHMARK(BM_AdapterBesideLlamaServer)->ArgName("large")->Arg(0)->Arg(1)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace
