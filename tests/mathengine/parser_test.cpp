/*
 * Pins what MTMathListBuilder makes of LaTeX input. Accepted inputs are mostly parsed, printed
 * with dump and compared with a string, so a change in the dump's notation touches the tables of
 * trees here. Rejected inputs are compared by error code and exact message. The last tests cover
 * the builder used as an object, the limit on nesting and very long flat input.
 */
#include "mathengine/mtexception.h"
#include "mathengine/mtmathlistbuilder.h"
#include "treedump.h"
#include "support/qtprinters.h"

#include <gtest/gtest.h>

using namespace pellix::mathengine;
using pellix::mathengine::test::dump;

namespace {

// The tree string lists the atoms from left to right: a class such as Var or Bin, the nucleus in
// quotes, then a superscript after ^ and a subscript after _. The superscript is printed first
// whatever the input's order, so x_1^2 shows ^ before _.
struct TreeCase {
    const char16_t *latex;
    const char16_t *tree;
};

// A failed parse comes back as text too, so a mismatch shows the reason, such as "error 2: Invalid
// command \foo".
QString parsed(const QString &latex) {
    MTError error;
    auto list = MTMathListBuilder::buildFromString(latex, &error);
    if (!list) return QStringLiteral("error %1: %2").arg(error.code).arg(error.localizedDescription);
    return dump(list);
}

void expectTrees(std::initializer_list<TreeCase> cases) {
    for (const auto &c : cases) {
        const QString latex = QString::fromUtf16(c.latex);
        EXPECT_EQ(parsed(latex), QString::fromUtf16(c.tree)) << "input: " << latex.toStdString();
    }
}

}  // namespace

// An unbraced script takes a single token: x^12 raises the 1 and leaves the 2 on the line. An atom
// holds one superscript and one subscript; a second superscript goes to a new empty Ord, as in
// x^2^3, and so does a script with nothing before it. x^ at the end of the input gives an empty
// script, not an error.
TEST(MathParser, ScriptsAndPrimes) {
    // A script after primes joins their list, so a'^2 holds the prime and then the 2, but a prime
    // after a finished superscript, as in x^2', starts a new Ord. So does a script after a colour
    // atom.
    expectTrees({
        {u"", u"[]"},
        {u"x^2", u"[Var\"x\"^[Num\"2\"]]"},
        {u"x_1^2", u"[Var\"x\"^[Num\"2\"]_[Num\"1\"]]"},
        {u"x^2^3", u"[Var\"x\"^[Num\"2\"] Ord^[Num\"3\"]]"},
        {u"x^", u"[Var\"x\"^[]]"},
        {u"^2", u"[Ord^[Num\"2\"]]"},
        {u"x^{a+b}", u"[Var\"x\"^[Var\"a\" Bin\"+\" Var\"b\"]]"},
        {u"x^\\alpha_i", u"[Var\"x\"^[Var\"\u03B1\"]_[Var\"i\"]]"},
        {u"x^12", u"[Var\"x\"^[Num\"1\"] Num\"2\"]"},
        {u"a'", u"[Var\"a\"^[Ord\"\u2032\"]]"},
        {u"a'^2", u"[Var\"a\"^[Ord\"\u2032\" Num\"2\"]]"},
        {u"a^'", u"[Var\"a\"^[Ord\"\u2032\"]]"},
        {u"f''^2", u"[Var\"f\"^[Ord\"\u2032\" Ord\"\u2032\" Num\"2\"]]"},
        {u"x^2'", u"[Var\"x\"^[Num\"2\"] Ord^[Ord\"\u2032\"]]"},
        {u"\\sum_{i=1}^n", u"[Op\"\u2211\"(limits)^[Var\"n\"]_[Var\"i\" Rel\"=\" Num\"1\"]]"},
        {u"\\text{a}^2", u"[Text\"a\"^[Num\"2\"]]"},
        {u"\\color{#f00}{x}^2", u"[Color(#f00 [Var\"x\"]) Ord^[Num\"2\"]]"},
    });
}

// The number after @ is the font style, set on single atoms: \mathbf{ab} marks a and b, \mathbf ab
// the a alone, and \mathbf{x^2} reaches into the script. Text atoms stay unmarked.
TEST(MathParser, GroupsAndFontStyles) {
    // Braces on the line make a Group atom, while those around an argument are used up by it, so
    // x^{{a}} needs two pairs to get a Group. Plain spaces, tabs and line breaks vanish, but ~
    // becomes an atom. On input - becomes U+2212 and : becomes U+2236.
    expectTrees({
        {u"{a+b}", u"[Group([Var\"a\" Bin\"+\" Var\"b\"])]"},
        {u"{a}^2", u"[Group([Var\"a\"])^[Num\"2\"]]"},
        {u"{}", u"[Group([])]"},
        {u"x^{{a}}", u"[Var\"x\"^[Group([Var\"a\"])]]"},
        {u"\\mathbf{a}^2", u"[Var\"a\"@2^[Num\"2\"]]"},
        {u"\\mathbf{ab}c", u"[Var\"a\"@2 Var\"b\"@2 Var\"c\"]"},
        {u"\\mathbf ab", u"[Var\"a\"@2 Var\"b\"]"},
        {u"\\mathbf{x^2}", u"[Var\"x\"@2^[Num\"2\"@2]]"},
        {u"\\mathrm{d}x", u"[Var\"d\"@1 Var\"x\"]"},
        {u"\\mathbb{R}^n", u"[Var\"R\"@8^[Var\"n\"]]"},
        {u"\\bm{v} \\cal A \\frak g", u"[Var\"v\"@9 Var\"A\"@3 Var\"g\"@7]"},
        {u"\\mathbf{\\text{x}}", u"[Text\"x\"]"},
        {u"a b", u"[Var\"a\" Var\"b\"]"},
        {u"a~b", u"[Var\"a\" Ord\" \" Var\"b\"]"},
        {u"a\tb\n", u"[Var\"a\" Var\"b\"]"},
        {u"x-1=y:z", u"[Var\"x\" Bin\"\u2212\" Num\"1\" Rel\"=\" Var\"y\" Rel\"\u2236\" Var\"z\"]"},
        {u"3.14", u"[Num\"3\" Num\".\" Num\"1\" Num\"4\"]"},
        {u"f(x)!,[y];|z|/@", u"[Var\"f\" Open\"(\" Var\"x\" Close\")\" Close\"!\" Punct\",\" Open\"[\" Var\"y\" "
                             u"Close\"]\" Punct\";\" Ord\"|\" Var\"z\" Ord\"|\" Ord\"/\" Ord\"@\"]"},
    });
}

// \limits and \nolimits change the operator just before them and add no atom: \int gains the mark
// that \sum has by itself, and \sum loses it. A style command, though, is an atom and may stand
// last.
TEST(MathParser, SymbolCommands) {
    expectTrees({
        {u"\\alpha\\le\\to", u"[Var\"\u03B1\" Rel\"\u2264\" Rel\"\u2192\"]"},
        {u"\\| \\{ \\} \\$ \\# \\% \\_ \\backslash", u"[Ord\"\u2016\" Open\"{\" Close\"}\" Ord\"$\" Ord\"#\" Ord\"%\" "
                                                   u"Ord\"_\" Ord\"\\\"]"},
        {u"a\\ b", u"[Var\"a\" Ord\" \" Var\"b\"]"},
        {u"\\int\\limits_0^1", u"[Op\"\u222B\"(limits)^[Num\"1\"]_[Num\"0\"]]"},
        {u"\\sum\\nolimits x", u"[Op\"\u2211\" Var\"x\"]"},
        {u"\\lim_{x\\to0}", u"[Op\"lim\"(limits)_[Var\"x\" Rel\"\u2192\" Num\"0\"]]"},
        {u"\\limsup\\sin", u"[Op\"lim sup\"(limits) Op\"sin\"]"},
        {u"\\displaystyle x\\scriptstyle", u"[Style(0) Var\"x\" Style(2)]"},
        {u"\\hat{x}\\vec v", u"[Acc\"\u0302\"([Var\"x\"]) Acc\"\u20D7\"([Var\"v\"])]"},
        {u"\\overline{x}\\underline y", u"[Over([Var\"x\"]) Under([Var\"y\"])]"},
    });
}

// \over and its relatives split the list they stand in: what comes before is the numerator, what
// follows up to the closing brace the denominator. In {a \over b} c the c is therefore outside,
// and the braces leave no Group around the fraction.
TEST(MathParser, FractionsAndCfrac) {
    // A missing argument at the end of the input gives an empty list, as in \frac{a} or \sqrt[n].
    // The centred \cfrac[c] prints like a plain \cfrac, l as align=1 and r as align=2.
    expectTrees({
        {u"\\frac12", u"[Frac([Num\"1\"] [Num\"2\"])]"},
        {u"\\frac{a}", u"[Frac([Var\"a\"] [])]"},
        {u"\\frac{a+b}{c}", u"[Frac([Var\"a\" Bin\"+\" Var\"b\"] [Var\"c\"])]"},
        {u"\\dfrac{1}{2}\\tfrac12", u"[Frac(style=1 [Num\"1\"] [Num\"2\"]) Frac(style=2 [Num\"1\"] [Num\"2\"])]"},
        {u"\\binom{n}{k}", u"[Frac(norule l=( r=) [Var\"n\"] [Var\"k\"])]"},
        {u"\\dbinom nk", u"[Frac(norule l=( r=) style=1 [Var\"n\"] [Var\"k\"])]"},
        {u"\\cfrac{1}{x}", u"[Frac(style=1 cf [Num\"1\"] [Var\"x\"])]"},
        {u"\\cfrac[r]{1}{2}", u"[Frac(style=1 cf align=2 [Num\"1\"] [Num\"2\"])]"},
        {u"\\cfrac[l]{1}{x}", u"[Frac(style=1 cf align=1 [Num\"1\"] [Var\"x\"])]"},
        {u"\\cfrac[c]{1}{x}", u"[Frac(style=1 cf [Num\"1\"] [Var\"x\"])]"},
        {u"{a \\over b}", u"[Frac([Var\"a\"] [Var\"b\"])]"},
        {u"a \\over b", u"[Frac([Var\"a\"] [Var\"b\"])]"},
        {u"x^{a \\over b}", u"[Var\"x\"^[Frac([Var\"a\"] [Var\"b\"])]]"},
        {u"{a \\over b} c", u"[Frac([Var\"a\"] [Var\"b\"]) Var\"c\"]"},
        {u"{n \\choose k}", u"[Frac(norule l=( r=) [Var\"n\"] [Var\"k\"])]"},
        {u"{a \\atop b}", u"[Frac(norule [Var\"a\"] [Var\"b\"])]"},
        {u"{a \\brack b}{a \\brace b}", u"[Frac(norule l=[ r=] [Var\"a\"] [Var\"b\"]) Frac(norule l={ r=} "
                                       u"[Var\"a\"] [Var\"b\"])]"},
        {u"\\sqrt x", u"[Rad([Var\"x\"])]"},
        {u"\\sqrt[3]{x+1}", u"[Rad(deg=[Num\"3\"] [Var\"x\" Bin\"+\" Num\"1\"])]"},
        {u"\\sqrt[n]", u"[Rad(deg=[Var\"n\"] [])]"},
    });
}

// The last letter of a sizing command picks the class: l gives Open, r Close, m Rel, and \big
// without one Ord. A dot stands for no delimiter, and the atom remains without a nucleus.
TEST(MathParser, Delimiters) {
    // \left and \right turn what lies between them into one Inner atom with two boundaries, so the
    // ^2 after \right) belongs to the whole, not to the parenthesis.
    expectTrees({
        {u"\\big(", u"[Ord\"(\"(size=1)]"},
        {u"\\Bigl( \\biggr] \\Biggm|", u"[Open\"(\"(size=2) Close\"]\"(size=3) Rel\"|\"(size=4)]"},
        {u"\\bigl\\langle\\bigr.", u"[Open\"\u27E8\"(size=1) Close(size=1)]"},
        {u"\\left( x \\right.", u"[Inner(Bnd\"(\" [Var\"x\"] Bnd)]"},
        {u"\\left\\langle a \\right\\rangle", u"[Inner(Bnd\"\u27E8\" [Var\"a\"] Bnd\"\u27E9\")]"},
        {u"\\left\\| x \\right\\Vert", u"[Inner(Bnd\"\u2016\" [Var\"x\"] Bnd\"\u2016\")]"},
        {u"\\left\\{ x \\right\\}", u"[Inner(Bnd\"{\" [Var\"x\"] Bnd\"}\")]"},
        {u"\\left( \\left[ x \\right] \\right)^2",
         u"[Inner(Bnd\"(\" [Inner(Bnd\"[\" [Var\"x\"] Bnd\"]\")] Bnd\")\")^[Num\"2\"]]"},
        {u"\\left.\\frac{a}{b}\\right|_0", u"[Inner(Bnd [Frac([Var\"a\"] [Var\"b\"])] Bnd\"|\")_[Num\"0\"]]"},
    });
}

