/*
 * Checks two ways of carrying inline formulas next to text: numbered placeholders inside a plain
 * string, and runs of a RichText that hold the formula as an attribute. In both, the input is
 * split into an ordered list of text and formula pieces. The tests compare whole lists, so order
 * and merging count as much as content.
 */
#include "support/qtprinters.h"

#include "markdown/mathplaceholders.h"
#include "markdown/richtext.h"

#include <gtest/gtest.h>

using namespace pellix::markdown;

namespace {

using Piece = MathPlaceholders::Piece;
const QString O(QChar(MathPlaceholders::open)), C(QChar(MathPlaceholders::close));

TEST(RichText, EqualByCharactersAndAttributesHoweverBuilt) {
    const RichAttributes bold{InlineIntent::StronglyEmphasized, {}, {}};
    RichText a;
    a.append(u"ab"_qs, bold);
    a.append(u"c"_qs, bold);
    a.append(u""_qs);
    a.append(u"d"_qs);
    RichText b;
    b.append(u"a"_qs, bold);
    b.append(u"bc"_qs, bold);
    b.append(u"d"_qs);
    // The two texts were appended in different cuts, ab then c against a then bc, yet they are
    // equal because neighbours with the same attributes merge. Two runs remain, a bold abc and a
    // plain d.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.runs().size(), 2u);
    EXPECT_EQ(a.plainText(), u"abcd");

    RichText linked(u"abcd"_qs, {{}, QUrl(u"https://a.example"_qs), {}});
    EXPECT_NE(linked, RichText(u"abcd"_qs));
    EXPECT_NE(RichText(u"x"_qs, {InlineIntent::Code, {}, {}}), RichText(u"x"_qs));
}

TEST(MathPlaceholders, CutsOnlyValidPlaceholders) {
    const QStringList one = {u"F"_qs};
    const QStringList three = {u"A"_qs, u"B"_qs, u"C"_qs};
    const QString p0 = MathPlaceholders::placeholder(0);
    EXPECT_EQ(MathPlaceholders::placeholder(10), O + u"10"_qs + C);

    struct Row {
        QString text;
        QStringList formulas;
        std::vector<Piece> expected;
    };
    // An index counts only if the list has a formula for it: 0 with an empty list and 7 with a
    // list of three stay text, markers included. After two open markers in a row, the second
    // starts the placeholder and the first is left as text. Empty input gives one empty text
    // piece, but adjacent placeholders get no empty piece between them.
    const std::vector<Row> rows = {
        {p0, {}, {Piece::ofText(p0)}},
        {u""_qs, {}, {Piece::ofText(u""_qs)}},
        {u"a"_qs + p0 + u"b"_qs, one, {Piece::ofText(u"a"_qs), Piece::ofFormula(u"F"_qs), Piece::ofText(u"b"_qs)}},
        {p0, one, {Piece::ofFormula(u"F"_qs)}},
        {p0 + MathPlaceholders::placeholder(2), three, {Piece::ofFormula(u"A"_qs), Piece::ofFormula(u"C"_qs)}},
        {O + u"7"_qs + C, three, {Piece::ofText(O + u"7"_qs + C)}},
        {O + C, three, {Piece::ofText(O + C)}},
        {O + u"x"_qs + C, three, {Piece::ofText(O + u"x"_qs + C)}},
        {O + u"0"_qs, three, {Piece::ofText(O + u"0"_qs)}},
        {O + u"-1"_qs + C, three, {Piece::ofText(O + u"-1"_qs + C)}},
        {O + O + u"1"_qs + C, three, {Piece::ofText(O), Piece::ofFormula(u"B"_qs)}},
        {u"no placeholder 0"_qs + C, three, {Piece::ofText(u"no placeholder 0"_qs + C)}},
    };
    for (const Row &row : rows) EXPECT_EQ(MathPlaceholders::pieces(row.text, row.formulas), row.expected) << row.text.toStdString();
}

TEST(RichTextMath, SplitsFormulaRunsFromMergedText) {
    using MP = RichText::MathPiece;
    // The third attribute holds the formula without the dollars that the run's own characters
    // show, and the formula piece is made from this attribute.
    const RichAttributes math{{}, {}, u"x^2"_qs};
    RichText t;
    t.append(u"$x^2$"_qs, math);
    t.append(u"a "_qs);
    t.append(u"b"_qs, {InlineIntent::Emphasized, {}, {}});
    t.append(u"$y$"_qs, {{}, {}, u"y"_qs});
    t.append(u"$z$"_qs, {{}, {}, u"z"_qs});

    // The plain and the emphasized run differ in attributes but belong to one text piece, since
    // only formula runs cut the text.
    RichText middle;
    middle.append(u"a "_qs);
    middle.append(u"b"_qs, {InlineIntent::Emphasized, {}, {}});
    EXPECT_EQ(t.splittingInlineMath(),
              (std::vector<MP>{MP::ofFormula(u"x^2"_qs), MP::ofText(middle), MP::ofFormula(u"y"_qs), MP::ofFormula(u"z"_qs)}));
    EXPECT_TRUE(t.containsInlineMath());

    // Unlike MathPlaceholders::pieces, splitting an empty text gives no pieces at all.
    EXPECT_TRUE(RichText().splittingInlineMath().empty());
    EXPECT_FALSE(RichText().containsInlineMath());
    EXPECT_EQ(RichText(u"plain"_qs).splittingInlineMath(), std::vector<MP>{MP::ofText(RichText(u"plain"_qs))});

    // two adjacent runs of the same formula are one run, and so one piece
    RichText twice;
    twice.append(u"$y$"_qs, {{}, {}, u"y"_qs});
    twice.append(u"$y$"_qs, {{}, {}, u"y"_qs});
    EXPECT_EQ(twice.splittingInlineMath().size(), 1u);
}

}  // namespace
