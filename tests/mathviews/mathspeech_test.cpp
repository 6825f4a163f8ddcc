/*
 * Checks the English words that MathSpeech gives for a formula. Most cases go through describe,
 * which parses the LaTeX and walks the resulting list; when that isn't possible it answers with a
 * plainer reading made from the source text. The later tests call the word tables, the list walk
 * and the fallback directly, to pin down limits that describe would hide.
 */
#include "mathviews/mathspeech.h"

#include "mathengine/mtmathlistbuilder.h"

#include <gtest/gtest.h>

using namespace pellix::mathviews;

namespace {

struct Reading {
    const char *latex;
    const char *said;
};

class Speech : public ::testing::TestWithParam<Reading> {};

TEST_P(Speech, ReadsTheFormula) {
    EXPECT_EQ(MathSpeech::describe(QString::fromUtf8(GetParam().latex)), QString::fromUtf8(GetParam().said));
}

// Short parts are read bare, while longer ones get a closing phrase so that a listener hears where
// they stop: "1 over 2", but "the fraction a plus b over c end fraction". The exponents 2, 3 and
// -1 have words of their own after a variable, yet \sin^2 stays "to the power 2". The \notacommand
// row shows which route was taken: the fallback says "x to the power 2" where the walk says "x
// squared".
INSTANTIATE_TEST_SUITE_P(
    MathSpeech, Speech,
    ::testing::Values(
        Reading{"\\frac{1}{2}", "1 over 2"}, Reading{"\\frac{a+b}{c}", "the fraction a plus b over c end fraction"},
        Reading{"\\binom{n}{k}", "n choose k"}, Reading{"\\sqrt{x}", "square root of x"},
        Reading{"\\sqrt[3]{x}", "cube root of x"}, Reading{"\\sqrt[2]{y}", "square root of y"},
        Reading{"\\sqrt[n]{x+1}", "root of index n of x plus 1 end root"}, Reading{"x^2", "x squared"},
        Reading{"x^3", "x cubed"}, Reading{"x^{-1}", "x inverse"}, Reading{"x^n", "x to the power n"},
        Reading{"x^{n+1}", "x to the power n plus 1 end power"}, Reading{"x_i", "x sub i"},
        Reading{"x_i^2", "x sub i squared"}, Reading{"f'", "f prime"},
        Reading{"\\sum_{i=1}^{n} i", "sum from i equals 1 to n of i"},
        Reading{"\\int_0^1 x\\,dx", "integral from 0 to 1 of x d x"},
        Reading{"\\lim_{x\\to 0} f(x)", "limit as x to 0 f open parenthesis x close parenthesis"},
        Reading{"\\sin^2 x", "sin to the power 2 x"}, Reading{"\\max_i a_i", "max sub i a sub i"},
        Reading{"\\left( x \\right)", "open parenthesis x close parenthesis"},
        Reading{"\\left| x \\right|", "absolute value of x end absolute value"},
        Reading{"\\left\\lfloor x \\right\\rfloor", "floor of x end floor"},
        Reading{"\\left. x \\right\\rangle", "x close angle bracket"}, Reading{"\\hat{x}", "x hat"},
        Reading{"\\vec{v}", "vector v"}, Reading{"\\tilde{a}", "a tilde"}, Reading{"\\bar{z}", "z bar"},
        Reading{"\\overline{AB}", "A B bar"}, Reading{"\\alpha+\\beta", "alpha plus beta"},
        Reading{"\\Omega \\ne \\pi", "capital omega is not equal to pi"}, Reading{"a \\le b", "a less than or equal to b"},
        Reading{"\\begin{matrix}1&2\\\\3&4\\end{matrix}", "matrix with 2 rows: row 1: 1, 2; row 2: 3, 4. end matrix"},
        Reading{"\\begin{pmatrix}a&b\\end{pmatrix}", "open parenthesis matrix with 1 row: row 1: a, b. end matrix close parenthesis"},
        Reading{"\\begin{cases}1&x>0\\\\0&x\\le 0\\end{cases}",
                "open brace cases with 2 rows: row 1: 1, x is greater than 0; row 2: 0, x less than or equal to 0. end cases"},
        Reading{"\\text{if } x", "if x"}, Reading{"\\mathbf{x}", "x"}, Reading{"\\phantom{x}y", "y"},
        // Numbers are read whole: the finalised list fuses digits (and decimal points) into one number.
        Reading{"123", "123"}, Reading{"x = 3.14", "x equals 3.14"}, Reading{"10^{12}", "10 to the power 12"},
        Reading{"\\frac{10}{25}", "10 over 25"}, Reading{"\\sqrt{144}", "square root of 144"},
        Reading{"\\frac{1}{-2}", "1 over minus 2"},
        // Unparseable or too big for the engine: the fallback.
        Reading{"x^2+y_1 \\notacommand", "x to the power 2 plus y sub 1 notacommand"}, Reading{"", "formula"}));

TEST(MathSpeech, WordTables) {
    // The sizes are fixed so that an entry added or lost by accident fails here; change the number
    // together with the table.
    EXPECT_EQ(MathSpeech::symbolWords().size(), 77);
    EXPECT_EQ(MathSpeech::greekWords().size(), 40);
    // The key is the minus sign U+2212, not the ASCII hyphen.
    EXPECT_EQ(MathSpeech::symbolWords().value(QStringLiteral(u"\u2212")), "minus");
    EXPECT_EQ(MathSpeech::symbolWords().value(QStringLiteral(u"\u21D4")), "if and only if");
    EXPECT_EQ(MathSpeech::symbolWords().value("."), "point");
    EXPECT_EQ(MathSpeech::greekWords().value(QStringLiteral(u"\u03D5")), "phi");
    EXPECT_EQ(MathSpeech::greekWords().value(QStringLiteral(u"\u03A8")), "capital psi");
}

TEST(MathSpeech, VariablesAreNotLookedUpAsSymbols) {
    // A Variable atom "l" stays "l"; the symbol table is for operators and punctuation.
    EXPECT_EQ(MathSpeech::describe("\\ell + 1"), "l plus 1");
    // "." is part of a number (type Number), so it is not read as "point".
    EXPECT_EQ(MathSpeech::describe("a, b; c."), "a , b ; c .");
}

TEST(MathSpeech, DeepListsFallSilentAtForty) {
    // With 45 braces the text is beyond the 24 levels that MathTypesetter::isTypesettable accepts.
    QString deep = "x";
    for (int i = 0; i < 45; ++i) deep = QStringLiteral("{") + deep + QStringLiteral("}");
    // Too deep for the typesetter's checks: the fallback reads it.
    EXPECT_EQ(MathSpeech::describe(deep), "x");
    // The walk itself stops at depth 40.
    QString nested = "y";
    for (int i = 0; i < 45; ++i) nested = QStringLiteral("\\sqrt{") + nested + QStringLiteral("}");
    // Parses with the engine directly, since the typesetter's depth check would turn this text
    // away and describe would never reach the walk.
    auto list = pellix::mathengine::MTMathListBuilder::buildFromString(nested);
    // An ASSERT is needed here because the list is dereferenced on the next line.
    ASSERT_TRUE(list);
    const QString said = MathSpeech::describeList(list->finalized());
    EXPECT_TRUE(said.startsWith("square root of square root of"));
    // The y sits inside the 45th root, so hearing it would mean that the walk went past its limit.
    EXPECT_FALSE(said.contains('y'));
    // The bound is half of the 40 levels, which leaves two levels of the walk for each root
    // spoken.
    EXPECT_LE(said.count("square root of"), 20);
}

TEST(MathSpeech, Fallback) {
    EXPECT_EQ(MathSpeech::fallbackDescription("x^2+y_1"), "x to the power 2 plus y sub 1");
    // Text with nothing to say must still give a word, so that a reader is never handed an empty
    // description.
    EXPECT_EQ(MathSpeech::fallbackDescription("$$"), "formula");
    EXPECT_EQ(MathSpeech::fallbackDescription(""), "formula");
    EXPECT_EQ(MathSpeech::fallbackDescription("a=\\alpha"), "a equals alpha");
    // Cut to 240 characters before the whitespace is collapsed.
    const QString longText = QString(230, u' ') + QStringLiteral("abcdefghijKLMNOP");
    // The 230 spaces and the ten letters a to j fill the 240 characters, so K to P are cut off.
    // Were the spaces collapsed first, all 16 letters would survive.
    EXPECT_EQ(MathSpeech::fallbackDescription(longText), "abcdefghij");
}

}  // namespace
