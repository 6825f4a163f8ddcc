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
        // The published widths; the reference times its own forward pass `repeats` times.
        const bench::TimedReference reference("reference_faces.py",
                                              {{"levels", {64, 128, 128, 256, 256, 512}}, {"z", 256}, {"embed", 256},
                                               {"codebook", 1024}, {"h", 512}, {"w", 512}},
                                              threads, repeats);
        if (!reference.ran()) {
            state.SkipWithError("the PyTorch reference did not run");
            return;
        }
        const std::vector<double> &theirs = reference.seconds;
        auto net = RestoreFormerPP::load(reference.weights());
        if (!net) {
            state.SkipWithError("the weights did not load");
            return;
        }
        const at::Tensor input = reference.tensor(QStringLiteral("input"));
        const at::Tensor expected = reference.tensor(QStringLiteral("output"));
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
