// The one main of every benchmark: a Qt application object (a GUI one for benchmarks that
// draw), then Google Benchmark. Benchmarks that need a server or other set-up make it lazily
// on first use, once the application object exists.
#include <benchmark/benchmark.h>

#ifdef PELLIX_BENCH_GUI
#include <QGuiApplication>
using BenchApplication = QGuiApplication;
#else
#include <QCoreApplication>
using BenchApplication = QCoreApplication;
#endif

int main(int argc, char **argv) {
#ifdef PELLIX_BENCH_GUI
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    BenchApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
