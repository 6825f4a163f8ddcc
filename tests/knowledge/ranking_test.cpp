#include "knowledge/bm25.h"
#include "knowledge/knowledgeranker.h"
#include "store/embeddingnorm.h"
#include "text/searchtokens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

using namespace pellix::knowledge;
using pellix::chat::KnowledgeSearchResult;

namespace {

TEST(BM25Test, TokensAreFoldedRunsOfLettersAndDigits) {
    const std::vector<std::pair<QString, QStringList>> cases = {
        {QStringLiteral("Don't re-use e-mail_addresses!"),
         {QStringLiteral("don"), QStringLiteral("re"), QStringLiteral("use"), QStringLiteral("mail"), QStringLiteral("addresses")}},
        {QStringLiteral("Caf\u00e9 au lait, 2024"),
         {QStringLiteral("cafe"), QStringLiteral("au"), QStringLiteral("lait"), QStringLiteral("2024")}},
        {QStringLiteral("a I x"), {}},
        {QStringLiteral("\u00c9COLE \u00e9cole"), {QStringLiteral("ecole"), QStringLiteral("ecole")}},
        {QStringLiteral("\u00c9lan"), {QStringLiteral("elan")}},
        // Case folding, not lower-casing; a script without spaces stays one token.
        {QStringLiteral("Stra\u00dfe"), {QStringLiteral("strasse")}},
        {QStringLiteral("\u77e5\u8bc6\u5e93\u641c\u7d22"), {QStringLiteral("\u77e5\u8bc6\u5e93\u641c\u7d22")}},
        // One user-perceived character, whatever its code points: dropped.
        {QStringLiteral("\u1100\u1161 ok"), {QStringLiteral("ok")}},
    };
    for (const auto &[text, tokens] : cases) EXPECT_EQ(BM25::tokenize(text), tokens) << text.toStdString();
}

TEST(BM25Test, ScoresFollowTheFormula) {
    const auto zebra = BM25::scores(QStringLiteral("zebra"),
                                    {QStringLiteral("a zebra grazes"), QStringLiteral("lions hunt"), QStringLiteral("birds sing")});
    ASSERT_EQ(zebra.size(), 3u);
    // N = 3, df = 1: idf = ln(2.5 / 1.5 + 1); length 2 of avgdl 2: tf 2.2 / (1.2 + 1).
    EXPECT_NEAR(zebra[0], std::log(2.5f / 1.5f + 1.0f), 1e-6);
    EXPECT_NEAR(std::log(2.5 / 1.5 + 1), 0.98, 0.005);
    EXPECT_EQ(zebra[1], 0);
    EXPECT_EQ(zebra[2], 0);

    EXPECT_EQ(BM25::scores(QStringLiteral("zebra"), {}), std::vector<float>{});
    EXPECT_EQ(BM25::scores(QStringLiteral("- ! a"), {QStringLiteral("zebra")}), std::vector<float>{0});
    EXPECT_EQ(BM25::scores(QStringLiteral("zebra"), {QStringLiteral("..."), QStringLiteral("")}), (std::vector<float>{0, 0}));

    // In every document: still a little above 0.
    const auto everywhere = BM25::scores(QStringLiteral("cat"), {QStringLiteral("cat"), QStringLiteral("cat dog")});
    EXPECT_GT(everywhere[0], 0);
    EXPECT_GT(everywhere[0], everywhere[1]);  // the shorter document
    const float idf = std::log(0.5f / 2.5f + 1.0f);
    EXPECT_NEAR(everywhere[0], 2.2f / ((1 * 0.75f / 1.5f + 0.25f) * 1.2f + 1) * idf, 1e-6);
}

KnowledgeRanker::Chunk chunk(const QString &source, const QString &content, std::vector<float> embedding = {}, qint64 index = 0) {
    return {source, content, index, std::move(embedding)};
}

KnowledgeRanker::Query query(const QString &text, std::optional<std::vector<float>> embedding = std::nullopt, int topK = 10) {
    KnowledgeRanker::Query q;
    q.text = text;
    q.embedding = std::move(embedding);
    q.topK = topK;
    q.now = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
    return q;
}

QStringList sources(const std::vector<KnowledgeSearchResult> &results) {
    QStringList out;
    for (const auto &r : results) out << r.id();
    return out;
}

TEST(KnowledgeRankerTest, WordsAloneWithoutAQueryVector) {
    auto q = query(QStringLiteral("otter"));
    const auto results = KnowledgeRanker::rank(q, {chunk(QStringLiteral("a"), QStringLiteral("no match")),
                                                   chunk(QStringLiteral("b"), QStringLiteral("otter otter"), {1, 0}, 3)});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(sources(results), (QStringList{QStringLiteral("b#3"), QStringLiteral("a#0")}));
    EXPECT_FLOAT_EQ(results[0].similarity, 0.95f);
    EXPECT_EQ(results[0].vectorSimilarity, 0);
    EXPECT_GT(results[0].lexicalScore, 0);
    EXPECT_EQ(results[1].similarity, 0);
}

// A stored vector holding NaN or infinity counts as 0 and the order stays a strict one.
TEST(KnowledgeRankerTest, NonFiniteSimilaritiesCountAsZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<KnowledgeRanker::Chunk> chunks;
    for (int i = 0; i < 40; ++i)
        chunks.push_back(chunk(QStringLiteral("n%1").arg(i), QStringLiteral("filler"), {i % 2 ? nan : inf, 1}));
    chunks.push_back(chunk(QStringLiteral("good"), QStringLiteral("filler"), {1, 0}));
    const auto results = KnowledgeRanker::rank(query(QStringLiteral("nothing"), std::vector<float>{1, 0}, 100), chunks);
    ASSERT_EQ(results.size(), chunks.size());
    EXPECT_EQ(results.front().sourceName, QStringLiteral("good"));
    for (const auto &r : results) {
        EXPECT_TRUE(std::isfinite(r.similarity)) << r.sourceName.toStdString();
        EXPECT_TRUE(std::isfinite(r.vectorSimilarity)) << r.sourceName.toStdString();
    }
    // The rest keep their input order.
    for (size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[i].sourceName, QStringLiteral("n%1").arg(i - 1));
    EXPECT_EQ(KnowledgeRanker::cosine(std::vector<float>{nan}.data(), std::vector<float>{1}.data(), 1), 0);
}

TEST(KnowledgeRankerTest, SignalsMixAndRecencyAddsAtMostAFiftieth) {
    auto q = query(QStringLiteral("otter"), std::vector<float>{1, 0});
    q.modifiedDates = {{QStringLiteral("today"), q.now},
                       {QStringLiteral("old"), q.now.addDays(-45)},
                       {QStringLiteral("future"), q.now.addDays(3)}};
    const auto results = KnowledgeRanker::rank(q, {chunk(QStringLiteral("old"), QStringLiteral("x"), {0, 1}),
                                                   chunk(QStringLiteral("future"), QStringLiteral("x"), {0, 1}),
                                                   chunk(QStringLiteral("short"), QStringLiteral("x"), {1, 0, 0}),
                                                   chunk(QStringLiteral("today"), QStringLiteral("otter"), {1, 0})});
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(sources(results), (QStringList{QStringLiteral("today#0"), QStringLiteral("future#0"), QStringLiteral("old#0"),
                                             QStringLiteral("short#0")}));
    EXPECT_FLOAT_EQ(results[0].similarity, 1.0f);
    EXPECT_FLOAT_EQ(results[1].similarity, 0.05f);
    EXPECT_FLOAT_EQ(results[2].similarity, 0.025f);
    EXPECT_EQ(results[3].vectorSimilarity, 0);  // another length
    EXPECT_FALSE(results[3].modifiedAt.has_value());

    // Every cosine negative: the vector part counts and scales to 0.
    const auto negative = KnowledgeRanker::rank(query(QStringLiteral("otter"), std::vector<float>{-1, 0}),
                                                {chunk(QStringLiteral("a"), QStringLiteral("otter"), {1, 0})});
    EXPECT_FLOAT_EQ(negative[0].similarity, 0.4f * 0.95f);
    EXPECT_FLOAT_EQ(negative[0].vectorSimilarity, -1.0f);

    EXPECT_TRUE(KnowledgeRanker::rank(query(QStringLiteral("otter"), std::nullopt, 0), {chunk(QStringLiteral("a"), QStringLiteral("otter"))}).empty());
}

TEST(KnowledgeRankerTest, FileURLsOnlyForCleanNamesInsideTheRoot) {
    const QString root = QStringLiteral("/home/me/Docs/");
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {QStringLiteral("notes/plan.md"), QStringLiteral("/home/me/Docs/notes/plan.md")},
        {QStringLiteral("caf\u00e9 #1?.md"), QStringLiteral("/home/me/Docs/caf\u00e9 #1?.md")},
        {QStringLiteral("../secret.txt"), std::nullopt},
        {QStringLiteral("a/../../b"), std::nullopt},
        {QStringLiteral("./a"), std::nullopt},
        {QStringLiteral("/etc/passwd"), std::nullopt},
        {QStringLiteral("a//b"), std::nullopt},
        {QStringLiteral("dir/"), std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b"), std::nullopt},
    };
    for (const auto &[name, path] : cases) {
        const auto url = KnowledgeRanker::fileURL(root, name);
        ASSERT_EQ(url.has_value(), path.has_value()) << name.toStdString();
        if (url) EXPECT_EQ(url->toLocalFile(), *path) << name.toStdString();
    }

    auto q = query(QStringLiteral("x"));
    q.folderId = QStringLiteral("F1");
    q.folderRoot = root;
    const auto results = KnowledgeRanker::rank(q, {chunk(QStringLiteral("../up.md"), QStringLiteral("x")),
                                                   chunk(QStringLiteral("in.md"), QStringLiteral("x"))});
    EXPECT_EQ(results[0].folderId, QStringLiteral("F1"));
    EXPECT_FALSE(results[0].fileURL.has_value());
    EXPECT_EQ(results[1].fileURL, QUrl::fromLocalFile(QStringLiteral("/home/me/Docs/in.md")));
}

// A corpus of a few thousand distinct words, some in several forms (case, accents, a
// decomposed mark, a script without spaces), repeated with a skewed frequency.
QStringList naturalCorpus(int documents) {
    static const char *syllables[] = {"ka", "lo", "mi", "ne", "su", "ta", "ri", "po", "ve", "da", "zu", "ho", "fe", "ga"};
    QStringList vocabulary;
    for (int i = 0; i < 3000; ++i) {
        QString w;
        for (int n = i, parts = 1 + i % 3; parts > 0 || n > 0; --parts, n /= 14) w += QLatin1String(syllables[n % 14]);
        if (i % 37 == 0) w[0] = w[0].toUpper();
        if (i % 53 == 0) w += QStringLiteral("\u00e9");   // é
        if (i % 59 == 0) w += QStringLiteral("e\u0301");  // e and a combining acute
        if (i % 97 == 0) w = QStringLiteral("\u77e5\u8bc6") + w;
        if (i % 101 == 0) w += QStringLiteral("\u00df");  // ß folds to ss
        vocabulary << w;
    }
    QStringList texts;
    quint32 seed = 7;
    for (int d = 0; d < documents; ++d) {
        QString text;
        const int words = d % 23 == 0 ? 0 : 20 + int(d % 60);
        for (int k = 0; k < words; ++k) {
            seed = seed * 1664525u + 1013904223u;
            const quint32 r = seed >> 8;
            // Rank by the square of a uniform draw: low ranks far more often.
            const int rank = int((double(r % 4096) / 4096.0) * (double(r % 4096) / 4096.0) * vocabulary.size());
            text += vocabulary[rank];
            text += k % 11 == 10 ? QStringLiteral(". ") : (k % 7 == 6 ? QStringLiteral(", ") : QStringLiteral(" "));
        }
        if (d % 31 == 0) text += QStringLiteral(" 2024 x \U0001F600 a");
        texts << text;
    }
    return texts;
}

TEST(BM25Test, KeptTermStatisticsScoreExactlyAsTheTexts) {
    const QStringList texts = naturalCorpus(1200);
    std::vector<QByteArray> kept;
    for (const QString &t : texts) kept.push_back(pellix::text::termStatistics(t));
    const std::vector<QByteArrayView> views(kept.begin(), kept.end());
    const QStringList queries = {
        QStringLiteral("ka"), QStringLiteral("KA lo lo mi"), QStringLiteral("kaloka sutari"),
        QStringLiteral("Kamine\u00c9 pove"), QStringLiteral("kaloe\u0301 \u77e5\u8bc6ka"), QStringLiteral("sussa kasu\u00df"),
        QStringLiteral("2024 zebra"), QStringLiteral("nothingfound"), QStringLiteral("- ! a"), QStringLiteral("")};
    int matched = 0;
    for (const QString &q : queries) {
        SCOPED_TRACE(q.toStdString());
        const auto fromTexts = BM25::scores(q, texts);
        const auto fromKept = BM25::scoresOfStatistics(q, views);
        ASSERT_EQ(fromKept.size(), fromTexts.size());
        for (size_t i = 0; i < fromTexts.size(); ++i) {
            ASSERT_EQ(fromKept[i], fromTexts[i]) << "document " << i;
            if (fromTexts[i] > 0) ++matched;
        }
    }
    EXPECT_GT(matched, 100);  // the corpus and queries do find words

    // The ranker takes the kept statistics when every chunk has them: the same results.
    std::vector<KnowledgeRanker::Chunk> plain, withTerms;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        plain.push_back({QStringLiteral("doc%1.md").arg(i / 10), texts[i], i % 10, {}});
        withTerms.push_back({QStringLiteral("doc%1.md").arg(i / 10), texts[i], i % 10, {}, kept[size_t(i)]});
    }
    KnowledgeRanker::Query ranked;
    ranked.text = QStringLiteral("KA lo pove");
    ranked.topK = 50;
    ranked.now = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    const auto a = KnowledgeRanker::rank(ranked, plain);
    const auto b = KnowledgeRanker::rank(ranked, withTerms);
    ASSERT_EQ(a.size(), 50u);
    ASSERT_EQ(b.size(), a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(b[i].content, a[i].content) << i;
        EXPECT_EQ(b[i].lexicalScore, a[i].lexicalScore) << i;
        EXPECT_EQ(b[i].similarity, a[i].similarity) << i;
    }
}

