// A knowledge search whole, as the product answers it: KnowledgeBaseService's own search call
// over a store file whose chunks were written as the indexer writes them (each with its vector,
// its text and its kept term statistics), to its top k, beside the same work done by anchors in
// their fastest forms, in the same run and in turns:
// - by vector and words: numpy's unit rows held in memory, one m @ q and argpartition for the
//   top k (OpenBLAS, its kernel printed), plus SQLite FTS5's bm25() with ORDER BY rank LIMIT k
//   for the query's words on an index in a file of its own; the anchors' times are added.
//   Ours is timed on a later search, after one document was indexed again, and on a base's first
//   search by a new service, as after a start, which maps the file the other
//   wrote (goals: 1.5x and 3x at the top of the run's pairs), and the same after one more
//   document was indexed again, its rows listed beside the file; a first search with no file
//   is printed. The memory the kept vectors hold, read or mapped, is printed beside the vectors'
//   own bytes (goal: at most 1.1x).
// - by words alone: four query shapes beside FTS5 on the same corpus and k, and the top k
//   compared with the ranker's brute force over every chunk (goal: 1.5x at the top).
// - a base's first search as an import returns, timed from the moment the import's call
//   returns: a document imported through a new service (the first pass into a base that has no
//   kept file, later ones into a base with one), and that service's first search at once, beside
//   numpy's form of the same work done in C++ through numpy's own BLAS (the unit vectors held in
//   memory, as the product holds its index, and loaded from a file of their own into new memory;
//   one m @ q and the top k) plus FTS5 on a connection opened and read before the clock starts;
//   warm, and cold: the store and the kept file dropped from the page cache before the import
//   begins (the base met again after a while), the anchors' files before their search; a
//   twelve-word question and a two-word one (goal: 3x at the top). The import's own call, and
//   the time from it to the search's answer, are printed beside; a search that read every chunk
//   rather than take the import's index fails.
// - a base's first search over the file a service before it kept, as after a start, timed from
//   the search's call, beside numpy's mapped form done in C++ (np.load(mmap_mode='r'): the unit
//   vectors' file mapped read-only, m @ q and the top k) plus FTS5 on a connection opened and
//   read before the clock starts, as the product's store is; warm and cold, both question shapes
//   (goals: 2x at the median, 3x at the top).
// - the process's resident size (/proc/self/smaps_rollup, anonymous and file-backed) grown by
//   a first search and ten questions, beside the vectors' bytes, mapped and read whole (goals:
//   1.1x and 1.25x), and after the idle release (goal: within 5 MB of before), over a heap whose
//   thresholds a large free has raised, as in a process that has run a while.
// The imported bases' texts are real prose when PELLIX_BENCH_PROSE names a text file (manual
// pages turned to plain text, say); the natural vocabulary's chunks otherwise. Their questions'
// words are drawn from those texts, by how many chunks hold them (seeded: PELLIX_BENCH_QUERY_SEED,
// 1 unless set; printed), and FTS5's MATCH for them is made before any clock starts.
// numpy's BLAS in this process runs the kernel numpy's python runs (both printed; a bench where
// they differ stops).
// Every numpy form runs on as many BLAS threads as the product's pool has and on one, the faster
// the headline and the other printed beside; no anchor calls the product's own code.
// Run it pinned (taskset) so both sides share the cores; the load is printed.
#include "embedding/embeddingservice.h"
#include "embedding/hashingembedder.h"
#include "knowledge/keptsearchindexes.h"
#include "knowledge/knowledgebaseservice.h"
#include "knowledge/knowledgeranker.h"
#include "store/knowledgechunk.h"
#include "store/modelcontainer.h"
#include "platform/defaults.h"
#include "store/knowledgebase.h"
#include "store/modelcontext.h"

#include "support/benchloop.h"
#include "support/benchreport.h"
#include "support/benchstats.h"
#include "support/benchtext.h"
#include "support/fts5index.h"
#include "support/hugepages.h"
#include "support/numpyform.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QUuid>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <tuple>

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pellix;
using namespace pellix::knowledge;

// numpy's BLAS runs on several threads here: they sleep between its calls (see numpyform.h).
const char *pellixBenchStartVariable() { return "OMP_WAIT_POLICY=PASSIVE"; }
// And on the kernel its python runs, which drops these (numpy_topk.py).
const char *const *pellixBenchDroppedVariables() {
    static const char *const names[] = {"OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE", nullptr};
    return names;
}

namespace {

constexpr int topK = 10;
constexpr int chunksPerDocument = 10;

std::vector<float> randomFloats(size_t n, quint32 seed) {
    std::vector<float> out(n);
    for (auto &v : out) {
        seed = seed * 1664525u + 1013904223u;
        v = float(seed >> 8) / float(1 << 24) - 0.5f;
    }
    return out;
}

double seconds(const QElapsedTimer &timer) { return double(timer.nsecsElapsed()) / 1e9; }

// The threads the product's pool ranks on, which the anchors' BLAS is given too.
int poolThreads() { return std::max(1, QThreadPool::globalInstance()->maxThreadCount()); }

void printLoad() {
    QFile load(QStringLiteral("/proc/loadavg"));
    if (load.open(QIODevice::ReadOnly)) std::printf("load: %s", load.readAll().constData());
}

// A store file in dir, and a context on it.
bool openStore(const QTemporaryDir &dir, std::shared_ptr<store::ModelContainer> &container, std::unique_ptr<store::ModelContext> &context) {
    auto opened = store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")));
    if (!opened) return false;
    container = *opened;
    auto made = container->makeContext();
    if (!made) return false;
    context = std::move(*made);
    return true;
}

// A base of chunks in a store file, written as the indexer writes them, and an FTS5 index of
// the same texts in a file of its own. Made once per size in a run.
struct Corpus {
    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;
    QStringList texts;
    std::vector<float> matrix;
    size_t rows = 0, dims = 0;
    sqlite3 *fts = nullptr;
    int reindexed = 0;

    ~Corpus() {
        if (fts) sqlite3_close(fts);
    }

    std::shared_ptr<store::KnowledgeChunk> chunk(int i, const QString &text, std::vector<float> vector) const {
        return store::KnowledgeChunk::make(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), QStringLiteral("KB"),
                                           QStringLiteral("doc-%1.md").arg(i / chunksPerDocument), text, i % chunksPerDocument,
                                           std::move(vector), QStringLiteral("local"), store::currentDate());
    }

    bool make(size_t rowCount, size_t dimensions) {
        rows = rowCount;
        dims = dimensions;
        if (!openStore(dir, container, context)) return false;
        texts = bench::naturalChunks(int(rows), 900);
        matrix = randomFloats(rows * dims, 7);
        // A document's chunks saved together, as an import saves them.
        for (size_t i = 0; i < rows; ++i) {
            context->insert(chunk(int(i), texts[qsizetype(i)],
                                  std::vector<float>(matrix.begin() + qsizetype(i * dims), matrix.begin() + qsizetype((i + 1) * dims))));
            if ((i + 1) % (chunksPerDocument * 100) == 0 && !context->save()) return false;
        }
        if (!context->save()) return false;
        fts = bench::fts5Index(dir.filePath(QStringLiteral("fts.db")).toUtf8().constData(), texts);
        return fts != nullptr;
    }

    // One document indexed again, as an import does it: its chunks replaced in one save.
    bool reindexOne() {
        const int doc = (reindexed++ * 37) % int(rows / chunksPerDocument);
        auto old = context->fetch(store::FetchDescriptor<store::KnowledgeChunk>(store::Predicate::allOf(
            {store::Predicate::equal(QStringLiteral("knowledgeBaseId"), QStringLiteral("KB")),
             store::Predicate::equal(QStringLiteral("sourceName"), QStringLiteral("doc-%1.md").arg(doc))})));
        if (!old) return false;
        for (const auto &c : *old) context->remove(c);
        for (int c = 0; c < chunksPerDocument; ++c) {
            const int i = doc * chunksPerDocument + c;
            context->insert(chunk(i, texts[(i + reindexed) % texts.size()], randomFloats(dims, quint32(1000003 + reindexed * 31 + c))));
        }
        return context->save().has_value();
    }
};

Corpus *corpus(size_t rows, size_t dims) {
    static std::map<std::pair<size_t, size_t>, std::unique_ptr<Corpus>> made;
    auto &slot = made[{rows, dims}];
    if (!slot) {
        slot = std::make_unique<Corpus>();
        QElapsedTimer timer;
        timer.start();
        if (!slot->make(rows, dims)) {
            slot.reset();
            return nullptr;
        }
        std::printf("store of %zu x %zu made in %.1f s\n", rows, dims, seconds(timer));
    }
    return slot.get();
}

// FTS5's MATCH for a question's words: each quoted, joined by OR, each once. Made before a
// clock starts, by the bench itself: the words are plain lower-case ones (below), which BM25 and
// FTS5's unicode61 take as they stand.
QByteArray matchOf(const QStringList &words) {
    QByteArray match;
    QStringList seen;
    for (const QString &word : words) {
        if (word.isEmpty() || seen.contains(word)) continue;
        seen << word;
        match += (match.isEmpty() ? "\"" : " OR \"") + word.toUtf8() + '"';
    }
    return match;
}

// FTS5's answer to a MATCH: bm25() in rank order, the first k.
class FTS5TopK {
public:
    FTS5TopK(sqlite3 *db, QByteArray match) : m_match(std::move(match)) {
        sqlite3_prepare_v2(db, "SELECT rowid, bm25(t) FROM t WHERE t MATCH ? ORDER BY rank LIMIT ?", -1, &m_select, nullptr);
    }
    ~FTS5TopK() { sqlite3_finalize(m_select); }
    double run() {
        QElapsedTimer timer;
        timer.start();
        sqlite3_bind_text(m_select, 1, m_match.constData(), int(m_match.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(m_select, 2, topK);
        double sum = 0;
        m_rows = 0;
        while (sqlite3_step(m_select) == SQLITE_ROW) {
            sum += sqlite3_column_double(m_select, 1);
            ++m_rows;
        }
        sqlite3_reset(m_select);
        benchmark::DoNotOptimize(sum);
        return seconds(timer);
    }
    int rows() const { return m_rows; }

private:
    QByteArray m_match;
    sqlite3_stmt *m_select = nullptr;
    int m_rows = 0;
};

// One of ours beside an anchor run on as many BLAS threads as the pool has and on one: the
// faster of the two by its median is the headline (the anchor in its fastest form; under load a
// team split in fixed shares waits for its slowest thread), the other printed beside.
void reportFastestForm(benchmark::State &state, const QByteArray &what, const std::vector<double> &ours, const QString &form, int threads,
                       const std::vector<double> &onPool, const std::vector<double> &onOne, const std::string &prefix = {}) {
    const bool poolFaster = bench::median(onPool) < bench::median(onOne);
    const auto name = [&](int n) {
        return QStringLiteral("%1 on %2 thread%3 + FTS5").arg(form).arg(n).arg(n == 1 ? QString() : QStringLiteral("s")).toUtf8();
    };
    const QByteArray fast = name(poolFaster ? threads : 1), slow = name(poolFaster ? 1 : threads);
    bench::report(state, what.constData(), "search", ours, fast.constData(), poolFaster ? onPool : onOne, prefix);
    bench::report(state, (what + ", beside " + slow).constData(), "search", ours, slow.constData(), poolFaster ? onOne : onPool,
                  prefix + "other_threads_");
    state.counters[prefix + "anchor_threads"] = poolFaster ? threads : 1;
}

// numpy's side: its own process on `threads` of its BLAS's threads, handed the matrix and the
// query in files.
class NumpyTopK {
public:
    NumpyTopK(const std::vector<float> &matrix, size_t rows, size_t cols, const std::vector<float> &query, int threads) {
        const QString mFile = m_dir.filePath(QStringLiteral("m.f32")), qFile = m_dir.filePath(QStringLiteral("q.f32"));
        if (!write(mFile, matrix) || !write(qFile, query)) return;
        auto env = QProcessEnvironment::systemEnvironment();
        // The kernel numpy picks for this processor, on the threads given; between its calls
        // they sleep, as the product's pool threads do, so none spins through the other's turn.
        env.remove(QStringLiteral("OPENBLAS_CORETYPE"));
        env.remove(QStringLiteral("OPENBLAS_L2_SIZE"));
        env.insert(QStringLiteral("OPENBLAS_NUM_THREADS"), QString::number(threads));
        env.insert(QStringLiteral("OMP_NUM_THREADS"), QString::number(threads));
        env.insert(QStringLiteral("OMP_WAIT_POLICY"), QStringLiteral("PASSIVE"));
        m_python.setProcessEnvironment(env);
        m_python.start(QStringLiteral(PELLIX_NUMPY_PYTHON), {QStringLiteral(PELLIX_NUMPY_TOPK), mFile, QString::number(rows),
                                                              QString::number(cols), qFile, QString::number(topK)});
        if (!m_python.waitForStarted(10000)) return;
        m_kernel = line();
        m_started = !m_kernel.isEmpty();
    }
    ~NumpyTopK() {
        m_python.closeWriteChannel();
        m_python.waitForFinished(10000);
    }
    bool started() const { return m_started; }
    const QByteArray &kernel() const { return m_kernel; }
    double run() {
        m_python.write("run\n");
        return line().toDouble();
    }

private:
    static bool write(const QString &path, const std::vector<float> &v) {
        QFile f(path);
        const auto bytes = qint64(v.size() * sizeof(float));
        return f.open(QIODevice::WriteOnly) && f.write(reinterpret_cast<const char *>(v.data()), bytes) == bytes;
    }
    QByteArray line() {
        while (!m_python.canReadLine() && m_python.waitForReadyRead(300000)) {}
        return m_python.readLine().trimmed();
    }
    QTemporaryDir m_dir;
    QProcess m_python;
    QByteArray m_kernel;
    bool m_started = false;
};

KnowledgeBaseService::Dependencies noEmbedder() { return {}; }

// As the application keeps a base's index: in a file beside the store, written soon after a
// search here (the application waits 2 s), and never while the search itself runs.
KnowledgeBaseService::Dependencies keptInFiles(const Corpus &c) {
    KnowledgeBaseService::Dependencies d;
    d.keptSearchFilesOf = c.container->path();
    d.keptSearchSettle = std::chrono::milliseconds(100);
    return d;
}

std::vector<chat::KnowledgeSearchResult> searchOnce(KnowledgeBaseService &service, Corpus &c, const QString &query,
                                                    const std::optional<std::vector<float>> &vector) {
    return bench::runLoop(service.searchEmbedded(query, vector, QStringLiteral("KB"), topK, c.context.get(), std::nullopt));
}

// The ranker's brute force over every chunk of the base, each with its vector and kept counts.
std::vector<chat::KnowledgeSearchResult> bruteForce(Corpus &c, const QString &query, const std::optional<std::vector<float>> &vector) {
    std::vector<KnowledgeRanker::Chunk> copies;
    (void)c.context->readRawColumns(store::KnowledgeChunk::description(),
                                    store::Predicate::equal(QStringLiteral("knowledgeBaseId"), QStringLiteral("KB")),
                                    {QStringLiteral("sourceName"), QStringLiteral("content"), QStringLiteral("chunkIndex"),
                                     QStringLiteral("embedding"), QStringLiteral("contentTerms"), QStringLiteral("embeddingNorm")},
                                    [&](qint64, const store::RawRow &row) {
                                        KnowledgeRanker::Chunk chunk;
                                        chunk.sourceName = row.text(0).toString();
                                        chunk.content = row.text(1).toString();
                                        chunk.chunkIndex = row.int64(2);
                                        const QByteArrayView floats = row.blob(3);
                                        chunk.embedding.resize(size_t(floats.size()) / sizeof(float));
                                        std::memcpy(chunk.embedding.data(), floats.data(), chunk.embedding.size() * sizeof(float));
                                        chunk.terms = row.blob(4).toByteArray();
                                        chunk.embeddingNorm = float(row.real(5));
                                        copies.push_back(std::move(chunk));
                                    });
    KnowledgeRanker::Query ranking;
    ranking.text = query;
    ranking.embedding = vector;
    ranking.topK = topK;
    ranking.now = QDateTime::currentDateTimeUtc();
    return KnowledgeRanker::rank(ranking, copies);
}

bool sameResults(const std::vector<chat::KnowledgeSearchResult> &a, const std::vector<chat::KnowledgeSearchResult> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].id() != b[i].id() || a[i].similarity != b[i].similarity || a[i].content != b[i].content) return false;
    return true;
}

