/*
 * Checks how text is cut into overlapping chunks for the knowledge base. Cuts are made at a break
 * near the target length where there is one, otherwise at the target, and the next chunk starts
 * the overlap before the last cut. Lengths count whole characters as a reader sees them, not code
 * units.
 */
#include "knowledge/knowledgebaseservice.h"

#include <gtest/gtest.h>

using pellix::knowledge::KnowledgeBaseService;

namespace {

struct ChunkCase {
    const char *name;
    QString text;
    int target, overlap;
    QStringList expected;
};

QString repeated(int n, QChar c) { return QString(n, c); }

TEST(Chunking, CutsAtBreaksWithinTheWindowAndOverlaps) {
    const QString x901 = repeated(901, u'x');
    // A "." 150 characters before the target end, none after it.
    const QString dotted = repeated(749, u'a') + QLatin1Char('.') + repeated(400, u'b');
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");  // one character
    // With 901 characters the first chunk ends at 900 and the next starts at 780, which leaves
    // 121. In "dotted" the cut falls after the dot, at 750, so the next chunk starts at 630 with
    // 119 letters and the dot. An overlap larger than the target still moves on by one character,
    // or the cutting would never end.
    const std::vector<ChunkCase> cases = {
        {"empty", QString(), 900, 120, {}},
        {"blank", QStringLiteral(" \n\t \r\n "), 900, 120, {}},
        {"word in spaces", QStringLiteral("   word  "), 900, 120, {QStringLiteral("word")}},
        {"crlf", QStringLiteral("a\r\nb"), 900, 120, {QStringLiteral("a\nb")}},
        {"exactly the target", repeated(900, u'y'), 900, 120, {repeated(900, u'y')}},
        {"one over, no break", x901, 900, 120, {repeated(900, u'x'), repeated(121, u'x')}},
        {"dot in the window", dotted, 900, 120,
         {repeated(749, u'a') + QLatin1Char('.'), repeated(119, u'a') + QLatin1Char('.') + repeated(400, u'b')}},
        // A lone carriage return is neither converted nor a break.
        {"lone cr", repeated(5, u'c') + QLatin1Char('\r') + repeated(5, u'd'), 4, 0,
         {QStringLiteral("cccc"), QStringLiteral("c\rdd"), QStringLiteral("ddd")}},
        {"graphemes count as one", family + family + family, 2, 0, {family + family, family}},
        {"overlap past the target", QStringLiteral("abcde"), 2, 10,
         {QStringLiteral("ab"), QStringLiteral("bc"), QStringLiteral("cd"), QStringLiteral("de")}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(KnowledgeBaseService::chunk(c.text, c.target, c.overlap), c.expected) << c.name;
}

TEST(Chunking, NoBreakInTheWindowEndsAtTheTarget) {
    // The "." lies 201 characters before the target end: outside the window.
    const QString text = repeated(698, u'a') + QLatin1Char('.') + repeated(500, u'b');
    const QStringList chunks = KnowledgeBaseService::chunk(text, 900, 120);
    // Asserted, because the next line reads the first chunk and would go out of range on an empty
    // list.
    ASSERT_GE(chunks.size(), 2);
    EXPECT_EQ(chunks[0].size(), 900);
}

}  // namespace