// Row i of a set of test vectors: random, but for a zero vector (5), one longer than the rest
// (6), one holding NaN (7) and one holding infinity (8).
template <class Next>
std::vector<float> testRow(Next &next, size_t dims, int i) {
    std::vector<float> v(dims);
    for (auto &x : v) x = next() * float(1 + i % 7);
    if (i == 5) std::fill(v.begin(), v.end(), 0.0f);
    if (i == 6) v.resize(dims + 1);
    if (i == 7) v[dims / 2] = std::numeric_limits<float>::quiet_NaN();
    if (i == 8) v[0] = std::numeric_limits<float>::infinity();
    return v;
}

// Each chunk's norm kept with its vector (as the store writes it) ranks a fixed set exactly as
// the norms taken at every query did: the same order, the same similarities within float
// rounding; zero vectors, vectors of another length and non-finite ones count as before.
TEST(KnowledgeRankerTest, KeptNormsRankAsNormsTakenAtTheQuery) {
    quint32 state = 11;
    const auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / float(1 << 24) - 0.5f;
    };
    for (const size_t dims : {3u, 33u, 512u, 1536u}) {
        SCOPED_TRACE(dims);
        std::vector<KnowledgeRanker::Chunk> taken, kept;
        for (int i = 0; i < 300; ++i) {
            const std::vector<float> v = testRow(next, dims, i);
            auto c = chunk(QStringLiteral("d%1.md").arg(i / 10), i % 3 ? QStringLiteral("otter boat") : QStringLiteral("sea"), v, i % 10);
            taken.push_back(c);
            c.embeddingNorm = pellix::store::normOfEmbedding(v);
            kept.push_back(std::move(c));
        }
        std::vector<float> q(dims);
        for (auto &x : q) x = next();
        const auto a = KnowledgeRanker::rank(query(QStringLiteral("otter"), q, 300), taken);
        const auto b = KnowledgeRanker::rank(query(QStringLiteral("otter"), q, 300), kept);
        ASSERT_EQ(a.size(), 300u);
        ASSERT_EQ(b.size(), a.size());
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(b[i].id(), a[i].id()) << i;
            EXPECT_NEAR(b[i].vectorSimilarity, a[i].vectorSimilarity, 2e-6f) << i;
            EXPECT_NEAR(b[i].similarity, a[i].similarity, 2e-6f) << i;
            // The zero vector, the longer one and the non-finite ones.
            if (b[i].sourceName == QStringLiteral("d0.md") && b[i].chunkIndex >= 5 && b[i].chunkIndex <= 8)
                EXPECT_EQ(b[i].vectorSimilarity, 0.0f) << b[i].id().toStdString();
        }
    }
}

