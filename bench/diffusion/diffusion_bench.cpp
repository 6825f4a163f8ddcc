// One guided denoiser step (batch 2, 64 x 64 latents) of a Stable Diffusion 1.5-sized model with
// random weights, plus the decode to 512 x 512, on libtorch, beside the PyTorch reference that
// made the weights, with the same thread count, the two sides alternating pass by pass in one
// run after the first pictures are compared, so a fast wrong answer times nothing.
// PELLIX_BENCH_THREADS sets the threads (4 by default), PELLIX_BENCH_PAIRS the pairs (5).
// The two sides hold about 3.5 GB of weights each; the denoiser's file is 1.7 GB of F16.
#include "diffusion/unetmodel.h"
#include "diffusion/vaemodel.h"
#include "neural/safetensorsfile.h"
#include "neural/torchweights.h"
#include "support/benchreport.h"

#include <ATen/Parallel.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace pellix;

namespace {

at::Tensor tensorIn(const neural::SafetensorsFile &file, const QString &name) {
    const auto *t = file.tensor(name);
    return t ? neural::toTensor(*t) : at::Tensor();
}

void BM_StepAndDecodeBesidePyTorch(benchmark::State &state) {
    const int threads = qEnvironmentVariableIsSet("PELLIX_BENCH_THREADS") ? qEnvironmentVariableIntValue("PELLIX_BENCH_THREADS") : 4;
    at::set_num_threads(threads);
    QTemporaryDir dir;
    QProcess python;
    python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    python.start(QStringLiteral(PELLIX_TORCH_PYTHON), {QStringLiteral(PELLIX_SD_STEP), dir.path(), QString::number(threads)});
    if (!python.waitForStarted(10000)) return state.SkipWithError("python3 with python3-torch is needed");
    while (!python.canReadLine() && python.waitForReadyRead(600000)) {}
    if (python.readLine().trimmed() != "ready") return state.SkipWithError("the PyTorch side did not start");

    QFile configs(dir.filePath(QStringLiteral("configs.json")));
    if (!configs.open(QIODevice::ReadOnly)) return state.SkipWithError("no configs");
    const auto j = nlohmann::json::parse(configs.readAll().toStdString());
    const auto unetConfig = diffusion::UNetModel::Config::fromJSON(QByteArray::fromStdString(j["unet"].dump()));
    const auto vaeConfig = diffusion::VAEModel::Config::fromJSON(QByteArray::fromStdString(j["vae"].dump()));
    auto unetFile = neural::SafetensorsFile::open(dir.filePath(QStringLiteral("unet.safetensors")));
    auto vaeFile = neural::SafetensorsFile::open(dir.filePath(QStringLiteral("vae.safetensors")));
    auto inputs = neural::SafetensorsFile::open(dir.filePath(QStringLiteral("inputs.safetensors")));
    if (!unetConfig || !vaeConfig || !unetFile || !vaeFile || !inputs) return state.SkipWithError("the files did not open");
    auto unet = diffusion::UNetModel::load(**unetFile, *unetConfig);
    auto vae = diffusion::VAEModel::load(**vaeFile, *vaeConfig);
    if (!unet || !vae) return state.SkipWithError("the networks did not load");
    unetFile->reset();  // the loaded weights are copies; the mapping can go
    vaeFile->reset();
    const at::Tensor latents = tensorIn(**inputs, QStringLiteral("latents"));
    const at::Tensor context = tensorIn(**inputs, QStringLiteral("context"));

    const auto step = [&] {
        at::NoGradGuard noGrad;
        const auto halves = unet->predict(at::cat({latents, latents}), 500, context).chunk(2);
        const at::Tensor noise = halves[0] + 7.5 * (halves[1] - halves[0]);
        return vae->decode(latents - 0.1 * noise);
    };
    // One seconds line of the reference's pass, negative when it has gone.
    const auto theirPass = [&] {
        python.write("run\n");
        while (!python.canReadLine() && python.waitForReadyRead(600000)) {}
        bool ok = false;
        const double s = python.readLine().trimmed().toDouble(&ok);
        return ok ? s : -1.0;
    };
    const int pairs = qEnvironmentVariableIntValue("PELLIX_BENCH_PAIRS") > 0 ? qEnvironmentVariableIntValue("PELLIX_BENCH_PAIRS") : 5;
    for (auto _ : state) {
        // The first pair settles the kernels and writes the reference's picture: a fast wrong
        // answer stops the bench before anything is timed.
        const at::Tensor first = step();
        if (theirPass() < 0) return state.SkipWithError("the PyTorch side stopped");
        auto reference = neural::SafetensorsFile::open(dir.filePath(QStringLiteral("picture.safetensors")));
        if (!reference) return state.SkipWithError("the reference's picture is missing");
        const at::Tensor expected = tensorIn(**reference, QStringLiteral("picture"));
        const double difference = first.sizes() == expected.sizes() ? (first - expected).abs().max().item<double>() : INFINITY;
        state.counters["max_difference"] = difference;
        std::printf("largest difference of the pictures: %.2e\n", difference);
        if (!(difference <= 1e-3 * std::max(1.0, expected.abs().max().item<double>())))
            return state.SkipWithError("our picture differs from the reference's");
        std::printf("one guided step of a 1.5-sized denoiser + the decode to 512 x 512, %d threads\n", threads);
        bench::reportAlternating(state, "step and decode", pairs, [&] { step(); }, theirPass);
    }
    python.closeWriteChannel();
    python.waitForFinished(60000);
}
BENCHMARK(BM_StepAndDecodeBesidePyTorch)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