const QString hybridQuery = QStringLiteral("sasa kamimi ripari patensa");

void BM_SearchBesideNumpyAndFTS5(benchmark::State &state) {
    const size_t rows = size_t(state.range(0)), dims = size_t(state.range(1));
    printLoad();
    Corpus *c = corpus(rows, dims);
    if (!c) return state.SkipWithError("no store");
    const std::vector<float> query = randomFloats(dims, 99);
    // numpy on as many threads as the product's pool has, and on one.
    const int threads = poolThreads();
    NumpyTopK numpy(c->matrix, rows, dims, query, threads), numpyOne(c->matrix, rows, dims, query, 1);
    if (!numpy.started() || !numpyOne.started()) return state.SkipWithError("python3 with python3-numpy is needed");
    std::printf("numpy: %s; one thread: %s\n", numpy.kernel().constData(), numpyOne.kernel().constData());
    FTS5TopK fts(c->fts, matchOf(hybridQuery.split(QLatin1Char(' '))));

    // The application's first search after a start maps the file the last session wrote; with
    // no file it reads every chunk from the store. Both are timed.
    const auto expected = bruteForce(*c, hybridQuery, query);
    KnowledgeBaseService kept(keptInFiles(*c));
    if (!sameResults(searchOnce(kept, *c, hybridQuery, query), expected))
        return state.SkipWithError("the search ranked otherwise than the brute force");
    bench::runLoop(kept.keptSearchFilesKept());
    {
        KnowledgeBaseService fresh(keptInFiles(*c));
        if (!sameResults(searchOnce(fresh, *c, hybridQuery, query), expected))
            return state.SkipWithError("the search from the file ranked otherwise than the brute force");
    }
    std::vector<double> first, firstListed, later, anchors, anchorsOne;
    size_t mappedVectors = 0, mappedOwn = 0;
    for (auto _ : state) {
        const bool oursFirst = anchors.size() % 2 == 0;
        auto theirs = [&] {
            anchors.push_back(numpy.run() + fts.run());
            anchorsOne.push_back(numpyOne.run() + fts.run());
        };
        auto ours = [&] {
            if (!c->reindexOne()) return;
            QElapsedTimer timer;
            timer.start();
            benchmark::DoNotOptimize(searchOnce(kept, *c, hybridQuery, query));
            later.push_back(seconds(timer));
            state.SetIterationTime(later.back());
            bench::runLoop(kept.keptSearchFilesKept());
            KnowledgeBaseService fresh(keptInFiles(*c));
            timer.restart();
            benchmark::DoNotOptimize(searchOnce(fresh, *c, hybridQuery, query));
            first.push_back(seconds(timer));
            const auto m = fresh.keptSearchMemory();
            mappedVectors = m.vectors;
            mappedOwn = m.vectorsOwn;
            // A document indexed again since the file was written: a start reads its rows
            // again over the mapped file.
            if (!c->reindexOne()) return;
            KnowledgeBaseService listed(keptInFiles(*c));
            timer.restart();
            benchmark::DoNotOptimize(searchOnce(listed, *c, hybridQuery, query));
            firstListed.push_back(seconds(timer));
            benchmark::DoNotOptimize(searchOnce(kept, *c, hybridQuery, query));
            bench::runLoop(listed.keptSearchFilesKept());
            bench::runLoop(kept.keptSearchFilesKept());
        };
        if (oursFirst) ours(), theirs();
        else theirs(), ours();
    }
    if (later.size() != anchors.size() || firstListed.size() != anchors.size())
        return state.SkipWithError("a document could not be indexed again");
    if (!sameResults(searchOnce(kept, *c, hybridQuery, query), bruteForce(*c, hybridQuery, query)))
        return state.SkipWithError("after re-indexing, the search ranked otherwise than the brute force");
    // A first search with no file at all (the base's first ever, or its list grown too long):
    // every chunk read from the store.
    bench::runLoop(kept.keptSearchFilesKept());
    std::vector<double> unfiled;
    for (int i = 0; i < 3; ++i) {
        QDir files(KeptSearchIndexes::defaultDirectory(c->container->path()));
        for (const QString &name : files.entryList(QDir::Files)) files.remove(name);
        KnowledgeBaseService fresh(keptInFiles(*c));
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(searchOnce(fresh, *c, hybridQuery, query));
        unfiled.push_back(seconds(timer));
        bench::runLoop(fresh.keptSearchFilesKept());
    }
    std::printf("a first search with no file (every chunk read), 3 runs: median %.1f ms (%.1f-%.1f)\n", bench::median(unfiled) * 1e3,
                *std::min_element(unfiled.begin(), unfiled.end()) * 1e3, *std::max_element(unfiled.begin(), unfiled.end()) * 1e3);
    const auto memory = kept.keptSearchMemory();
    std::printf("kept vectors of %zu x %zu: %.1f MB for %.1f MB of vectors (%.3fx); words' index %.1f MB\n", rows, dims,
                double(memory.vectors) / 1e6, double(memory.vectorsOwn) / 1e6,
                double(memory.vectors) / double(std::max<size_t>(memory.vectorsOwn, 1)), double(memory.words) / 1e6);
    std::printf("mapped from the file at a first search: %.1f MB for %.1f MB of vectors (%.3fx)\n", double(mappedVectors) / 1e6,
                double(mappedOwn) / 1e6, double(mappedVectors) / double(std::max<size_t>(mappedOwn, 1)));
    state.counters["vectors_ratio"] = double(memory.vectors) / double(std::max<size_t>(memory.vectorsOwn, 1));
    state.counters["mapped_ratio"] = double(mappedVectors) / double(std::max<size_t>(mappedOwn, 1));
    const QByteArray what = QStringLiteral("search %1 x %2").arg(rows).arg(dims).toUtf8();
    reportFastestForm(state, what + " later, after one document indexed again (goal 1.5x)", later, QStringLiteral("numpy"), threads,
                      anchors, anchorsOne);
    reportFastestForm(state, what + " first (goal 3x)", first, QStringLiteral("numpy"), threads, anchors, anchorsOne, "first_");
    reportFastestForm(state, what + " first, one document indexed again since the file", firstListed, QStringLiteral("numpy"), threads,
                      anchors, anchorsOne, "listed_");
}
BENCHMARK(BM_SearchBesideNumpyAndFTS5)
    ->Args({5000, 1536})
    ->Args({20000, 768})
    ->Args({100000, 512})
    ->UseManualTime()
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);

