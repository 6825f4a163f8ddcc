// One inference of each image network (RRDBNet x4plus at 64 × 64, NAFNet width 64 and DDColor
// large at 256 × 256) beside the PyTorch reference on the same random weights, input and thread
// count, the two sides alternating pass by pass in the same run and the outputs compared; and
// RRDBNet's trunk convolutions as Winograd beside at::conv2d; and the peak resident memory
// (VmHWM) of a tiled 4× upscale of 1536 × 1024 beside that of one 512 × 512 run. PELLIX_BENCH_SIDE sets every network's side, PELLIX_BENCH_PAIRS the pairs (5),
// PELLIX_BENCH_THREADS the threads (2).
#include "imagetools/ddcolor.h"
#include "imagetools/nafnet.h"
#include "imagetools/rrdbnet.h"
#include "imagetools/winogradconv.h"

#include "neural/safetensorsfile.h"
#include "neural/torchweights.h"
#include "support/benchreport.h"
#include "benchenv.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <ATen/Parallel.h>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>

using namespace pellix;
using namespace pellix::imagetools;
using Json = nlohmann::json;

namespace {

using bench::envInt;

const int threads = envInt("PELLIX_BENCH_THREADS", 2);
// Each network's input side: small enough for a pair in seconds, large enough that the work is
// the convolutions', not the calls'.
int side(int fallback) { return envInt("PELLIX_BENCH_SIDE", fallback); }
const int pairs = envInt("PELLIX_BENCH_PAIRS", 5);
constexpr int repeats = 3;

// The reference's weights and input; it times its own forward pass `repeats` times.
struct Anchor : bench::TimedReference {
    at::Tensor input;
    bool ok = false;

    explicit Anchor(Json request) : TimedReference("reference.py", std::move(request), threads, repeats) {
        ok = ran();
        if (ok) input = tensor(QStringLiteral("input"));
    }
};

using Forward = std::function<at::Tensor(const at::Tensor &)>;

// Our pass and the reference's alternate `pairs` times on the same weights, input and threads;
// our output must match the reference's.
void compare(benchmark::State &state, const char *what, Json request, const std::function<Forward(const QString &)> &make) {
    at::set_num_threads(threads);
    for (auto _ : state) {
        bench::PairedReference anchor("reference.py", std::move(request), threads);
        if (!anchor.ran()) {
            state.SkipWithError("the PyTorch reference did not run");
            return;
        }
        const auto forward = make(anchor.weights());
        if (!forward) {
            state.SkipWithError("the weights did not load");
            return;
        }
        const at::Tensor input = anchor.tensor(QStringLiteral("input"));
        bench::alternate(state, what, anchor, anchor.tensor(QStringLiteral("output")), [&] { return forward(input); }, pairs);
    }
}

void BM_RRDBNetX4Plus(benchmark::State &state) {
    compare(state, "RRDBNet x4plus", {{"net", "rrdb"}, {"blocks", 23}, {"nf", 64}, {"gc", 32}, {"scale", 4}, {"h", side(64)}, {"w", side(64)}, {"dtype", "F16"}},
            [](const QString &path) -> Forward {
                auto net = RRDBNet::load(path, {});
                if (!net) return {};
                return [n = *net](const at::Tensor &x) { return (*n)(x); };
            });
}

void BM_NAFNetWidth64(benchmark::State &state) {
    compare(state, "NAFNet width 64",
            {{"net", "nafnet"}, {"width", 64}, {"enc", {1, 1, 1, 28}}, {"middle", 1}, {"dec", {1, 1, 1, 1}}, {"h", side(256)}, {"w", side(256)}, {"dtype", "F32"}},
            [](const QString &path) -> Forward {
                auto net = NAFNet::load(path, {});
                if (!net) return {};
                return [n = *net](const at::Tensor &x) { return (*n)(x); };
            });
}

void BM_DDColorLarge(benchmark::State &state) {
    // Pixel decoder and colour decoder at the published widths' scale.
    const int size = side(256);
    compare(state, "DDColor large",
            {{"net", "ddcolor"}, {"tier", "large"}, {"size", size}, {"up", {256, 256, 128}}, {"out", {512, 512, 256}}, {"last", 256},
             {"embed", 256}, {"ffn", 2048}, {"queries", 100}, {"layers", 9}, {"dtype", "F16"}},
            [size](const QString &path) -> Forward {
                auto model = DDColorModel::load(path, DDColorConfig(DDColorTier::large, size));
                if (!model) return {};
                return [m = *model](const at::Tensor &x) { return (*m)(x); };
            });
}

// One 3 × 3 convolution of RRDBNet's trunk at its bench side (in -> out channels), Winograd beside
// at::conv2d (oneDNN) on the same weights, input and threads, alternating sample by sample: as one
// map transformed whole, and in the dense block's form, where a convolution transforms only the
// 32 channels its block grew since the last one.
void BM_WinogradConvolution(benchmark::State &state) {
    at::set_num_threads(threads);
    const int64_t in = state.range(0), out = state.range(1), s = side(64), grown = 32;
    constexpr int samples = 15, calls = 10;
    char what[64];
    std::snprintf(what, sizeof what, "3x3 conv %lld->%lld at %lld", (long long)in, (long long)out, (long long)s);
    for (auto _ : state) {
        at::manual_seed(2);
        const at::Tensor weight = at::randn({out, in, 3, 3}) / std::sqrt(9.0 * double(in)), bias = at::randn({out});
        const WinogradKernel kernel = WinogradKernel::from(weight, bias);
        const at::Tensor x = at::randn({1, in, s, s});
        const at::Tensor front = x.narrow(1, 0, in - grown).contiguous(), growth = x.narrow(1, in - grown, grown).contiguous();
        const at::Tensor expected = at::conv2d(x, weight, bias, 1, 1);
        const float difference = (winogradConv2d(x, kernel) - expected).abs().max().item<float>();
        state.counters["max_difference"] = difference;
        std::printf("%s: largest difference from conv2d %g\n", what, double(difference));
        WinogradTiles tiles(in, s, s);
        const at::Tensor result = at::empty_like(expected);
        const auto timed = [](const std::function<void()> &f) {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < calls; ++i) f();
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
        };
        std::vector<double> direct, whole, dense;
        for (int i = 0; i < samples; ++i) {
            direct.push_back(timed([&] { at::conv2d(x, weight, bias, 1, 1); }));
            whole.push_back(timed([&] { winogradConv2d(x, kernel); }));
            double grownSeconds = 0;
            for (int c = 0; c < calls; ++c) {
                tiles.clear();
                tiles.append(front);
                const auto start = std::chrono::steady_clock::now();
                tiles.append(growth);
                tiles.convolve(kernel, result);
                grownSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            }
            dense.push_back(grownSeconds / calls);
        }
        bench::report(state, what, "winograd whole", whole, "conv2d", direct);
        bench::report(state, what, "winograd dense", dense, "conv2d", direct);
    }
}