// The vectors side by side in one block, as the search lays them out, rank exactly as the same
// vectors held one per chunk: the same order and the very same scores, a block small enough for
// the heap or large enough for huge pages, with zero, non-finite and other-length vectors.
TEST(KnowledgeRankerTest, VectorsSideBySideRankAsEachChunksOwn) {
    quint32 state = 29;
    const auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / float(1 << 24) - 0.5f;
    };
    for (const auto &[dims, count] : std::vector<std::pair<size_t, int>>{{3, 300}, {33, 301}, {512, 302}, {1536, 803}}) {
        SCOPED_TRACE(dims);
        std::vector<KnowledgeRanker::Chunk> own, sideBySide;
        auto vectors = std::make_shared<KnowledgeRanker::Vectors>(dims, size_t(count));
        for (int i = 0; i < count; ++i) {
            const std::vector<float> v = testRow(next, dims, i);
            auto c = chunk(QStringLiteral("d%1.md").arg(i / 10), i % 3 ? QStringLiteral("otter boat") : QStringLiteral("sea"), v, i % 10);
            c.embeddingNorm = pellix::store::normOfEmbedding(v);
            own.push_back(c);
            c.vectorRow = vectors->append(QByteArrayView(reinterpret_cast<const char *>(v.data()), qsizetype(v.size() * sizeof(float))),
                                          *c.embeddingNorm);
            EXPECT_EQ(c.vectorRow.has_value(), i != 6) << i;  // only rows of the block's length
            c.embedding.clear();
            sideBySide.push_back(std::move(c));
        }
        for (size_t r = 0; r < vectors->size(); ++r) ASSERT_EQ(reinterpret_cast<std::uintptr_t>(vectors->row(r)) % 64, 0u);
        std::vector<float> q(dims);
        for (auto &x : q) x = next();
        auto ranked = query(QStringLiteral("otter"), q, count);
        const auto a = KnowledgeRanker::rank(ranked, own);
        ranked.vectors = vectors;
        const auto b = KnowledgeRanker::rank(ranked, sideBySide);
        ASSERT_EQ(a.size(), size_t(count));
        ASSERT_EQ(b.size(), a.size());
        int scored = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(b[i].id(), a[i].id()) << i;
            EXPECT_EQ(b[i].vectorSimilarity, a[i].vectorSimilarity) << i;
            EXPECT_EQ(b[i].similarity, a[i].similarity) << i;
            EXPECT_EQ(b[i].lexicalScore, a[i].lexicalScore) << i;
            if (a[i].vectorSimilarity != 0) ++scored;
        }
        EXPECT_GT(scored, count - 10);
        // A block of another length than the query's is not read: no vector similarity at all.
        ranked.embedding = std::vector<float>(dims + 2, 1.0f);
        for (const auto &r : KnowledgeRanker::rank(ranked, sideBySide)) ASSERT_EQ(r.vectorSimilarity, 0.0f);
    }
    // A full block, or bytes that are no whole row, take nothing.
    KnowledgeRanker::Vectors two(2, 1);
    const float row[3] = {1, 2, 3};
    EXPECT_FALSE(two.append(QByteArrayView(reinterpret_cast<const char *>(row), 7), 1).has_value());
    EXPECT_EQ(two.append(QByteArrayView(reinterpret_cast<const char *>(row), 8), 2), std::optional<size_t>(0));
    EXPECT_FALSE(two.append(QByteArrayView(reinterpret_cast<const char *>(row), 8), 2).has_value());
    EXPECT_EQ(two.size(), 1u);
    EXPECT_EQ(two.row(0)[1], 2.0f);
}

