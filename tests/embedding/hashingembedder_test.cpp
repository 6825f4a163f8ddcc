// The hashing embedder beside scikit-learn's HashingVectorizer, run on the spot by Debian's
// python3 with python3-sklearn, and beside vectors kept here so any change to it shows.
#include "embedding/hashingembedder.h"

#include <QProcess>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <map>

using namespace pellix::embedding;

namespace {

const QStringList corpus = {
    QStringLiteral("The quick brown fox jumps over the lazy dog."),
    QStringLiteral("Hello, wörld! Café naïve façade résumé."),
    QStringLiteral("ΟΔΟΣ ΣΟΦΙΑΣ: Greek capitals end in a final sigma."),
    QStringLiteral("İstanbul and ISTANBUL and istanbul"),
    QStringLiteral("Straße, Maß und Fuß"),
    QStringLiteral("東京は日本の首都です。 日本語のテキスト"),
    QStringLiteral("emoji 😀🎉 between words 👍🏽 ok"),
    QStringLiteral("snake_case_name and CamelCase and x1 y2 z"),
    QStringLiteral("a b c d e f"),
    QStringLiteral("tabs\tand\nnew lines\r\nand  double  spaces\u00a0and no-break"),
    QStringLiteral("ﬁne ligatures and ＦＵＬＬＷＩＤＴＨ letters, ² and ½"),
    QStringLiteral("  leading and trailing  "),
    QStringLiteral("x"),
    QStringLiteral("!!! ??? ..."),
    QStringLiteral("Zoë's café—open 9–5, €3.50"),
    QStringLiteral("Ærøskøbing Łódź Dvořák"),
    QStringLiteral("Nội dung tiếng Việt có dấu"),
    QStringLiteral("مرحبا بالعالم"),
    QStringLiteral("Привет, мир! Ёлка"),
    QString(QStringLiteral("Knowledge bases cut documents into chunks of about nine hundred characters. ")).repeated(12),
};

// Sends all texts to one Python process as a JSON array on standard input and reads back one
// vector per text, in the same order. An empty result stands for any failure to run, so callers
// must check the size before indexing.
std::vector<std::vector<double>> sklearnVectors(const QStringList &texts) {
    nlohmann::json input = nlohmann::json::array();
    for (const QString &t : texts) input.push_back(t.toStdString());
    QProcess python;
    python.start(QStringLiteral(PELLIX_SKLEARN_PYTHON), {QStringLiteral(PELLIX_SKLEARN_SCRIPT)});
    // No failure is recorded here: the caller's size check reports it, along with the interpreter
    // it tried.
    if (!python.waitForStarted(10000)) return {};
    python.write(QByteArray::fromStdString(input.dump()));
    // A script that reads its input to the end sees that end only once the channel is closed; left
    // open, both sides would wait until the timeout below.
    python.closeWriteChannel();
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        ADD_FAILURE() << python.readAllStandardError().toStdString();
        return {};
    }
    return nlohmann::json::parse(python.readAllStandardOutput().toStdString()).get<std::vector<std::vector<double>>>();
}

}  // namespace

TEST(HashingEmbedderTest, EqualsScikitLearnsHashingVectorizers) {
    const auto expected = sklearnVectors(corpus);
    // Has to be fatal, because the loop below indexes the expected vectors by corpus position.
    ASSERT_EQ(expected.size(), std::size_t(corpus.size()))
        << "python3 with python3-sklearn is needed (" << PELLIX_SKLEARN_PYTHON << ")";
    for (qsizetype i = 0; i < corpus.size(); ++i) {
        SCOPED_TRACE(corpus[i].toStdString());
        const auto vector = HashingEmbedder::embed(corpus[i]);
        ASSERT_TRUE(vector.has_value());
        ASSERT_EQ(vector->size(), 512u);
        double length = 0;
        for (std::size_t j = 0; j < 512; ++j) {
            EXPECT_NEAR((*vector)[j], expected[std::size_t(i)][j], 1e-6) << "bucket " << j;
            length += double((*vector)[j]) * (*vector)[j];
        }
        // This is the squared length, which is 1 for a unit vector just as the length is, so no
        // square root is needed.
        EXPECT_NEAR(length, 1.0, 1e-5);
    }
}

