// The memory browser reads every memory's shown columns again after any save that wrote one.
// Over 100,000 memories, a refresh (the column read, the decode, the stable sort, the card
// model's reset) is measured beside a bare sqlite3_step loop over the same columns, interleaved.
// The first reload after the list's first read is reported on its own with its page faults: it
// is the one a launch pays, and it must meet the goal too.
#include "Pellix_Mac/memoryscreens/memorybrowserviewmodel.h"
#include "store/memoryentry.h"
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

constexpr int rows = 100'000;

struct Corpus {
    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;

    Corpus() {
        container = *store::ModelContainer::open(path());
        context = std::move(*container->makeContext());
        static const char *categories[] = {"fact", "decision", "user", "summary", "chat", "discussion", "preference"};
        std::mt19937 random(11);
        const store::Date start = store::fromMicroseconds(1'700'000'000'000'000);
        for (int i = 0; i < rows; ++i) {
            auto e = store::MemoryEntry::make();
            e->setId(QStringLiteral("M%1").arg(i, 6, 10, QLatin1Char('0')));
            // Memories are a sentence or two.
            e->setContent(QStringLiteral("The user prefers short answers about topic %1 and asked to keep notes of it, "
                                         "mentioned on day %2.").arg(random() % 5000).arg(i % 365));
            e->setCategory(QString::fromLatin1(categories[random() % 7]));
            e->setImportance(float(random() % 100) / 100.0f);
            e->setAccessCount(qint64(random() % 40));
            e->setIsPinned(random() % 50 == 0);
            if (i % 3 == 0) e->setSourceAgentName(QStringLiteral("Research Agent"));
            if (i % 4 == 0) e->setSummary(QStringLiteral("A summary of a conversation about topic %1.").arg(i));
            if (i % 5 == 0) e->setRelatedEntryIds({QStringLiteral("M%1").arg(i / 2, 6, 10, QLatin1Char('0'))});
            e->setCreatedAt(store::fromMicroseconds(store::toMicroseconds(start) + qint64(i) * 1'000'000));
            e->setUpdatedAt(e->createdAt());
            context->insert(e);
            if (i % 5000 == 4999) (void)context->save();
        }
        (void)context->save();
    }
    QString path() const { return dir.filePath(QStringLiteral("default.store")); }
};

Corpus &corpus() {
    static Corpus c;
    return c;
}

// The columns the browser shows, stepped by hand, each looked at once.
double bareSteps(const QString &path) {
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT \"id\", \"content\", \"category\", \"importance\", \"accessCount\", \"isPinned\", "
                       "\"sourceAgentName\", \"summary\", \"updatedAt\", \"relatedEntryIds\" FROM \"MemoryEntry\"",
                       -1, &st, nullptr);
    QElapsedTimer t;
    t.start();
    size_t seen = 0, bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        ++seen;
        // Each column read as what it stores: text, integers and the one real.
        for (int c = 0; c < 10; ++c) {
            switch (sqlite3_column_type(st, c)) {
            case SQLITE_INTEGER: benchmark::DoNotOptimize(sqlite3_column_int64(st, c)); break;
            case SQLITE_FLOAT: benchmark::DoNotOptimize(sqlite3_column_double(st, c)); break;
            default:
                benchmark::DoNotOptimize(sqlite3_column_text(st, c));
                bytes += size_t(sqlite3_column_bytes(st, c));
            }
        }
    }
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    benchmark::DoNotOptimize(bytes);
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (seen != size_t(rows)) std::printf("steps saw %zu rows\n", seen);
    return seconds;
}

void report(const char *what, const std::vector<double> &v) {
    const auto [lo, hi] = bench::range(v);
    std::printf("  %-28s %.4f s (%.4f-%.4f)\n", what, bench::median(v), lo, hi);
}

void BM_BrowserRefreshBesideBareSteps(benchmark::State &state) {
    auto &c = corpus();
    memoryscreens::MemoryBrowserViewModel browser({nullptr, c.context.get(), {}});
    if (browser.entries()->count() != rows) return state.SkipWithError("the browser did not show every memory");
    std::vector<long> faults;
    std::vector<double> ours, bare;
    for (auto _ : state) {
        QElapsedTimer t;
        const long before = bench::minorPageFaults();
        t.start();
        browser.reload();
        const double s = double(t.nsecsElapsed()) / 1e9;
        faults.push_back(bench::minorPageFaults() - before);
        ours.push_back(s);
        state.SetIterationTime(s);
        bare.push_back(bareSteps(c.path()));
    }
    state.counters["ours_s"] = bench::median(ours);
    state.counters["bare_s"] = bench::median(bare);
    state.counters["ratio"] = bench::median(ours) / std::max(bench::median(bare), 1e-9);
    std::printf("refreshing the browser over 100,000 memories (goal: within 1.5x of the bare loop)\n");
    report("browser reload", ours);
    report("bare sqlite3_step", bare);
    state.counters["first_ratio"] = ours.front() / std::max(bench::median(bare), 1e-9);
    std::printf("  first reload %.4f s (%.2fx the bare median), %ld page faults; later ones at most %ld\n", ours.front(),
                ours.front() / std::max(bench::median(bare), 1e-9), faults.front(),
                *std::max_element(faults.begin() + 1, faults.end()));
}
BENCHMARK(BM_BrowserRefreshBesideBareSteps)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace
