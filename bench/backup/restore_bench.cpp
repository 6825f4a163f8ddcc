// The restore over the export benchmark's library (PELLIX_BENCH_RESTORE_MESSAGES messages,
// default 100,000, in chats of 100, 2 KB each): by replace into an empty store and by merge
// onto the restored one (every row unchanged), beside the sqlite3 CLI loading the same chats and
// messages from the same document with json_each in one transaction, in the same run; and the
// restore's peak memory above the idle process for a document of PELLIX_BENCH_RESTORE_PEAK_MESSAGES
// messages of 10 KB (default 200,000: about 2 GB), taken in a process of its own.
#include "backup/backuparchive.h"
#include "backup/backupexporter.h"
#include "backup/restoredriver.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "store/tablelayout.h"
#include "support/benchreport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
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

// A library of `messages` messages of `bytes` each, exported once to a plain backup.
struct Backup {
    QTemporaryDir dir;
    QString file;

    Backup(qint64 messages, qsizetype bytes) {
        auto container = *store::ModelContainer::open(dir.filePath(QStringLiteral("source.store")));
        {
            auto ctx = std::move(*container->makeContext());
            const QString body(bytes, QLatin1Char('m'));
            const auto start = store::currentDate();
            qint64 made = 0;
            for (qint64 t = 0; made < messages; ++t) {
                auto thread = store::ChatThread::make();
                for (qint64 m = 0; m < 100 && made < messages; ++m, ++made)
                    thread->appendMessage(store::ChatMessage::make(QStringLiteral("M%1").arg(made), store::MessageRole::user, body,
                                                                   start + std::chrono::milliseconds(made)));
                ctx->insert(thread);
                if (t % 50 == 49) (void)ctx->save();
            }
            (void)ctx->save();
        }
        BackupExporter::Request r;
        r.container = container;
        r.directory = dir.path();
        r.fileName = QStringLiteral("bench.pelbackup");
        r.appVersion = QStringLiteral("1.0");
        auto done = BackupExporter::exportNow(r);
        if (done) file = done->url;
        QFile::remove(dir.filePath(QStringLiteral("source.store")));
    }
};

Backup &library() {
    static Backup b(fromEnvironment("PELLIX_BENCH_RESTORE_MESSAGES", 100000), 2048);
    return b;
}

std::expected<RestoreResult, BackupError> restoreInto(const std::shared_ptr<store::ModelContainer> &container, const QString &file,
                                                      RestoreMode mode) {
    RestoreRequest r;
    r.container = container;
    r.options.mode = mode;
    try {
        auto archive = BackupArchive::open(file, std::nullopt);
        return BackupRestore::restoreNow(archive, r);
    } catch (const BackupError &e) {
        return std::unexpected(e);
    }
}

// One INSERT … SELECT over json_each of a table's array: every column of the entity from the
// row key of its name (NOT NULL ones given the empty value when the key is absent).
QString insertFromJson(const store::EntityDescription &entity, const QString &array, const QString &parent) {
    QStringList columns, values;
    for (const auto &column : store::tableShape(entity).columns) {
        QString value = QStringLiteral("json_extract(value, '$.%1')").arg(column.name);
        if (column.name == QLatin1String("thread"))
            value = QStringLiteral("(SELECT pk FROM \"%1\" WHERE id = json_extract(value, '$.threadId'))").arg(parent);
        else if (column.name == QLatin1String("threadOrder"))
            value = QStringLiteral("key");
        else if (column.notNull)
            value = QStringLiteral("coalesce(%1, %2)").arg(value, column.type == QLatin1String("TEXT") ? QStringLiteral("''") : QStringLiteral("0"));
        columns << QLatin1Char('"') + column.name + QLatin1Char('"');
        values << value;
    }
    return QStringLiteral("INSERT INTO \"%1\" (%2) SELECT %3 FROM json_each(readfile('%4'), '$.%5');")
        .arg(entity.name, columns.join(QStringLiteral(", ")), values.join(QStringLiteral(", ")), library().file, array);
}

// The sqlite3 CLI into a fresh store of the same schema: chats, then messages, in one transaction.
double sqliteLoad(const QString &emptyStore) {
    const QString sql = QStringLiteral("BEGIN; ") +
                        insertFromJson(store::ChatThread::description(), QStringLiteral("threads"), QString()) + QLatin1Char(' ') +
                        insertFromJson(store::ChatMessage::description(), QStringLiteral("messages"), QStringLiteral("ChatThread")) +
                        QStringLiteral(" COMMIT;");
    QProcess p;
    QElapsedTimer timer;
    timer.start();
    p.start(QStringLiteral("sqlite3"), {emptyStore, sql});
    p.waitForFinished(-1);
    const double elapsed = seconds(timer);
    if (p.exitCode() != 0) std::fprintf(stderr, "sqlite3: %s\n", p.readAllStandardError().constData());
    return elapsed;
}

void BM_RestoreBesideSqliteJsonEach(benchmark::State &state) {
    const bool merge = state.range(0) != 0;
    library();
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        QTemporaryDir dir;
        auto container = *store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")));
        if (merge && !restoreInto(container, library().file, RestoreMode::replace)) state.SkipWithError("the restore failed");
        QElapsedTimer timer;
        timer.start();
        auto result = restoreInto(container, library().file, merge ? RestoreMode::merge : RestoreMode::replace);
        ours.push_back(seconds(timer));
        if (!result) state.SkipWithError("the restore failed");
        else if (merge && result->tallies[BackupTable::messages].unchanged != result->tallies[BackupTable::messages].incoming)
            state.SkipWithError("the merge changed rows");
        container.reset();
        // The anchor's store: the same schema, empty.
        const QString anchor = dir.filePath(QStringLiteral("anchor.store"));
        (void)store::ModelContainer::open(anchor);
        theirs.push_back(sqliteLoad(anchor));
        state.SetIterationTime(ours.back());
    }
    pellix::bench::report(state, merge ? "merge onto the restored store beside sqlite3 json_each (goal 4)"
                                       : "replace into an empty store beside sqlite3 json_each (goal 4)",
                          "BackupRestore", ours, "sqlite3 json_each", theirs);
}
BENCHMARK(BM_RestoreBesideSqliteJsonEach)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The restore's peak in a process of its own: this program run again with the backup's path in
// PELLIX_BENCH_RESTORE_PEAK_FILE restores only that file into a fresh store and prints its idle
// memory (taken once the store is open) and its peak. A process that ran other work first would
// reuse the heap that work freed, and show less than a restore needs.
constexpr const char *peakFileVariable = "PELLIX_BENCH_RESTORE_PEAK_FILE";

// Run only as the child below (skipped in an ordinary run).
void BM_RestorePeakChild(benchmark::State &state) {
    const QString file = qEnvironmentVariable(peakFileVariable);
    for (auto _ : state) {
        if (file.isEmpty()) return state.SkipWithError("run by BM_RestorePeakMemory only");
        QTemporaryDir dir;
        auto container = *store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")));
        const qint64 idle = statusBytes("VmRSS:");
        resetPeakMemory();
        const auto result = restoreInto(container, file, RestoreMode::replace);
        const qint64 peak = statusBytes("VmHWM:");
        if (!result) return state.SkipWithError("the restore failed");
        std::printf("\npeak %lld idle %lld\n", static_cast<long long>(peak), static_cast<long long>(idle));
        std::fflush(stdout);
    }
}
BENCHMARK(BM_RestorePeakChild)->Iterations(1);

void BM_RestorePeakMemory(benchmark::State &state) {
    const qint64 messages = fromEnvironment("PELLIX_BENCH_RESTORE_PEAK_MESSAGES", 200000);
    Backup big(messages, 10 * 1024);
    for (auto _ : state) {
        QProcess child;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(peakFileVariable), big.file);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer timer;
        timer.start();
        child.start(QStringLiteral("/proc/self/exe"), {QStringLiteral("--benchmark_filter=^BM_RestorePeakChild/")});
        child.waitForFinished(-1);
        state.SetIterationTime(seconds(timer));
        qint64 peak = 0, idle = 0;
        for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> words = line.trimmed().split(' ');
            if (words.size() == 4 && words[0] == "peak") peak = words[1].toLongLong(), idle = words[3].toLongLong();
        }
        if (peak == 0) return state.SkipWithError("the restore failed");
        state.counters["above_idle_MB"] = double(peak - idle) / 1e6;
        std::printf("restore peak memory in its own process (goal < 250 MB above idle): %.1f MB above %.1f MB idle, "
                    "%lld messages, file %.1f MB\n",
                    double(peak - idle) / 1e6, double(idle) / 1e6, static_cast<long long>(messages),
                    double(QFile(big.file).size()) / 1e6);
    }
}
BENCHMARK(BM_RestorePeakMemory)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
