// The exporter over a store of PELLIX_BENCH_EXPORT_MESSAGES messages (default 100,000, in
// threads of 100, 2 KB each) and 200 images of 200 KB, beside the sqlite3 CLI writing the same
// tables as JSON into a file and tar of the store file with its log, in the same run; the last
// page of messages beside the first; the export's peak memory above the idle process.
#include "backup/backupexporter.h"
#include "backup/tableops.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/generatedimagerecord.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "store/pellixschema.h"
#include "support/benchreport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

using namespace pellix;
using namespace pellix::backup;

namespace {

qint64 fromEnvironment(const char *name, qint64 fallback) {
    bool ok = false;
    const qint64 value = qEnvironmentVariable(name).toLongLong(&ok);
    return ok && value > 0 ? value : fallback;
}

double seconds(const QElapsedTimer &timer) { return double(timer.nsecsElapsed()) / 1e9; }

void resetPeakMemory() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}
qint64 statusBytes(const char *field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

// One store for the whole run.
struct Library {
    QTemporaryDir dir;
    QString path;
    std::shared_ptr<store::ModelContainer> container;
    qint64 messages = 0;

    Library() {
        path = dir.filePath(QStringLiteral("default.store"));
        container = *store::ModelContainer::open(path);
        auto ctx = std::move(*container->makeContext());
        messages = fromEnvironment("PELLIX_BENCH_EXPORT_MESSAGES", 100000);
        const qint64 perThread = 100;
        const QString body(2048, QLatin1Char('m'));
        const auto start = store::currentDate();
        qint64 made = 0;
        for (qint64 t = 0; made < messages; ++t) {
            auto thread = store::ChatThread::make();
            for (qint64 m = 0; m < perThread && made < messages; ++m, ++made)
                thread->appendMessage(store::ChatMessage::make(QStringLiteral("M%1").arg(made), store::MessageRole::user, body,
                                                               start + std::chrono::milliseconds(made)));
            ctx->insert(thread);
            if (t % 50 == 49) (void)ctx->save();
        }
        QByteArray picture(200 * 1024, 'p');
        for (int i = 0; i < 200; ++i) {
            auto image = store::GeneratedImageRecord::make();
            image->setFileName(QStringLiteral("I%1.png").arg(i));
            image->setImageData(picture);
            ctx->insert(image);
        }
        (void)ctx->save();
    }
};

Library &library() {
    static Library lib;
    return lib;
}

std::optional<BackupExportResult> exportOnce(const QString &folder, bool sealed) {
    BackupExporter::Request r;
    r.container = library().container;
    r.directory = folder;
    r.fileName = QStringLiteral("bench.pelbackup");
    if (sealed) {
        r.options.passphrase = QStringLiteral("bench passphrase");
        r.options.layout = BackupExportOptions::Layout::chunked;
        r.options.cost = {64, 1, 1};
    }
    auto result = BackupExporter::exportNow(r);
    if (!result) return std::nullopt;
    return *result;
}

// sqlite3 -json of the same fourteen tables into one file.
double sqliteJson(const QString &out) {
    QStringList selects;
    for (const auto *entity : store::pellixSchemaV10().entities) selects << QStringLiteral("SELECT * FROM \"%1\";").arg(entity->name);
    QProcess p;
    p.setStandardOutputFile(out);
    QElapsedTimer timer;
    timer.start();
    p.start(QStringLiteral("sqlite3"), {QStringLiteral("-json"), library().path, selects.join(QLatin1Char(' '))});
    p.waitForFinished(-1);
    return seconds(timer);
}

void BM_ExportBesideSqliteJson(benchmark::State &state) {
    const bool sealed = state.range(0) != 0;
    library();
    QTemporaryDir out;
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto result = exportOnce(out.path(), sealed);
        ours.push_back(seconds(timer));
        if (!result) state.SkipWithError("the export failed");
        theirs.push_back(sqliteJson(out.filePath(QStringLiteral("tables.json"))));
        state.SetIterationTime(ours.back());
        state.counters["file_MB"] = double(result ? result->bytes : 0) / 1e6;
    }
    pellix::bench::report(state, sealed ? "chunked export beside sqlite3 -json (goal 2)" : "plain export beside sqlite3 -json (goal 2)",
                          "BackupExporter", ours, "sqlite3 -json", theirs);
}
BENCHMARK(BM_ExportBesideSqliteJson)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ExportBesideTar(benchmark::State &state) {
    library();
    QTemporaryDir out;
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        if (!exportOnce(out.path(), false)) state.SkipWithError("the export failed");
        ours.push_back(seconds(timer));
        QStringList files{QFileInfo(library().path).fileName()};
        if (QFileInfo::exists(library().path + QStringLiteral("-wal"))) files << files[0] + QStringLiteral("-wal");
        QProcess tar;
        tar.setWorkingDirectory(library().dir.path());
        timer.restart();
        tar.start(QStringLiteral("tar"), QStringList{QStringLiteral("-cf"), out.filePath(QStringLiteral("store.tar"))} + files);
        tar.waitForFinished(-1);
        theirs.push_back(seconds(timer));
        state.SetIterationTime(ours.back());
    }
    pellix::bench::report(state, "plain export beside tar -cf (reported)", "BackupExporter", ours, "tar -cf", theirs);
}
BENCHMARK(BM_ExportBesideTar)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The last page of messages, started at its key, beside the first; and, for contrast, the last
// page by offset.
void BM_LastPageBesideFirst(benchmark::State &state) {
    auto &lib = library();
    auto ctx = std::move(*lib.container->makeContext());
    const auto ops = TableOps::make(BackupTable::messages);
    const qint64 count = *ops.count(*ctx);
    store::FetchDescriptor<store::ChatMessage> before;
    before.sortBy = backupPageOrder(BackupTable::messages);
    before.fetchOffset = std::max<qint64>(0, count - ops.pageSize - 1);
    before.fetchLimit = 1;
    auto last = ctx->fetch(before);
    const PageCursor lastPage{count - ops.pageSize, store::sortKeyOf(*last->front(), before.sortBy)};
    std::vector<double> first, end, byOffset;
    for (auto _ : state) {
        for (int i = 0; i < 10; ++i) {
            PageCursor c;
            QElapsedTimer timer;
            timer.start();
            benchmark::DoNotOptimize(ops.exportRows(*ctx, c, ops.pageSize, false));
            first.push_back(seconds(timer));
            c = lastPage;
            timer.restart();
            benchmark::DoNotOptimize(ops.exportRows(*ctx, c, ops.pageSize, false));
            end.push_back(seconds(timer));
            c = PageCursor{lastPage.offset, std::nullopt};
            timer.restart();
            benchmark::DoNotOptimize(ops.exportRows(*ctx, c, ops.pageSize, false));
            byOffset.push_back(seconds(timer));
        }
        state.SetIterationTime(pellix::bench::median(end));
    }
    pellix::bench::report(state, "last page beside the first (goal 1.5)", "last page", end, "first page", first);
    pellix::bench::report(state, "last page by offset beside the first (no goal)", "by offset", byOffset, "first page", first);
}
BENCHMARK(BM_LastPageBesideFirst)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ExportPeakMemory(benchmark::State &state) {
    library();
    QTemporaryDir out;
    for (auto _ : state) {
        const qint64 idle = statusBytes("VmRSS:");
        resetPeakMemory();
        QElapsedTimer timer;
        timer.start();
        const auto result = exportOnce(out.path(), state.range(0) != 0);
        state.SetIterationTime(seconds(timer));
        const qint64 peak = statusBytes("VmHWM:");
        state.counters["above_idle_MB"] = double(peak - idle) / 1e6;
        std::printf("export peak memory (%s, goal < 100 MB above idle): %.1f MB above %.1f MB idle, file %.1f MB\n",
                    state.range(0) ? "chunked" : "plain", double(peak - idle) / 1e6, double(idle) / 1e6,
                    double(result ? result->bytes : 0) / 1e6);
    }
}
BENCHMARK(BM_ExportPeakMemory)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
