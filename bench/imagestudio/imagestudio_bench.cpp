// The history list reads its rows again after every save that touched a picture. Over 10,000
// records, each carrying a copy of its picture's bytes, a reload of the list model (the four
// light columns, their decode and the model's reset) is measured beside a bare sqlite3_step
// loop over id, prompt, createdAt and fileName, interleaved. The list never reads imageData.
// The first reload after the list's first read is reported on its own with its page faults: it
// is the one a launch pays, and it must meet the goal too.
#include "Pellix_Mac/imagestudio/generatedimagelistmodel.h"
#include "store/generatedimagerecord.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "support/benchstats.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <random>

using namespace pellix;

namespace {

constexpr int rows = 10'000;
constexpr int pictureBytes = 16 * 1024;

struct Corpus {
    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;

    Corpus() {
        container = *store::ModelContainer::open(path());
        context = std::move(*container->makeContext());
        std::mt19937 random(5);
        QByteArray picture(pictureBytes, Qt::Uninitialized);
        for (char &c : picture) c = char(random());
        const qint64 start = 1'700'000'000'000'000;
        for (int i = 0; i < rows; ++i) {
            // Inserted out of time order, as restores and imports leave them.
            const qint64 at = start + qint64((i * 7919) % rows) * 1'000'000;
            context->insert(store::GeneratedImageRecord::make(
                QStringLiteral("ID-%1").arg(i, 6, 10, QLatin1Char('0')),
                QStringLiteral("A watercolour of a lighthouse at dusk, number %1, with gulls").arg(random() % 100000),
                QStringLiteral("local"), QStringLiteral("placeholder"), QStringLiteral("Stylized (built-in)"),
                store::fromMicroseconds(at), QStringLiteral("%1.png").arg(i), 512, 512, false, picture));
            if (i % 1000 == 999) (void)context->save();
        }
        (void)context->save();
    }
    QString path() const { return dir.filePath(QStringLiteral("default.store")); }
};

Corpus &corpus() {
    static Corpus c;
    return c;
}

double bareSteps(const QString &path) {
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "SELECT \"id\", \"prompt\", \"createdAt\", \"fileName\" FROM \"GeneratedImageRecord\"", -1, &st,
                       nullptr);
    QElapsedTimer t;
    t.start();
    size_t seen = 0, bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        ++seen;
        benchmark::DoNotOptimize(sqlite3_column_text(st, 0));
        benchmark::DoNotOptimize(sqlite3_column_text(st, 1));
        benchmark::DoNotOptimize(sqlite3_column_int64(st, 2));
        benchmark::DoNotOptimize(sqlite3_column_text(st, 3));
        bytes += size_t(sqlite3_column_bytes(st, 0) + sqlite3_column_bytes(st, 1) + sqlite3_column_bytes(st, 3));
    }
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    benchmark::DoNotOptimize(bytes);
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (seen != size_t(rows)) std::printf("steps saw %zu rows\n", seen);
    return seconds;
}

// The store's own part of a reload: the same four columns read as stored values, nothing kept.
double storeColumnsOnly(store::ModelContext &context) {
    QElapsedTimer t;
    t.start();
    size_t seen = 0;
    (void)context.readColumns(store::GeneratedImageRecord::description(), std::nullopt,
                              {QStringLiteral("id"), QStringLiteral("prompt"), QStringLiteral("createdAt"), QStringLiteral("fileName")},
                              [&seen](qint64, const std::vector<store::StoreValue> &) { ++seen; });
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    if (seen != size_t(rows)) std::printf("the store read %zu rows\n", seen);
    return seconds;
}

void report(const char *what, const std::vector<double> &v) {
    const auto [lo, hi] = bench::range(v);
    std::printf("  %-28s %.4f s (%.4f-%.4f)\n", what, bench::median(v), lo, hi);
}

void BM_HistoryReloadBesideBareSteps(benchmark::State &state) {
    auto &c = corpus();
    imagestudio::GeneratedImageListModel history;
    if (!history.reload(*c.context) || history.rowCount() != rows) return state.SkipWithError("the list did not show every picture");
    if (history.rows().front().createdAtMicroseconds < history.rows().back().createdAtMicroseconds) return state.SkipWithError("not newest first");
    std::vector<long> faults;
    std::vector<double> ours, bare, store;
    for (auto _ : state) {
        QElapsedTimer t;
        const long before = bench::minorPageFaults();
        t.start();
        history.reload(*c.context);
        const double s = double(t.nsecsElapsed()) / 1e9;
        faults.push_back(bench::minorPageFaults() - before);
        ours.push_back(s);
        state.SetIterationTime(s);
        bare.push_back(bareSteps(c.path()));
        store.push_back(storeColumnsOnly(*c.context));
    }
    state.counters["ours_s"] = bench::median(ours);
    state.counters["bare_s"] = bench::median(bare);
    state.counters["ratio"] = bench::median(ours) / std::max(bench::median(bare), 1e-9);
    std::printf("reloading the image history over 10,000 pictures (goal: within 1.5x of the bare loop)\n");
    report("history reload", ours);
    report("bare sqlite3_step", bare);
    state.counters["first_ratio"] = ours.front() / std::max(bench::median(bare), 1e-9);
    std::printf("  first reload %.4f s (%.2fx the bare median), %ld page faults; later ones at most %ld\n", ours.front(),
                ours.front() / std::max(bench::median(bare), 1e-9), faults.front(),
                *std::max_element(faults.begin() + 1, faults.end()));
    report("the store's column read", store);
}
BENCHMARK(BM_HistoryReloadBesideBareSteps)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
