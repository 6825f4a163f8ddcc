// Two comparisons, each side measured in turn within one run, with medians and ranges:
// - the hashing embedder over 5,000 chunks of 900 characters beside scikit-learn's
//   HashingVectorizers (the two it equals) on the same texts, timed inside Python so that the
//   interpreter's start is left out;
// - the contextual embedder's embedBatch of 64 chunks (llama.cpp in process, the model kept
//   loaded) beside llama-server's /v1/embeddings on the same model, thread count and texts.
#include "embedding/embeddingservice.h"
#include "embedding/hashingembedder.h"
#include "lan/provideraddressbook.h"
#include "network/curltransport.h"
#include "peers/llama/llamaserverpeer.h"
#include "platform/defaults.h"
#include "platform/secretstorage.h"
#include "support/testsupport.h"

#include "support/benchstats.h"
#include "support/benchtext.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

using namespace pellix;
using namespace pellix::embedding;

namespace {

const int threads = qEnvironmentVariableIntValue("PELLIX_BENCH_THREADS") > 0 ? qEnvironmentVariableIntValue("PELLIX_BENCH_THREADS") : 2;

using bench::median;
using bench::range;
QStringList chunks(int count, int length) { return bench::proseChunks(count, length); }

void BM_HashingBesideScikitLearn(benchmark::State &state) {
    const QStringList texts = chunks(5000, 900);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("texts.json"));
    {
        nlohmann::json j = nlohmann::json::array();
        for (const QString &t : texts) j.push_back(t.toStdString());
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly)) return state.SkipWithError("no temporary file");
        f.write(QByteArray::fromStdString(j.dump()));
    }
    QProcess python;
    python.start(QStringLiteral(PELLIX_SKLEARN_PYTHON), {QStringLiteral(PELLIX_SKLEARN_TIMING), file});
    if (!python.waitForStarted(10000)) return state.SkipWithError("python3 with python3-sklearn is needed");
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        for (const QString &t : texts) benchmark::DoNotOptimize(HashingEmbedder::embed(t));
        const double seconds = timer.nsecsElapsed() / 1e9;
        ours.push_back(seconds);
        state.SetIterationTime(seconds);

        python.write("run\n");
        while (!python.canReadLine() && python.waitForReadyRead(120000)) {}
        theirs.push_back(python.readLine().trimmed().toDouble());
    }
    python.closeWriteChannel();
    python.waitForFinished(10000);
    const auto [oLo, oHi] = range(ours);
    const auto [tLo, tHi] = range(theirs);
    state.counters["hashing_s"] = median(ours);
    state.counters["sklearn_s"] = median(theirs);
    state.counters["speedup"] = median(theirs) / std::max(median(ours), 1e-9);
    std::printf("5000 chunks of 900 characters: HashingEmbedder %.3f s (%.3f-%.3f), scikit-learn %.3f s (%.3f-%.3f)\n",
                median(ours), oLo, oHi, median(theirs), tLo, tHi);
}
BENCHMARK(BM_HashingBesideScikitLearn)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

struct NoSecrets final : platform::SecretStorage {
    std::optional<QString> getKey(const QString &) override { return std::nullopt; }
    bool saveKey(const QString &, const QString &) override { return false; }
    void deleteKey(const QString &) override {}
};

void BM_InProcessBesideLlamaServer(benchmark::State &state) {
    test::LlamaServerPeer::Options options;
    options.threads = threads;
    options.parallelSlots = 1;
    options.extraArguments = {QStringLiteral("--embedding"), QStringLiteral("--pooling"), QStringLiteral("mean")};
    test::LlamaServerPeer server(options);
    if (!server.start()) return state.SkipWithError("llama-server did not start");
    QString why;
    const QString model = test::LlamaServerPeer::ensureTinyModel(test::LlamaServerPeer::findServer(&why), &why);
    if (model.isEmpty()) return state.SkipWithError("no model");

    auto defaults = std::make_shared<platform::InMemoryDefaults>();
    defaults->setValue(EmbeddingService::customBaseURLKey, server.baseUrl().toString() + QStringLiteral("/v1"));
    defaults->setValue(EmbeddingService::customModelKey, QStringLiteral("pellix-tiny"));
    EmbeddingService::Dependencies d;
    d.defaults = defaults;
    d.session = std::make_shared<network::CurlTransport>();
    d.secrets = std::make_shared<NoSecrets>();
    d.policyProvider = [] { return CloudPolicy{true, true}; };
    d.contextual.modelFile = [model] { return std::optional(model); };
    d.contextual.load.threads = threads;
    EmbeddingService service(std::move(d));
    const int length = int(state.range(0));
    const QStringList texts = chunks(64, length);
    // Load once and warm both sides.
    (void)test::await(service.embedBatch(texts, EmbeddingProvider::contextual));
    (void)test::await(service.embedBatch(texts, EmbeddingProvider::custom));

    std::vector<double> ours, theirs, ratios;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const auto a = test::await(service.embedBatch(texts, EmbeddingProvider::contextual));
        const double inProcess = timer.nsecsElapsed() / 1e9;
        if (a.empty() || a.front().provider != EmbeddingProvider::contextual) return state.SkipWithError("fell back");
        timer.restart();
        (void)test::await(service.embedBatch(texts, EmbeddingProvider::custom));
        const double overHttp = timer.nsecsElapsed() / 1e9;
        ours.push_back(texts.size() / inProcess);
        theirs.push_back(texts.size() / overHttp);
        // Each pair ran back to back: a busy machine slows both alike.
        ratios.push_back(ours.back() / std::max(theirs.back(), 1e-9));
        state.SetIterationTime(inProcess);
    }
    const auto [oLo, oHi] = range(ours);
    const auto [tLo, tHi] = range(theirs);
    const auto [rLo, rHi] = range(ratios);
    state.counters["in_process_texts_per_s"] = median(ours);
    state.counters["server_texts_per_s"] = median(theirs);
    state.counters["ratio"] = median(ratios);
    std::printf("64 chunks of %d characters, %d threads: in process %.0f texts/s (%.0f-%.0f), llama-server %.0f texts/s "
                "(%.0f-%.0f), ratio of the pairs %.2f (%.2f-%.2f, goal >= 1.0)\n",
                length, threads, median(ours), oLo, oHi, median(theirs), tLo, tHi, median(ratios), rLo, rHi);
}
// 900 characters: knowledge chunks; 160: memories and short notes, several to an evaluation.
BENCHMARK(BM_InProcessBesideLlamaServer)->ArgName("chars")->Arg(900)->Arg(160)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace
