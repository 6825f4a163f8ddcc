// The disk-usage walk of an image-model folder of 5,000 files (ten models of 500 files in
// nested folders, as unpacked diffusion bundles are) beside `du -sb` over the same folder,
// measured in turn within one run; medians and ranges are printed. The goal: within 1.5x.
#include "Pellix_Mac/localmodelscreens/folderusage.h"

#include "support/benchreport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace pellix;

namespace {

void BM_ImageModelFolderWalkBesideDu(benchmark::State &state) {
    QTemporaryDir dir;
    const QString models = dir.filePath(QStringLiteral("LocalImageModels"));
    for (int i = 0; i < 5000; ++i) {
        const QString path = QStringLiteral("%1/model-%2/part-%3/block-%4/w%5.bin")
                                 .arg(models).arg(i % 10).arg(i % 5).arg(i % 20).arg(i);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(64 + i % 512, 'w'));
    }
    std::vector<double> ours, theirs;
    qint64 bytes = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        bytes = localmodelscreens::folderBytes({models});
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        ours.push_back(seconds);
        state.SetIterationTime(seconds);
        benchmark::DoNotOptimize(bytes);

        QProcess du;
        timer.restart();
        du.start(QStringLiteral("du"), {QStringLiteral("-sb"), models});
        du.waitForFinished(-1);
        theirs.push_back(double(timer.nsecsElapsed()) / 1e9);
    }
    state.counters["bytes"] = double(bytes);
    bench::report(state, "Disk usage of 5000 files", "folderBytes", ours, "du -sb", theirs);
}
BENCHMARK(BM_ImageModelFolderWalkBesideDu)->UseManualTime()->Iterations(21)->Unit(benchmark::kMillisecond);

}  // namespace