// The bucket counts before scaling, kept as they were when the stored vectors were first made.
TEST(HashingEmbedderTest, GivesTheVectorsItAlwaysGave) {
    // Maps a bucket to its signed count; a bucket left out must come out as zero. In "to be or not
    // to be" the repeated words give counts of 2 or -2.
    const std::vector<std::pair<QString, std::map<int, int>>> golden = {
        {QStringLiteral("Hello, wörld!"),
         {{30, -1}, {71, 1}, {140, 1}, {149, -1}, {156, 1}, {213, 1}, {218, -1}, {231, 1}, {261, -1}, {271, 1}, {284, -1},
          {308, -1}, {360, -1}, {408, -1}, {442, -1}}},
        {QStringLiteral("Café crème"),
         {{14, -1}, {84, -1}, {106, -1}, {156, -1}, {191, -1}, {216, 1}, {241, -1}, {253, 1}, {373, -1}, {374, -1},
          {445, -1}, {490, 1}}},
        {QStringLiteral("x"), {{22, 1}}},
        {QStringLiteral("to be or not to be"),
         {{0, 1}, {49, -2}, {62, 1}, {91, 2}, {166, -1}, {214, 2}, {281, -1}, {339, -1}, {344, 2}, {359, 1}, {372, 2},
          {377, 1}, {382, -2}, {407, 2}, {460, 2}, {476, 1}}},
    };
    for (const auto &[text, counts] : golden) {
        SCOPED_TRACE(text.toStdString());
        const auto vector = HashingEmbedder::embed(text);
        ASSERT_TRUE(vector.has_value());
        double norm = 0;
        // For "to be or not to be", eight counts of size 2 and eight of size 1 sum to 40 when
        // squared, so the norm is about 6.325.
        for (const auto &[bucket, count] : counts) norm += double(count) * count;
        norm = std::sqrt(norm);
        for (int j = 0; j < 512; ++j) {
            const auto it = counts.find(j);
            // Multiplying by the norm undoes the scaling: a stored 0.3162 times 6.325 is the count
            // 2 again.
            EXPECT_NEAR((*vector)[std::size_t(j)] * norm, it == counts.end() ? 0 : it->second, 1e-4) << "bucket " << j;
        }
    }
}

TEST(HashingEmbedderTest, OnlyATextWithoutAFeatureHasNoVector) {
    EXPECT_FALSE(HashingEmbedder::embed(QString()).has_value());
    // The no-break space counts as blank too, so it gives no character feature.
    EXPECT_FALSE(HashingEmbedder::embed(QStringLiteral(" \t\n\u00a0 ")).has_value());
    // A single character still makes a character feature (" x ").
    EXPECT_TRUE(HashingEmbedder::embed(QStringLiteral("x")).has_value());
    EXPECT_TRUE(HashingEmbedder::embed(QStringLiteral("?")).has_value());
}

// The hash's published test values.
TEST(HashingEmbedderTest, HashesAsMurmurHash3) {
    EXPECT_EQ(HashingEmbedder::murmurHash3(""), 0u);
    // Without input bytes only the seed and the final mixing shape the result.
    EXPECT_EQ(HashingEmbedder::murmurHash3("", 1), 0x514E28B7u);
    // 13 bytes make three blocks of four and a tail of one byte; the 43 bytes below leave a tail
    // of three.
    EXPECT_EQ(HashingEmbedder::murmurHash3("Hello, world!", 1234), 0xFAF6CDB3u);
    EXPECT_EQ(HashingEmbedder::murmurHash3("The quick brown fox jumps over the lazy dog"), 0x2E4FF723u);
}
