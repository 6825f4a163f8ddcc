// Memory search over 100,000 memories of 512 floats that the benchmark writes once. Every
// figure is measured beside its anchor in the same iterations: the scorer from each row's kept
// norm beside numpy's unit rows (one BLAS thread, both matrices on huge pages), the reading of
// pages of 500 beside a bare sqlite3_step loop of the same SELECT, and a whole search beside the
// bare loop plus numpy's form done in C++ through numpy's BLAS (printed beside the product's own
// two parts added).
#include "embedding/embeddingservice.h"
#include "embedding/hashingembedder.h"
#include "embedding/vectormath.h"
#include "memory/vectormemoryservice.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "store/memoryentry.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "support/hugepages.h"
#include "support/numpyform.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

using namespace pellix;

// numpy's BLAS in this process runs the kernel its python runs: neither is told another.
const char *const *pellixBenchDroppedVariables() {
    // The null entry ends the list, since the caller gets a bare pointer and no count. The array
    // is static so that the pointer stays valid after the return.
    static const char *const names[] = {"OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE", nullptr};
    return names;
}

namespace {

// A matrix of 100,000 x 512 floats holds 51,200,000 values, or 204,800,000 bytes. The printed
// headings spell out 100,000, 512 and 10 as text, so a change to these constants has to be made
// there too.
constexpr int rows = 100'000;
constexpr int dims = 512;
constexpr int topK = 10;

// Takes a copy because sorting the caller's vector would break the pairing of figures by
// iteration. An even count yields the upper of the two middle values; the 9 and 7 iterations used
// here have a true middle. No figures give 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
// For an empty vector both iterators equal end(), so they are dereferenced only after the empty
// test.
std::pair<double, double> range(const std::vector<double> &v) {
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return v.empty() ? std::pair{0.0, 0.0} : std::pair{*lo, *hi};
}
void report(const char *what, const std::vector<double> &v) {
    const auto [lo, hi] = range(v);
    std::printf("  %-34s %.4f s (%.4f-%.4f)\n", what, median(v), lo, hi);
}

// The memories, written once for every benchmark of the run.
struct Corpus {
    // Declared first so that it is destroyed last: members go in reverse order, so the service,
    // the context and the container are gone before the directory and its store file are removed.
    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;
    std::vector<float> matrix;  // rows x dims, as stored
    // Entry i belongs to the matrix row that starts at i * dims; scoreAll relies on the two
    // staying in step.
    std::vector<float> norms;   // each row's, as the store keeps it
    // The rows the scorer reads, on huge pages as numpy's matrix is.
    std::unique_ptr<bench::HugePageFloats> rowsInMemory;
    // The same rows made unit vectors, as numpy's form holds them.
    std::unique_ptr<bench::HugePageFloats> unitRows;
    std::vector<float> query;
    QString matrixFile, queryFile;
    std::shared_ptr<platform::InMemoryDefaults> defaults = std::make_shared<platform::InMemoryDefaults>();
    std::shared_ptr<embedding::EmbeddingService> embedder;
    std::shared_ptr<memory::VectorMemoryService> memory;

