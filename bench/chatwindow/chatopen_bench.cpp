// Cold opens of long stored chats of realistic replies (chatfixture.h), each in a fresh probe
// process (chatopen_probe.cpp), interleaved in the same run: 1,000 messages, then 10,000. Reported: the time until the last message is readable (median, fastest, slowest),
// the process's resident memory then (VmRSS) and its peak (VmHWM), the store's part of the time,
// the time until the screen's QML is made, the main thread's CPU time until readable (median and
// slowest), the whole process's CPU time until then, and the 10,000 to 1,000 ratio of the medians.
#include "chatfixture.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>

using namespace pellix;

namespace {

constexpr auto kThread = "BENCH-THREAD";

// PELLIX_CHAT_STORES_DIR keeps the chats there, to run the probe on by hand.
struct Stores {
    Stores() {
        const QString kept = qEnvironmentVariable("PELLIX_CHAT_STORES_DIR");
        for (const int count : {1000, 10000}) {
            const QString path = (kept.isEmpty() ? dir.path() : kept) + QStringLiteral("/chat-%1.store").arg(count);
            for (const char *end : {"", "-wal", "-shm"}) QFile::remove(path + QLatin1String(end));
            paths[count] = bench::writeChat(path, QString::fromLatin1(kThread), count) ? path : QString();
        }
    }
    QTemporaryDir dir;
    std::map<int, QString> paths;
};

Stores &stores() {
    static Stores s;
    return s;
}

// One probe run: its fields, or an error.
std::map<QString, double> probe(int count, QString &error) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral(PELLIX_OPEN_PROBE),
            {stores().paths[count], QString::fromLatin1(kThread), bench::chatMessageId(count - 1)});
    if (!p.waitForFinished(120'000)) {
        p.kill();
        p.waitForFinished();
        error = QStringLiteral("the probe did not finish");
        return {};
    }
    const QString line = QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(QLatin1Char('\n')).last();
    std::map<QString, double> fields;
    for (const QString &pair : line.split(QLatin1Char(' '))) {
        const auto kv = pair.split(QLatin1Char('='));
        if (kv.size() == 2) fields[kv[0]] = kv[1].toDouble();
    }
    if (p.exitCode() != 0 || !fields.contains(QStringLiteral("open_ms")))
        error = QStringLiteral("%1 messages: %2").arg(count).arg(line);
    return fields;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_ChatOpen_Cold(benchmark::State &state) {
    if (stores().paths[1000].isEmpty() || stores().paths[10000].isEmpty()) {
        state.SkipWithError("the chats could not be written");
        return;
    }
    struct Run {
        int count;
        QString name;
    };
    const std::vector<Run> runs{{1000, QStringLiteral("open1k")}, {10000, QStringLiteral("open10k")}};
    std::map<QString, std::vector<double>> open, rss, hwm, storeMs, createdMs, cpuMs, processCpuMs;
    for (auto _ : state) {
        for (const Run &run : runs) {
            QString error;
            auto fields = probe(run.count, error);
            if (!error.isEmpty()) {
                state.SkipWithError(error.toStdString().c_str());
                return;
            }
            open[run.name].push_back(fields[QStringLiteral("open_ms")]);
            rss[run.name].push_back(fields[QStringLiteral("rss_kb")] / 1024);
            hwm[run.name].push_back(fields[QStringLiteral("hwm_kb")] / 1024);
            storeMs[run.name].push_back(fields[QStringLiteral("store_ms")]);
            createdMs[run.name].push_back(fields[QStringLiteral("created_ms")]);
            cpuMs[run.name].push_back(fields[QStringLiteral("main_cpu_ms")]);
            processCpuMs[run.name].push_back(fields[QStringLiteral("cpu_ms")]);
            if (run.count == 1000) state.SetIterationTime(fields[QStringLiteral("open_ms")] / 1e3);
        }
    }
    for (const Run &run : runs) {
        const std::string n = run.name.toStdString();
        const auto &o = open[run.name];
        state.counters[n + "_ms"] = median(o);
        state.counters[n + "_ms_min"] = *std::min_element(o.begin(), o.end());
        state.counters[n + "_ms_max"] = *std::max_element(o.begin(), o.end());
        state.counters[n + "_store_ms"] = median(storeMs[run.name]);
        state.counters[n + "_created_ms"] = median(createdMs[run.name]);
        state.counters[n + "_main_cpu_ms"] = median(cpuMs[run.name]);
        state.counters[n + "_main_cpu_ms_max"] = *std::max_element(cpuMs[run.name].begin(), cpuMs[run.name].end());
        state.counters[n + "_cpu_ms"] = median(processCpuMs[run.name]);
        state.counters[n + "_rss_MB"] = median(rss[run.name]);
        state.counters[n + "_hwm_MB"] = *std::max_element(hwm[run.name].begin(), hwm[run.name].end());
    }
    state.counters["ratio_10k_1k"] = median(open[QStringLiteral("open10k")]) / median(open[QStringLiteral("open1k")]);
}
BENCHMARK(BM_ChatOpen_Cold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace
