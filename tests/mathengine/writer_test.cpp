/*
 * Checks the LaTeX text that MTMathListBuilder writes for a math list, compared character by
 * character with a literal in nearly every case. Lists come in by two routes: atoms made by hand
 * or by MTMathAtomFactory are wrapped in a one-atom list, while LaTeX source is parsed first and
 * then written back. The expected text is the writer's own spelling, so it often differs from the
 * source that was parsed. The tests share no state and can run in any order.
 */
#include "mathengine/mtmathatomfactory.h"
#include "mathengine/mtmathlistbuilder.h"
#include "support/qtprinters.h"
#include "treedump.h"

#include <gtest/gtest.h>

using namespace pellix::mathengine;
using pellix::mathengine::test::dump;

namespace {

QString write(const MTMathListPtr &list) { return MTMathListBuilder::mathListToString(list); }

QString written(const MTMathAtomPtr &atom) { return write(MTMathList::mathListWithAtoms({atom})); }

MTMathAtomPtr plain(MTMathAtomType type, const QString &nucleus) { return std::make_shared<MTMathAtom>(type, nucleus); }

// Uses EXPECT_NE because gtest's ASSERT macros return void and don't compile in a function that
// returns a value. After a failed parse the null list is still returned, so the message with the
// source and the parser's error is the one to read first.
MTMathListPtr parse(const QString &latex) {
    MTError error;
    auto list = MTMathListBuilder::buildFromString(latex, &error);
    EXPECT_NE(list, nullptr) << latex.toStdString() << ": " << error.localizedDescription.toStdString();
    return list;
}

}  // namespace

TEST(MathWriter, PlainAtoms) {
    EXPECT_EQ(written(plain(MTMathAtomType::Variable, "x")), u"x");
    // A named command is followed by a space, so that a letter written next can't run into its
    // name: \leq and x must not become \leqx.
    EXPECT_EQ(written(plain(MTMathAtomType::Relation, "\u2264")), u"\\leq ");
    EXPECT_EQ(written(plain(MTMathAtomType::Number, "12")), u"12");
    // An empty nucleus still leaves a pair of braces in the text, not nothing.
    EXPECT_EQ(written(plain(MTMathAtomType::Ordinary, "")), u"{}");
    EXPECT_EQ(written(plain(MTMathAtomType::UnaryOperator, "\u00B1")), u"\\pm ");
    // The typographic characters U+2236 and U+2212 go back to the plain keys for them, a colon and
    // a hyphen, with no trailing space because no command name needs ending.
    EXPECT_EQ(written(plain(MTMathAtomType::Relation, "\u2236")), u":");
    EXPECT_EQ(written(plain(MTMathAtomType::UnaryOperator, "\u2212")), u"-");
    EXPECT_EQ(written(plain(MTMathAtomType::Ordinary, " ")), u"\\  ");
    EXPECT_EQ(written(plain(MTMathAtomType::Relation, "<")), u"\\lt ");
}

TEST(MathWriter, LargeOperatorsWriteTheirLimitsOnlyWhenTheyDiffer) {
    // The flag is the limits setting. A sum has limits by default and an integral doesn't, so the
    // suffix appears for a sum with false and for an integral with true; the other two pairs are
    // written bare.
    EXPECT_EQ(written(MTMathAtomFactory::operatorWithName("\u2211", false)), u"\\sum \\nolimits ");
    EXPECT_EQ(written(MTMathAtomFactory::operatorWithName("\u2211", true)), u"\\sum ");
    EXPECT_EQ(written(MTMathAtomFactory::operatorWithName("\u222B", false)), u"\\int ");
    EXPECT_EQ(written(MTMathAtomFactory::operatorWithName("\u222B", true)), u"\\int \\limits ");
    // The nucleus holds a space but the command doesn't, so the name has to be looked up and can't
    // be made by putting a backslash before the nucleus.
    EXPECT_EQ(written(MTMathAtomFactory::operatorWithName("lim sup", true)), u"\\limsup ");
}

TEST(MathWriter, Fractions) {
    // The rule is given to the MTFraction constructor, so the factory's fraction only supplies the
    // lists for a and b, and a new one is filled in around them. Style 0 means no override.
    auto frac = [](bool rule, std::optional<QString> l, std::optional<QString> r, quint64 style = 0) {
        auto f = MTMathAtomFactory::fractionWithNumeratorStr("a", "b");
        auto g = std::make_shared<MTFraction>(rule);
        g->numerator = f->numerator, g->denominator = f->denominator;
        g->leftDelimiter = std::move(l), g->rightDelimiter = std::move(r), g->styleOverride = style;
        return g;
    };
    EXPECT_EQ(written(frac(true, {}, {})), u"\\frac{a}{b}");
    EXPECT_EQ(written(frac(false, {}, {})), u"{a \\atop b}");
    // Without a rule, the pair of delimiters chooses the command: round gives \choose, square
    // \brack, curly \brace. A pair with no command of its own, such as "(" with "]", falls back to
    // \atopwithdelims followed by both delimiters.
    EXPECT_EQ(written(frac(false, "(", ")")), u"{a \\choose b}");
    EXPECT_EQ(written(frac(false, "[", "]")), u"{a \\brack b}");
    EXPECT_EQ(written(frac(false, "{", "}")), u"{a \\brace b}");
    EXPECT_EQ(written(frac(false, "(", "]")), u"{a \\atopwithdelims(] b}");
    // Styles 3 and 4 are written inside the numerator and the denominator, each part with its own
    // style command, whereas 1 and 2 are expressed by the choice of macro, as the cases further
    // down show.
    EXPECT_EQ(written(frac(true, {}, {}, 3)), u"\\frac{\\scriptstyle{a}}{\\scriptstyle{b}}");
    EXPECT_EQ(written(frac(false, {}, {}, 4)), u"{\\scriptscriptstyle{a} \\atop \\scriptscriptstyle{b}}");
    // The style-forcing macros write themselves back, so a reparse keeps the style, alignment and kind.
    EXPECT_EQ(written(frac(true, {}, {}, 1)), u"\\dfrac{a}{b}");
    EXPECT_EQ(written(frac(true, {}, {}, 2)), u"\\tfrac{a}{b}");
    EXPECT_EQ(written(frac(false, "(", ")", 1)), u"\\dbinom{a}{b}");
    EXPECT_EQ(written(frac(false, "(", ")", 2)), u"\\tbinom{a}{b}");
    // An alignment is kept in its brackets and a missing one adds none. \cfrac12 takes one digit
    // for each argument and comes back with braces.
    EXPECT_EQ(write(parse("\\cfrac[l]{1}{2}\\cfrac[r]{1}{2}\\cfrac12")), u"\\cfrac[l]{1}{2}\\cfrac[r]{1}{2}\\cfrac{1}{2}");
}

TEST(MathWriter, CompoundAtoms) {
    struct Case {
        const char16_t *latex;
        const char16_t *written;
    };
    // Several rows come back respelt: \widehat as \hat, \mathstrut as \vphantom{(}, a prime as a
    // superscript, and \hspace{-1em} as -18.0mu, since 1em is 18mu. Fonts belong to the atoms, so
    // \mathbf{x^2} marks the base and the exponent separately, while the 2 in \mathbf{x}^2 stays
    // plain.
    const Case cases[] = {
        {u"\\sqrt[3]{x}\\sqrt y", u"\\sqrt[3]{x}\\sqrt{y}"},
        {u"\\left( x \\right.", u"\\left( x\\right. "},
        {u"\\left\\langle x \\right\\Vert", u"\\left< x\\right\\| "},
        {u"\\left\\{ x \\right\\lceil", u"\\left\\{ x\\right\\lceil "},
        {u"\\overline{x}\\underline{y}{z}", u"\\overline{x}\\underline{y}{z}"},
        {u"\\widehat{x}\\vec v", u"\\hat{x}\\vec{v}"},
        {u"\\Bigl(\\bigr]\\biggm|\\Bigg.", u"\\Bigl(\\bigr]\\biggm|\\Bigg."},
        {u"\\bigl\\lceil x\\bigr\\rceil", u"\\bigl\\lceil x\\bigr\\rceil "},
        {u"\\mkern2.5mu\\,\\quad\\hspace{-1em}", u"\\mkern2.5mu\\, \\quad \\mkern-18.0mu"},
        {u"\\displaystyle x", u"\\displaystyle x"},
        {u"\\phantom{x}\\smash[t]{y}\\mathstrut\\llap{z}\\sout{w}",
         u"\\phantom{x}\\smash[t]{y}\\vphantom{(}\\llap{z}\\sout{w}"},
        {u"\\textbf{a\\_b}\\text{x\\{y\\}}\\texttt{\\%}", u"\\textbf{a\\_b}\\text{x\\{y\\}}\\texttt{\\%}"},
        {u"\\overset{o}{b}\\underset{u}{b}\\stackrel{o}{=}", u"\\overset{o}{b}\\underset{u}{b}\\stackrel{o}{=}"},
        {u"\\overbrace{x}\\underrightarrow{y}", u"\\overbrace{x}\\underrightarrow{y}"},
        {u"x'", u"x^{\\prime }"},
        {u"\\mathbf{ab}c", u"\\mathbf{ab}c"},
        {u"\\mathbf{x}^2y", u"\\mathbf{x}^{2}y"},
        {u"\\mathbb{R}^n\\times\\mathbb{R}", u"\\mathbb{R}^{n}\\times \\mathbb{R}"},
        {u"\\mathbf{x^2}", u"\\mathbf{x}^{\\mathbf{2}}"},
    };
    for (const auto &c : cases) EXPECT_EQ(write(parse(QString::fromUtf16(c.latex))), QString::fromUtf16(c.written));
}

