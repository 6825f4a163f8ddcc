#include "knowledgefixture.h"

#include "embedding/hashingembedder.h"
#include "knowledge/knowledgeranker.h"

#include "knowledge/keptsearchfile.h"
#include "knowledge/keptsearchindexes.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUuid>

#include <atomic>
#include <cstring>
#include <functional>
#include <semaphore>
#include <thread>

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

using namespace pellix;
using namespace pellix::knowledge;
using pellix::chat::KnowledgeSearchResult;
using pellix::knowledge::test::KnowledgeFixture;

namespace {

// A seeded corpus: "the" in every chunk, a few words of a skewed vocabulary, and rare words in
// a handful of chunks, so queries meet every chunk, some of them, or almost none.
QString chunkText(quint32 seed) {
    static const QStringList common = {QStringLiteral("otter"), QStringLiteral("river"), QStringLiteral("boat"),
                                       QStringLiteral("Caf\u00e9"), QStringLiteral("budget"), QStringLiteral("garden"),
                                       QStringLiteral("train"), QStringLiteral("notes"), QStringLiteral("sleep"),
                                       QStringLiteral("where"), QStringLiteral("harbour"), QStringLiteral("lantern")};
    QString text = QStringLiteral("the");
    const int words = 4 + int(seed % 9);
    for (int w = 0; w < words; ++w) {
        seed = seed * 1664525u + 1013904223u;
        const quint32 r = (seed >> 8) % 1000;
        // Skewed: the first words far more often than the last.
        text += QLatin1Char(' ') + common[qsizetype((r * r / 1000) * quint32(common.size()) / 1000)];
    }
    if (seed % 997 == 3) text += QStringLiteral(" zebra quokka");
    if (seed % 89 == 5) text += QStringLiteral(" quokka");
    return text;
}

struct KeptSearchTest : KnowledgeFixture {
    std::unique_ptr<KnowledgeBaseService> kb;
    void SetUp() override {
        KnowledgeFixture::SetUp();
        kb = makeKnowledge();
    }
    static std::vector<KnowledgeSearchResult> searchOn(KnowledgeBaseService &service, store::ModelContext &on, const QString &q,
                                                       const QString &base, const QString &provider, int topK) {
        return pellix::test::await(service.search(q, base, provider, topK, &on, std::nullopt, {}));
    }
    void addChunk(store::ModelContext &on, const QString &base, const QString &source, const QString &content, qint64 index) {
        on.insert(store::KnowledgeChunk::make(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), base, source, content,
                                              index, *embedding::HashingEmbedder::embed(content), QStringLiteral("local"),
                                              store::currentDate()));
    }
    void addChunks(const QString &base, int from, int to) {
        for (int i = from; i < to; ++i)
            addChunk(*context, base, QStringLiteral("doc-%1.md").arg(i / 10), chunkText(quint32(i) * 2654435761u), i % 10);
        ASSERT_TRUE(context->save().has_value());
    }
    // Every chunk of the base ranked as one set, each with its own vector and text.
    std::vector<KnowledgeSearchResult> wholeRanking(const QString &q, const QString &base, bool withVector, int topK) {
        KnowledgeRanker::Query ranking;
        ranking.text = q;
        if (withVector)
            ranking.embedding =
                pellix::test::await(embedder->embed(q, embedding::EmbeddingProvider::local, embedding::Origin::interactive, {}))
                    .vector;
        ranking.topK = topK;
        ranking.now = now;
        std::vector<KnowledgeRanker::Chunk> copies;
        auto stored = context->fetch(store::FetchDescriptor<store::KnowledgeChunk>(
            store::Predicate::equal(QStringLiteral("knowledgeBaseId"), base)));
        EXPECT_TRUE(stored.has_value());
        for (const auto &c : *stored)
            copies.push_back({c->sourceName(), c->content(), c->chunkIndex(), c->embedding(), {}, c->embeddingNorm()});
        return KnowledgeRanker::rank(ranking, copies);
    }
    void expectSame(const std::vector<KnowledgeSearchResult> &got, const std::vector<KnowledgeSearchResult> &expected,
                    const std::string &what) {
        ASSERT_EQ(got.size(), expected.size()) << what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].id(), expected[i].id()) << what << " #" << i;
            EXPECT_EQ(got[i].content, expected[i].content) << what << " #" << i;
            EXPECT_EQ(got[i].similarity, expected[i].similarity) << what << " #" << i;
            EXPECT_EQ(got[i].vectorSimilarity, expected[i].vectorSimilarity) << what << " #" << i;
            EXPECT_EQ(got[i].lexicalScore, expected[i].lexicalScore) << what << " #" << i;
        }
    }
    // A service that keeps its indexes in files beside the fixture's store, written at once.
    std::unique_ptr<KnowledgeBaseService> makeKnowledgeInFiles(std::chrono::milliseconds settle = std::chrono::milliseconds(0)) {
        embedder = makeService();
        KnowledgeBaseService::Dependencies d;
        d.embedding = embedder;
        d.defaults = defaults;
        d.now = [this] { return now; };
        d.keptSearchFilesOf = container->path();
        d.keptSearchSettle = settle;
        return std::make_unique<KnowledgeBaseService>(std::move(d));
    }
    QString filesFolder() const { return KeptSearchIndexes::defaultDirectory(container->path()); }
    QStringList indexFiles() const { return QDir(filesFolder()).entryList({QStringLiteral("*.index")}, QDir::Files); }
    // The one base's file, once every write the service waits on has ended.
    QString keptFile(KnowledgeBaseService &service) {
        pellix::test::await(service.keptSearchFilesKept());
        const QStringList files = indexFiles();
        return files.size() == 1 ? QDir(filesFolder()).filePath(files.front()) : QString();
    }
    // A base "KB" of these many chunks and one whose vector has another length, searched once by
    // a service that keeps it in files: the file that search left.
    QString savedBase(int chunks, bool otherLength = true) {
        addBase(QStringLiteral("KB"));
        addChunks(QStringLiteral("KB"), 0, chunks);
        if (otherLength)
            context->insert(store::KnowledgeChunk::make(QStringLiteral("SHORT"), QStringLiteral("KB"), QStringLiteral("short.md"),
                                                        QStringLiteral("the otter of another model"), 0, std::vector<float>(8, 0.25f),
                                                        QStringLiteral("local"), store::currentDate()));
        EXPECT_TRUE(context->save().has_value());
        auto writer = makeKnowledgeInFiles();
        EXPECT_FALSE(searchOn(*writer, *context, QStringLiteral("otter"), QStringLiteral("KB"), QStringLiteral("local"), 5).empty());
        return keptFile(*writer);
    }
    static QByteArray readAll(const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void put(const QString &path, const QByteArray &bytes) {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(out.write(bytes), bytes.size());
    }
    std::shared_ptr<KeptSearchIndex> loaded(const QString &file, const QString &base) {
        const auto stored = KeptSearchIndex::fingerprintOf(*container, base);
        return stored ? KeptSearchIndex::load(file, base, *stored) : nullptr;
    }
    // The search, on a service that has searched before and on a fresh one, ranks as the whole set.
    void expectWholeRanking(const QString &q, const QString &base, int topK, const std::string &what) {
        const auto expected = wholeRanking(q, base, true, topK);
        expectSame(searchOn(*kb, *context, q, base, QStringLiteral("local"), topK), expected, what + " kept");
        auto fresh = makeKnowledge();
        expectSame(searchOn(*fresh, *context, q, base, QStringLiteral("local"), topK), expected, what + " fresh");
    }
};

const QStringList queries = {QStringLiteral("the"), QStringLiteral("otter river"), QStringLiteral("zebra quokka"),
                             QStringLiteral("where do the otters of the river sleep"), QStringLiteral("xylophone")};

