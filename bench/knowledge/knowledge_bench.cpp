// Each comparison measures both sides in turn within one run and prints medians and ranges:
// - the ranker's cosine over 5,000 x 1,536 and 100,000 x 512 float32 vectors, each row's norm
//   kept beside it as the store keeps it, beside numpy's fastest form: the rows made unit
//   vectors once, then one M @ q (OpenBLAS on one thread, timed inside Python); both matrices
//   on huge pages, as numpy advises its own, and each side timed from a cold cache and from a
//   warm one;
// - BM25 over 5,000 chunks of 900 characters beside SQLite FTS5 (unicode61, diacritics
//   removed) building its index of the same chunks and answering one bm25() query, and BM25
//   from the chunks' kept term statistics beside bm25() on a built index (natural vocabulary);
// - the store's fetch of a base's 5,000 chunks beside a bare sqlite3_step loop over the rows;
// - a lexical query whole from a file: the base's kept term statistics read from the store on
//   disk and scored with BM25, beside FTS5's MATCH with bm25() on an index in a file of its own
//   (goal: at most 1.5x at the top); each chunk carries a 512-float embedding, as the on-device
//   embedder leaves an imported chunk, so the store's rows are as wide as a real base's.
#include "embedding/vectormath.h"
#include "knowledge/bm25.h"
#include "knowledge/knowledgebaseservice.h"
#include "knowledge/knowledgeranker.h"
#include "store/embeddingnorm.h"
#include "store/knowledgechunk.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "text/searchtokens.h"

#include "support/benchreport.h"
#include "support/benchstats.h"
#include "support/benchtext.h"
#include "support/fts5index.h"
#include "support/hugepages.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

using namespace pellix;
using namespace pellix::knowledge;

namespace {

std::vector<float> randomFloats(size_t n, quint32 seed) {
    std::vector<float> out(n);
    for (auto &v : out) {
        seed = seed * 1664525u + 1013904223u;
        v = float(seed >> 8) / float(1 << 24) - 0.5f;
    }
    return out;
}

using bench::median;
using bench::range;
QStringList chunks(int count, int length) { return bench::proseChunks(count, length); }

using bench::report;

bool writeFloats(const QString &path, const std::vector<float> &v) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    return f.write(reinterpret_cast<const char *>(v.data()), qint64(v.size() * sizeof(float))) == qint64(v.size() * sizeof(float));
}

// numpy's side of a cosine comparison: its own process on one thread, handed the matrix and
// the query in files.
class NumpyCosines {
public:
    NumpyCosines(const std::vector<float> &matrix, size_t rows, size_t cols, const std::vector<float> &query) {
        const QString mFile = m_dir.filePath(QStringLiteral("m.f32")), qFile = m_dir.filePath(QStringLiteral("q.f32"));
        if (!writeFloats(mFile, matrix) || !writeFloats(qFile, query)) return;
        // OpenBLAS picks its own kernel for this processor: a core type or cache size set in the
        // parent's environment would hand the anchor a slower one. It names the kernel on stderr.
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("OPENBLAS_NUM_THREADS"), QStringLiteral("1"));
        env.insert(QStringLiteral("OMP_NUM_THREADS"), QStringLiteral("1"));
        env.remove(QStringLiteral("OPENBLAS_CORETYPE"));
        env.remove(QStringLiteral("OPENBLAS_L2_SIZE"));
        m_python.setProcessEnvironment(env);
        m_python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_python.start(QStringLiteral(PELLIX_NUMPY_PYTHON),
                       {QStringLiteral(PELLIX_NUMPY_TIMING), mFile, QString::number(rows), QString::number(cols), qFile});
        m_started = m_python.waitForStarted(10000);
        m_rows = rows;
    }
    ~NumpyCosines() {
        m_python.closeWriteChannel();
        m_python.waitForFinished(10000);
    }
    bool started() const { return m_started; }
    // One timed pass, "cold\n" or "warm\n", in seconds.
    double seconds(const char *how) {
        m_python.write(how);
        while (!m_python.canReadLine() && m_python.waitForReadyRead(120000)) {}
        return m_python.readLine().trimmed().toDouble();
    }
    // Its cosines, to check the other side against.
    std::vector<float> cosines() {
        const QString file = m_dir.filePath(QStringLiteral("cosines.f32"));
        seconds(("check " + file.toUtf8() + "\n").constData());
        QFile f(file);
        std::vector<float> out(m_rows);
        if (!f.open(QIODevice::ReadOnly) ||
            f.read(reinterpret_cast<char *>(out.data()), qint64(m_rows * sizeof(float))) != qint64(m_rows * sizeof(float)))
            return {};
        return out;
    }

private:
    QTemporaryDir m_dir;
    QProcess m_python;
    size_t m_rows = 0;
    bool m_started = false;
};

// Each side's pass starts from the same cache, made in its own process (so on the core it runs
// on): cold after reading 96 MiB of its own, three times the L3, so none of its rows is left
// there; warm right after an untimed pass of its own, so as many of them as the cache holds are.
// The 30 MB rows of 5,000 x 1,536 fit the 32 MB L3 in part, so a pass timed after whatever step
// came before it measures that step as much as itself.
class CacheFlush {
public:
    void operator()() const {
        std::uint64_t x = 0;
        for (std::uint64_t v : m_bytes) x ^= v;
        benchmark::DoNotOptimize(x);
    }

private:
    std::vector<std::uint64_t> m_bytes = std::vector<std::uint64_t>((size_t(96) << 20) / sizeof(std::uint64_t), 1);
};

// Both sides cold and warm, each first in every other round so a passing load falls on both.
struct ColdAndWarm {
    std::vector<double> oursCold, theirsCold, oursWarm, theirsWarm;
    void round(benchmark::State &state, const std::function<double()> &ours, NumpyCosines &numpy, const CacheFlush &flush) {
        const bool oursFirst = oursCold.size() % 2 == 0;
        auto mine = [&] {
            flush();
            oursCold.push_back(ours());
            state.SetIterationTime(oursCold.back());
        };
        auto theirs = [&] { theirsCold.push_back(numpy.seconds("cold\n")); };
        if (oursFirst) mine(), theirs();
        else theirs(), mine();
        auto mineWarm = [&] {
            ours();
            oursWarm.push_back(ours());
        };
        auto theirsWarm_ = [&] { theirsWarm.push_back(numpy.seconds("warm\n")); };
        if (oursFirst) mineWarm(), theirsWarm_();
        else theirsWarm_(), mineWarm();
    }
    void report(benchmark::State &state, const QByteArray &what, const char *oursName) const {
        bench::report(state, (what + " warm").constData(), oursName, oursWarm, "numpy", theirsWarm, "warm_");
        bench::report(state, (what + " cold").constData(), oursName, oursCold, "numpy", theirsCold);
    }
};

bool sameCosines(const std::vector<float> &ours, const std::vector<float> &numpy) {
    if (ours.size() != numpy.size()) return false;
    for (size_t r = 0; r < ours.size(); ++r)
        if (!(std::abs(ours[r] - numpy[r]) <= 1e-5f)) return false;
    return true;
}

void BM_CosineBesideNumpy(benchmark::State &state) {
    const size_t rows = size_t(state.range(0)), cols = size_t(state.range(1));
    const std::vector<float> matrix = randomFloats(rows * cols, 7);
    const std::vector<float> query = randomFloats(cols, 99);
    NumpyCosines numpy(matrix, rows, cols, query);
    if (!numpy.started()) return state.SkipWithError("python3 with python3-numpy is needed");
    // The rows in memory advised onto huge pages, as numpy (1.16 and later) advises its arrays
    // of 4 MiB and more: otherwise the two would differ in their page walks, not their sums.
    const bench::HugePageFloats rowsInMemory(matrix);
    // The norms as the store writes them with each row, before any query (as numpy's rows are
    // made unit vectors before its clock starts).
    std::vector<float> norms(rows);
    for (size_t r = 0; r < rows; ++r) norms[r] = store::normOfEmbedding({matrix.data() + r * cols, cols});
    std::vector<float> out(rows), again(rows);
    const CacheFlush flush;
    auto scoreOurs = [&] {
        QElapsedTimer timer;
        timer.start();
        const float qNorm = embedding::norm(query);
        // The rows gathered as the ranker gathers its chunks', and scored together.
        std::vector<const float *> each(rows);
        for (size_t r = 0; r < rows; ++r) each[r] = rowsInMemory.data() + r * cols;
        KnowledgeRanker::cosines(each, norms, query.data(), cols, qNorm, out);
        benchmark::DoNotOptimize(out.data());
        return double(timer.nsecsElapsed()) / 1e9;
    };
    ColdAndWarm passes;
    std::vector<double> taken;
    for (auto _ : state) {
        passes.round(state, scoreOurs, numpy, flush);
        // Each row's norm taken at the query, as before the store kept them.
        QElapsedTimer timer;
        timer.start();
        const float qNorm = embedding::norm(query);
        for (size_t r = 0; r < rows; ++r)
            again[r] = KnowledgeRanker::cosine(rowsInMemory.data() + r * cols, query.data(), cols, qNorm);
        benchmark::DoNotOptimize(again.data());
        taken.push_back(double(timer.nsecsElapsed()) / 1e9);
    }
    for (size_t r = 0; r < rows; ++r)
        if (std::abs(out[r] - again[r]) > 1e-5f) return state.SkipWithError("the kept norms scored differently");
    if (!sameCosines(out, numpy.cosines())) return state.SkipWithError("numpy's cosines differ");
    state.counters["norms_at_query_ms"] = bench::median(taken) * 1e3;
    passes.report(state, QStringLiteral("cosine %1 x %2").arg(rows).arg(cols).toUtf8(), "ranker");
}
BENCHMARK(BM_CosineBesideNumpy)->Args({5000, 1536})->Args({100000, 512})->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

// The ranker's vector step as a search meets it: the chunks copied from the store's objects as
// the search copies them, then every chunk's cosine as the ranker takes it, beside numpy's
// fastest form on the same rows (goal: at most 1.0x at the median, 1.15x at the top).
void BM_RankedVectorsBesideNumpy(benchmark::State &state) {
    const size_t rows = size_t(state.range(0)), cols = size_t(state.range(1));
    const std::vector<float> matrix = randomFloats(rows * cols, 7);
    const std::vector<float> query = randomFloats(cols, 99);
    NumpyCosines numpy(matrix, rows, cols, query);
    if (!numpy.started()) return state.SkipWithError("python3 with python3-numpy is needed");
    std::vector<std::shared_ptr<store::KnowledgeChunk>> objects;
    objects.reserve(rows);
    const QString content = bench::proseChunks(1, 900).front();
    for (size_t r = 0; r < rows; ++r)
        objects.push_back(store::KnowledgeChunk::make(QStringLiteral("C%1").arg(r), QStringLiteral("KB"),
                                                      QStringLiteral("doc-%1.md").arg(r / 10), content, qint64(r % 10),
                                                      std::vector<float>(matrix.begin() + qsizetype(r * cols),
                                                                         matrix.begin() + qsizetype((r + 1) * cols)),
                                                      QStringLiteral("local"), store::currentDate()));
    KnowledgeRanker::Query ranking;
    ranking.embedding = query;
    // As the search copies them: the vectors side by side, straight from the stored bytes.
    auto vectors = std::make_shared<KnowledgeRanker::Vectors>(cols, objects.size());
    std::vector<KnowledgeRanker::Chunk> copies;
    copies.reserve(objects.size());
    for (const auto &c : objects) {
        copies.push_back({c->sourceName(), c->content(), c->chunkIndex(), {}, QByteArray(), c->embeddingNorm()});
        if (const auto *floats = std::get_if<QByteArray>(&c->rawValue(store::KnowledgeChunk::fEmbedding)))
            copies.back().vectorRow = vectors->append(*floats, c->embeddingNorm());
    }
    ranking.vectors = std::move(vectors);
    std::vector<float> vector;
    auto scoreOurs = [&] {
        QElapsedTimer timer;
        timer.start();
        vector = KnowledgeRanker::vectorSimilarities(ranking, copies);
        benchmark::DoNotOptimize(vector.data());
        return double(timer.nsecsElapsed()) / 1e9;
    };
    const CacheFlush flush;
    ColdAndWarm passes;
    for (auto _ : state) passes.round(state, scoreOurs, numpy, flush);
    if (!sameCosines(vector, numpy.cosines())) return state.SkipWithError("numpy's cosines differ");
    passes.report(state, QStringLiteral("ranked vectors %1 x %2 (goal 1.0x, 1.15x at the top)").arg(rows).arg(cols).toUtf8(),
                  "ranker");
}
BENCHMARK(BM_RankedVectorsBesideNumpy)->Args({5000, 1536})->Args({100000, 512})->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

// An FTS5 index of the texts in memory, folded as BM25 folds.
sqlite3 *fts5Index(const QStringList &texts) { return bench::fts5Index(":memory:", texts); }

// The index built from nothing and one query answered, in memory.
double fts5Once(const QStringList &texts, const QByteArray &query) {
    QElapsedTimer timer;
    timer.start();
    sqlite3 *db = fts5Index(texts);
    sqlite3_stmt *select = nullptr;
    sqlite3_prepare_v2(db, "SELECT rowid, bm25(t) FROM t WHERE t MATCH ?", -1, &select, nullptr);
    sqlite3_bind_text(select, 1, query.constData(), int(query.size()), SQLITE_TRANSIENT);
    double sum = 0;
    while (sqlite3_step(select) == SQLITE_ROW) sum += sqlite3_column_double(select, 1);
    sqlite3_finalize(select);
    sqlite3_close(db);
    benchmark::DoNotOptimize(sum);
    return double(timer.nsecsElapsed()) / 1e9;
}

void BM_BM25BesideFTS5(benchmark::State &state) {
    const QStringList texts = chunks(5000, 900);
    const QString query = QStringLiteral("otters sailed across the résumé");
    const QByteArray ftsQuery = "otters OR sailed OR across OR the OR résumé";
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(BM25::scores(query, texts));
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        ours.push_back(seconds);
        state.SetIterationTime(seconds);
        theirs.push_back(fts5Once(texts, ftsQuery));
    }
    report(state, "BM25 over 5000 chunks of 900 characters", "BM25", ours, "FTS5 index+query", theirs);
}
BENCHMARK(BM_BM25BesideFTS5)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

// The anchor a query meets in practice: an FTS5 index built once (as an index is kept), and
// each query only its MATCH with bm25(). The corpus has a natural vocabulary (8,000 words,
// Zipf-like), and the query mixes a common word, rarer ones and an accented one.
void BM_BM25BesideBuiltFTS5(benchmark::State &state) {
    const QStringList texts = bench::naturalChunks(5000, 900);
    // Words of the corpus' own vocabulary: ranks 1, 41, 301 and 1201, and the accented rank 19.
    const QString query = QStringLiteral("ka palo sasa kamimi B\u00C9R");
    QByteArray ftsQuery;
    for (const QString &term : BM25::queryTerms(query)) ftsQuery += (ftsQuery.isEmpty() ? "" : " OR ") + term.toUtf8();
    sqlite3 *db = fts5Index(texts);
    sqlite3_stmt *select = nullptr;
    sqlite3_prepare_v2(db, "SELECT rowid, bm25(t) FROM t WHERE t MATCH ?", -1, &select, nullptr);
    // The term statistics as the store keeps them with each chunk (written at import, as the
    // FTS5 index above is built before the queries).
    std::vector<QByteArray> kept;
    for (const QString &t : texts) kept.push_back(text::termStatistics(t));
    const std::vector<QByteArrayView> views(kept.begin(), kept.end());
    std::vector<double> ours, theirs, fromText;
    int hits = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const auto scores = BM25::scoresOfStatistics(query, views);
        benchmark::DoNotOptimize(scores.data());
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        ours.push_back(seconds);
        state.SetIterationTime(seconds);
        // The texts tokenised at every query, as before the statistics were kept.
        timer.restart();
        const auto again = BM25::scores(query, texts);
        fromText.push_back(double(timer.nsecsElapsed()) / 1e9);
        if (again != scores) state.SkipWithError("the kept statistics scored differently from the texts");
        timer.restart();
        sqlite3_bind_text(select, 1, ftsQuery.constData(), int(ftsQuery.size()), SQLITE_TRANSIENT);
        double sum = 0;
        hits = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            sum += sqlite3_column_double(select, 1);
            ++hits;
        }
        sqlite3_reset(select);
        benchmark::DoNotOptimize(sum);
        theirs.push_back(double(timer.nsecsElapsed()) / 1e9);
        if (std::count_if(scores.begin(), scores.end(), [](float s) { return s > 0; }) != hits)
            state.SkipWithError("the two found different chunks");
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    state.counters["hits"] = hits;
    state.counters["texts_ms"] = bench::median(fromText) * 1e3;
    report(state, "BM25 over 5000 chunks of 900 characters, natural vocabulary", "BM25 (kept statistics)", ours,
           "FTS5 bm25() on a built index", theirs);
}
BENCHMARK(BM_BM25BesideBuiltFTS5)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

void BM_FetchBesideStepLoop(benchmark::State &state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("default.store"));
    auto container = store::ModelContainer::open(path);
    if (!container) return state.SkipWithError("no store");
    auto context = std::move(*(*container)->makeContext());
    const QStringList texts = chunks(5000, 900);
    for (qsizetype i = 0; i < texts.size(); ++i)
        context->insert(store::KnowledgeChunk::make(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                                                    QStringLiteral("KB"), QStringLiteral("doc-%1.md").arg(i / 10), texts[i],
                                                    i % 10, randomFloats(512, quint32(i)), QStringLiteral("local"),
                                                    store::currentDate()));
    if (!context->save()) return state.SkipWithError("no save");
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT pk, id, knowledgeBaseId, sourceName, content, chunkIndex, embedding, embeddingProvider, "
                       "createdAt FROM KnowledgeChunk WHERE knowledgeBaseId = ? ORDER BY pk LIMIT 5001",
                       -1, &st, nullptr);
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        {
            store::FetchDescriptor<store::KnowledgeChunk> d(store::Predicate::equal(QStringLiteral("knowledgeBaseId"), QStringLiteral("KB")));
            d.fetchLimit = 5001;
            auto rows = context->fetch(d);
            benchmark::DoNotOptimize(rows->size());
        }
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        ours.push_back(seconds);
        state.SetIterationTime(seconds);

        timer.restart();
        sqlite3_bind_text(st, 1, "KB", 2, SQLITE_STATIC);
        size_t bytes = 0;
        while (sqlite3_step(st) == SQLITE_ROW)
            for (int c = 0; c < 9; ++c) {
                const int type = sqlite3_column_type(st, c);
                if (type == SQLITE_TEXT) bytes += size_t(sqlite3_column_bytes(st, c)) + (sqlite3_column_text(st, c) ? 1 : 0);
                else if (type == SQLITE_BLOB) bytes += size_t(sqlite3_column_bytes(st, c)) + (sqlite3_column_blob(st, c) ? 1 : 0);
                else bytes += size_t(sqlite3_column_int64(st, c) & 1);
            }
        sqlite3_reset(st);
        benchmark::DoNotOptimize(bytes);
        theirs.push_back(double(timer.nsecsElapsed()) / 1e9);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    report(state, "fetching 5000 chunks", "ModelContext::fetch", ours, "sqlite3_step loop", theirs);
}
BENCHMARK(BM_FetchBesideStepLoop)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