    Corpus() {
        container = *store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")));
        context = std::move(*container->makeContext());
        embedding::EmbeddingService::Dependencies d;
        d.defaults = defaults;
        d.policyProvider = [] { return embedding::CloudPolicy{}; };
        embedder = std::make_shared<embedding::EmbeddingService>(std::move(d));
        auto clock = std::make_shared<platform::SystemClock>();
        // The service gets a plain pointer to the context, which this object owns. The context is
        // declared earlier, so it outlives this object's hold on the service.
        memory = std::make_shared<memory::VectorMemoryService>(
            memory::VectorMemoryService::Dependencies{embedder, defaults, clock, context.get()});
        // The fixed seed gives the same matrix on each run with the same standard library, so
        // figures from different runs compare the same data.
        std::mt19937 random(7);
        std::normal_distribution<float> normal;
        matrix.resize(size_t(rows) * dims);
        for (auto &v : matrix) v = normal(random);
        // Microseconds. Rows lie 1,000 apart and the first is 100,000,000 (100 s) before now, so
        // the last, at start + 99,999,000, still falls 1 ms in the past.
        const qint64 start = clock->nowMs() * 1000 - qint64(rows) * 1000;
        for (int i = 0; i < rows; ++i) {
            auto e = store::MemoryEntry::make();
            // Padding to six digits makes text order match number order, as in M000042 before
            // M000100. The paging compares ids as text.
            e->setId(QStringLiteral("M%1").arg(i, 6, 10, QLatin1Char('0')));
            e->setContent(QStringLiteral("memory %1").arg(i));
            e->setEmbedding(std::vector<float>(matrix.begin() + qsizetype(i) * dims, matrix.begin() + qsizetype(i + 1) * dims));
            // Read from the entry after its embedding is set, so the scorer works with the norm
            // the store keeps and not one computed here.
            norms.push_back(e->embeddingNorm());
            e->setEmbeddingProvider(QStringLiteral("local"));
            e->setCreatedAt(store::fromMicroseconds(start + qint64(i) * 1000));
            e->setUpdatedAt(e->createdAt());
            context->insert(e);
            // Saves in batches of 5,000: at i = 4999, 9999 and so on, 20 times for 100,000 rows.
            // The save after the loop picks up a remainder when the row count is not a multiple of
            // 5,000.
            if (i % 5000 == 4999) (void)context->save();
        }
        (void)context->save();
        rowsInMemory = std::make_unique<bench::HugePageFloats>(matrix);
        std::vector<float> unit(matrix.size());
        for (size_t at = 0; at < matrix.size(); at += dims) {
            // The squares are summed in double so that rounding over 512 terms stays small before
            // the row is divided by its length.
            double squares = 0;
            for (size_t c = at; c < at + dims; ++c) squares += double(matrix[c]) * matrix[c];
            for (size_t c = at; c < at + dims; ++c) unit[c] = float(matrix[c] / std::sqrt(squares));
        }
        unitRows = std::make_unique<bench::HugePageFloats>(unit);
        matrixFile = dir.filePath(QStringLiteral("matrix.f32"));
        queryFile = dir.filePath(QStringLiteral("query.f32"));
        QFile m(matrixFile);
        // Raw floats in the machine's byte order with no header, 4 bytes each, which is why the
        // python scorer is given the row and column counts as arguments.
        if (m.open(QIODevice::WriteOnly)) m.write(reinterpret_cast<const char *>(matrix.data()), qint64(matrix.size() * 4));
        // Made from the same text that wholeSearch asks for, so the parts timed alone score the
        // query that the whole search does.
        query = searchVector();
        QFile q(queryFile);
        // Both files are flushed and closed when the constructor returns, before a benchmark can
        // start the python process that is given their paths.
        if (q.open(QIODevice::WriteOnly)) q.write(reinterpret_cast<const char *>(query.data()), qint64(query.size() * 4));
    }

    static std::vector<float> searchVector() { return embedding::HashingEmbedder::embed(queryText()).value_or(std::vector<float>{}); }
    static QString queryText() { return QStringLiteral("where did I leave the spare key"); }
};

// Built on the first call, by whichever benchmark runs first. Each benchmark calls it ahead of its
// timed loop, so writing the store does not count in any figure.
Corpus &corpus() {
    static Corpus c;
    return c;
}

// The scorer as search runs it: the cosine of every row of the query's length and tag from the
// row's kept norm, then the best k.
double scoreAll(const float *matrix, const std::vector<float> &norms, const std::vector<float> &q) {
    // Started before the reserve, so the allocation of the score list is part of the measured
    // time.
    QElapsedTimer t;
    t.start();
    std::vector<std::pair<float, int>> scored;
    scored.reserve(rows);
    // The query's norm is the same for every row, so it is computed once outside the loop.
    const float qNorm = embedding::norm(q);
    for (int i = 0; i < rows; ++i) {
        const float s = embedding::cosineSimilarity(std::span(matrix + size_t(i) * dims, dims), norms[size_t(i)], q, qNorm);
        scored.emplace_back(s, i);
    }
    // Pairs compare by score and then by index, so of two equal scores the higher row number comes
    // first. Only the first topK places are ordered, which needs topK to be no larger than rows.
    std::partial_sort(scored.begin(), scored.begin() + topK, scored.end(), std::greater<>());
    benchmark::DoNotOptimize(scored.data());
    return double(t.nsecsElapsed()) / 1e9;
}

// Columns are numbered from 0: pk is 0, id 1, createdAt 2, embedding 10 and embeddingNorm 11.
// bareSteps reads by these numbers, so a change of order here must be carried over there. The
// first two parameters both take the last time seen, the third the last id and the fourth the page
// size.
const char *pageSql =
    "SELECT pk, \"id\", \"createdAt\", \"sourceThreadId\", \"sourceAgentName\", \"category\", \"updatedAt\", "
    "\"isPinned\", \"importance\", \"embeddingProvider\", \"embedding\", \"embeddingNorm\" FROM \"MemoryEntry\" "
    "WHERE ((\"createdAt\" > ?) OR ((\"createdAt\" = ?) AND (\"id\" > ?))) ORDER BY \"createdAt\" ASC, \"id\" ASC, pk LIMIT ?";

// Every page of 500 by key, through the store's column read.
double readPages(store::ModelContext &context) {
    using store::MemoryEntry;
    QElapsedTimer t;
    t.start();
    // The order sets the position of each value in a returned row: id is 0 and createdAt 1, as the
    // key update below expects. There is no pk in front here, unlike in pageSql.
    const std::vector<int> columns{MemoryEntry::fId,          MemoryEntry::fCreatedAt, MemoryEntry::fSourceThreadId,
                                   MemoryEntry::fSourceAgentName, MemoryEntry::fCategory, MemoryEntry::fUpdatedAt,
                                   MemoryEntry::fIsPinned,    MemoryEntry::fImportance, MemoryEntry::fEmbeddingProvider,
                                   MemoryEntry::fEmbedding,   MemoryEntry::fEmbeddingNorm};
    // The smallest possible time lets the first page start at the oldest row without a separate
    // query for it.
    qint64 lastTime = std::numeric_limits<qint64>::min();
    QString lastId;
    size_t seen = 0;
    for (;;) {
        store::FetchSpec spec;
        // Continues strictly after the last row seen. When a page ends at M000499, the next begins
        // with M000500; a row with the same createdAt would follow if its id were greater. No
        // offset is used, so later pages need not step over earlier rows.
        spec.predicate = store::Predicate::anyOf(
            {store::Predicate::compare(QStringLiteral("createdAt"), store::Predicate::Op::Greater, lastTime),
             store::Predicate::allOf({store::Predicate::equal(QStringLiteral("createdAt"), lastTime),
                                      store::Predicate::compare(QStringLiteral("id"), store::Predicate::Op::Greater, lastId)})});
        spec.sortBy = {{QStringLiteral("createdAt"), true}, {QStringLiteral("id"), true}};
        spec.fetchLimit = 500;
        auto page = context.fetchColumns(MemoryEntry::description(), spec, columns);
        // Ends on a failed read as well as on an empty page; the row count checked after the loop
        // shows a read that stopped early. With 100,000 rows the 200th page is full, so a 201st,
        // empty one ends the loop. bareSteps makes the same 201 queries.
        if (!page || page->empty()) break;
        seen += page->size();
        lastTime = std::get<qint64>(page->back()[1]);
        lastId = std::get<QString>(page->back()[0]);
        benchmark::DoNotOptimize(page->data());
        if (page->size() < 500) break;
    }
    if (seen != size_t(rows)) std::printf("pages saw %zu rows\n", seen);
    return double(t.nsecsElapsed()) / 1e9;
}

// The same SELECT stepped by hand, each column looked at once.
double bareSteps(const QString &path) {
    sqlite3 *db = nullptr;
    // Opening its own connection and preparing the statement come before the timer, so the figure
    // covers binding, stepping and reading.
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, pageSql, -1, &st, nullptr);
    QElapsedTimer t;
    t.start();
    sqlite3_int64 lastTime = std::numeric_limits<sqlite3_int64>::min();
    std::string lastId;
    size_t seen = 0, bytes = 0;
    for (;;) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // reset has to come first.
        sqlite3_reset(st);
        sqlite3_bind_int64(st, 1, lastTime);
        sqlite3_bind_int64(st, 2, lastTime);
        // SQLITE_TRANSIENT makes SQLite take its own copy. It is needed because lastId is
        // overwritten for each row while the statement that was bound to it is still running.
        sqlite3_bind_text(st, 3, lastId.c_str(), int(lastId.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 4, 500);
        int n = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            ++n;
            // 12 is the number of columns in pageSql. The sum is handed to DoNotOptimize at the
            // end so that the reads are not dropped.
            for (int c = 0; c < 12; ++c) bytes += size_t(sqlite3_column_bytes(st, c));
            benchmark::DoNotOptimize(sqlite3_column_blob(st, 10));
            // Overwritten on each row, so after the page the pair holds the key of its last row.
            // The text is copied into lastId because SQLite's pointer is good only until the next
            // step.
            lastTime = sqlite3_column_int64(st, 2);
            lastId.assign(reinterpret_cast<const char *>(sqlite3_column_text(st, 1)));
        }
        seen += size_t(n);
        if (n < 500) break;
    }
    // Taken before the clean-up, so finalizing and closing stay out of the figure. The statement
    // is finalized first because sqlite3_close will not close a connection that still has one.
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    benchmark::DoNotOptimize(bytes);
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (seen != size_t(rows)) std::printf("steps saw %zu rows\n", seen);
    return seconds;
}