void BM_WordSearchBesideFTS5(benchmark::State &state) {
    const size_t rows = size_t(state.range(0));
    static const QString shapes[] = {
        QStringLiteral("ka"),                                // a word in every chunk
        QStringLiteral("kamimi sasa"),                       // a mid-frequency pair
        QStringLiteral("ripari patensa"),                    // a rare pair
        QStringLiteral("where lo palo sasa kamimi ripari"),  // a six-word question
    };
    const QString &query = shapes[state.range(1)];
    printLoad();
    Corpus *c = corpus(rows, 512);
    if (!c) return state.SkipWithError("no store");
    FTS5TopK fts(c->fts, matchOf(query.split(QLatin1Char(' '))));
    KnowledgeBaseService kept(noEmbedder());
    if (!sameResults(searchOnce(kept, *c, query, std::nullopt), bruteForce(*c, query, std::nullopt)))
        return state.SkipWithError("the search ranked otherwise than the brute force");
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        auto mine = [&] {
            QElapsedTimer timer;
            timer.start();
            benchmark::DoNotOptimize(searchOnce(kept, *c, query, std::nullopt));
            ours.push_back(seconds(timer));
            state.SetIterationTime(ours.back());
        };
        auto anchor = [&] { theirs.push_back(fts.run()); };
        if (ours.size() % 2 == 0) mine(), anchor();
        else anchor(), mine();
    }
    state.counters["fts5_rows"] = fts.rows();
    bench::report(state, QStringLiteral("words \"%1\" over %2 chunks (goal 1.5x)").arg(query).arg(rows).toUtf8().constData(), "search",
           ours, "FTS5 bm25() top k", theirs);
}
BENCHMARK(BM_WordSearchBesideFTS5)
    ->ArgsProduct({{5000, 100000}, {0, 1, 2, 3}})
    ->UseManualTime()
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);

// The base's texts: chunks of 900 characters cut at a space from the prose in the file
// PELLIX_BENCH_PROSE names (real text, such as manual pages turned to plain text), over again
// from its start when it runs out; without it, the natural vocabulary's chunks.
QStringList chunksOfProse(int count) {
    QFile file(qEnvironmentVariable("PELLIX_BENCH_PROSE"));
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly)) return bench::naturalChunks(count, 900);
    const QString prose = QString::fromUtf8(file.readAll()).simplified();
    std::printf("prose from %s: %.1f MB\n", qPrintable(file.fileName()), double(prose.size()) / 1e6);
    QStringList out;
    for (qsizetype at = 0; out.size() < count && prose.size() > 900;) {
        if (at + 900 > prose.size()) at = 0;
        qsizetype end = prose.lastIndexOf(QLatin1Char(' '), at + 900);
        if (end <= at) end = at + 900;
        out.append(prose.mid(at, end - at));
        at = end + 1;
    }
    return out.isEmpty() ? bench::naturalChunks(count, 900) : out;
}

// A question's words and FTS5's MATCH for them.
struct Question {
    QString text;
    QByteArray match;
};

// The words of a text as a user types them from it: its runs of letters, marks and digits, kept
// when they are of 3 to 12 plain ASCII letters, in lower case; so BM25 and FTS5 take each whole.
QStringList plainWordsOf(const QString &text) {
    QStringList out;
    const auto inWord = [](QChar c) { return c.isLetterOrNumber() || c.isMark(); };
    for (qsizetype at = 0; at < text.size();) {
        if (!inWord(text[at])) {
            ++at;
            continue;
        }
        const qsizetype from = at;
        bool plain = true;
        for (; at < text.size() && inWord(text[at]); ++at) plain = plain && text[at].unicode() < 128 && text[at].isLetter();
        if (plain && at - from >= 3 && at - from <= 12) out.append(text.mid(from, at - from).toLower());
    }
    return out;
}

// Questions as a user words them about the texts searched: words of those texts, drawn by how
// many chunks hold them (counted over up to 20,000 chunks spread through the base): common ones
// (in 5% of them or more), some of the middle (0.1% to 2%) and rare ones (in 2 of them, or up
// to one in 2,000). The same for a seed.
struct Questions {
    quint32 seed = 0;
    Question twelve, six, two;    // common, middle and rare words: 4, 6, 2; 2, 3, 1; 0, 2, 0
    std::vector<Question> others;  // eight more of other shapes, for the resident bench
};

Questions drawQuestions(const QStringList &texts, quint32 seed) {
    const qsizetype stride = std::max<qsizetype>(1, texts.size() / 20000);
    QHash<QString, int> holding;
    int sampled = 0;
    for (qsizetype i = 0; i < texts.size(); i += stride, ++sampled) {
        QStringList words = plainWordsOf(texts[i]);
        words.removeDuplicates();
        for (const QString &w : words) ++holding[w];
    }
    QStringList common, middle, rare;
    for (auto it = holding.cbegin(); it != holding.cend(); ++it) {
        const double share = double(it.value()) / std::max(sampled, 1);
        if (share >= 0.05) common << it.key();
        else if (share >= 0.001 && share <= 0.02 && it.value() >= 3) middle << it.key();
        else if (it.value() >= 2 && it.value() <= std::max(2, sampled / 2000)) rare << it.key();
    }
    // In a fixed order, so the seed alone decides.
    for (QStringList *list : {&common, &middle, &rare}) list->sort();
    QRandomGenerator random(seed);
    const auto draw = [&](int c, int m, int r) {
        QStringList words;
        const auto take = [&](const QStringList &from, const QStringList &fallback, int n) {
            const QStringList &list = from.isEmpty() ? fallback : from;
            for (int k = 0; k < n && !list.isEmpty() && words.size() < int(holding.size()); ++k) {
                QString w;
                do w = list[qsizetype(random.bounded(quint32(list.size())))];
                while (words.contains(w) && list.size() > words.size());
                if (!words.contains(w)) words << w;
            }
        };
        take(common, middle, c);
        take(middle, common, m);
        take(rare, middle, r);
        return Question{words.join(QLatin1Char(' ')), matchOf(words)};
    };
    Questions q;
    q.seed = seed;
    q.twelve = draw(4, 6, 2);
    q.six = draw(2, 3, 1);
    q.two = draw(0, 2, 0);
    for (const auto &[c, m, r] : {std::tuple(1, 0, 0), std::tuple(2, 0, 0), std::tuple(0, 0, 2), std::tuple(3, 0, 0), std::tuple(2, 2, 0),
                                  std::tuple(0, 1, 0), std::tuple(2, 1, 0), std::tuple(4, 0, 0)})
        q.others.push_back(draw(c, m, r));
    std::printf("questions drawn from the base's texts (seed %u; %d chunks counted; %lld common, %lld middle, %lld rare words): "
                "twelve words \"%s\"; six \"%s\"; two \"%s\"\n",
                seed, sampled, qlonglong(common.size()), qlonglong(middle.size()), qlonglong(rare.size()), qPrintable(q.twelve.text),
                qPrintable(q.six.text), qPrintable(q.two.text));
    return q;
}