// Lengths are kept in mu, 18 to the em: -1.5 em gives -27 and 0.5em gives 9. Colours stay as
// written, so #abc is not widened to six digits; a space before the # is skipped, though one after
// the digits is an error.
TEST(MathParser, ColoursLengthsAndBoxes) {
    // The capitals of a Box tell which of width, height and depth count, and d that the content is
    // drawn. \phantom keeps all three and draws nothing; \smash draws but keeps the width alone.
    // \smash[t] drops the height, [b] the depth, and the unknown [q] acts like no option.
    expectTrees({
        {u"\\color{#ff0000}{x}", u"[Color(#ff0000 [Var\"x\"])]"},
        {u"\\textcolor{#abc}{x+1}", u"[Color(#abc [Var\"x\" Bin\"+\" Num\"1\"])]"},
        {u"\\colorbox{#AABBCC}{x}", u"[Colorbox(#AABBCC [Var\"x\"])]"},
        {u"\\color{ #abc}x", u"[Color(#abc [Var\"x\"])]"},
        {u"\\hspace{ -1.5 em }", u"[Space(-27)]"},
        {u"\\hspace*{2em}", u"[Space(36)]"},
        {u"\\mkern-3mu\\kern0.5em\\mskip 3mu\\hskip{+2mu}\\mspace{.5mu}",
         u"[Space(-3) Space(9) Space(3) Space(2) Space(0.5)]"},
        {u"\\,\\>\\;\\!\\quad\\qquad", u"[Space(3) Space(4) Space(5) Space(-3) Space(18) Space(36)]"},
        {u"\\phantom{x}\\hphantom{x}\\vphantom{x}",
         u"[Box(WHD- [Var\"x\"]) Box(W--- [Var\"x\"]) Box(-HD- [Var\"x\"])]"},
        {u"\\smash{y}\\smash[b]{y}\\smash[ t ]{y}\\smash[q]{y}",
         u"[Box(W--d [Var\"y\"]) Box(WH-d [Var\"y\"]) Box(W-Dd [Var\"y\"]) Box(W--d [Var\"y\"])]"},
        {u"\\mathstrut x", u"[Box(-HD- [Open\"(\"]) Var\"x\"]"},
        {u"\\rlap{x}\\mathclap{x}\\llap{x}", u"[Box(-HDd [Var\"x\"]) Box(-HDd h=1 [Var\"x\"]) Box(-HDd h=2 [Var\"x\"])]"},
        {u"\\cancel{x}\\bcancel{x}\\xcancel{x}\\sout{x}",
         u"[Box(WHDd strike=1 [Var\"x\"]) Box(WHDd strike=2 [Var\"x\"]) Box(WHDd strike=3 [Var\"x\"]) "
         u"Box(WHDd strike=4 [Var\"x\"])]"},
    });
}

// Spaces count inside a braced text, but those before an unbraced argument are skipped. Inner
// braces vanish and keep their content. An escaped space adds to a plain one, which gives the two
// before "ok".
TEST(MathParser, Text) {
    // The last case needs a surrogate pair: an unbraced \text takes one character, here two UTF-16
    // units, and has to take both.
    expectTrees({
        {u"\\text{}", u"[Text(empty)]"},
        {u"\\text x", u"[Text\"x\"]"},
        {u"\\text\\$", u"[Text\"$\"]"},
        {u"\\text{a\\\\b}", u"[Text\"a\\b\"]"},
        {u"\\text{a {b} c\\_d}", u"[Text\"a b c_d\"]"},
        {u"\\text{caf\u00E9 \\ ok}", u"[Text\"caf\u00E9  ok\"]"},
        {u"\\text\\alpha\\text\\ ", u"[Text\"\u03B1\" Text\" \"]"},
        {u"\\textbf{hi}\\textit{a}\\textrm{b}\\textsf{c}\\texttt{x y}",
         u"[Text\"hi\"(ts=1) Text\"a\"(ts=2) Text\"b\" Text\"c\"(ts=3) Text\"x y\"(ts=4)]"},
        {u"x\\text{ if }y", u"[Var\"x\" Text\" if \" Var\"y\"]"},
        {u"\\text{\U0001D400}\\text\U0001D400", u"[Text\"\U0001D400\" Text\"\U0001D400\"]"},
    });
}

TEST(MathParser, Stacks) {
    // A g marks a sign put there by the command itself, and - an empty place. The ^{n} after
    // \overbrace stays a superscript of the stack and does not join the brace above.
    expectTrees({
        {u"\\overset{!}{=}", u"[Stack(over=[Close\"!\"] under=- class=7 [Rel\"=\"])]"},
        {u"\\overset{a}{b}", u"[Stack(over=[Var\"a\"] under=- class=1 [Var\"b\"])]"},
        {u"\\underset{a}{+}", u"[Stack(over=- under=[Var\"a\"] class=5 [Bin\"+\"])]"},
        {u"\\stackrel{a}{b}\\stackbin{a}{b}",
         u"[Stack(over=[Var\"a\"] under=- class=7 [Var\"b\"]) Stack(over=[Var\"a\"] under=- class=5 [Var\"b\"])]"},
        {u"\\overbrace{x}^{n}", u"[Stack(over=g\u23DE under=- class=1 [Var\"x\"])^[Var\"n\"]]"},
        {u"\\underbrace{x}", u"[Stack(over=- under=g\u23DF class=1 [Var\"x\"])]"},
        {u"\\overrightarrow{AB}\\underleftarrow x",
         u"[Stack(over=g\u2192 under=- class=1 [Var\"A\" Var\"B\"]) Stack(over=- under=g\u2190 class=1 [Var\"x\"])]"},
    });
}