// Statistics kept for a query's words alone count those words as the whole ones do, words
// beyond ASCII (bytes above 0x7f, which order after every ASCII one) among them, and score alike.
TEST(BM25Test, StatisticsKeptForTheQueryWordsCountAsTheWholeOnes) {
    const QString text = QStringLiteral("Caf\u00e9 \u00fcber zebra otter caf\u00e9 \u77e5\u8bc6 otter a Otter 2024");
    const QByteArray whole = pellix::text::termStatistics(text);
    const pellix::text::TermStatistics read(whole);
    std::vector<std::string> words = {"2024", "cafe", "missing", "otter", "uber", "zz", "\xe7\x9f\xa5\xe8\xaf\x86"};
    ASSERT_TRUE(std::is_sorted(words.begin(), words.end()));
    const QByteArray kept = read.only(words);
    const pellix::text::TermStatistics only(kept);
    ASSERT_TRUE(only.isValid());
    EXPECT_LT(kept.size(), whole.size());
    EXPECT_EQ(only.words(), read.words());
    for (const auto &w : words) EXPECT_EQ(only.count(w), read.count(w)) << w;
    EXPECT_EQ(only.count("otter"), 3u);
    EXPECT_EQ(only.count("\xe7\x9f\xa5\xe8\xaf\x86"), 1u);
    EXPECT_EQ(only.count("zebra"), 0u);  // not asked for
    EXPECT_EQ(read.count("zebra"), 1u);
    for (const QString &q : {QStringLiteral("otter caf\u00e9 2024"), QStringLiteral("\u77e5\u8bc6 uber"), QStringLiteral("missing")}) {
        std::vector<std::string> terms;
        for (const QString &t : BM25::queryTerms(q)) terms.push_back(t.toStdString());
        std::sort(terms.begin(), terms.end());
        const std::vector<QByteArray> docs = {whole, pellix::text::termStatistics(QStringLiteral("otter boat"))};
        std::vector<QByteArray> reduced;
        for (const auto &d : docs) reduced.push_back(pellix::text::TermStatistics(d).only(terms));
        EXPECT_EQ(BM25::scoresOfStatistics(q, {reduced.begin(), reduced.end()}), BM25::scoresOfStatistics(q, {docs.begin(), docs.end()}))
            << q.toStdString();
    }
    // Nothing of statistics that are not valid, so they stay not valid.
    EXPECT_TRUE(pellix::text::TermStatistics(whole.left(5)).only(words).isEmpty());
}

TEST(BM25Test, DamagedTermStatisticsReadAsNoWords) {
    const QByteArray good = pellix::text::termStatistics(QStringLiteral("otter boat otter"));
    const pellix::text::TermStatistics read(good);
    ASSERT_TRUE(read.isValid());
    EXPECT_EQ(read.words(), 3u);
    EXPECT_EQ(read.count("otter"), 2u);
    EXPECT_EQ(read.count("boat"), 1u);
    EXPECT_EQ(read.count("ott"), 0u);
    // Cut short or of another version: not read. Ends pointing past the words: the words they
    // would name are missing, and nothing is read outside the blob.
    EXPECT_FALSE(pellix::text::TermStatistics(good.left(5)).isValid());
    EXPECT_FALSE(pellix::text::TermStatistics(QByteArray("\x02") + good.mid(1)).isValid());
    QByteArray wrongEnd = good;
    wrongEnd[9] = char(0x7f);  // the first word's end
    for (const QByteArray &bad : {good.left(good.size() - 3), wrongEnd}) {
        const pellix::text::TermStatistics damaged(bad);
        EXPECT_EQ(damaged.count("otter"), 0u);
        EXPECT_EQ(damaged.count("boat"), 0u);
    }
    EXPECT_FALSE(pellix::text::TermStatistics(QByteArray()).isValid());
}

}  // namespace