// PELLIX_BENCH_QUERY_SEED when set, else 1.
quint32 querySeed() {
    bool ok = false;
    const uint seed = qEnvironmentVariable("PELLIX_BENCH_QUERY_SEED").toUInt(&ok);
    return ok ? seed : 1;
}

// A base fed by imports: its chunks written as the indexer writes them, each with the on-device
// embedder's vector, the last documents imported through the service; beside it, the same unit
// vectors in a file of their own and an FTS5 index of the same texts in another.
struct ImportedBase {
    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;
    std::shared_ptr<platform::InMemoryDefaults> defaults = std::make_shared<platform::InMemoryDefaults>();
    std::shared_ptr<embedding::EmbeddingService> embedder;
    QStringList documents;  // each of chunksPerDocument chunks' texts
    size_t rows = 0;
    QString vectorsFile, ftsFile;
    // The same unit rows held in memory, on huge pages as numpy advises an array of their size.
    std::unique_ptr<bench::HugePageFloats> unitInMemory;
    int imported = 0;
    Questions questions;  // drawn from its texts

    bool make(size_t chunkCount) {
        if (!openStore(dir, container, context)) return false;
        embedding::EmbeddingService::Dependencies d;
        d.defaults = defaults;
        d.policyProvider = [] { return embedding::CloudPolicy{}; };
        embedder = std::make_shared<embedding::EmbeddingService>(std::move(d));
        context->insert(store::KnowledgeBase::make(QStringLiteral("KB"), QStringLiteral("Imported"), store::currentDate(),
                                                   QStringLiteral("local"), 0, 0));
        const QStringList texts = chunksOfProse(int(chunkCount));
        questions = drawQuestions(texts, querySeed());
        for (qsizetype i = 0; i + chunksPerDocument <= texts.size(); i += chunksPerDocument)
            documents.append(texts.mid(i, chunksPerDocument).join(QStringLiteral("\n\n")));
        // All but the last document written as an import leaves them, a hundred documents a save.
        for (qsizetype doc = 0; doc + 1 < documents.size(); ++doc) {
            for (int c = 0; c < chunksPerDocument; ++c) {
                const QString &text = texts[doc * chunksPerDocument + c];
                context->insert(store::KnowledgeChunk::make(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                                                            QStringLiteral("KB"), QStringLiteral("doc-%1.md").arg(doc), text, c,
                                                            *embedding::HashingEmbedder::embed(text), QStringLiteral("local"),
                                                            store::currentDate()));
            }
            if ((doc + 1) % 100 == 0 && !context->save()) return false;
        }
        return context->save().has_value();
    }

    // One document imported through the service (the first time the last one, then documents
    // indexed again): its chunks embedded and saved as the indexer's import saves them.
    bool importOne(KnowledgeBaseService &service) {
        const qsizetype doc = imported++ == 0 ? documents.size() - 1 : (imported * 37) % (documents.size() - 1);
        QString text = documents[doc];
        if (imported > 1) text += QStringLiteral(" ka lo %1").arg(imported);  // a change, so it is saved again
        const auto result = bench::runLoop(
            service.importTextCore(text, QStringLiteral("doc-%1.md").arg(doc), QStringLiteral("KB"), context.get()));
        return result.added > 0;
    }

    // The anchors' files, of the rows as the store holds them now.
    bool writeAnchorFiles() {
        std::vector<float> unit;
        QStringList texts;
        size_t dims = 0;
        rows = 0;
        (void)context->readRawColumns(store::KnowledgeChunk::description(),
                                      store::Predicate::equal(QStringLiteral("knowledgeBaseId"), QStringLiteral("KB")),
                                      {QStringLiteral("embedding"), QStringLiteral("content")}, [&](qint64, const store::RawRow &row) {
                                          const QByteArrayView floats = row.blob(0);
                                          dims = size_t(floats.size()) / sizeof(float);
                                          std::vector<float> v(dims);
                                          std::memcpy(v.data(), floats.data(), floats.size());
                                          // As numpy makes them: m / sqrt(einsum("ij,ij->i", m, m)).
                                          double squares = 0;
                                          for (const float x : v) squares += double(x) * x;
                                          const float n = std::max(float(std::sqrt(squares)), 1e-12f);
                                          for (float &x : v) unit.push_back(x / n);
                                          texts.append(row.text(1).toString());
                                          ++rows;
                                      });
        vectorsFile = dir.filePath(QStringLiteral("vectors.f32"));
        ftsFile = dir.filePath(QStringLiteral("fts-%1.db").arg(imported));
        QFile out(vectorsFile);
        const auto bytes = qint64(unit.size() * sizeof(float));
        if (!out.open(QIODevice::WriteOnly) || out.write(reinterpret_cast<const char *>(unit.data()), bytes) != bytes) return false;
        out.close();
        unitInMemory = std::make_unique<bench::HugePageFloats>(unit);
        sqlite3 *fts = bench::fts5Index(ftsFile.toUtf8().constData(), texts);
        if (!fts) return false;
        sqlite3_close(fts);
        return rows > 0 && dims == size_t(embedding::HashingEmbedder::dimension);
    }
};

