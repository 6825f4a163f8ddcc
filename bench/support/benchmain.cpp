// The one main of every benchmark: a Qt application object (a GUI one for benchmarks that
// draw), then Google Benchmark. Benchmarks that need a server or other set-up make it lazily
// on first use, once the application object exists.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#ifdef PELLIX_BENCH_GUI
#include <QGuiApplication>
using BenchApplication = QGuiApplication;
#else
#include <QCoreApplication>
using BenchApplication = QCoreApplication;
#endif

// A bench may name one variable its process must start with, as NAME=VALUE, because a library
// reads it only as it loads (OpenMP's wait policy: Qt brings libgomp in before main). Unless the
// caller set it, it is set and the bench started again.
__attribute__((weak)) const char *pellixBenchStartVariable() { return nullptr; }
// And variables it must start without, for the same reason (OpenBLAS reads the kernel it is
// told to take as it loads): a list ending in nullptr, dropped before anything else runs.
__attribute__((weak)) const char *const *pellixBenchDroppedVariables() { return nullptr; }

int main(int argc, char **argv) {
    if (const char *const *dropped = pellixBenchDroppedVariables())
        for (; *dropped; ++dropped) ::unsetenv(*dropped);
    if (const char *assignment = pellixBenchStartVariable()) {
        const std::string_view whole(assignment);
        const auto equals = whole.find('=');
        const std::string name(whole.substr(0, equals));
        if (equals != std::string_view::npos && !std::getenv(name.c_str())) {
            ::setenv(name.c_str(), std::string(whole.substr(equals + 1)).c_str(), 1);
            ::execv("/proc/self/exe", argv);
        }
    }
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