// The process's peak resident set since the last reset, in MiB.
double peakMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
    return 0;
}

void resetPeak() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly)) refs.write("5");
}

void BM_TiledUpscalePeakMemory(benchmark::State &state) {
    at::set_num_threads(threads);
    for (auto _ : state) {
        // One block: the peak is the activations of a tile, whatever the trunk's depth.
        Anchor anchor({{"net", "rrdb"}, {"blocks", 1}, {"nf", 64}, {"gc", 32}, {"scale", 4}, {"h", 8}, {"w", 8}, {"dtype", "F16"}});
        auto net = anchor.ok ? RRDBNet::load(anchor.weights(), {1, 64, 32, 4}) : std::unexpected(QStringLiteral("no reference"));
        if (!net) {
            state.SkipWithError("the weights did not load");
            return;
        }
        at::manual_seed(1);
        const at::Tensor small = at::rand({1, 512, 512, 3});
        resetPeak();
        (**net).tiled(small);
        const double smallPeak = peakMiB();
        at::Tensor large = at::rand({1, 1024, 1536, 3});
        resetPeak();
        const at::Tensor out = (**net).tiled(large);
        const double largePeak = peakMiB();
        state.counters["peak_512_MiB"] = smallPeak;
        state.counters["peak_1536x1024_MiB"] = largePeak;
        state.counters["ratio"] = largePeak / std::max(smallPeak, 1.0);
        std::printf("tiled 4x peak: 512x512 %.0f MiB, 1536x1024 %.0f MiB, ratio %.2f (goal 1.5)\n", smallPeak, largePeak,
                    largePeak / std::max(smallPeak, 1.0));
    }
}

}  // namespace

BENCHMARK(BM_RRDBNetX4Plus)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NAFNetWidth64)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DDColorLarge)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WinogradConvolution)->Args({192, 32})->Args({64, 32})->Args({64, 64})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiledUpscalePeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