// A file's pages dropped from the page cache (written back first).
void dropFromCache(const QString &path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// The anchors' FTS5 connection, met by a search as the product's store connection is: opened
// and its schema read before the clock starts, since the product's window has opened the store
// and read it before a user searches. Timing both cold would time a store's open, which is no
// part of a search; so each side's connection is warm and each prepares its statements in the
// search.
class AnchorWords {
public:
    explicit AnchorWords(const QString &file) {
        if (sqlite3_open_v2(file.toUtf8().constData(), &m_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
            sqlite3_exec(m_db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_close(m_db);
            m_db = nullptr;
        }
    }
    ~AnchorWords() { sqlite3_close(m_db); }
    AnchorWords(const AnchorWords &) = delete;
    AnchorWords &operator=(const AnchorWords &) = delete;
    bool opened() const { return m_db != nullptr; }
    // bm25()'s top k for the MATCH made before the clock, its statement prepared for it; the
    // rows it found.
    int topK(const QByteArray &match) const {
        FTS5TopK fts(m_db, match);
        fts.run();
        return fts.rows();
    }

private:
    sqlite3 *m_db = nullptr;
};

// Each side once an iteration, the first moving one along each time, so a passing load falls on
// every side.
void inTurn(size_t iteration, const std::vector<std::function<void()>> &sides) {
    for (size_t k = 0; k < sides.size(); ++k) sides[(iteration + k) % sides.size()]();
}

// numpy's m @ q over the unit rows and argpartition for the top k on `threads` of its BLAS's
// threads; then FTS5's bm25() top k on the connection given.
void anchorRankAndWords(const bench::NumpyBlas &blas, const ImportedBase &b, const float *m, const std::vector<float> &query,
                        const QByteArray &match, const AnchorWords &fts) {
    std::vector<float> scores;
    benchmark::DoNotOptimize(blas.topK(m, b.rows, query, topK, scores).data());
    benchmark::DoNotOptimize(fts.topK(match));
}

// numpy's form: np.fromfile of the unit rows into new memory, then anchorRankAndWords.
double anchorFirstSearch(const bench::NumpyBlas &blas, const ImportedBase &b, const std::vector<float> &query, const QByteArray &match,
                         const AnchorWords &fts) {
    QElapsedTimer timer;
    timer.start();
    const size_t dims = query.size();
    std::unique_ptr<float[]> m(new float[b.rows * dims]);
    const int fd = ::open(QFile::encodeName(b.vectorsFile).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t done = 0;
    const size_t bytes = b.rows * dims * sizeof(float);
    while (done < bytes) {
        const ssize_t got = ::pread(fd, reinterpret_cast<char *>(m.get()) + done, bytes - done, off_t(done));
        if (got <= 0) break;
        done += size_t(got);
    }
    ::close(fd);
    if (done != bytes) return -1;
    anchorRankAndWords(blas, b, m.get(), query, match, fts);
    return seconds(timer);
}

// numpy's matrix already in memory, as a program that made it at its import holds it.
double anchorInMemorySearch(const bench::NumpyBlas &blas, const ImportedBase &b, const std::vector<float> &query, const QByteArray &match,
                         const AnchorWords &fts) {
    QElapsedTimer timer;
    timer.start();
    anchorRankAndWords(blas, b, b.unitInMemory->data(), query, match, fts);
    return seconds(timer);
}

// numpy's mapped form, np.load(mmap_mode='r'): the unit rows' file mapped read-only and read
// where it lies, then anchorRankAndWords.
double anchorMappedFirstSearch(const bench::NumpyBlas &blas, const ImportedBase &b, const std::vector<float> &query,
                               const QByteArray &match, const AnchorWords &fts) {
    QElapsedTimer timer;
    timer.start();
    const size_t bytes = b.rows * query.size() * sizeof(float);
    const int fd = ::open(QFile::encodeName(b.vectorsFile).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    void *mapped = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) return -1;
    anchorRankAndWords(blas, b, static_cast<const float *>(mapped), query, match, fts);
    ::munmap(mapped, bytes);
    return seconds(timer);
}

KnowledgeBaseService::Dependencies importingInFiles(const ImportedBase &b) {
    KnowledgeBaseService::Dependencies d;
    d.embedding = b.embedder;
    d.defaults = b.defaults;
    d.keptSearchFilesOf = b.container->path();
    d.keptSearchSettle = std::chrono::milliseconds(100);
    return d;
}

QString keptFileOf(const ImportedBase &b) {
    const QDir files(KeptSearchIndexes::defaultDirectory(b.container->path()));
    const QStringList names = files.entryList({QStringLiteral("*.index")}, QDir::Files);
    return names.size() == 1 ? files.filePath(names.front()) : QString();
}

// Over the base's own context, or the one given.
std::vector<chat::KnowledgeSearchResult> firstSearch(KnowledgeBaseService &service, ImportedBase &b, const QString &words,
                                                     const std::vector<float> &query, store::ModelContext *over = nullptr) {
    return bench::runLoop(service.searchEmbedded(words, query, QStringLiteral("KB"), topK, over ? over : b.context.get(), std::nullopt));
}

// The kernel numpy's own python runs here, as numpy_topk.py names it.
const QByteArray &pythonsKernel() {
    static const QByteArray kernel = [] {
        QProcess python;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("OPENBLAS_NUM_THREADS"), QString::number(poolThreads()));
        python.setProcessEnvironment(env);
        python.start(QStringLiteral(PELLIX_NUMPY_PYTHON), {QStringLiteral(PELLIX_NUMPY_TOPK), QStringLiteral("kernel")});
        if (!python.waitForFinished(60000)) return QByteArray();
        return python.readAllStandardOutput().trimmed();
    }();
    return kernel;
}

// numpy's BLAS in this process, printed beside the kernel numpy's python runs; false when the
// two run different kernels.
bool sameKernelAsPython(const bench::NumpyBlas &blas) {
    const QByteArray &python = pythonsKernel();
    std::printf("  numpy's BLAS here: %s; numpy's python: %s\n", blas.name().c_str(), python.constData());
    return !blas.core().empty() && python.toLower().contains(QByteArray::fromStdString(blas.core()).toLower());
}

ImportedBase *importedBase(size_t rows) {
    static std::map<size_t, std::unique_ptr<ImportedBase>> made;
    auto &slot = made[rows];
    if (!slot) {
        slot = std::make_unique<ImportedBase>();
        QElapsedTimer timer;
        timer.start();
        if (!slot->make(rows)) {
            slot.reset();
            return nullptr;
        }
        std::printf("store of %zu imported chunks made in %.1f s\n", rows, seconds(timer));
    }
    return slot.get();
}

void BM_FirstSearchAfterImport(benchmark::State &state) {
    const size_t rows = size_t(state.range(0));
    const bool cold = state.range(1) != 0;
    printLoad();
    const bench::NumpyBlas *const blas = bench::NumpyBlas::load();
    if (!blas) return state.SkipWithError("numpy's BLAS (libblas.so.3) is needed");
    if (!sameKernelAsPython(*blas)) return state.SkipWithError("numpy's python runs another BLAS kernel than this process");
    ImportedBase *b = importedBase(rows);
    if (!b) return state.SkipWithError("no store");
    const Question &question = state.range(2) == 0 ? b->questions.twelve : b->questions.two;
    const QString &words = question.text;
    const std::vector<float> query = *embedding::HashingEmbedder::embed(words);
    const int threads = poolThreads();
    // The anchors: numpy's matrix read from its file (np.fromfile) and already in memory, each on
    // one of its BLAS's threads and on as many as the product's pool has.
    struct Anchor {
        bool inMemory;
        int threads;
        std::vector<double> times;
    };
    Anchor anchors[] = {{true, threads, {}}, {true, 1, {}}, {false, threads, {}}, {false, 1, {}}};
    std::vector<double> ours, imports, wholes;
    bool right = true, fromImport = true, imported = true, filesWritten = false, anchorsRead = true, anchorsOpened = true;
    for (auto _ : state) {
        // A new service, as after a start: the import ends, and its first search is asked at once.
        KnowledgeBaseService service(importingInFiles(*b));
        auto mine = [&] {
            // Cold: what the import and the search read dropped from the page cache before the
            // import begins, as a base is met again after a while; the import loads it from there.
            if (cold) {
                dropFromCache(b->container->path());
                dropFromCache(b->container->path() + QStringLiteral("-wal"));
                if (const QString file = keptFileOf(*b); !file.isEmpty()) dropFromCache(file);
            }
            QElapsedTimer timer;
            timer.start();
            if (!b->importOne(service)) return false;
            imports.push_back(seconds(timer));
            const qint64 reads = service.keptSearchWholeReads();
            timer.restart();
            const auto found = firstSearch(service, *b, words, query);
            ours.push_back(seconds(timer));
            wholes.push_back(imports.back() + ours.back());
            state.SetIterationTime(ours.back());
            // Served by the index the import left, not by a read of every chunk.
            fromImport = fromImport && service.keptSearchWholeReads() == reads;
            // Once: the ranking is the base's read whole.
            if (ours.size() == 1) {
                KnowledgeBaseService whole(KnowledgeBaseService::Dependencies{});
                right = !found.empty() && sameResults(found, firstSearch(whole, *b, words, query));
            }
            // The file the import leaves, written before the next pass and the anchors' turns.
            bench::runLoop(service.keptSearchFilesKept());
            return true;
        };
        std::vector<std::function<void()>> sides{[&] {
            imported = mine();
            // After the first pass: the anchors' files hold the rows as its import left them.
            filesWritten = filesWritten || b->writeAnchorFiles();
        }};
        for (Anchor &a : anchors)
            sides.push_back([&] {
                if (!filesWritten) return;
                const AnchorWords fts(b->ftsFile);
                anchorsOpened = anchorsOpened && fts.opened();
                blas->setThreads(a.threads);
                if (cold) {
                    if (!a.inMemory) dropFromCache(b->vectorsFile);
                    dropFromCache(b->ftsFile);
                }
                a.times.push_back(a.inMemory ? anchorInMemorySearch(*blas, *b, query, question.match, fts)
                                             : anchorFirstSearch(*blas, *b, query, question.match, fts));
                anchorsRead = anchorsRead && a.times.back() >= 0;
            });
        // The first pass is ours.
        inTurn(ours.size(), sides);
        if (!imported) return state.SkipWithError("the import failed");
        if (!filesWritten) return state.SkipWithError("no anchor files");
        if (!anchorsOpened) return state.SkipWithError("the anchor's FTS5 file would not open");
        if (!anchorsRead) return state.SkipWithError("the anchor could not read its files");
        if (!right) return state.SkipWithError("the search after the import ranked otherwise than the base read whole");
        if (!fromImport) return state.SkipWithError("the search after the import read every chunk");
    }
    if (AnchorWords(b->ftsFile).topK(question.match) == 0) return state.SkipWithError("FTS5 finds none of the question's words");
    blas->setThreads(1);
    const QString what = QStringLiteral("first search as an import returns, %1 x %2, %3, %4 (goal 3x)")
                             .arg(rows)
                             .arg(embedding::HashingEmbedder::dimension)
                             .arg(cold ? QStringLiteral("cold as the import begins") : QStringLiteral("warm"), words);
    std::printf("  the pool's threads: %d\n", threads);
    // The matrix in memory is the stricter anchor, as the product ranks an index in memory.
    reportFastestForm(state, what.toUtf8(), ours, QStringLiteral("numpy's matrix in memory"), threads, anchors[0].times, anchors[1].times);
    reportFastestForm(state, what.toUtf8(), ours, QStringLiteral("numpy's form read from its file"), threads, anchors[2].times,
                      anchors[3].times, "read_");
    // The goal holds at the top of the run's pairs: those over it, beside the headline's anchor.
    const std::vector<double> &headline =
        bench::median(anchors[0].times) < bench::median(anchors[1].times) ? anchors[0].times : anchors[1].times;
    int over = 0;
    for (size_t i = 0; i < ours.size() && i < headline.size(); ++i) over += ours[i] > 3 * headline[i];
    std::printf("  pairs over the goal of 3x beside numpy's matrix in memory: %d of %zu\n", over, std::min(ours.size(), headline.size()));
    state.counters["pairs_over_goal"] = over;
    const auto [lo, hi] = bench::range(imports);
    const auto [wholeLo, wholeHi] = bench::range(wholes);
    std::printf("  the import's own call before it: median %.1f ms (%.1f-%.1f); from the import's call to the search's answer: "
                "median %.1f ms (%.1f-%.1f)\n",
                bench::median(imports) * 1e3, lo * 1e3, hi * 1e3, bench::median(wholes) * 1e3, wholeLo * 1e3, wholeHi * 1e3);
    state.counters["import_ms"] = bench::median(imports) * 1e3;
    state.counters["import_and_search_ms"] = bench::median(wholes) * 1e3;
}
BENCHMARK(BM_FirstSearchAfterImport)
    ->ArgsProduct({{5000, 50000, 100000}, {0, 1}, {0, 1}})
    // And cold at 200k rows, whose vectors (412 MB) take about as long to read from the disk as
    // the import runs.
    ->Args({200000, 1, 0})
    ->Args({200000, 1, 1})
    ->UseManualTime()
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond);

// One first search timed from its call into `times`; false when the first one's ranking is not
// the base's read whole.
bool timeFirstSearch(KnowledgeBaseService &service, ImportedBase &b, const QString &words, const std::vector<float> &query,
                     std::vector<double> &times, store::ModelContext *over = nullptr) {
    QElapsedTimer timer;
    timer.start();
    const auto found = firstSearch(service, b, words, query, over);
    times.push_back(seconds(timer));
    if (times.size() > 1) return true;
    KnowledgeBaseService whole(KnowledgeBaseService::Dependencies{});
    return !found.empty() && sameResults(found, firstSearch(whole, b, words, query));
}

// A base's first search over the file a service before it kept, as after a start: a new
// service, over the store opened again, maps the file and ranks, its vectors scored and
// checked beside the load's checks. Timed from the search's call; warm, and cold with the kept
// file, the store and the anchor's files dropped. The anchors meet their files as the product
// meets its own: the FTS5 connection opened and read before the clock starts, as the store is;
// the vectors mapped in the search, as the kept file is; on as many BLAS threads as the pool
// has, and on one.
void BM_FirstSearchOverAKeptFile(benchmark::State &state) {
    // Its arguments: the base's rows, cold or warm, the question's shape.
    const auto [rows, cold] = std::tuple(size_t(state.range(0)), state.range(1) != 0);
    printLoad();
    const bench::NumpyBlas *const blas = bench::NumpyBlas::load();
    if (!blas) return state.SkipWithError("numpy's BLAS (libblas.so.3) is needed");
    if (!sameKernelAsPython(*blas)) return state.SkipWithError("numpy's python runs another BLAS kernel than this process");
    ImportedBase *const b = importedBase(rows);
    if (b == nullptr) return state.SkipWithError("no store");
    const Question &question = state.range(2) ? b->questions.two : b->questions.six;
    const QString &words = question.text;
    const auto query = *embedding::HashingEmbedder::embed(words);
    {
        // The file as a search and its settle leave it, and the anchors' files of the same rows.
        KnowledgeBaseService writer(importingInFiles(*b));
        if (firstSearch(writer, *b, words, query).empty()) return state.SkipWithError("no results");
        bench::runLoop(writer.keptSearchFilesKept());
    }
    const QString file = keptFileOf(*b);
    if (file.isEmpty()) return state.SkipWithError("no kept file");
    if (!b->writeAnchorFiles()) return state.SkipWithError("no anchor files");
    if (AnchorWords(b->ftsFile).topK(question.match) == 0) return state.SkipWithError("FTS5 finds none of the question's words");
    const QString store = b->container->path();
    struct stat kept {};
    if (::stat(QFile::encodeName(file).constData(), &kept) != 0) return state.SkipWithError("no kept file");
    const int threads = poolThreads();
    std::vector<double> ours, anchors, oneThread;
    bool right = true, reopened = true, anchorsRead = true;
    auto mine = [&] {
        // The store opened afresh too: its container keeps only the reader its open made.
        // The window's context has read the store since, as the app's screens have.
        const auto opened = store::ModelContainer::open(store);
        auto window = opened ? (*opened)->makeContext() : std::unexpected(opened.error());
        if (!window || !(*window)->fetchCount(store::KnowledgeBase::description(), store::FetchDescriptor<store::KnowledgeBase>())) {
            reopened = false;
            return;
        }
        KnowledgeBaseService service(importingInFiles(*b));
        if (cold)
            for (const QString &path : {file, file.chopped(6) + QStringLiteral(".changes"), store, store + QStringLiteral("-wal")})
                dropFromCache(path);
        right = timeFirstSearch(service, *b, words, query, ours, window->get()) && right;
        state.SetIterationTime(ours.back());
        bench::runLoop(service.keptSearchFilesKept());
    };
    auto theirs = [&](int on, std::vector<double> &times) {
        // Opened afresh and read, as the product's store above.
        const AnchorWords fts(b->ftsFile);
        blas->setThreads(on);
        if (cold)
            for (const QString &path : {b->vectorsFile, b->ftsFile}) dropFromCache(path);
        times.push_back(fts.opened() ? anchorMappedFirstSearch(*blas, *b, query, question.match, fts) : -1);
        anchorsRead = anchorsRead && times.back() >= 0;
    };
    const std::vector<std::function<void()>> sides{mine, [&] { theirs(threads, anchors); }, [&] { theirs(1, oneThread); }};
    for (auto _ : state) {
        inTurn(ours.size(), sides);
        if (!anchorsRead) return state.SkipWithError("the anchor could not read its files");
        if (!reopened) return state.SkipWithError("the store could not be opened again");
        if (!right) return state.SkipWithError("the search from the file ranked otherwise than the base read whole");
    }
    blas->setThreads(1);
    struct stat after {};
    if (::stat(QFile::encodeName(file).constData(), &after) != 0 || after.st_ino != kept.st_ino)
        return state.SkipWithError("the kept file was not taken: it was written again");
    const QString title = QStringLiteral("first search over a kept file, %1 x %2, %3, %4 (goal 2x median, 3x top)");
    const QString temperature = cold ? QStringLiteral("cold") : QStringLiteral("warm");
    const QByteArray what = title.arg(rows).arg(embedding::HashingEmbedder::dimension).arg(temperature, words).toUtf8();
    std::printf("  the pool's threads: %d\n", threads);
    reportFastestForm(state, what, ours, QStringLiteral("numpy's mapped form"), threads, anchors, oneThread);
}
BENCHMARK(BM_FirstSearchOverAKeptFile)->ArgsProduct({{5000, 50000, 100000}, {0, 1}, {0, 1}})->UseManualTime()->Iterations(9)
    ->Unit(benchmark::kMillisecond);

// The process's resident bytes, anonymous and file-backed, from the kernel's own count.
struct Resident {
    double anonymous = 0, file = 0;
    double total() const { return anonymous + file; }
};
Resident resident() {
    Resident r;
    QFile rollup(QStringLiteral("/proc/self/smaps_rollup"));
    if (!rollup.open(QIODevice::ReadOnly)) return r;
    double rss = 0;
    for (const QByteArray &line : rollup.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() < 2) continue;
        if (parts[0] == "Rss:") rss = parts[1].toDouble() * 1024;
        else if (parts[0] == "Anonymous:") r.anonymous = parts[1].toDouble() * 1024;
    }
    r.file = rss - r.anonymous;
    return r;
}

// Runs the event loop for a while: the idle release is a timer of the cache's.
void spin(std::chrono::milliseconds span) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < span.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void BM_ResidentAfterFirstSearch(benchmark::State &state) {
    const size_t rows = size_t(state.range(0));
    const bool mapped = state.range(1) != 0;
    printLoad();
    ImportedBase *b = importedBase(rows);
    if (!b) return state.SkipWithError("no store");
    {
        KnowledgeBaseService importing(importingInFiles(*b));
        if (keptFileOf(*b).isEmpty() && !b->importOne(importing)) return state.SkipWithError("the import failed");
        bench::runLoop(importing.keptSearchFilesKept());
    }
    if (mapped && keptFileOf(*b).isEmpty()) return state.SkipWithError("no file after the import");
    std::vector<Question> questions{b->questions.six, b->questions.two};
    questions.insert(questions.end(), b->questions.others.begin(), b->questions.others.end());
    const QString &first = b->questions.six.text;
    // The heap as a process that has run a while leaves it: once a large block is freed, glibc
    // keeps blocks of up to that size in its arenas, and no longer gives back a thread's free top.
    void *large = std::malloc(size_t(24) << 20);
    benchmark::DoNotOptimize(large);
    std::free(large);
    double vectorBytes = 0, wordBytes = 0;  // the living rows' own floats; the words' index as the index counts it
    std::vector<double> growth, released, fileGrowth;
    for (auto _ : state) {
        auto d = mapped ? importingInFiles(*b) : KnowledgeBaseService::Dependencies{};
        d.keptSearchIdle = std::chrono::milliseconds(300);
        KnowledgeBaseService service(std::move(d));
        ::malloc_trim(0);
        const Resident before = resident();
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(firstSearch(service, *b, first, *embedding::HashingEmbedder::embed(first)));
        for (const Question &q : questions)
            benchmark::DoNotOptimize(firstSearch(service, *b, q.text, *embedding::HashingEmbedder::embed(q.text)));
        state.SetIterationTime(seconds(timer));
        const Resident after = resident();
        growth.push_back(after.total() - before.total());
        fileGrowth.push_back(after.file - before.file);
        vectorBytes = double(service.keptSearchMemory().vectorsOwn);
        wordBytes = double(service.keptSearchMemory().words);
        bench::runLoop(service.keptSearchFilesKept());
        spin(std::chrono::milliseconds(1200));
        released.push_back(resident().total() - before.total());
    }
    const double g = bench::median(growth);
    // The heap an earlier pass left can hide part of a pass's growth: the largest is printed too.
    const auto [least, most] = bench::range(growth);
    std::printf("resident growth of a first search and ten questions, %zu x %d %s: %.1f MB (%.1f-%.1f; %.1f MB file-backed) for %.1f MB "
                "of vectors (%.3fx, top %.3fx, goal %s), the words' index %.1f MB of its own; after the idle release %+.1f MB (goal "
                "within 5 MB)\n",
                size_t(vectorBytes) / (embedding::HashingEmbedder::dimension * sizeof(float)), embedding::HashingEmbedder::dimension,
                mapped ? "mapped" : "read whole", g / 1e6, least / 1e6, most / 1e6, bench::median(fileGrowth) / 1e6, vectorBytes / 1e6,
                g / vectorBytes, most / vectorBytes, mapped ? "1.1x" : "1.25x", wordBytes / 1e6, bench::median(released) / 1e6);
    state.counters["growth_ratio"] = g / vectorBytes;
    state.counters["growth_ratio_max"] = most / vectorBytes;
    state.counters["released_mb"] = bench::median(released) / 1e6;
}
BENCHMARK(BM_ResidentAfterFirstSearch)
    ->ArgsProduct({{50000, 100000}, {1, 0}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