// numpy's form through numpy's own BLAS, on one thread as the scorer runs: the unit rows' m @ q
// with the unit query, then the best k.
double numpyForm(const bench::NumpyBlas &blas, const float *unit, const std::vector<float> &q) {
    QElapsedTimer t;
    t.start();
    std::vector<float> scores;
    benchmark::DoNotOptimize(blas.topK(unit, rows, q, topK, scores).data());
    return double(t.nsecsElapsed()) / 1e9;
}

// Runs the asynchronous search to its end on the calling thread. It needs the application object,
// since the loop below drives the Qt events that may resume the search.
double wholeSearch(memory::VectorMemoryService &memory) {
    QElapsedTimer t;
    t.start();
    bool done = false;
    chat::MemorySearchQuery q;
    q.query = Corpus::queryText();
    q.topK = topK;
    // The coroutine uses this function's locals by reference and its captures live in the lambda
    // object. Both stay alive because the function does not return until done is set.
    auto run = [&]() -> QCoro::Task<void> {
        auto search = memory.search(q, {});
        auto found = co_await std::move(search);
        benchmark::DoNotOptimize(found);
        done = true;
    };
    // A QCoro task starts running at once, so a search that never suspends has set done before the
    // loop is reached. The loop polls without waiting for events, which keeps sleep and wake-up
    // delays out of the time.
    auto task = run();
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents);
    return double(t.nsecsElapsed()) / 1e9;
}

void BM_ScorerBesideNumpy(benchmark::State &state) {
    auto &c = corpus();
    QProcess python;
    auto env = QProcessEnvironment::systemEnvironment();
    // One BLAS thread, to match the scorer, which runs on the calling thread. The rest of the
    // environment is passed on unchanged.
    env.insert(QStringLiteral("OPENBLAS_NUM_THREADS"), QStringLiteral("1"));
    env.insert(QStringLiteral("OMP_NUM_THREADS"), QStringLiteral("1"));
    python.setProcessEnvironment(env);
    python.start(QStringLiteral(PELLIX_NUMPY_PYTHON),
                 {QStringLiteral(PELLIX_NUMPY_SCORER), c.matrixFile, c.queryFile, QString::number(rows),
                  QString::number(dims), QString::number(topK)});
    if (!python.waitForStarted(10000)) return state.SkipWithError("python3 with python3-numpy is needed");
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        const double s = scoreAll(c.rowsInMemory->data(), c.norms, c.query);
        ours.push_back(s);
        // Only the scorer's time becomes the benchmark's own time; numpy's figures appear through
        // the counters and the printed report.
        state.SetIterationTime(s);
        python.write("run\n");
        // Waits for a whole line, and gives up when 120 s pass with no new output or the process
        // ends. The time is the number python prints, so the pipe's delay is not added to it.
        while (!python.canReadLine() && python.waitForReadyRead(120000)) {}
        theirs.push_back(python.readLine().trimmed().toDouble());
    }
    // End of input tells the python process that no more runs are coming, and it then has up to 10
    // s to exit.
    python.closeWriteChannel();
    python.waitForFinished(10000);
    state.counters["ours_s"] = median(ours);
    state.counters["numpy_s"] = median(theirs);
    state.counters["ratio"] = median(ours) / std::max(median(theirs), 1e-9);
    std::vector<double> paired;
    // Divides within each iteration, so a spell of load that slows both sides largely cancels out:
    // 0.030 s beside 0.025 s gives 1.2. The floor of 1e-9 avoids a division by zero.
    for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i) paired.push_back(ours[i] / std::max(theirs[i], 1e-9));
    const auto [pLo, pHi] = range(paired);
    state.counters["ratio_max"] = pHi;
    std::printf("scoring 100,000 x 512 (goal: no slower than numpy), paired ratio %.2f (%.2f-%.2f)\n", median(paired), pLo, pHi);
    report("cosine + best 10", ours);
    report("numpy M @ q, argpartition", theirs);
}
// UseManualTime makes the library report what SetIterationTime was given, which leaves out the
// anchor's run in the same iteration.
BENCHMARK(BM_ScorerBesideNumpy)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

