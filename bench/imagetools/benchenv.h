#pragma once

#include "neural/safetensorsfile.h"
#include "neural/torchweights.h"
#include "support/benchreport.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtGlobal>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace pellix::bench {

// A positive whole number from the environment, else the fallback.
inline int envInt(const char *name, int fallback) {
    const int v = qEnvironmentVariableIntValue(name);
    return v > 0 ? v : fallback;
}

// A PyTorch reference script of tests/fixtures/imagetools run on one request: it writes
// weights.safetensors and io.safetensors into a folder of its own and times its own pass
// `repeats` times on `threads` threads.
struct TimedReference {
    QTemporaryDir dir;
    std::vector<double> seconds;
    std::shared_ptr<neural::SafetensorsFile> io;

    TimedReference(const char *script, nlohmann::json request, int threads, int repeats) {
        request["dir"] = dir.path().toStdString();
        request["threads"] = threads;
        request["repeat"] = repeats;
        QProcess python;
        python.start(QStringLiteral(PELLIX_TORCH_PYTHON), {QStringLiteral(PELLIX_IMAGETOOLS_FIXTURES "/") + QLatin1String(script)});
        python.write(QByteArray::fromStdString(request.dump()));
        python.closeWriteChannel();
        if (!python.waitForFinished(-1) || python.exitCode() != 0) {
            std::fprintf(stderr, "%s\n", python.readAllStandardError().constData());
            return;
        }
        const auto reply = nlohmann::json::parse(python.readAllStandardOutput().toStdString());
        for (const auto &s : reply["seconds"]) seconds.push_back(s.get<double>());
        auto opened = neural::SafetensorsFile::open(dir.filePath(QStringLiteral("io.safetensors")));
        if (opened) io = *opened;
    }
    bool ran() const { return io != nullptr; }
    at::Tensor tensor(const QString &name) const { return neural::toTensor(*io->tensor(name)); }
    QString weights() const { return dir.filePath(QStringLiteral("weights.safetensors")); }
};

// The same script kept running beside our side: it writes the weights and io files, then times
// one pass for each `pass()`, so the two sides alternate pass by pass in the same run and a
// passing load falls on both.
struct PairedReference {
    QTemporaryDir dir;
    QProcess python;
    std::shared_ptr<neural::SafetensorsFile> io;

    PairedReference(const char *script, nlohmann::json request, int threads) {
        request["dir"] = dir.path().toStdString();
        request["threads"] = threads;
        request["interleave"] = true;
        python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        python.start(QStringLiteral(PELLIX_TORCH_PYTHON), {QStringLiteral(PELLIX_IMAGETOOLS_FIXTURES "/") + QLatin1String(script)});
        python.write(QByteArray::fromStdString(request.dump() + "\n"));
        if (readLine().isEmpty()) return;
        auto opened = neural::SafetensorsFile::open(dir.filePath(QStringLiteral("io.safetensors")));
        if (opened) io = *opened;
    }
    ~PairedReference() {
        python.closeWriteChannel();
        python.waitForFinished(-1);
    }
    bool ran() const { return io != nullptr; }
    at::Tensor tensor(const QString &name) const { return neural::toTensor(*io->tensor(name)); }
    QString weights() const { return dir.filePath(QStringLiteral("weights.safetensors")); }

    // One timed pass of the reference, in seconds; negative when the script has gone.
    double pass() {
        python.write("run\n");
        const QByteArray line = readLine();
        bool ok = false;
        const double s = line.trimmed().toDouble(&ok);
        return ok ? s : -1;
    }

private:
    QByteArray readLine() {
        while (!python.canReadLine())
            if (!python.waitForReadyRead(-1)) return {};
        return python.readLine();
    }
};

// Our pass and the reference's alternate `pairs` times in the same run, after a first pass of
// ours (it settles the kernels, as the reference's first did) whose output must match the
// reference's within 1e-3 of the output's scale; a bench whose outputs differ times nothing.
inline void alternate(benchmark::State &state, const char *what, PairedReference &anchor, const at::Tensor &expected,
                      const std::function<at::Tensor()> &ours, int pairs) {
    const at::Tensor out = ours();
    const float scale = std::max(1.0f, expected.abs().max().item<float>());
    const float difference = out.sizes() == expected.sizes() ? (out - expected).abs().max().item<float>() : INFINITY;
    state.counters["max_difference"] = difference;
    std::printf("%s: largest difference from the reference %g\n", what, double(difference));
    if (!(difference <= 1e-3f * scale)) {
        state.SkipWithError("our output differs from the reference's");
        return;
    }
    reportAlternating(state, what, pairs, [&] { ours(); }, [&] { return anchor.pass(); });
}

}  // namespace pellix::bench
