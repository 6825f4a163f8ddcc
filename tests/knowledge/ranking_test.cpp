#include "knowledge/bm25.h"
#include "knowledge/knowledgeranker.h"

#include <gtest/gtest.h>

#include <cmath>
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

}  // namespace