// Where a saved file's sections lie: after the header's first 16 numbers (the second its own
// size), each section's offset and size in the order the file holds them, then their checksums
// and the header's.
struct FileLayout {
    static constexpr int sections = 19;
    // The words' rows and the vectors, checked as queries read them.
    static constexpr int postings = 17;
    static constexpr int vectors = 18;
    static constexpr qsizetype vectorPieceBytes = 128 * 512 * 4;  // whole rows of 512 floats
    static constexpr const char *names[sections] = {"base", "pks", "alive", "has vector", "norms", "lengths",
                                                    "sources", "terms hashes", "others", "source names", "word slots",
                                                    "word hashes", "word ends", "word chars", "posting ends",
                                                    "posting sums", "vector sums", "postings", "vectors"};
    static constexpr qsizetype placedBytes = (16 + 2 * sections) * 8;  // up to the last section's size
    static qsizetype headerBytes(const QByteArray &file) { return qsizetype(field(file, 1)); }
    static quint64 field(const QByteArray &file, qsizetype index) {
        quint64 v = 0;
        std::memcpy(&v, file.constData() + index * 8, 8);
        return v;
    }
    static qsizetype offset(const QByteArray &file, int section) { return qsizetype(field(file, 16 + 2 * section)); }
    static qsizetype size(const QByteArray &file, int section) { return qsizetype(field(file, 16 + 2 * section + 1)); }
};

// Every word the corpus holds: a search for it reads every word's rows.
const QString everyWord =
    QStringLiteral("the otter river boat Caf\u00e9 budget garden train notes sleep where harbour lantern zebra quokka of another model");

// Below, at and above the size where a search used to narrow the chunks first: every size and
// query shape ranks every chunk, by vector and words and by words alone.
TEST_F(KeptSearchTest, RanksEveryChunkAsTheWholeSetAtEverySize) {
    addBase(QStringLiteral("KB"));
    addBase(QStringLiteral("WORDS"), QStringLiteral("openai"));
    int size = 0;
    for (const int next : {300, 4999, 5001, 6200}) {
        addChunks(QStringLiteral("KB"), size, next);
        size = next;
        for (const QString &q : queries)
            for (const int k : {8, 60}) expectWholeRanking(q, QStringLiteral("KB"), k, QStringLiteral("%1 chunks, %2, top %3").arg(size).arg(q).arg(k).toStdString());
    }
    // Without consent the query is not embedded: the words rank alone, over the same chunks.
    policy = {false, false};
    kb = makeKnowledge();
    for (const QString &q : queries) {
        const auto expected = wholeRanking(q, QStringLiteral("KB"), false, 8);
        expectSame(searchOn(*kb, *context, q, QStringLiteral("KB"), QStringLiteral("openai"), 8), expected, q.toStdString());
    }
}

// A word's rows at every distance from the one before and with every count, each side of where
// its kept form takes another byte: the words rank as the whole set, read whole and from a file.
TEST_F(KeptSearchTest, AWordsRowsRankAsTheWholeSetAtEveryDistanceAndCount) {
    addBase(QStringLiteral("KB"));
    // Rows of "kiwi" (row, count): distances 0, 1, 31, 32, 4095, 4096 and 4097; counts 1 to 5,
    // 127, 128, 200 and 20000.
    const std::vector<std::pair<int, int>> kiwis = {{0, 4},    {1, 1},    {32, 2},    {64, 3},    {4159, 5},
                                                    {8255, 127}, {12352, 128}, {12353, 200}, {12354, 20000}};
    size_t next = 0;
    for (int i = 0; i <= kiwis.back().first; ++i) {
        QString text = chunkText(quint32(i) * 2654435761u);
        if (next < kiwis.size() && kiwis[next].first == i) text += QStringLiteral(" kiwi").repeated(kiwis[next++].second);
        addChunk(*context, QStringLiteral("KB"), QStringLiteral("doc-%1.md").arg(i / 10), text, i % 10);
    }
    ASSERT_TRUE(context->save().has_value());
    for (const QString &q : {QStringLiteral("kiwi"), QStringLiteral("the kiwi river")})
        expectWholeRanking(q, QStringLiteral("KB"), 12, q.toStdString());
    auto writer = makeKnowledgeInFiles();
    ASSERT_FALSE(searchOn(*writer, *context, QStringLiteral("kiwi"), QStringLiteral("KB"), QStringLiteral("local"), 5).empty());
    ASSERT_FALSE(keptFile(*writer).isEmpty());
    auto reader = makeKnowledgeInFiles();
    expectSame(searchOn(*reader, *context, QStringLiteral("kiwi"), QStringLiteral("KB"), QStringLiteral("local"), 12),
               wholeRanking(QStringLiteral("kiwi"), QStringLiteral("KB"), true, 12), "from the file");
}

// What a search keeps between queries follows every change: a document indexed again, one
// removed, a chunk saved by another context, a vector replaced in place, the base deleted and
// made again under its id. No hit from before a change, none missing after it.
TEST_F(KeptSearchTest, TheKeptChunksFollowEveryChange) {
    addBase(QStringLiteral("KB"));
    for (int d = 0; d < 12; ++d) {
        QString text;
        for (int c = 0; c < 15; ++c) text += chunkText(quint32(d * 100 + c)) + QStringLiteral(". ");
        ASSERT_GT(pellix::test::await(kb->importText(text.repeated(8), QStringLiteral("d%1.md").arg(d), QStringLiteral("KB"),
                                                     context.get(), embedding::Origin::interactive, {})),
                  0);
    }
    const auto check = [&](const char *step) {
        for (const QString &q : {QStringLiteral("otter river"), QStringLiteral("zanzibar"), QStringLiteral("the")})
            expectWholeRanking(q, QStringLiteral("KB"), 10, std::string(step) + ", " + q.toStdString());
    };
    check("indexed");

    ASSERT_GT(pellix::test::await(kb->importText(QStringLiteral("zanzibar spice harbour. ").repeated(60), QStringLiteral("d3.md"),
                                                 QStringLiteral("KB"), context.get(), embedding::Origin::interactive, {})),
              0);
    check("indexed again");
    const auto found = searchOn(*kb, *context, QStringLiteral("zanzibar"), QStringLiteral("KB"), QStringLiteral("local"), 3);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].sourceName, QStringLiteral("d3.md"));

    kb->removeDocument(QStringLiteral("d3.md"), QStringLiteral("KB"), *context);
    check("removed");
    for (const auto &r : searchOn(*kb, *context, QStringLiteral("zanzibar harbour"), QStringLiteral("KB"), QStringLiteral("local"), 50))
        EXPECT_NE(r.sourceName, QStringLiteral("d3.md"));

    auto other = container->makeContext();
    ASSERT_TRUE(other.has_value());
    addChunk(**other, QStringLiteral("KB"), QStringLiteral("late.md"), QStringLiteral("zanzibar otter"), 0);
    ASSERT_TRUE((*other)->save().has_value());
    check("saved elsewhere");

    auto chunks = chunksOf(QStringLiteral("KB"), QStringLiteral("d5.md"));
    ASSERT_FALSE(chunks.empty());
    chunks[0]->setEmbedding(*embedding::HashingEmbedder::embed(QStringLiteral("zanzibar")));
    ASSERT_TRUE(context->save().has_value());
    check("vector replaced");

    kb->deleteKnowledgeBase(QStringLiteral("KB"), *context);
    EXPECT_TRUE(searchOn(*kb, *context, QStringLiteral("the"), QStringLiteral("KB"), QStringLiteral("local"), 10).empty());
    addBase(QStringLiteral("KB"));
    addChunk(*context, QStringLiteral("KB"), QStringLiteral("new.md"), QStringLiteral("the zanzibar lantern"), 0);
    ASSERT_TRUE(context->save().has_value());
    check("made again");
    EXPECT_EQ(searchOn(*kb, *context, QStringLiteral("the"), QStringLiteral("KB"), QStringLiteral("local"), 10).size(), 1u);
}

