/*
 * Times an import of a generated chat export against `unzip -p | jq` reading the same zip, and
 * records the import's peak memory. The export is built once, outside the timed loop, and its
 * conversation count comes from the environment. Each round then imports into a new store, runs
 * the shell pipeline on the same file, and keeps both times for the shared report. The peak is
 * reset just before each import and read just after, so building the export doesn't count.
 */
#include "chatimport/chatimporter.h"
#include "store/modelcontainer.h"
#include "support/benchreport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <zip.h>

#include <cstring>

using namespace pellix;

namespace {

// Unset, unreadable, zero and negative values all give the fallback.
qint64 fromEnvironment(const char *name, qint64 fallback) {
    bool ok = false;
    const qint64 value = qEnvironmentVariable(name).toLongLong(&ok);
    return ok && value > 0 ? value : fallback;
}
const qint64 conversations = fromEnvironment("PELLIX_BENCH_CHATIMPORT_CONVERSATIONS", 20000);

void resetPeakMemory() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}
// The kernel gives the figure in kB, hence the factor. 0 means it couldn't be read.
qint64 peakBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

// A ChatGPT conversation of ten turns, some 10 kB.
QByteArray conversation(qint64 n) {
    QByteArray mapping = R"("root": {"children": ["n0"]})";
    for (int i = 0; i < 10; ++i) {
        const QByteArray id = "n" + QByteArray::number(i);
        // Links the turns into one chain: n0 hangs from root, n1 has parent n0 and child n2, and
        // n9 has no children. Even turns are the user's, odd ones the assistant's.
        mapping += ",\"" + id + R"(": {"parent": ")" + (i ? "n" + QByteArray::number(i - 1) : QByteArray("root")) +
                   R"(", "children": [)" + (i < 9 ? "\"n" + QByteArray::number(i + 1) + "\"" : QByteArray()) +
                   R"(], "message": {"id": "m)" + QByteArray::number(n) + "-" + QByteArray::number(i) +
                   R"(", "author": {"role": ")" + (i % 2 ? "assistant" : "user") + R"("}, "create_time": )" +
                   QByteArray::number(1700000000 + n * 100 + i) + R"(, "content": {"content_type": "text", "parts": [")" +
                   QByteArray(900, char('a' + (n + i) % 26)) + R"("]}}})";
    }
    return R"({"conversation_id": "c)" + QByteArray::number(n) + R"(", "title": "Chat )" + QByteArray::number(n) +
           R"(", "create_time": 1700000000, "mapping": {)" + mapping + "}}";
}

QString makeExport(const QString &folder) {
    const QString json = QDir(folder).filePath("conversations.json");
    QFile f(json);
    f.open(QIODevice::WriteOnly);
    f.write("[");
    // Written one conversation at a time, so the whole JSON is never held in memory.
    for (qint64 n = 0; n < conversations; ++n) f.write((n ? "," : "") + conversation(n));
    f.write("]");
    f.close();
    const QString zipPath = QDir(folder).filePath("export.zip");
    int error = 0;
    zip_t *zip = zip_open(QFile::encodeName(zipPath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    zip_file_add(zip, "conversations.json", zip_source_file(zip, QFile::encodeName(json).constData(), 0, -1), 0);
    // libzip reads the source file here, not when it is added, so the JSON may be removed only
    // after this call.
    zip_close(zip);
    QFile::remove(json);
    return zipPath;
}

void BM_ImportBesideUnzipJq(benchmark::State &state) {
    QTemporaryDir dir;
    const QString zip = makeExport(dir.path());
    std::vector<double> ours, theirs;
    qint64 peak = 0;
    int round = 0;
    for (auto _ : state) {
        // The check below expects every conversation to be new, so each round needs an empty
        // store.
        auto container = *store::ModelContainer::open(dir.filePath(QStringLiteral("s%1.store").arg(round++)));
        chatimport::ChatImporter::Options options;
        options.workingParent = dir.filePath("working");
        resetPeakMemory();
        QElapsedTimer timer;
        timer.start();
        const auto report = chatimport::ChatImporter::run(zip, container, options, true, {});
        ours.push_back(double(timer.nsecsElapsed()) / 1e9);
        peak = std::max(peak, peakBytes());
        if (!report || report->newConversations != conversations) state.SkipWithError("the import failed");

        timer.restart();
        QProcess pipe;
        pipe.start("sh", {"-c", QStringLiteral("unzip -p '%1' conversations.json | jq -c '.[] | length' > /dev/null").arg(zip)});
        pipe.waitForFinished(-1);
        theirs.push_back(double(timer.nsecsElapsed()) / 1e9);
        // With manual time, the benchmark's own figure covers the import alone; the pipeline's
        // time goes to the report.
        state.SetIterationTime(ours.back());
    }
    state.counters["peak_MiB"] = double(peak) / (1 << 20);
    pellix::bench::report(state, "chat import (goal 3, peak within one record + 64 MiB)", "ChatImporter", ours,
                          "unzip -p | jq", theirs);
}
BENCHMARK(BM_ImportBesideUnzipJq)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
