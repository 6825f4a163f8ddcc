// One guided denoiser step (batch 2, 64 x 64 latents) of a Stable Diffusion 1.5-sized model with
// random weights, plus the decode to 512 x 512, on libtorch, beside the PyTorch reference that
// made the weights, with the same thread count, interleaved in one run. The first pictures are
// compared, so a fast wrong answer shows. PELLIX_BENCH_THREADS sets the threads (4 by default).
// The two sides hold about 3.5 GB of weights each; the denoiser's file is 1.7 GB of F16.
#include "diffusion/unetmodel.h"
#include "diffusion/vaemodel.h"
#include "neural/safetensorsfile.h"
#include "neural/torchweights.h"
#include "support/benchstats.h"

#include <ATen/Parallel.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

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

    std::vector<double> ours, theirs;
    at::Tensor first;
    for (auto _ : state) {
        at::NoGradGuard noGrad;
        QElapsedTimer t;
        t.start();
        const auto halves = unet->predict(at::cat({latents, latents}), 500, context).chunk(2);
        const at::Tensor noise = halves[0] + 7.5 * (halves[1] - halves[0]);
        const at::Tensor picture = vae->decode(latents - 0.1 * noise);
        const double s = double(t.nsecsElapsed()) / 1e9;
        if (!first.defined()) first = picture;
        ours.push_back(s);
        state.SetIterationTime(s);
        python.write("run\n");
        while (!python.canReadLine() && python.waitForReadyRead(600000)) {}
        theirs.push_back(python.readLine().trimmed().toDouble());
    }
    python.closeWriteChannel();
    python.waitForFinished(60000);
    auto reference = neural::SafetensorsFile::open(dir.filePath(QStringLiteral("picture.safetensors")));
    const double difference =
        reference ? (first - tensorIn(**reference, QStringLiteral("picture"))).abs().max().item<double>() : -1;
    state.counters["ours_s"] = bench::median(ours);
    state.counters["torch_s"] = bench::median(theirs);
    state.counters["ratio"] = bench::median(ours) / std::max(bench::median(theirs), 1e-9);
    const auto [lo, hi] = bench::range(ours);
    const auto [tlo, thi] = bench::range(theirs);
    std::printf("one guided step of a 1.5-sized denoiser + the decode to 512 x 512, %d threads (goal: within 1.5x)\n", threads);
    std::printf("  libtorch here       %.3f s (%.3f-%.3f)\n", bench::median(ours), lo, hi);
    std::printf("  PyTorch reference   %.3f s (%.3f-%.3f)\n", bench::median(theirs), tlo, thi);
    std::printf("  largest difference of the pictures: %.2e\n", difference);
}
BENCHMARK(BM_StepAndDecodeBesidePyTorch)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