// The kept chunks are given back once no search has used them for a while, and made again
// by the next search.
TEST_F(KeptSearchTest, TheKeptChunksAreGivenBackWhenIdle) {
    KnowledgeBaseService::Dependencies d;
    embedder = makeService();
    d.embedding = embedder;
    d.defaults = defaults;
    d.now = [this] { return now; };
    d.keptSearchIdle = std::chrono::milliseconds(50);
    KnowledgeBaseService service(std::move(d));
    addBase(QStringLiteral("KB"));
    addChunks(QStringLiteral("KB"), 0, 40);
    EXPECT_EQ(service.keptSearchBytes(), 0u);
    ASSERT_FALSE(searchOn(service, *context, QStringLiteral("otter"), QStringLiteral("KB"), QStringLiteral("local"), 5).empty());
    EXPECT_GE(service.keptSearchBytes(), 40 * embedding::HashingEmbedder::embed(QStringLiteral("x"))->size() * sizeof(float));
    QElapsedTimer waited;
    waited.start();
    while (service.keptSearchBytes() != 0 && waited.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(service.keptSearchBytes(), 0u);
    expectSame(searchOn(service, *context, QStringLiteral("otter"), QStringLiteral("KB"), QStringLiteral("local"), 5),
               wholeRanking(QStringLiteral("otter"), QStringLiteral("KB"), true, 5), "made again");
}

// A base's index saved beside the store is what a new service's first search maps: it ranks as
// the whole set, follows every later change as a read index does, and each change is saved for
// the next start. A chunk whose vector has another length is kept in the file too.
TEST_F(KeptSearchTest, ASavedIndexRanksAsTheWholeSetAfterAStartAndFollowsEveryChange) {
    const QString file = savedBase(700);
    ASSERT_FALSE(file.isEmpty()) << indexFiles().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(QFile::permissions(file) & 0x0FFF, QFile::ReadUser | QFile::WriteUser);
    EXPECT_EQ(QFile::permissions(filesFolder()) & 0x0FFF, QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    ASSERT_NE(loaded(file, QStringLiteral("KB")), nullptr);

    auto started = makeKnowledgeInFiles();
    const auto check = [&](const char *step) {
        for (const QString &q : queries)
            for (const int k : {8, 40}) {
                const auto expected = wholeRanking(q, QStringLiteral("KB"), true, k);
                const std::string what = std::string(step) + ", " + q.toStdString() + ", top " + std::to_string(k);
                // The file as the last search left it, with the rows saved since listed beside it.
                {
                    auto listed = makeKnowledgeInFiles();
                    expectSame(searchOn(*listed, *context, q, QStringLiteral("KB"), QStringLiteral("local"), k), expected,
                               what + " file and list");
                }
                expectSame(searchOn(*started, *context, q, QStringLiteral("KB"), QStringLiteral("local"), k), expected, what + " mapped");
                auto next = makeKnowledgeInFiles();
                const QString saved = keptFile(*started);
                ASSERT_FALSE(saved.isEmpty()) << what;
                EXPECT_NE(loaded(saved, QStringLiteral("KB")), nullptr) << what;
                expectSame(searchOn(*next, *context, q, QStringLiteral("KB"), QStringLiteral("local"), k), expected, what + " next start");
            }
    };
    check("started");

    ASSERT_GT(pellix::test::await(started->importText(QStringLiteral("zanzibar spice harbour. ").repeated(60), QStringLiteral("doc-3.md"),
                                                      QStringLiteral("KB"), context.get(), embedding::Origin::interactive, {})),
              0);
    check("indexed again");
    started->removeDocument(QStringLiteral("doc-7.md"), QStringLiteral("KB"), *context);
    check("removed");
    auto other = container->makeContext();
    ASSERT_TRUE(other.has_value());
    addChunk(**other, QStringLiteral("KB"), QStringLiteral("late.md"), QStringLiteral("zebra quokka otter"), 0);
    ASSERT_TRUE((*other)->save().has_value());
    check("saved elsewhere");
    auto chunks = chunksOf(QStringLiteral("KB"), QStringLiteral("doc-12.md"));
    ASSERT_FALSE(chunks.empty());
    chunks[0]->setEmbedding(*embedding::HashingEmbedder::embed(QStringLiteral("xylophone")));
    ASSERT_TRUE(context->save().has_value());
    check("vector replaced");
    // Enough new rows to outgrow the room the mapping leaves after the file's block.
    addChunks(QStringLiteral("KB"), 700, 820);
    check("grown");
}

// No save of a base is missed by a start that takes its file: a save in place (the same chunks,
// a new vector) lists its rows beside the file, which a first search reads again; a save made
// while a file is being written keeps that file from being put in place; a save whose rows
// cannot be listed takes the file away.
TEST_F(KeptSearchTest, NoSaveOfABaseIsMissedByAStartThatTakesItsFile) {
    addBase(QStringLiteral("KB"));
    addChunks(QStringLiteral("KB"), 0, 200);
    // Its files wait a while after a search, so the saves below come while one waits.
    auto service = makeKnowledgeInFiles(std::chrono::milliseconds(200));
    const auto replaceVector = [&](const QString &source, const QString &text) {
        auto chunks = chunksOf(QStringLiteral("KB"), source);
        ASSERT_FALSE(chunks.empty());
        chunks[0]->setEmbedding(*embedding::HashingEmbedder::embed(text));
        ASSERT_TRUE(context->save().has_value());
    };
    const auto startRanksAsTheWholeSet = [&](const QString &q, const std::string &what) {
        auto started = makeKnowledgeInFiles();
        expectSame(searchOn(*started, *context, q, QStringLiteral("KB"), QStringLiteral("local"), 10),
                   wholeRanking(q, QStringLiteral("KB"), true, 10), what);
    };
    ASSERT_FALSE(searchOn(*service, *context, QStringLiteral("otter"), QStringLiteral("KB"), QStringLiteral("local"), 5).empty());
    const QString file = keptFile(*service);
    ASSERT_FALSE(file.isEmpty());
    const QString list = file.chopped(QStringLiteral(".index").size()) + QStringLiteral(".changes");
    const qint64 emptyList = QFileInfo(list).size();

    replaceVector(QStringLiteral("doc-2.md"), QStringLiteral("xylophone"));
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_EQ(QFileInfo(list).size(), emptyList + 3 * qint64(sizeof(qint64))) << "the one row saved, its count and their checksum";
    startRanksAsTheWholeSet(QStringLiteral("xylophone"), "a save in place, listed");

    // The search makes the index current and its file waits for the next turn; the save comes first.
    ASSERT_FALSE(searchOn(*service, *context, QStringLiteral("otter"), QStringLiteral("KB"), QStringLiteral("local"), 5).empty());
    replaceVector(QStringLiteral("doc-4.md"), QStringLiteral("zebra"));
    pellix::test::await(service->keptSearchFilesKept());
    startRanksAsTheWholeSet(QStringLiteral("zebra"), "a save while the file was written");

    // A list that cannot be written to: the next save takes the file away.
    ASSERT_FALSE(keptFile(*service).isEmpty());
    ASSERT_TRUE(QFile::remove(list));
    replaceVector(QStringLiteral("doc-6.md"), QStringLiteral("quokka"));
    EXPECT_FALSE(QFile::exists(file));
    startRanksAsTheWholeSet(QStringLiteral("quokka"), "a save that could not be listed");

    // A service that was told of no file (memory only) writes none.
    auto memoryOnly = makeKnowledge();
    ASSERT_TRUE(QFile::remove(file) || !QFile::exists(file));
    pellix::test::await(service->keptSearchFilesKept());
    for (const QString &f : indexFiles()) ASSERT_TRUE(QFile::remove(QDir(filesFolder()).filePath(f)));
    ASSERT_FALSE(searchOn(*memoryOnly, *context, QStringLiteral("otter"), QStringLiteral("KB"), QStringLiteral("local"), 5).empty());
    pellix::test::await(memoryOnly->keptSearchFilesKept());
    EXPECT_TRUE(indexFiles().isEmpty());
}

// Holds a first search's load at one of its steps, once, until the test lets it go on.
struct LoadHold {
    static inline std::atomic<int> at{-1};
    static inline std::binary_semaphore reached{0}, go{0};
    static void hook(KeptSearchIndexes::LoadStep step) {
        int wanted = int(step);
        if (!at.compare_exchange_strong(wanted, -1)) return;
        reached.release();
        go.acquire();
    }
};

// A first search ranks on the pool where it loads the base's file; a save that lands before it
// is back has those hits dropped and the saved rows ranked, whichever the load saw: the list of
// changes before the save or after it. The load is held while the save lands, before its list is
// read, after, and once it has ranked, over bases of a few sizes; held, the search cannot be
// done before the save.
TEST_F(KeptSearchTest, ASaveWhileAFirstSearchRanksWhereItLoadsIsInItsHits) {
    using Step = KeptSearchIndexes::LoadStep;
    KeptSearchIndexes::setLoadStepForTests(&LoadHold::hook);
    const auto unhook = qScopeGuard([] {
        KeptSearchIndexes::setLoadStepForTests(nullptr);
        LoadHold::at = -1;
    });
    addBase(QStringLiteral("KB"));
    int made = 0;
    for (const int rows : {150, 900, 3000}) {
        addChunks(QStringLiteral("KB"), made, rows);
        made = rows;
        for (const auto &[step, where] : {std::pair{Step::opened, "before its list is read"},
                                          std::pair{Step::listRead, "after its list is read"},
                                          std::pair{Step::ranked, "once it has ranked"}}) {
            const std::string what = std::to_string(rows) + " rows, a save " + where;
            {
                auto writer = makeKnowledgeInFiles();
                ASSERT_FALSE(searchOn(*writer, *context, QStringLiteral("otter"), QStringLiteral("KB"), QStringLiteral("local"), 5).empty());
                pellix::test::await(writer->keptSearchFilesKept());
            }
            ASSERT_FALSE(indexFiles().isEmpty()) << what;
            const QString q = QStringLiteral("xylophone %1 %2").arg(rows).arg(int(step));
            const std::vector<float> vector = *embedding::HashingEmbedder::embed(q);
            auto started = makeKnowledgeInFiles();
            LoadHold::at = int(step);
            auto searching = started->searchEmbedded(q, vector, QStringLiteral("KB"), 10, context.get(), std::nullopt);
            const bool held = LoadHold::reached.try_acquire_for(std::chrono::seconds(20));
            {
                    LoadHold::at = -1;
                // Released also when not held: a load that got there just as the wait ended waits on it.
                const auto letGo = qScopeGuard([] { LoadHold::go.release(); });
                ASSERT_TRUE(held) << what << ": the load never got there";
                auto chunks = chunksOf(QStringLiteral("KB"), QStringLiteral("doc-%1.md").arg(rows / 20));
                ASSERT_FALSE(chunks.empty());
                chunks[0]->setEmbedding(vector);
                ASSERT_TRUE(context->save().has_value());
            }
            const auto found = pellix::test::await(std::move(searching));
            ASSERT_FALSE(found.empty()) << what;
            const auto saved = chunksOf(QStringLiteral("KB"), QStringLiteral("doc-%1.md").arg(rows / 20));
            EXPECT_EQ(found.front().content, saved[0]->content()) << what << ": the row saved is not first";
            expectSame(found, wholeRanking(q, QStringLiteral("KB"), true, 10), what);
            EXPECT_EQ(started->keptSearchWholeReads(), 0) << what << ": the file was not taken";
        }
    }
}

// A file that is not the base's index as the store holds it is not taken, and the search reads
// the chunks instead: chunks written by a connection the hook does not hear, another base's
// file under this base's name, a file cut short, and any field of its header changed.
// A base's fingerprint read in runs of keys, as a first search over its file reads it, adds up
// to the one read whole, however the keys are cut and with another base's keys between its own.
TEST_F(KeptSearchTest, TheFingerprintReadInRunsOfKeysIsTheWholeOnes) {
    addBase(QStringLiteral("OTHER"));
    const QString file = savedBase(120);
    const auto index = loaded(file, QStringLiteral("KB"));
    ASSERT_TRUE(index) << "the saved file";
    addChunks(QStringLiteral("OTHER"), 200, 260);
    addChunks(QStringLiteral("KB"), 300, 340);
    const auto whole = KeptSearchIndex::fingerprintOf(*container, QStringLiteral("KB"));
    ASSERT_TRUE(whole);
    EXPECT_NE(*whole, index->fingerprint()) << "the chunks added since are counted";
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    EXPECT_TRUE(KeptSearchIndex::keyCutsOf(fd, 120, 4).empty()) << "a file of one run's rows is not cut";
    for (const size_t parts : {2, 3, 7, 50}) {
        const auto cuts = KeptSearchIndex::keyCutsOf(fd, 1, parts);
        ASSERT_EQ(cuts.size(), parts - 1) << parts << " parts";
        EXPECT_TRUE(std::is_sorted(cuts.begin(), cuts.end()));
        KeptSearchIndex::Fingerprint sum;
        for (size_t i = 0; i <= cuts.size(); ++i) {
            const auto from = i == 0 ? std::nullopt : std::optional<qint64>(cuts[i - 1]);
            const auto below = i == cuts.size() ? std::nullopt : std::optional<qint64>(cuts[i]);
            const auto part = KeptSearchIndex::fingerprintOf(*container, QStringLiteral("KB"), from, below);
            ASSERT_TRUE(part);
            sum = KeptSearchIndex::added(sum, *part);
        }
        EXPECT_EQ(sum, *whole) << parts << " parts";
    }
}

TEST_F(KeptSearchTest, AFileThatIsNotTheBasesIndexNowIsNotTaken) {
    addBase(QStringLiteral("KB"));
    addBase(QStringLiteral("OTHER"));
    addChunks(QStringLiteral("KB"), 0, 150);
    addChunks(QStringLiteral("OTHER"), 1000, 1150);
    auto writer = makeKnowledgeInFiles();
    ASSERT_FALSE(searchOn(*writer, *context, QStringLiteral("otter"), QStringLiteral("KB"), QStringLiteral("local"), 5).empty());
    const QString file = keptFile(*writer);
    ASSERT_FALSE(file.isEmpty());
    QFile read(file);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    const QByteArray good = read.readAll();
    read.close();
    const QString changes = file.chopped(int(QStringLiteral(".index").size())) + QStringLiteral(".changes");
    const QByteArray noChanges = readAll(changes);
    ASSERT_FALSE(noChanges.isEmpty());
    ASSERT_NE(loaded(file, QStringLiteral("KB")), nullptr);
    writer.reset();

    const auto searchesAsTheWholeSet = [&](const std::string &what) {
        auto started = makeKnowledgeInFiles();
        for (const QString &q : {QStringLiteral("the"), QStringLiteral("zebra quokka")})
            expectSame(searchOn(*started, *context, q, QStringLiteral("KB"), QStringLiteral("local"), 12),
                       wholeRanking(q, QStringLiteral("KB"), true, 12), what);
    };
    const auto put = [&](const QByteArray &bytes) {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(out.write(bytes), bytes.size());
    };

    // Another base's file under this one's name.
    EXPECT_EQ(loaded(file, QStringLiteral("OTHER")), nullptr);
    // Cut short, anywhere.
    for (const qsizetype keep : {qsizetype(0), qsizetype(100), good.size() / 2, good.size() - 1}) {
        put(good.left(keep));
        EXPECT_EQ(loaded(file, QStringLiteral("KB")), nullptr) << keep;
    }
    put(good);
    searchesAsTheWholeSet("restored");
    // Every field of the header: its counts, places and sizes are each checked against the rest,
    // and all of them (the mark too) against the header's checksum.
    const qsizetype headerFields = FileLayout::headerBytes(good) / 8;
    ASSERT_EQ(headerFields, 16 + 3 * FileLayout::sections + 1);
    for (qsizetype field = 1; field < headerFields; ++field)
        for (const quint64 value : {quint64(0), quint64(1), quint64(1) << 62, quint64(64), quint64(~0ull)}) {
            QByteArray bad = good;
            quint64 was = 0;
            std::memcpy(&was, bad.constData() + field * 8, 8);
            if (value == was) continue;
            std::memcpy(bad.data() + field * 8, &value, 8);
            put(bad);
            EXPECT_EQ(loaded(file, QStringLiteral("KB")), nullptr) << "field " << field << " set to " << value;
        }
    // A word's rows naming a row past the last: found when a query reads them, not scored.
    {
        QByteArray bad = good;
        const quint32 far = 1u << 30;
        std::memcpy(bad.data() + FileLayout::offset(good, FileLayout::postings), &far, sizeof far);
        put(bad);
        searchesAsTheWholeSet("a row past the last");
    }
    // Chunks removed by SQL of its own, which no hook hears: the file no longer matches.
    put(good);
    ASSERT_NE(loaded(file, QStringLiteral("KB")), nullptr);
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(container->path().toUtf8().constData(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "DELETE FROM KnowledgeChunk WHERE pk IN (SELECT pk FROM KnowledgeChunk WHERE knowledgeBaseId = 'KB' LIMIT 3)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(loaded(file, QStringLiteral("KB")), nullptr);
    searchesAsTheWholeSet("removed by SQL");
    // Rows copied in by SQL of its own, which no hook hears, rare words' or the first: the rank of
    // the file a first search made while the store's keys were read is not its answer.
    for (const char *copied : {"content LIKE '%quokka%'", "1"}) {
        ASSERT_EQ(sqlite3_open(container->path().toUtf8().constData(), &db), SQLITE_OK);
        const QByteArray copy =
            QStringLiteral("INSERT INTO KnowledgeChunk (id, %1) SELECT id || '-copy', %1 FROM KnowledgeChunk "
                           "WHERE knowledgeBaseId = 'KB' AND id NOT LIKE '%-copy' AND %2 ORDER BY pk LIMIT 2; "
                           "INSERT INTO KnowledgeChunkTerms (pk, contentTerms) SELECT c.pk, t.contentTerms FROM KnowledgeChunk c "
                           "JOIN KnowledgeChunk o ON c.id = o.id || '-copy' JOIN KnowledgeChunkTerms t ON t.pk = o.pk "
                           "WHERE c.pk NOT IN (SELECT pk FROM KnowledgeChunkTerms)")
                .arg(QStringLiteral("knowledgeBaseId, sourceName, sourceNameFolded, content, contentFolded, chunkIndex, "
                                    "embedding, embeddingProvider, createdAt, embeddingNorm"),
                     QString::fromLatin1(copied))
                .toUtf8();
        char *error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, copy.constData(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        EXPECT_GT(sqlite3_total_changes(db), 0) << copied;
        sqlite3_close(db);
        for (const QString &q : {QStringLiteral("quokka"), QStringLiteral("the river")}) {
            put(good);
            KeptSearchTest::put(changes, noChanges);
            auto started = makeKnowledgeInFiles();
            expectSame(searchOn(*started, *context, q, QStringLiteral("KB"), QStringLiteral("local"), 12),
                       wholeRanking(q, QStringLiteral("KB"), true, 12), std::string("copied by SQL: ") + copied);
        }
    }
}

// A saved file whose bytes were damaged anywhere (bits flipped in any section, the header or
// the vectors, a page of zeros anywhere) is not taken: a section checked as it is loaded refuses
// the file then, the words' rows when a query first reads them. Either way the search ranks as
// the whole set, and the base is read whole and its file written again.
TEST_F(KeptSearchTest, AFileDamagedAnywhereIsNotTakenAndTheBaseIsReadWhole) {
    const QString file = savedBase(2000);
    ASSERT_FALSE(file.isEmpty());
    const QString list = file.chopped(QStringLiteral(".index").size()) + QStringLiteral(".changes");
    const QByteArray good = readAll(file), goodList = readAll(list);
    ASSERT_FALSE(goodList.isEmpty());
    ASSERT_NE(loaded(file, QStringLiteral("KB")), nullptr);
    for (int s = 0; s < FileLayout::sections; ++s)
        ASSERT_LE(FileLayout::offset(good, s) + FileLayout::size(good, s), good.size()) << FileLayout::names[s];
    ASSERT_GT(FileLayout::size(good, FileLayout::postings), 3 * 4096) << "the words' rows span several pieces";

    const QStringList asked = {everyWord, QStringLiteral("the"), QStringLiteral("zebra quokka"), QStringLiteral("otter river")};
    std::vector<std::vector<KnowledgeSearchResult>> expected;
    for (const QString &q : asked) expected.push_back(wholeRanking(q, QStringLiteral("KB"), true, 12));
    // The file as given, beside the list it was written with.
    const auto putFile = [&](const QByteArray &bytes) {
        put(file, bytes);
        put(list, goodList);
    };
    putFile(good);
    {
        auto started = makeKnowledgeInFiles();
        expectSame(searchOn(*started, *context, everyWord, QStringLiteral("KB"), QStringLiteral("local"), 12), expected[0], "undamaged");
        ASSERT_EQ(readAll(keptFile(*started)), good) << "an undamaged file is taken as it is";
    }
    // The damaged bytes in place of the file: a new service's searches rank as the whole set, and
    // the file it leaves is a new one that loads.
    const auto refused = [&](const QByteArray &bad, bool checkedAtLoad, const std::string &what) {
        if (bad == good) return;  // nothing the file holds was changed
        putFile(bad);
        // A load does not read the words' rows nor the vectors: their damage is found by the query that does.
        if (checkedAtLoad) EXPECT_EQ(loaded(file, QStringLiteral("KB")), nullptr) << what;
        else EXPECT_NE(loaded(file, QStringLiteral("KB")), nullptr) << what;
        auto started = makeKnowledgeInFiles();
        for (qsizetype q = 0; q < asked.size(); ++q)
            expectSame(searchOn(*started, *context, asked[q], QStringLiteral("KB"), QStringLiteral("local"), 12), expected[size_t(q)],
                       what + ", " + asked[q].toStdString());
        const QString after = keptFile(*started);
        ASSERT_FALSE(after.isEmpty()) << what;
        EXPECT_NE(readAll(after), bad) << what << ": the damaged file was taken";
        EXPECT_NE(loaded(after, QStringLiteral("KB")), nullptr) << what;
        putFile(good);
    };

    // A bit flipped at the start, the middle and the end of every section.
    for (int s = 0; s < FileLayout::sections; ++s) {
        const qsizetype at = FileLayout::offset(good, s), size = FileLayout::size(good, s);
        ASSERT_GT(size, 0) << FileLayout::names[s];
        for (const qsizetype place : {at, at + size / 2, at + size - 1}) {
            QByteArray bad = good;
            bad[place] = char(bad[place] ^ char(1 << (place % 8)));
            refused(bad, s != FileLayout::postings && s != FileLayout::vectors,
                    std::string(FileLayout::names[s]) + " at " + std::to_string(place - at));
        }
    }
    // Sixteen bits across the vector block, and one bit alone in each piece of it, anywhere in the piece.
    const qsizetype vectorsAt = FileLayout::offset(good, FileLayout::vectors), vectorBytes = FileLayout::size(good, FileLayout::vectors);
    {
        QByteArray bad = good;
        for (int b = 0; b < 16; ++b) {
            const qsizetype place = vectorsAt + vectorBytes * b / 16 + b * 7;
            bad[place] = char(bad[place] ^ char(1 << (b % 8)));
        }
        refused(bad, false, "16 bits across the vectors");
    }
    ASSERT_GT(vectorBytes, 8 * FileLayout::vectorPieceBytes);
    for (qsizetype piece = 0; piece * FileLayout::vectorPieceBytes < vectorBytes; ++piece) {
        const qsizetype from = piece * FileLayout::vectorPieceBytes;
        const qsizetype place = vectorsAt + from + (piece * 40961) % std::min(FileLayout::vectorPieceBytes, vectorBytes - from);
        QByteArray bad = good;
        bad[place] = char(bad[place] ^ char(1 << (piece % 8)));
        refused(bad, false, "a bit in the vectors' piece " + std::to_string(piece));
    }
    // A file of the version before, which checked its vectors whole: not taken, and written again.
    {
        QByteArray older = good;
        older[6] = '2';
        const qsizetype sumAt = FileLayout::headerBytes(good) - 8;
        const quint64 sum = keptsearchfile::checksumOf(older.constData(), size_t(sumAt));
        std::memcpy(older.data() + sumAt, &sum, sizeof sum);
        refused(older, true, "version 2");
    }
    // The header: its magic, a count, a section's place, its own checksum.
    for (const qsizetype place : {qsizetype(0), qsizetype(5 * 8), qsizetype(16 * 8), FileLayout::placedBytes + 3,
                                  FileLayout::headerBytes(good) - 1}) {
        QByteArray bad = good;
        bad[place] = char(bad[place] ^ 4);
        refused(bad, true, "header byte " + std::to_string(place));
    }
    // A page of zeros at the start, on page bounds, off them, at the end.
    for (const qsizetype place : {qsizetype(0), qsizetype(4096), good.size() / 3, good.size() / 2 + 5, good.size() - 4096}) {
        QByteArray bad = good;
        std::memset(bad.data() + place, 0, 4096);
        const bool inPostingsOnly = place >= FileLayout::offset(good, FileLayout::postings) &&
                                    place + 4096 <= FileLayout::offset(good, FileLayout::postings) + FileLayout::size(good, FileLayout::postings);
        refused(bad, !inPostingsOnly && place < vectorsAt, "4 KiB of zeros at " + std::to_string(place));
    }
}

// A query ranked with the load, its vectors scored while the load checks the rest, gets what a
// rank after the load gets: over a file of living rows all of one length, one whose vectors are
// damaged in a piece, one with a dead row, one with a row of another length and one with a row
// without a vector, for questions with a vector, without one and with one of another length.
TEST_F(KeptSearchTest, ARankBesideTheLoadIsTheRankAfterIt) {
    const QString file = savedBase(700, false);
    ASSERT_FALSE(file.isEmpty());
    const QByteArray whole = readAll(file);
    QByteArray damaged = whole;
    const qsizetype vectorsAt = FileLayout::offset(whole, FileLayout::vectors), vectorBytes = FileLayout::size(whole, FileLayout::vectors);
    ASSERT_GT(vectorBytes, 3 * FileLayout::vectorPieceBytes);
    damaged[vectorsAt + vectorBytes / 2] = char(damaged[vectorsAt + vectorBytes / 2] ^ 8);
    // The file a new service's search leaves, once `between` ran after that search.
    const auto leftBy = [&](const std::function<void()> &between) {
        auto writer = makeKnowledgeInFiles();
        EXPECT_FALSE(searchOn(*writer, *context, QStringLiteral("otter"), QStringLiteral("KB"), QStringLiteral("local"), 5).empty());
        between();
        EXPECT_FALSE(searchOn(*writer, *context, QStringLiteral("otter"), QStringLiteral("KB"), QStringLiteral("local"), 5).empty());
        return readAll(keptFile(*writer));
    };
    // A chunk removed while a service holds the base, and the file its next search leaves: the
    // row kept dead.
    const QByteArray dead = leftBy([&] {
        const auto chunks = context->fetch(store::FetchDescriptor<store::KnowledgeChunk>(
            store::Predicate::equal(QStringLiteral("knowledgeBaseId"), QStringLiteral("KB"))));
        ASSERT_TRUE(chunks.has_value() && chunks->size() > 300);
        context->remove((*chunks)[300]);
        ASSERT_TRUE(context->save().has_value());
    });
    ASSERT_GT(FileLayout::field(dead, 6), 0u) << "the file keeps a dead row";
    context->insert(store::KnowledgeChunk::make(QStringLiteral("SHORT"), QStringLiteral("KB"), QStringLiteral("short.md"),
                                                QStringLiteral("the otter of another model"), 0, std::vector<float>(8, 0.25f),
                                                QStringLiteral("local"), store::currentDate()));
    ASSERT_TRUE(context->save().has_value());
    const QByteArray other = leftBy([] {});
    ASSERT_GT(FileLayout::field(other, 11), 0u) << "the file keeps a row of another length";
    // That row gone and one with no vector in its place: a file that names no dead row nor one
    // of another length, whose scores beside the load still cannot be the rank's.
    const auto shorter = context->fetch(
        store::FetchDescriptor<store::KnowledgeChunk>(store::Predicate::equal(QStringLiteral("id"), QStringLiteral("SHORT"))));
    ASSERT_TRUE(shorter.has_value() && shorter->size() == 1);
    context->remove(shorter->front());
    context->insert(store::KnowledgeChunk::make(QStringLiteral("NONE"), QStringLiteral("KB"), QStringLiteral("none.md"),
                                                QStringLiteral("the otter without a vector"), 0, std::vector<float>(),
                                                QStringLiteral("local"), store::currentDate()));
    ASSERT_TRUE(context->save().has_value());
    const QByteArray unvectored = leftBy([] {});
    ASSERT_EQ(FileLayout::field(unvectored, 6) + FileLayout::field(unvectored, 11), 0u) << "no dead row, none of another length";

    const auto query = [&](const QString &text, std::optional<std::vector<float>> vector) {
        KeptSearchIndex::Query q;
        q.text = text;
        q.embedding = std::move(vector);
        q.now = now;
        q.topK = 12;
        return q;
    };
    const KeptSearchIndex::Query questions[] = {
        query(QStringLiteral("otter river"), *embedding::HashingEmbedder::embed(QStringLiteral("otter river"))),
        query(QStringLiteral("where do the otters of the river sleep"), *embedding::HashingEmbedder::embed(QStringLiteral("otters"))),
        query(QStringLiteral("zebra quokka"), std::nullopt),
        query(QStringLiteral("the otter"), std::vector<float>(8, 0.5f)),
    };
    const struct {
        const char *what;
        const QByteArray &bytes;
    } files[] = {{"every row living, of one length", whole},
                 {"a damaged piece of vectors", damaged},
                 {"a dead row", dead},
                 {"a row of another length", other},
                 {"a row without a vector", unvectored}};
    for (const auto &f : files) {
        put(file, f.bytes);
        for (const auto &q : questions) {
            const std::string what = std::string(f.what) + ", " + q.text.toStdString() + (q.embedding ? " with a vector" : "");
            const keptsearchfile::Fd ranking{::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC)};
            const auto beside = KeptSearchIndex::loadRanked(ranking.fd, QStringLiteral("KB"), q);
            const auto after = KeptSearchIndex::load(ranking.fd, QStringLiteral("KB"), std::nullopt);
            ASSERT_NE(beside.index, nullptr) << what;
            ASSERT_NE(after, nullptr) << what;
            const auto hits = after->rank(q);
            ASSERT_EQ(beside.hits.size(), hits.size()) << what;
            for (size_t i = 0; i < hits.size(); ++i) {
                EXPECT_EQ(beside.hits[i].pk, hits[i].pk) << what << " #" << i;
                EXPECT_EQ(beside.hits[i].similarity, hits[i].similarity) << what << " #" << i;
                EXPECT_EQ(beside.hits[i].vectorSimilarity, hits[i].vectorSimilarity) << what << " #" << i;
                EXPECT_EQ(beside.hits[i].lexicalScore, hits[i].lexicalScore) << what << " #" << i;
            }
            EXPECT_EQ(beside.index->damaged(), after->damaged()) << what;
            EXPECT_EQ(beside.index->damaged(), &f.bytes == &damaged && q.embedding && q.embedding->size() == 512) << what;
        }
    }
    put(file, whole);
}

// A file whose every checksum agrees but whose words' table does not hold together (a slot
// naming no word, a word's slot gone, ends that fall back or stop short) is refused as it loads:
// a lookup would trust each of them.
TEST_F(KeptSearchTest, AFileWhoseWordsTableLiesUnderTrueChecksumsIsNotTaken) {
    const QString file = savedBase(300);
    ASSERT_FALSE(file.isEmpty());
    const QByteArray good = readAll(file);
    constexpr int slots = 10, wordEnds = 12, wordChars = 13, postingEnds = 14;
    const auto words = qsizetype(FileLayout::field(good, 9));
    ASSERT_GT(words, 2);
    const auto u32At = [&](int section, qsizetype i) { return FileLayout::offset(good, section) + i * 4; };
    const auto u64At = [&](int section, qsizetype i) { return FileLayout::offset(good, section) + i * 8; };
    qsizetype used = 0;
    while (used * 4 < FileLayout::size(good, slots) && good.mid(u32At(slots, used), 4) == QByteArray(4, '\0')) ++used;
    ASSERT_LT(used * 4, FileLayout::size(good, slots));
    // The value written, then the section's sum and the header's own made true again.
    const auto sealed = [&](QByteArray bytes, int section, qsizetype at, auto value) {
        std::memcpy(bytes.data() + at, &value, sizeof value);
        const auto from = bytes.constData() + FileLayout::offset(bytes, section);
        const quint64 sum = keptsearchfile::checksumOf(from, size_t(FileLayout::size(bytes, section)));
        std::memcpy(bytes.data() + (16 + 2 * FileLayout::sections + section) * 8, &sum, sizeof sum);
        const qsizetype headerSumAt = FileLayout::headerBytes(bytes) - 8;
        const quint64 header = keptsearchfile::checksumOf(bytes.constData(), size_t(headerSumAt));
        std::memcpy(bytes.data() + headerSumAt, &header, sizeof header);
        return bytes;
    };
    quint32 usedId = 0, firstEnd = 0;
    quint64 firstPostingEnd = 0;
    std::memcpy(&usedId, good.constData() + u32At(slots, used), 4);
    std::memcpy(&firstEnd, good.constData() + u32At(wordEnds, 0), 4);
    std::memcpy(&firstPostingEnd, good.constData() + u64At(postingEnds, 0), 8);
    ASSERT_GT(firstEnd, 0u);
    ASSERT_GT(firstPostingEnd, 0u);
    const qsizetype lastWord = words - 1, postingRows = FileLayout::size(good, FileLayout::postings) / 8;
    const struct {
        const char *what;
        QByteArray bytes;
        bool taken;
    } cases[] = {
        {"resealed as it was", sealed(good, slots, u32At(slots, used), usedId), true},
        {"a slot naming a word past the last", sealed(good, slots, u32At(slots, used), quint32(words + 1)), false},
        {"a word's slot emptied", sealed(good, slots, u32At(slots, used), quint32(0)), false},
        {"the words' ends falling back", sealed(good, wordEnds, u32At(wordEnds, 1), quint32(firstEnd - 1)), false},
        {"the words' last end short", sealed(good, wordEnds, u32At(wordEnds, lastWord), quint32(FileLayout::size(good, wordChars) - 1)), false},
        {"the rows' ends falling back", sealed(good, postingEnds, u64At(postingEnds, 1), firstPostingEnd - 1), false},
        {"the rows' last end short", sealed(good, postingEnds, u64At(postingEnds, lastWord), quint64(postingRows - 1)), false},
    };
    for (const auto &c : cases) {
        put(file, c.bytes);
        EXPECT_EQ(loaded(file, QStringLiteral("KB")) != nullptr, c.taken) << c.what;
    }
    put(file, good);
}

// The list of rows saved since a file was written is taken only whole and true: an entry cut
// short by a crash at any point, or a bit flipped in it, leaves the list (and so the file) not
// taken, and the rows saved since are not ranked by their old vectors.
TEST_F(KeptSearchTest, ATornOrDamagedListOfChangesIsNotTaken) {
    addBase(QStringLiteral("KB"));
    addChunks(QStringLiteral("KB"), 0, 300);
    auto service = makeKnowledgeInFiles();
    ASSERT_FALSE(searchOn(*service, *context, QStringLiteral("otter"), QStringLiteral("KB"), QStringLiteral("local"), 5).empty());
    const QString file = keptFile(*service);
    ASSERT_FALSE(file.isEmpty());
    const QString list = file.chopped(QStringLiteral(".index").size()) + QStringLiteral(".changes");
    const qint64 emptyList = QFileInfo(list).size();
    // Two saves in place, each listing its row: the vectors the file holds for them are stale.
    for (const auto &[source, text] : {std::pair{QStringLiteral("doc-2.md"), QStringLiteral("xylophone")},
                                       std::pair{QStringLiteral("doc-5.md"), QStringLiteral("zanzibar")}}) {
        auto chunks = chunksOf(QStringLiteral("KB"), source);
        ASSERT_FALSE(chunks.empty());
        chunks[0]->setEmbedding(*embedding::HashingEmbedder::embed(text));
        ASSERT_TRUE(context->save().has_value());
    }
    const QByteArray goodFile = readAll(file), goodList = readAll(list);
    ASSERT_GT(goodList.size(), emptyList);
    const qsizetype entry = (goodList.size() - emptyList) / 2;  // each of the two saves' entries
    const QStringList asked = {QStringLiteral("zanzibar"), QStringLiteral("xylophone")};
    std::vector<std::vector<KnowledgeSearchResult>> expected;
    for (const QString &q : asked) expected.push_back(wholeRanking(q, QStringLiteral("KB"), true, 10));
    const auto startRanksAsTheWholeSet = [&](const QByteArray &listBytes, const std::string &what) {
        put(file, goodFile);
        put(list, listBytes);
        auto started = makeKnowledgeInFiles();
        for (qsizetype q = 0; q < asked.size(); ++q)
            expectSame(searchOn(*started, *context, asked[q], QStringLiteral("KB"), QStringLiteral("local"), 10), expected[size_t(q)],
                       what + ", " + asked[q].toStdString());
        pellix::test::await(started->keptSearchFilesKept());
    };
    startRanksAsTheWholeSet(goodList, "the whole list");
    // The last entry cut at every byte but its whole; the first entry cut too.
    for (qsizetype cut = 1; cut < entry; ++cut) startRanksAsTheWholeSet(goodList.chopped(cut), "cut " + std::to_string(cut));
    for (const qsizetype cut : {entry + 1, entry + entry / 2, 2 * entry - 1})
        startRanksAsTheWholeSet(goodList.chopped(cut), "cut " + std::to_string(cut));
    // A bit flipped in each entry, and in the list's head.
    for (const qsizetype place : {qsizetype(9), emptyList + 8, emptyList + entry + 8, goodList.size() - 1}) {
        QByteArray bad = goodList;
        bad[place] = char(bad[place] ^ 1);
        startRanksAsTheWholeSet(bad, "bit at " + std::to_string(place));
    }
}

}  // namespace

namespace {
std::vector<qint64> pksOf(const QString &path, const char *sql) {
    std::vector<qint64> pks;
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) return pks;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK)
        while (sqlite3_step(statement) == SQLITE_ROW) pks.push_back(sqlite3_column_int64(statement, 0));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return pks;
}
}  // namespace

// An update that gives up part way (on a row whose text changed, after added rows outgrew the
// vectors' room) leaves an index that a rank still holding it reads where its vectors now lie:
// read whole, and loaded from a file whose mapping the grown block lets go.
TEST_F(KeptSearchTest, AnUpdateThatGivesUpLeavesAnIndexARankStillReads) {
    const QString file = savedBase(600);
    ASSERT_FALSE(file.isEmpty());
    const QString path = container->path();
    const std::vector<qint64> before = pksOf(path, "SELECT pk FROM KnowledgeChunk WHERE knowledgeBaseId = 'KB' ORDER BY pk");
    ASSERT_EQ(before.size(), 601u);
    const auto vectorOf = [&](qint64 pk) {
        for (const auto &c : chunksOf(QStringLiteral("KB")))
            if (pksOf(path, ("SELECT pk FROM KnowledgeChunk WHERE id = '" + c->id().toStdString() + "'").c_str()) ==
                std::vector<qint64>{pk})
                return c->embedding();
        return std::vector<float>();
    };
    const qint64 probe = before[300];
    const std::vector<float> probeVector = vectorOf(probe);
    ASSERT_FALSE(probeVector.empty());

    for (const bool fromFile : {true, false}) {
        SCOPED_TRACE(fromFile ? "loaded from its file" : "read whole");
        auto index = fromFile ? loaded(file, QStringLiteral("KB")) : KeptSearchIndex::read(*context, QStringLiteral("KB"));
        ASSERT_NE(index, nullptr);
        // More rows than the block has room for, then a text that changed: the update gives up.
        const qint64 last = pksOf(path, "SELECT MAX(pk) FROM KnowledgeChunk").front();
        addChunks(QStringLiteral("KB"), fromFile ? 1000 : 2000, fromFile ? 1100 : 2100);
        std::vector<qint64> changed =
            pksOf(path, ("SELECT pk FROM KnowledgeChunk WHERE knowledgeBaseId = 'KB' AND pk > " + std::to_string(last) + " ORDER BY pk").c_str());
        ASSERT_EQ(changed.size(), 100u);
        const auto edited = chunksOf(QStringLiteral("KB"), QStringLiteral("doc-%1.md").arg(fromFile ? 1 : 2));
        ASSERT_FALSE(edited.empty());
        edited.front()->setContent(QStringLiteral("zanzibar lantern"));
        ASSERT_TRUE(context->save().has_value());
        const auto editedPk = pksOf(path, ("SELECT pk FROM KnowledgeChunk WHERE id = '" + edited.front()->id().toStdString() + "'").c_str());
        ASSERT_EQ(editedPk.size(), 1u);
        changed.push_back(editedPk.front());
        EXPECT_FALSE(index->update(*context, QStringLiteral("KB"), changed));

        // A row it held before and one it added are each found by their own vector.
        const qint64 added = changed[50];
        for (const auto &[pk, vector] : {std::pair(probe, probeVector), std::pair(added, vectorOf(added))}) {
            ASSERT_FALSE(vector.empty());
            KeptSearchIndex::Query query;
            query.embedding = vector;
            query.now = now;
            query.topK = 3;
            const auto hits = index->rank(query);
            ASSERT_FALSE(hits.empty());
            EXPECT_EQ(hits.front().pk, pk);
            EXPECT_NEAR(hits.front().vectorSimilarity, 1.0f, 1e-4f);
        }
    }
}

namespace {
std::vector<float> vectorOfRow(const QString &path, qint64 pk) {
    std::vector<float> floats;
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) return floats;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT embedding FROM KnowledgeChunk WHERE pk = ?", -1, &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_int64(statement, 1, pk);
        if (sqlite3_step(statement) == SQLITE_ROW) {
            floats.resize(size_t(sqlite3_column_bytes(statement, 0)) / sizeof(float));
            std::memcpy(floats.data(), sqlite3_column_blob(statement, 0), floats.size() * sizeof(float));
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return floats;
}
}  // namespace

// Every way out of an update, after added rows outgrew the vectors' room or with room to spare,
// leaves an index whose ranks (one running beside the update, and those after it) read its
// vectors where they now lie: read whole, and loaded from a file.
TEST_F(KeptSearchTest, EveryWayOutOfAnUpdateLeavesAnIndexARankReads) {
    enum class Way { tooManyChanged, textChanged, movedInBeforeTheLast, deadSavedAgain, tooManyDied, applied };
    struct Case {
        const char *name;
        Way way;
        int added;  // 200 rows have room for 22 (a file's) or 28 (read whole) more
        bool applied;
    };
    const Case cases[] = {
        {"too many changed at once", Way::tooManyChanged, 80, false},
        {"a text changed in place, after growth", Way::textChanged, 40, false},
        {"a text changed in place, with room", Way::textChanged, 1, false},
        {"a row moved in before the last, after growth", Way::movedInBeforeTheLast, 40, false},
        {"a dead row saved again, after growth", Way::deadSavedAgain, 40, false},
        {"too many rows died, after growth", Way::tooManyDied, 30, false},
        {"every change applied, after growth", Way::applied, 40, true},
        {"every change applied, with room", Way::applied, 1, true},
    };
    const QString path = container->path();
    addBase(QStringLiteral("OTHER"));
    int n = 0;
    for (const Case &c : cases) {
        for (const bool fromFile : {true, false}) {
            const std::string what = std::string(c.name) + (fromFile ? ", loaded from a file" : ", read whole");
            SCOPED_TRACE(what);
            const QString base = QStringLiteral("KB%1").arg(n++);
            addBase(base);
            addChunks(base, 0, 200);
            const std::string ofBase = "knowledgeBaseId = '" + base.toStdString() + "'";
            const std::vector<qint64> rows = pksOf(path, ("SELECT pk FROM KnowledgeChunk WHERE " + ofBase + " ORDER BY pk").c_str());
            ASSERT_EQ(rows.size(), 200u);
            // A row of another base, whose pk lies below the rows added next.
            addChunk(*context, QStringLiteral("OTHER"), QStringLiteral("stray.md"), QStringLiteral("the stray otter"), 0);
            ASSERT_TRUE(context->save().has_value());
            const qint64 stray = pksOf(path, "SELECT MAX(pk) FROM KnowledgeChunk").front();

            std::shared_ptr<KeptSearchIndex> index = KeptSearchIndex::read(*context, base);
            ASSERT_NE(index, nullptr);
            if (fromFile) {
                const QString file = dir.filePath(base + QStringLiteral(".index"));
                const int fd = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                ASSERT_GE(fd, 0);
                ASSERT_TRUE(index->save(fd, base, {1, 2}));
                index = KeptSearchIndex::load(fd, base, std::nullopt);
                ::close(fd);
                ASSERT_NE(index, nullptr);
            }
            const auto chunkAt = [&](qint64 pk, const QString &of = {}) {
                for (const auto &chunk : chunksOf(of.isEmpty() ? base : of))
                    if (pksOf(path, ("SELECT pk FROM KnowledgeChunk WHERE id = '" + chunk->id().toStdString() + "'").c_str()) ==
                        std::vector<qint64>{pk})
                        return chunk;
                return std::shared_ptr<store::KnowledgeChunk>();
            };
            // Rows that died in an update before this one.
            if (c.way == Way::deadSavedAgain) {
                chunkAt(rows[150])->setKnowledgeBaseId(QStringLiteral("OTHER"));
                ASSERT_TRUE(context->save().has_value());
                ASSERT_TRUE(index->update(*context, base, {rows[150]}));
                chunkAt(rows[150], QStringLiteral("OTHER"))->setKnowledgeBaseId(base);
                ASSERT_TRUE(context->save().has_value());
            }
            if (c.way == Way::tooManyDied) {
                for (size_t r = 0; r < 50; ++r) context->remove(chunkAt(rows[r]));
                ASSERT_TRUE(context->save().has_value());
                ASSERT_TRUE(index->update(*context, base, std::vector<qint64>(rows.begin(), rows.begin() + 50)));
            }

            // Texts of their own, so that each is the one row its vector finds best.
            for (int i = 0; i < c.added; ++i)
                addChunk(*context, base, QStringLiteral("added.md"), QStringLiteral("the added row %1 of %2").arg(i).arg(base), i);
            ASSERT_TRUE(context->save().has_value());
            std::vector<qint64> changed =
                pksOf(path, ("SELECT pk FROM KnowledgeChunk WHERE " + ofBase + " AND pk > " + std::to_string(stray) + " ORDER BY pk").c_str());
            ASSERT_EQ(changed.size(), size_t(c.added));
            const qint64 added = changed.back();
            // The change that gives up comes after the added rows.
            switch (c.way) {
            case Way::textChanged:
                chunkAt(rows[120])->setContent(QStringLiteral("zanzibar lantern"));
                changed.push_back(rows[120]);
                break;
            case Way::movedInBeforeTheLast:
                chunkAt(stray, QStringLiteral("OTHER"))->setKnowledgeBaseId(base);
                changed.push_back(stray);
                break;
            case Way::deadSavedAgain:
                changed.push_back(rows[150]);
                break;
            case Way::tooManyDied:
                for (size_t r = 50; r < 75; ++r) {
                    context->remove(chunkAt(rows[r]));
                    changed.insert(changed.begin() + qsizetype(r - 50), rows[r]);
                }
                break;
            case Way::tooManyChanged:
            case Way::applied:
                break;
            }
            ASSERT_TRUE(context->save().has_value());

            const qint64 probe = rows[100];
            const std::vector<float> probeVector = vectorOfRow(path, probe), addedVector = vectorOfRow(path, added);
            ASSERT_FALSE(probeVector.empty());
            ASSERT_FALSE(addedVector.empty());
            const auto top = [&](const std::vector<float> &vector) {
                KeptSearchIndex::Query query;
                query.text = QStringLiteral("otter river");
                query.embedding = vector;
                query.now = now;
                query.topK = 3;
                return index->rank(query);
            };
            // A rank beside the update, holding the index, as a search on the pool does.
            std::atomic<bool> updating{true};
            std::thread beside([&, holder = index] {
                while (updating.load()) {
                    KeptSearchIndex::Query query;
                    query.embedding = probeVector;
                    query.topK = 1;
                    const auto hits = holder->rank(query);
                    if (hits.empty() || std::abs(hits.front().vectorSimilarity - 1.0f) > 1e-4f) ADD_FAILURE() << "a rank beside the update lost the probe";
                }
            });
            const bool applied = index->update(*context, base, changed);
            updating = false;
            beside.join();
            EXPECT_EQ(applied, c.applied);

            // Found by its own vector (among any rows of the same text).
            const auto foundBy = [&](const std::vector<float> &vector, qint64 pk) {
                const auto hits = top(vector);
                return std::any_of(hits.begin(), hits.end(), [&](const KeptSearchIndex::Hit &h) {
                    return h.pk == pk && std::abs(h.vectorSimilarity - 1.0f) < 1e-4f;
                });
            };
            EXPECT_TRUE(foundBy(probeVector, probe));
            // The rows an update added before it gave up are ranked by their own vectors too.
            if (c.way != Way::tooManyChanged) {
                EXPECT_TRUE(foundBy(addedVector, added));
            }
        }
    }
}
