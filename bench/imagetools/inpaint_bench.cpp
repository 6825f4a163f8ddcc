// One 512 × 512 fill of each object-removal network (LaMa at the published widths, MI-GAN 512)
// beside the PyTorch reference on the same random weights, photo, mask and thread count, the two
// sides alternating pass by pass in the same run and the filled photos compared.
// PELLIX_BENCH_THREADS sets the threads (2), PELLIX_BENCH_PAIRS the pairs (5).
#include "imagetools/lama.h"
#include "imagetools/migan.h"

#include "benchenv.h"

#include <ATen/Parallel.h>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <functional>

using namespace pellix;
using namespace pellix::imagetools;
using Json = nlohmann::json;

namespace {

const int threads = bench::envInt("PELLIX_BENCH_THREADS", 2);
const int pairs = bench::envInt("PELLIX_BENCH_PAIRS", 5);

using Fill = std::function<at::Tensor(const at::Tensor &, const at::Tensor &)>;

void compare(benchmark::State &state, const char *what, Json request, const std::function<Fill(const QString &)> &make) {
    at::set_num_threads(threads);
    for (auto _ : state) {
        bench::PairedReference anchor("reference_inpaint.py", std::move(request), threads);
        if (!anchor.ran()) {
            state.SkipWithError("the PyTorch reference did not run");
            return;
        }
        const Fill fill = make(anchor.weights());
        if (!fill) {
            state.SkipWithError("the weights did not load");
            return;
        }
        const at::Tensor photo = anchor.tensor(QStringLiteral("photo"));
        const at::Tensor mask = anchor.tensor(QStringLiteral("mask"));
        bench::alternate(state, what, anchor, anchor.tensor(QStringLiteral("output")), [&] { return fill(photo, mask); }, pairs);
    }
}

void BM_LaMa512(benchmark::State &state) {
    // The published widths: 64, 128, 256, then 128 local and 384 global channels.
    compare(state, "LaMa 512x512",
            {{"net", "lama"}, {"c0", 64}, {"c1", 128}, {"c2", 256}, {"cl", 128}, {"cg", 384}, {"ch", 192}, {"up", {256, 128, 64}},
             {"h", 512}, {"w", 512}, {"dtype", "BF16"}},
            [](const QString &path) -> Fill {
                auto lama = LaMaInpainter::fromPretrained(path);
                if (!lama) return {};
                return [l = *lama](const at::Tensor &photo, const at::Tensor &mask) { return l->fill(photo, mask); };
            });
}

void BM_MIGAN512(benchmark::State &state) {
    // A ladder of about the published size: 32 channels at 512, doubling to 512 from 32 down.
    Json channels = Json::object();
    for (int r = 512, c = 32; r >= 4; r /= 2, c = std::min(512, c * 2)) channels[std::to_string(r)] = c;
    compare(state, "MI-GAN 512", {{"net", "migan"}, {"resolution", 512}, {"channels", channels}, {"dtype", "F16"}},
            [](const QString &path) -> Fill {
                auto migan = MIGANInpainter::fromPretrained(path, 512);
                if (!migan) return {};
                return [m = *migan](const at::Tensor &photo, const at::Tensor &mask) { return m->fill(photo, mask); };
            });
}

}  // namespace

BENCHMARK(BM_LaMa512)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MIGAN512)->Iterations(1)->Unit(benchmark::kMillisecond);
