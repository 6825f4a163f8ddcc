#include "knowledgefixture.h"

#include "embedding/hashingembedder.h"
#include "knowledge/knowledgeranker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUuid>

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

}  // namespace