TEST(MathWriter, ColourAtomsKeepTheirContent) {
    EXPECT_EQ(write(parse("\\color{#ff0000}{x+1}\\colorbox{#ABC}{y}\\textcolor{#0f0}z")),
              u"\\color{#ff0000}{x+1}\\colorbox{#ABC}{y}\\color{#0f0}{z}");
    // Nested inside other atoms and with styled content too.
    const QString nested = QStringLiteral("\\frac{\\color{#00f}{\\mathbf{a}}}{2}^{\\colorbox{#fff}{\\sqrt{b}}}");
    // Compares the trees instead of the text: writing may change the spelling, but parsing the
    // result must give the same atoms, colours and scripts as the first parse.
    EXPECT_EQ(dump(parse(write(parse(nested)))), dump(parse(nested)));
}

TEST(MathWriter, Tables) {
    auto cell = [](const char *latex) { return MTMathListBuilder::buildFromString(QString::fromLatin1(latex)); };
    MTError error;
    // Each number is a count of lines at one boundary, and n columns or rows have n + 1
    // boundaries. For two columns {1, 0, 1} gives |lr|; for two rows {1, 0, 2} gives one \hline
    // above, none between and two below.
    const std::vector<qint64> vertical = {1, 0, 1}, horizontal = {1, 0, 2};
    auto array = MTMathAtomFactory::arrayTableWithAlignments({MTColumnAlignment::Left, MTColumnAlignment::Right},
                                                             &vertical, &horizontal,
                                                             {{cell("a"), cell("b")}, {cell("c"), cell("d")}}, &error);
    EXPECT_EQ(written(array), u"\\begin{array}{|lr|}\\hline a&b\\\\ c&d\\\\ \\hline \\hline \\end{array}");

    auto bare = MTMathAtomFactory::tableWithEnvironment(std::nullopt, {{cell("a"), cell("b")}}, &error);
    EXPECT_EQ(written(bare), u"a&b");

    EXPECT_EQ(write(parse("\\begin{aligned} x &= y \\\\ &= z \\end{aligned}")),
              u"\\begin{aligned}x&=y\\\\ &=z\\end{aligned}");
    EXPECT_EQ(write(parse("\\begin{alignedat}{2} a&=b & c&=d \\end{alignedat}")),
              u"\\begin{alignedat}{2}a&=b&c&=d\\end{alignedat}");
    // The brackets of a bmatrix are held outside the table, so it is written as a plain matrix
    // between \left[ and \right].
    EXPECT_EQ(write(parse("\\begin{bmatrix} 1 & 0 \\\\ 0 & 1 \\end{bmatrix}")),
              u"\\left[ \\begin{matrix}1&0\\\\ 0&1\\end{matrix}\\right] ");
    // The cases environment writes itself once, not as a second brace around itself.
    EXPECT_EQ(write(parse("\\begin{cases} 1 & x \\\\ 0 & y \\end{cases}")),
              u"\\begin{cases}1&x\\\\ 0&y\\end{cases}");
    EXPECT_EQ(write(parse("a & b \\\\ c")), u"a&b\\\\ c");
    EXPECT_EQ(write(parse("\\begin{array}{c}\\end{array}")), u"\\begin{array}{c}\\end{array}");
}

TEST(MathWriter, Delimiters) {
    // The factory's result is dereferenced at once, so pass only delimiter names it knows.
    auto delim = [](const char *name) {
        return MTMathListBuilder::delimToString(*MTMathAtomFactory::boundaryAtomForDelimiterName(QString::fromLatin1(name)));
    };
    EXPECT_EQ(delim("("), u"(");
    EXPECT_EQ(delim("."), u".");
    EXPECT_EQ(delim("||"), u"\\|");
    EXPECT_EQ(delim("langle"), u"<");
    EXPECT_EQ(delim("lceil"), u"\\lceil");
    EXPECT_EQ(delim("lbrace"), u"\\{");
    EXPECT_EQ(delim("backslash"), u"\\\\");
    // The type counts as well as the nucleus: an Open atom with "(" gives empty text, though the
    // boundary atom for "(" is written above.
    EXPECT_EQ(MTMathListBuilder::delimToString(MTMathAtom(MTMathAtomType::Open, "(")), u"");
    EXPECT_EQ(MTMathListBuilder::spaceToCommands().value(-3), u"!");
    // These tables hold names without the backslash. Style keys start at 0, one below the
    // fraction's styleOverride, where 0 means none: scriptscriptstyle is 3 here and 4 there.
    EXPECT_EQ(MTMathListBuilder::styleToCommands().value(3), u"scriptscriptstyle");
}
