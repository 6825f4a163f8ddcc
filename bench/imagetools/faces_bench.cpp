// One 512 × 512 inference of RestoreFormer++ at the published widths beside the PyTorch reference
// on the same random weights, input and thread count, the two sides alternating pass by pass in
// the same run and the outputs compared. PELLIX_BENCH_THREADS sets the threads (2),
// PELLIX_BENCH_PAIRS the pairs (5).
#include "imagetools/restoreformer.h"

#include "benchenv.h"

#include <ATen/Parallel.h>
#include <benchmark/benchmark.h>

using namespace pellix;
using namespace pellix::imagetools;

namespace {

const int threads = bench::envInt("PELLIX_BENCH_THREADS", 2);
const int pairs = bench::envInt("PELLIX_BENCH_PAIRS", 5);

void BM_RestoreFormerPP(benchmark::State &state) {
    at::set_num_threads(threads);
    for (auto _ : state) {
        // The published widths.
        bench::PairedReference anchor("reference_faces.py",
                                      {{"levels", {64, 128, 128, 256, 256, 512}}, {"z", 256}, {"embed", 256}, {"codebook", 1024},
                                       {"h", 512}, {"w", 512}},
                                      threads);
        if (!anchor.ran()) {
            state.SkipWithError("the PyTorch reference did not run");
            return;
        }
        auto net = RestoreFormerPP::load(anchor.weights());
        if (!net) {
            state.SkipWithError("the weights did not load");
            return;
        }
        const at::Tensor input = anchor.tensor(QStringLiteral("input"));
        bench::alternate(state, "RestoreFormer++ 512", anchor, anchor.tensor(QStringLiteral("output")),
                         [&] { return (**net)(input); }, pairs);
    }
}

}  // namespace

BENCHMARK(BM_RestoreFormerPP)->Iterations(1)->Unit(benchmark::kMillisecond);