TEST(MathParser, EnvironmentsAndTables) {
    // The fenced matrices are a plain matrix table inside an Inner; cases also adds a space of 3
    // and leaves its right boundary empty. The second column of aligned begins with an empty Ord,
    // which gives a relation at its start a left neighbour to be spaced from; the columns of
    // eqnarray get none.
    expectTrees({
        {u"\\begin{matrix} a & b \\\\ c & d \\end{matrix}",
         u"[Table(env=matrix cs=1 sp=18/0 {[Var\"a\"] & [Var\"b\"] \\\\ [Var\"c\"] & [Var\"d\"]})]"},
        {u"\\begin{ matrix } a \\cr b \\end{matrix}",
         u"[Table(env=matrix cs=1 sp=18/0 {[Var\"a\"] \\\\ [Var\"b\"]})]"},
        {u"\\begin{pmatrix} 1 & 2 \\end{pmatrix}",
         u"[Inner(Bnd\"(\" [Table(env=matrix cs=1 sp=18/0 {[Num\"1\"] & [Num\"2\"]})] Bnd\")\")]"},
        {u"\\begin{vmatrix} a \\end{vmatrix}\\begin{Bmatrix} a \\end{Bmatrix}",
         u"[Inner(Bnd\"|\" [Table(env=matrix cs=1 sp=18/0 {[Var\"a\"]})] Bnd\"|\") "
         u"Inner(Bnd\"{\" [Table(env=matrix cs=1 sp=18/0 {[Var\"a\"]})] Bnd\"}\")]"},
        {u"\\begin{cases} 1 & x>0 \\\\ 0 & x \\end{cases}",
         u"[Inner(Bnd\"{\" [Space(3) Table(env=cases cs=1 sp=18/0 al=0,0 {[Num\"1\"] & [Var\"x\" Rel\">\" Num\"0\"] "
         u"\\\\ [Num\"0\"] & [Var\"x\"]})] Bnd)]"},
        {u"\\begin{aligned} a &= b \\\\ c &= d \\end{aligned}",
         u"[Table(env=aligned sp=0/1 al=2,0 {[Var\"a\"] & [Ord Rel\"=\" Var\"b\"] \\\\ [Var\"c\"] & "
         u"[Ord Rel\"=\" Var\"d\"]})]"},
        {u"\\begin{gather} a \\\\ b \\end{gather}", u"[Table(env=gather sp=0/1 al=1 {[Var\"a\"] \\\\ [Var\"b\"]})]"},
        {u"\\begin{eqnarray} a & = & b \\end{eqnarray}",
         u"[Table(env=eqnarray sp=18/1 al=2,1,0 {[Var\"a\"] & [Rel\"=\"] & [Var\"b\"]})]"},
        {u"\\begin{smallmatrix} a & b \\end{smallmatrix}",
         u"[Table(env=smallmatrix cs=2 sp=5/0 {[Var\"a\"] & [Var\"b\"]})]"},
        {u"\\begin{alignedat}{2} a&=b & c&=d \\end{alignedat}",
         u"[Table(env=alignedat sp=0/1 al=2,0,2,0 {[Var\"a\"] & [Ord Rel\"=\" Var\"b\"] & [Var\"c\"] & "
         u"[Ord Rel\"=\" Var\"d\"]})]"},
        {u"a & b", u"[Table(sp=0/1 al=0,0 {[Var\"a\"] & [Var\"b\"]})]"},
        {u"a \\\\ b", u"[Table(sp=0/1 al=0 {[Var\"a\"] \\\\ [Var\"b\"]})]"},
        {u"a & b \\\\ c & d", u"[Table(sp=0/1 al=0,0 {[Var\"a\"] & [Var\"b\"] \\\\ [Var\"c\"] & [Var\"d\"]})]"},
        {u"\\begin{matrix} \\begin{matrix} a \\\\ b \\end{matrix} & c \\\\ d \\end{matrix}",
         u"[Table(env=matrix cs=1 sp=18/0 {[Table(env=matrix cs=1 sp=18/0 {[Var\"a\"] \\\\ [Var\"b\"]})] & "
         u"[Var\"c\"] \\\\ [Var\"d\"]})]"},
    });
}

