// One 512 × 512 inference of RestoreFormer++ at the published widths beside the PyTorch reference
// on the same random weights, input and thread count, in the same run. PELLIX_BENCH_THREADS
// sets the threads (2).
#include "imagetools/restoreformer.h"

#include "neural/safetensorsfile.h"
#include "neural/torchweights.h"
#include "support/benchreport.h"
#include "benchenv.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <ATen/Parallel.h>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>

using namespace pellix;
using namespace pellix::imagetools;
using Json = nlohmann::json;

namespace {

using bench::envInt;

const int threads = envInt("PELLIX_BENCH_THREADS", 2);
constexpr int repeats = 3;

void BM_RestoreFormerPP(benchmark::State &state) {
    at::set_num_threads(threads);
    for (auto _ : state) {
        QTemporaryDir dir;
        // The published widths; the reference times its own forward pass `repeats` times.
        const Json request{{"dir", dir.path().toStdString()}, {"levels", {64, 128, 128, 256, 256, 512}}, {"z", 256}, {"embed", 256},
                           {"codebook", 1024}, {"h", 512}, {"w", 512}, {"threads", threads}, {"repeat", repeats}};
        QProcess python;
        python.start(QStringLiteral(PELLIX_TORCH_PYTHON), {QStringLiteral(PELLIX_IMAGETOOLS_FIXTURES "/reference_faces.py")});
        python.write(QByteArray::fromStdString(request.dump()));
        python.closeWriteChannel();
        if (!python.waitForFinished(-1) || python.exitCode() != 0) {
            std::fprintf(stderr, "%s\n", python.readAllStandardError().constData());
            state.SkipWithError("the PyTorch reference did not run");
            return;
        }
        const Json reply = Json::parse(python.readAllStandardOutput().toStdString());
        std::vector<double> theirs;
        for (const auto &s : reply["seconds"]) theirs.push_back(s.get<double>());
        auto io = neural::SafetensorsFile::open(dir.filePath(QStringLiteral("io.safetensors")));
        auto net = RestoreFormerPP::load(dir.filePath(QStringLiteral("weights.safetensors")));
        if (!io || !net) {
            state.SkipWithError("the weights did not load");
            return;
        }
        const at::Tensor input = neural::toTensor(*(*io)->tensor(QStringLiteral("input")));
        const at::Tensor expected = neural::toTensor(*(*io)->tensor(QStringLiteral("output")));
        // The first pass settles oneDNN's kernels, as the reference's first did.
        const double difference = ((**net)(input) - expected).abs().max().item<double>();
        std::vector<double> ours;
        for (int i = 0; i < repeats; ++i) {
            QElapsedTimer t;
            t.start();
            (**net)(input);
            ours.push_back(t.nsecsElapsed() / 1e9);
        }
        state.counters["max_abs_difference"] = difference;
        bench::report(state, "RestoreFormer++ 512", "libtorch", ours, "pytorch", theirs);
    }
}

}  // namespace

BENCHMARK(BM_RestoreFormerPP)->Iterations(1)->Unit(benchmark::kMillisecond);