// A query as it meets the store: the 5,000 chunks' term statistics read from the file with the
// store's raw column read and scored, beside FTS5 answering MATCH with bm25() from a file-backed
// index of the same texts, each built before the clock starts and both caches warm.
void BM_BM25FromStoreBesideFTS5File(benchmark::State &state) {
    const QStringList texts = bench::naturalChunks(5000, 900);
    const QString query = QStringLiteral("ka palo sasa kamimi B\u00C9R");
    QByteArray ftsQuery;
    for (const QString &term : BM25::queryTerms(query)) ftsQuery += (ftsQuery.isEmpty() ? "" : " OR ") + term.toUtf8();
    QTemporaryDir dir;
    auto container = store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")));
    if (!container) return state.SkipWithError("no store");
    auto context = std::move(*(*container)->makeContext());
    for (qsizetype i = 0; i < texts.size(); ++i)
        context->insert(store::KnowledgeChunk::make(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                                                    QStringLiteral("KB"), QStringLiteral("doc-%1.md").arg(i / 10), texts[i],
                                                    i % 10, randomFloats(512, quint32(i)), QStringLiteral("local"),
                                                    store::currentDate()));
    if (!context->save()) return state.SkipWithError("no save");
    sqlite3 *db = bench::fts5Index(dir.filePath(QStringLiteral("fts.db")).toUtf8().constData(), texts);
    if (!db) return state.SkipWithError("no FTS5 index");
    sqlite3_stmt *select = nullptr;
    sqlite3_prepare_v2(db, "SELECT rowid, bm25(t) FROM t WHERE t MATCH ?", -1, &select, nullptr);
    const auto base = store::Predicate::equal(QStringLiteral("knowledgeBaseId"), QStringLiteral("KB"));
    std::vector<double> ours, theirs;
    int hits = 0;
    std::vector<float> scores;
    bool read = true;
    auto lexicalOurs = [&] {
        QElapsedTimer timer;
        timer.start();
        // What the search reads of the store, then the ranker's BM25 over it.
        const auto kept = KnowledgeBaseService::queryTermStatistics(*context, QStringLiteral("KB"), query);
        std::vector<QByteArrayView> views;
        views.reserve(kept.size());
        for (const auto &row : kept) views.emplace_back(row.second);
        scores = BM25::scoresOfStatistics(query, views);
        benchmark::DoNotOptimize(scores.data());
        ours.push_back(double(timer.nsecsElapsed()) / 1e9);
        state.SetIterationTime(ours.back());
        read = kept.size() == size_t(texts.size());
    };
    auto lexicalTheirs = [&] {
        QElapsedTimer timer;
        timer.start();
        sqlite3_bind_text(select, 1, ftsQuery.constData(), int(ftsQuery.size()), SQLITE_TRANSIENT);
        double sum = 0;
        hits = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            sum += sqlite3_column_double(select, 1);
            ++hits;
        }
        sqlite3_reset(select);
        benchmark::DoNotOptimize(sum);
        theirs.push_back(double(timer.nsecsElapsed()) / 1e9);
    };
    for (auto _ : state) {
        // Each side first in every other round, so a passing load falls on both.
        if (ours.size() % 2 == 0) lexicalOurs(), lexicalTheirs();
        else lexicalTheirs(), lexicalOurs();
        if (!read) return state.SkipWithError("the store read failed");
        if (std::count_if(scores.begin(), scores.end(), [](float v) { return v > 0; }) != hits)
            state.SkipWithError("the two found different chunks");
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    // The same scores as the chunks' whole statistics give.
    std::vector<QByteArray> whole;
    (void)context->readRawColumns(store::KnowledgeChunk::description(), base, {QStringLiteral("contentTerms")},
                                  [&](qint64, const store::RawRow &row) { whole.emplace_back(row.blob(0).toByteArray()); });
    if (BM25::scoresOfStatistics(query, std::vector<QByteArrayView>(whole.begin(), whole.end())) != scores)
        return state.SkipWithError("the query's statistics scored differently from the whole ones");
    state.counters["hits"] = hits;
    report(state, "a lexical query over 5000 chunks from files (goal 1.5x)", "store read + BM25", ours,
           "FTS5 bm25() from a file", theirs);
}
BENCHMARK(BM_BM25FromStoreBesideFTS5File)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