// v counts the vertical lines at the column edges and h the horizontal ones at the row edges, so
// each has one entry more than there are columns or rows: {|l|cc||} has three columns and the
// edges 1,1,0,2.
TEST(MathParser, ArrayColumnSpecifications) {
    expectTrees({
        {u"\\begin{array}{c|c} a & b \\\\ \\hline c & d \\\\ \\end{array}",
         u"[Table(env=array cs=1 sp=18/0 al=1,1 v=0,1,0 h=0,1,0 {[Var\"a\"] & [Var\"b\"] \\\\ [Var\"c\"] & "
         u"[Var\"d\"]})]"},
        {u"\\begin{array}{|l|cc||} a & b & c \\end{array}",
         u"[Table(env=array cs=1 sp=18/0 al=0,1,1 v=1,1,0,2 h=0,0 {[Var\"a\"] & [Var\"b\"] & [Var\"c\"]})]"},
        {u"\\begin{array}{ r l } a & b \\end{array}",
         u"[Table(env=array cs=1 sp=18/0 al=2,0 v=0,0,0 h=0,0 {[Var\"a\"] & [Var\"b\"]})]"},
        {u"\\begin{array}{cc} a \\\\ b & c \\end{array}",
         u"[Table(env=array cs=1 sp=18/0 al=1,1 v=0,0,0 h=0,0,0 {[Var\"a\"] & [] \\\\ [Var\"b\"] & [Var\"c\"]})]"},
        {u"\\begin{array}{c} \\hline\\hline a \\\\ \\hline \\end{array}",
         u"[Table(env=array cs=1 sp=18/0 al=1 v=0,0 h=2,1 {[Var\"a\"]})]"},
    });
}

// A case fixes which error is reported, not just that parsing fails. Some inputs break two rules:
// \begin{array}{cx} with nothing after it reports the missing \end, and the unknown x is reported
// once there is a body.
TEST(MathParser, Errors) {
    struct ErrorCase {
        const char16_t *latex;
        quint64 code;
        // Compared in full, so a reworded message has to be changed here as well.
        const char16_t *message;
    };
    // The parser reads UTF-16 units, so U+1D400 is reported as its first half, U+D835. A bare
    // table has no name and appears as (null). The four digits of #abcd and the letters of #ggg
    // are refused as colours. An alignedat with {2} wants 4 cells and refuses a row of 2, although
    // an array row may be short.
    const ErrorCase cases[] = {
        {u"a}", 1, u"Mismatched braces."},
        {u"{a", 1, u"Missing closing brace"},
        {u"\\text{a", 1, u"Unmatched { in \\text* body"},
        {u"\\text{a\\", 1, u"Trailing \\ inside \\text*"},
        {u"\\text\\", 1, u"Trailing \\ after \\text*"},
        {u"{a \\\\ b}", 1, u"Mismatched braces."},
        {u"x^{a & b}", 1, u"Mismatched braces."},
        {u"\\sqrt[2}{x}", 1, u"Mismatched braces."},
        // A bare table below the top level would swallow the rest of the input.
        {u"\\sqrt[a \\\\ b", 1, u"Mismatched braces."},
        {u"x^\\\\", 1, u"Mismatched braces."},
        {u"x \\over 1 & y", 1, u"Mismatched braces."},
        {u"\\left( a & b \\right) c", 1, u"Mismatched braces."},
        {u"\\foo", 2, u"Invalid command \\foo"},
        {u"x\\", 2, u"Invalid command \\"},
        {u"\\1", 2, u"Invalid command \\"},
        {u"x^\\over", 2, u"\\over cannot be used in a one-character argument; wrap it in braces, e.g. x^{a \\over b}"},
        {u"\\frac\\choose", 2,
         u"\\choose cannot be used in a one-character argument; wrap it in braces, e.g. x^{a \\choose b}"},
        {u"\\cfrac[", 2, u"Unterminated optional alignment for \\cfrac"},
        {u"\\cfrac[l", 2, u"Unterminated optional alignment for \\cfrac"},
        {u"\\cfrac[x]{1}{2}", 2, u"Invalid alignment for \\cfrac: 'x' (expected l, c, or r)"},
        {u"\\cfrac[l}", 2, u"Expected ']' to close \\cfrac alignment, got '}'"},
        {u"\\color{red}{x}", 2, u"Invalid color: red"},
        {u"\\color{#abcd}{x}", 2, u"Invalid color: #abcd"},
        {u"\\color{#abc }{x}", 2, u"Invalid color: #abc "},
        {u"\\colorbox{#ggg}{x}", 2, u"Invalid color: #ggg"},
        {u"\\kern", 2, u"\\kern expects a length"},
        {u"\\hspace{em}", 2, u"\\hspace expects a length"},
        {u"\\mkern1em", 2, u"\\mkern expects mu units"},
        {u"\\mskip 3pt", 2, u"\\mskip expects em or mu units, got: pt"},
        {u"\\kern 3", 2, u"\\kern expects em or mu units, got: "},
        {u"\\hspace{1em", 2, u"\\hspace missing closing brace"},
        {u"\\text{$}", 2, u"$ is not allowed inside \\text*"},
        {u"\\text$", 2, u"$ is not allowed inside \\text*"},
        {u"\\text{\\q}", 2, u"Unsupported escape \\q in \\text* body"},
        {u"\\text\\foo", 2, u"Unsupported command \\foo as \\text* argument"},
        {u"\\text\\,", 2, u"Unsupported command \\, as \\text* argument"},
        {u"\\hline", 2, u"\\hline is only valid inside an array environment"},
        {u"\\begin{matrix} \\hline a \\end{matrix}", 2, u"\\hline is only valid inside an array environment"},
        {u"a \\\\ \\hline b", 2, u"\\hline is only valid inside an array environment"},
        {u"\\begin{alignedat}{x} a&b \\end{alignedat}", 2,
         u"alignedat requires a numeric argument, e.g. \\begin{alignedat}{2}"},
        {u"\\begin{alignedat}{0} a&b \\end{alignedat}", 2,
         u"alignedat requires a numeric argument, e.g. \\begin{alignedat}{2}"},
        {u"\\begin{alignedat}{} a&b \\end{alignedat}", 2,
         u"alignedat requires a numeric argument, e.g. \\begin{alignedat}{2}"},
        {u"\\begin{alignedat} a", 2, u"alignedat requires a numeric argument, e.g. \\begin{alignedat}{2}"},
        {u"\\begin{alignedat}{2", 2, u"alignedat requires a numeric argument, e.g. \\begin{alignedat}{2}"},
        {u"\\text", 3, u"Missing argument for \\text*"},
        {u"\\text  ", 3, u"Missing argument for \\text*"},
        {u"\\text^2", 3, u"Missing argument for \\text*"},
        {u"\\smash[t", 3, u"Expected character not found: ]"},
        {u"\\sqrt[2", 3, u"Expected character not found: 93"},
        {u"\\begin x", 3, u"Missing {"},
        {u"\\begin{matrix", 3, u"Missing }"},
        {u"\\begin{equation*} x \\end{equation*}", 3, u"Missing }"},
        {u"\\color x", 3, u"Missing {"},
        {u"\\color{#fff", 3, u"Missing }"},
        {u"\\bigl", 4, u"Missing delimiter for \\bigl"},
        {u"\\left", 4, u"Missing delimiter for \\left"},
        {u"\\left( x \\right", 4, u"Missing delimiter for \\right"},
        {u"\\left\\foo", 5, u"Invalid delimiter for \\left: foo"},
        {u"\\left( x \\right\\foo", 5, u"Invalid delimiter for \\right: foo"},
        {u"\\Bigr x", 5, u"Invalid delimiter for \\Bigr: x"},
        {u"\\left( x", 6, u"Missing \\right"},
        {u"\\left( \\left( x \\right)", 6, u"Missing \\right"},
        {u"\\right)", 7, u"Missing \\left"},
        {u"\\begin{matrix} a \\end{pmatrix}", 8, u"Begin environment name matrix does not match end name: pmatrix"},
        {u"\\begin{foo} a \\end{foo}", 8, u"Unknown environment: foo"},
        {u"a & b \\end{x}", 8, u"Begin environment name (null) does not match end name: x"},
        {u"\\end{x}", 10, u"Missing \\begin"},
        {u"\\begin{matrix} a", 11, u"Missing \\end"},
        {u"\\begin{array}{cx}", 11, u"Missing \\end"},
        {u"\\begin{aligned} a & b & c \\end{aligned}", 12, u"aligned environment can only have 2 columns"},
        {u"\\begin{gather} a & b \\end{gather}", 12, u"gather environment can only have 1 column"},
        {u"\\begin{eqnarray} a \\end{eqnarray}", 12, u"eqnarray environment can only have 3 columns"},
        {u"\\begin{cases} a \\end{cases}", 12, u"cases environment can only have 2 columns"},
        {u"\\begin{alignedat}{2} a&=b \\end{alignedat}", 12,
         u"alignedat declares {2} (4 columns) but a row has 2 columns"},
        {u"\\begin{array}{c} a & b \\end{array}", 12,
         u"array row has 2 cells but column specification declares 1 columns"},
        {u"x\\limits", 14, u"limits can only be applied to an operator."},
        {u"\\nolimits", 14, u"nolimits can only be applied to an operator."},
        {u"\u00E9", 16,
         u"Unknown character U+00E9 is not a valid LaTeX input character in math mode. Use the corresponding LaTeX "
         u"command instead."},
        {u"x$", 16,
         u"Unknown character U+0024 is not a valid LaTeX input character in math mode. Use the corresponding LaTeX "
         u"command instead."},
        {u"#", 16,
         u"Unknown character U+0023 is not a valid LaTeX input character in math mode. Use the corresponding LaTeX "
         u"command instead."},
        {u"%", 16,
         u"Unknown character U+0025 is not a valid LaTeX input character in math mode. Use the corresponding LaTeX "
         u"command instead."},
        {u"\U0001D400", 16,
         u"Unknown character U+D835 is not a valid LaTeX input character in math mode. Use the corresponding LaTeX "
         u"command instead."},
        {u"\\begin{array} a \\end{array}", 17, u"array environment requires a column specification"},
        {u"\\begin{array}{cx} a \\end{array}", 18, u"Unsupported array column specifier: x"},
        {u"\\begin{array}{lp} a \\end{array}", 18, u"Unsupported array column specifier: p"},
        {u"\\begin{array}{ } a \\end{array}", 18, u"array environment must declare at least one column"},
        {u"\\begin{array}{cc", 18, u"array column specification is missing a closing brace"},
    };
    for (const auto &c : cases) {
        const QString latex = QString::fromUtf16(c.latex);
        // Made anew for each case, so nothing left from an earlier failure can satisfy the checks.
        MTError error;
        EXPECT_EQ(MTMathListBuilder::buildFromString(latex, &error), nullptr) << latex.toStdString();
        EXPECT_EQ(error.domain, u"ParseError");
        EXPECT_EQ(error.code, c.code) << latex.toStdString();
        EXPECT_EQ(error.localizedDescription, QString::fromUtf16(c.message)) << latex.toStdString();
    }
}

TEST(MathParser, FirstErrorWinsAndBuilderKeepsIt) {
    // Two things are wrong here: the unknown \foo, code 2, and the missing \right, code 6. The
    // earlier one has to be reported.
    MTMathListBuilder builder(QStringLiteral("\\foo \\left( x"));
    EXPECT_EQ(builder.build(), nullptr);
    ASSERT_TRUE(builder.error());
    EXPECT_EQ(builder.error()->code, 2u);
    EXPECT_EQ(MTMathListBuilder::buildFromString(QStringLiteral("\\foo")), nullptr);
}

TEST(MathParser, NestingLimit) {
    // At most 150 list-building calls run at once, the outermost included: every group, script,
    // argument and \left body is one call, so a script with a braced argument costs two.
    struct Nesting {
        const char *open;
        const char *close;
        // The greatest depth that still parses. With the outermost call, 149 groups make 150; x^{
        // costs two a level, so 74 levels make 149 and 75 would make 151.
        int accepted;
    };
    for (const auto &n : {Nesting{"{", "}", 149}, Nesting{"\\left(", "\\right)", 149}, Nesting{"x^{", "}", 74},
                          Nesting{"\\sqrt ", "", 149}}) {
        // Two levels of x^{ give x^{x^{x}}. The space after \sqrt keeps the x from joining the
        // command's name.
        auto nested = [&](int levels) {
            return QString::fromLatin1(n.open).repeated(levels) + u'x' + QString::fromLatin1(n.close).repeated(levels);
        };
        MTError error;
        EXPECT_NE(MTMathListBuilder::buildFromString(nested(n.accepted), &error), nullptr)
            << n.open << " " << error.localizedDescription.toStdString();
        EXPECT_EQ(MTMathListBuilder::buildFromString(nested(n.accepted + 1), &error), nullptr) << n.open;
        EXPECT_EQ(error.code, 15u);
        EXPECT_EQ(error.localizedDescription, u"LaTeX nesting too deep");
    }
    // A very deep input fails cleanly rather than exhausting the stack.
    MTError error;
    // None of the braces is closed either, yet the depth, code 15, is reported and not the missing
    // brace, code 1.
    EXPECT_EQ(MTMathListBuilder::buildFromString(QStringLiteral("{").repeated(200000), &error), nullptr);
    EXPECT_EQ(error.code, 15u);
}

TEST(MathParser, LongInputsAndPrimeRuns) {
    // Length is not depth: neither a run of atoms nor a run of primes counts towards the limit of
    // 150.
    auto list = MTMathListBuilder::buildFromString(QStringLiteral("x").repeated(20000) + QStringLiteral("'").repeated(5000));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->atoms().size(), 20000u);
    // All the primes collect in one superscript, that of the last x.
    EXPECT_EQ(list->atoms().back()->superScript()->atoms().size(), 5000u);
}