void BM_PagesBesideBareSteps(benchmark::State &state) {
    auto &c = corpus();
    std::vector<double> ours, bare;
    for (auto _ : state) {
        const double s = readPages(*c.context);
        ours.push_back(s);
        state.SetIterationTime(s);
        // Runs right after the store's own read of the same file, so both meet similar machine
        // conditions.
        bare.push_back(bareSteps(c.dir.filePath(QStringLiteral("default.store"))));
    }
    state.counters["ours_s"] = median(ours);
    state.counters["bare_s"] = median(bare);
    state.counters["ratio"] = median(ours) / std::max(median(bare), 1e-9);
    std::printf("pages of 500 over 100,000 rows (goal: within 1.5x of the bare loop)\n");
    report("column read by key", ours);
    report("bare sqlite3_step", bare);
}
BENCHMARK(BM_PagesBesideBareSteps)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

// The anchor: the same work with what a user would pick, the bare step loop and numpy's form;
// beside it, the product's own two parts added.
void BM_SearchBesideItsParts(benchmark::State &state) {
    auto &c = corpus();
    const bench::NumpyBlas *const blas = bench::NumpyBlas::load();
    if (!blas) return state.SkipWithError("numpy's BLAS (libblas.so.3) is needed");
    // Set before the loop so that the anchor's matrix product runs on one thread, as scoreAll
    // does.
    blas->setThreads(1);
    const QString path = c.dir.filePath(QStringLiteral("default.store"));
    std::vector<double> whole, bare, parts;
    for (auto _ : state) {
        const double s = wholeSearch(*c.memory);
        whole.push_back(s);
        state.SetIterationTime(s);
        // Each sum adds two separately timed parts from this iteration. A search of 0.30 s beside
        // 0.15 s of steps and 0.05 s of scoring gives a ratio of 1.5.
        bare.push_back(bareSteps(path) + numpyForm(*blas, c.unitRows->data(), c.query));
        parts.push_back(readPages(*c.context) + scoreAll(c.rowsInMemory->data(), c.norms, c.query));
    }
    state.counters["search_s"] = median(whole);
    state.counters["anchor_s"] = median(bare);
    state.counters["ratio"] = median(whole) / std::max(median(bare), 1e-9);
    state.counters["parts_s"] = median(parts);
    state.counters["parts_ratio"] = median(whole) / std::max(median(parts), 1e-9);
    std::printf("a whole search, top 10 (goal: within 2x of the bare steps + numpy's form; numpy's BLAS %s), ratio %.2f; "
                "beside the product's pages + scorer %.2f\n",
                blas->name().c_str(), median(whole) / std::max(median(bare), 1e-9), median(whole) / std::max(median(parts), 1e-9));
    report("search", whole);
    report("bare sqlite3_step + numpy's form", bare);
    report("pages + scorer (the product's own)", parts);
}
BENCHMARK(BM_SearchBesideItsParts)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace
