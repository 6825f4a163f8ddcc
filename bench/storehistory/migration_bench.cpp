// Migrating a version-2 store of 100,000 messages in 1,000 threads to version 10 (the free-space
// check, the backup and its check, the transaction with its row counts, foreign-key, quick and
// layout checks, then the store's own table pass), beside the sqlite3 command-line tool copying
// the same rows (CREATE TABLE ... AS SELECT for the messages and the threads, one transaction)
// on a copy of the same file. The two alternate round by round on fresh copies; the counters
// give each one's median, fastest and slowest in seconds, and "ratio" the medians' quotient
// (goal: at most 3).
#include "store/modelcontainer.h"
#include "store/pellixschema.h"
#include "storehistory/pellixmigrationplan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

using namespace pellix;
using Steady = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void freshCopy(const QString &to) {
    for (const QString &suffix :
         {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral(".v2.backup")})
        QFile::remove(to + suffix);
    if (!QFile::copy(QStringLiteral(PELLIX_BENCH_HISTORY_STORE), to)) std::abort();
}

}  // namespace

static void BM_MigrateBesideTheCommandLineCopy(benchmark::State &state) {
    const QString cli = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (cli.isEmpty()) {
        state.SkipWithError("the sqlite3 command-line tool is not installed");
        return;
    }
    QTemporaryDir dir;
    const QString store = dir.filePath(QStringLiteral("default.store"));
    const QString copy = dir.filePath(QStringLiteral("copy.store"));
    std::vector<double> migrate;
    std::vector<double> command;
    for (auto _ : state) {
        freshCopy(store);
        freshCopy(copy);
        auto start = Steady::now();
        {
            auto opened = store::ModelContainer::open(store, store::pellixSchemaV11(), {},
                                                      storehistory::pellixMigrationPlan().get());
            if (!opened) {
                state.SkipWithError(opened.error().detail.toStdString().c_str());
                return;
            }
        }
        migrate.push_back(std::chrono::duration<double>(Steady::now() - start).count());

        start = Steady::now();
        QProcess p;
        p.start(cli,
                {copy, QStringLiteral("BEGIN; CREATE TABLE \"ChatMessageCopy\" AS SELECT * FROM \"ChatMessage\"; "
                                      "CREATE TABLE \"ChatThreadCopy\" AS SELECT * FROM \"ChatThread\"; COMMIT;")});
        if (!p.waitForFinished(120'000) || p.exitCode() != 0) {
            state.SkipWithError("the sqlite3 copy failed");
            return;
        }
        command.push_back(std::chrono::duration<double>(Steady::now() - start).count());
    }
    state.counters["migrate_median_s"] = median(migrate);
    state.counters["migrate_min_s"] = *std::min_element(migrate.begin(), migrate.end());
    state.counters["migrate_max_s"] = *std::max_element(migrate.begin(), migrate.end());
    state.counters["sqlite3_median_s"] = median(command);
    state.counters["sqlite3_min_s"] = *std::min_element(command.begin(), command.end());
    state.counters["sqlite3_max_s"] = *std::max_element(command.begin(), command.end());
    state.counters["ratio"] = median(migrate) / median(command);
    state.counters["store_MB"] = double(QFileInfo(QStringLiteral(PELLIX_BENCH_HISTORY_STORE)).size()) / 1e6;
}
BENCHMARK(BM_MigrateBesideTheCommandLineCopy)->Unit(benchmark::kSecond)->Iterations(9);
