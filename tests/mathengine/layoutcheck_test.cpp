// The engine's boxes against LuaLaTeX with unicode-math and the same font (fixtures/layout, made by
// make-fixture.py from formulas.txt), at 20 pt in display and text style.
#include "mathengine/mtmathlistbuilder.h"
#include "mathengine/mttypesetter.h"
#include "support/qtprinters.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace pellix::mathengine;

namespace {

// Within 4% of TeX's figure or 0.4 pt, plus what a known deviation allows.
bool close(double engine, double tex, double allowance) {
    // The two limits meet at 10 pt: below that the flat 0.4 pt counts, so a depth near zero is not
    // held to a fraction of nothing; above it the 4% does. A TeX width of 20 allows 0.8, one of 5
    // allows 0.4. The allowance is added on top, so 20 with an allowance of 2.1 passes up to 2.9
    // either way.
    return std::abs(engine - tex) <= std::max(0.04 * std::abs(tex), 0.4) + allowance;
}

// Where the engine knowingly differs from TeX: the extra width and height (or depth) allowed, in points.
struct Deviation {
    // Compared as a whole string with the fixture's formula, so spaces and braces count: an entry
    // for \frac12 does not serve \frac{1}{2}.
    const char *latex;
    // One figure serves display and text style alike, so it has to cover the larger of the two
    // differences.
    double width;
    // Granted to the ascent and to the descent separately, not to their sum.
    double height;
    // For the reader of the table; the check does not use it.
    const char *why;
};
// An allowance widens the tolerance of its formula in both directions, so a figure larger than
// needed hides real changes in the engine. An entry takes effect only while its text equals a
// formula in the fixture, and the two have to be changed together. The end of the test also limits
// the table: twice its length must stay below the number of formulas, so 100 formulas leave room
// for at most 49 entries.
const Deviation kDeviations[] = {
    {"x^2", 0.5, 0.1, "a final script: TeX counts scriptspace in the width, the engine only the ink"},
    {"x_1", 0.5, 0.1, "a final script: TeX counts scriptspace in the width, the engine only the ink"},
    {"x_1^2", 0.5, 0.1, "a final script: TeX counts scriptspace in the width, the engine only the ink"},
    {"a_{ij}", 0.3, 0.1, "a final script: TeX counts scriptspace in the width, the engine only the ink"},
    {"p\\implies q", 8.4, 0.1, "amsmath writes implies with thick spaces around the arrow"},
    {"\\sigma^2", 0.4, 0.1, "a final script: TeX counts scriptspace in the width, the engine only the ink"},
    {"\\frac12", 2.1, 0.1, "fractions: TeX pads each with nulldelimiterspace (1.2 pt a side)"},
    {"\\frac{a}{b}", 2.1, 0.1, "fractions: TeX pads each with nulldelimiterspace (1.2 pt a side)"},
    {"\\frac{a+b}{c+d}", 1.7, 0.1, "fractions: TeX pads each with nulldelimiterspace (1.2 pt a side)"},
    {"\\frac{1}{1+\\frac{1}{x}}", 3.8, 0.1, "fractions: TeX pads each with nulldelimiterspace (1.2 pt a side)"},
    {"\\frac{\\partial f}{\\partial x}", 2.7, 0.1, "fractions: TeX pads each with nulldelimiterspace (1.2 pt a side)"},
    {"\\frac{dy}{dx}", 2.1, 0.1, "fractions: TeX pads each with nulldelimiterspace (1.2 pt a side)"},
    {"\\dfrac{1}{2}", 2.0, 0.1, "fractions: TeX pads each with nulldelimiterspace (1.2 pt a side)"},
    {"\\tfrac{1}{2}", 2.1, 0.1, "fractions: TeX pads each with nulldelimiterspace (1.2 pt a side)"},
    {"\\binom{n}{k}", 3.8, 5.1, "binomial: LuaTeX takes the next larger parenthesis"},
    {"{a \\atop b}", 2.1, 0.1, "fractions: TeX pads each with nulldelimiterspace (1.2 pt a side)"},
    {"\\cfrac{1}{1+\\cfrac{1}{x}}", 9.1, 6.2, "cfrac: amsmath adds struts and its own padding"},
    {"\\sqrt{1+\\sqrt{1+\\sqrt{x}}}", 0.1, 5.6, "nested radicals: LuaTeX picks larger sign variants"},
    {"\\sum_{i=1}^n i", 0.1, 1.0, "a final script: TeX counts scriptspace in the width, the engine only the ink; scripts on operators: LuaTeX drops and raises them by its own operator rules"},
    {"\\sum_{k=0}^\\infty \\frac{x^k}{k!}", 1.5, 0.9, "fractions: TeX pads each with nulldelimiterspace (1.2 pt a side); scripts on operators: LuaTeX drops and raises them by its own operator rules"},
    {"\\prod_{i=1}^n a_i", 0.1, 1.0, "a final script: TeX counts scriptspace in the width, the engine only the ink; scripts on operators: LuaTeX drops and raises them by its own operator rules"},
    {"\\int_0^1 x\\,dx", 0.1, 0.9, "a final script: TeX counts scriptspace in the width, the engine only the ink; scripts on operators: LuaTeX drops and raises them by its own operator rules"},
    {"\\int_a^b f(x)\\,dx", 0.1, 0.9, "a final script: TeX counts scriptspace in the width, the engine only the ink; scripts on operators: LuaTeX drops and raises them by its own operator rules"},
    {"\\iint_D f\\,dA", 0.1, 0.9, "scripts on operators: LuaTeX drops and raises them by its own operator rules"},
    {"\\oint_C F", 0.1, 0.9, "scripts on operators: LuaTeX drops and raises them by its own operator rules"},
    {"\\bigcup_{i=1}^n A_i", 0.1, 0.9, "a final script: TeX counts scriptspace in the width, the engine only the ink; scripts on operators: LuaTeX drops and raises them by its own operator rules"},
    {"\\log_2 n", 0.4, 2.8, "named operators: TeX lowers their subscripts as for operators"},
    {"\\left( \\frac{a}{b} \\right)^2", 2.3, 0.8, "fractions: TeX pads each with nulldelimiterspace (1.2 pt a side); a final script: TeX counts scriptspace in the width, the engine only the ink; delimited fraction: fraction padding and a larger delimiter variant"},
    {"\\overbrace{a+b+c}", 0.1, 12.4, "braces: amsmath sets them as operators with limits and wider gaps"},
    {"\\underbrace{1+1+1}", 0.1, 3.2, "braces: amsmath sets them as operators with limits and wider gaps"},
    {"\\mathbb{R}^n", 0.4, 0.1, "a final script: TeX counts scriptspace in the width, the engine only the ink"},
    {"\\mathrm{d}x", 0.1, 0.1, "upright letters: TeX adds the italic correction of the roman d"},
    {"\\begin{matrix} a & b \\\\ c & d \\end{matrix}", 8.9, 4.3, "array rows and columns: TeX spaces by \\arraycolsep and its strut, the engine by 18 mu and 1.2 em baselines"},
    {"\\begin{pmatrix} 1 & 0 \\\\ 0 & 1 \\end{pmatrix}", 2.2, 4.5, "array rows and columns: TeX spaces by \\arraycolsep and its strut, the engine by 18 mu and 1.2 em baselines"},
    {"\\begin{bmatrix} a & b \\\\ c & d \\end{bmatrix}", 5.8, 4.3, "array rows and columns: TeX spaces by \\arraycolsep and its strut, the engine by 18 mu and 1.2 em baselines"},
    {"\\begin{vmatrix} a & b \\\\ c & d \\end{vmatrix}", 8.4, 5.3, "array rows and columns: TeX spaces by \\arraycolsep and its strut, the engine by 18 mu and 1.2 em baselines"},
    {"\\begin{cases} 1 & x>0 \\\\ 0 & x\\le 0 \\end{cases}", 0.1, 9.3, "array rows and columns: TeX spaces by \\arraycolsep and its strut, the engine by 18 mu and 1.2 em baselines"},
    {"\\begin{aligned} a &= b+c \\\\ &= d \\end{aligned}", 0.1, 2.7, "array rows and columns: TeX spaces by \\arraycolsep and its strut, the engine by 18 mu and 1.2 em baselines"},
    {"\\nabla^2\\phi=\\frac{\\rho}{\\varepsilon_0}", 0.4, 0.1, "fractions: TeX pads each with nulldelimiterspace (1.2 pt a side)"},
    {"\\frac{1}{\\sqrt{2\\pi\\sigma^2}}e^{-\\frac{(x-\\mu)^2}{2\\sigma^2}}", 0.5, 0.1, "fractions: TeX pads each with nulldelimiterspace (1.2 pt a side); a final script: TeX counts scriptspace in the width, the engine only the ink"},
    {"P(A|B)=\\frac{P(B|A)P(A)}{P(B)}", 3.7, 0.1, "fractions: TeX pads each with nulldelimiterspace (1.2 pt a side); the bars: unicode-math spaces | unlike an ordinary"},
    {"\\zeta(s)=\\sum_{n=1}^\\infty\\frac{1}{n^s}", 0.3, 0.9, "fractions: TeX pads each with nulldelimiterspace (1.2 pt a side); a final script: TeX counts scriptspace in the width, the engine only the ink; scripts on operators: LuaTeX drops and raises them by its own operator rules"},
    {"(a+b)^n=\\sum_{k=0}^n\\binom{n}{k}a^kb^{n-k}", 0.1, 4.3, "binomial: LuaTeX takes the next larger parenthesis; scripts on operators: LuaTeX drops and raises them by its own operator rules"},
};

// Returns a pointer into the static table, which stays valid for the whole run, or null when the
// formula has to agree within the plain tolerance.
const Deviation *deviationFor(const QString &latex) {
    // The first match wins, so a second entry for the same formula would have no effect.
    for (const auto &d : kDeviations)
        if (latex == QString::fromLatin1(d.latex)) return &d;
    return nullptr;
}

}  // namespace

TEST(MathLayoutCheck, BoxesAgreeWithLuaLaTeX) {
    // The macro has to be a string literal, which the compiler joins with the rest of the path.
    QFile f(QStringLiteral(MATHENGINE_FIXTURES "/layout/layout.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject root = QJsonDocument::fromJson(f.readAll()).object();
    // A file that is not valid JSON gives an empty object, and a missing version reads as 0, so
    // both stop here too.
    ASSERT_EQ(root.value("version").toInt(), 1);
    // Font and size come from the fixture, so that the engine sets the formulas with what TeX's
    // figures were made for.
    auto font = MTFontManager::fontManager().fontWithName(root.value("font").toString(), root.value("size").toDouble());
    ASSERT_NE(font, nullptr);
    const QJsonArray formulas = root.value("formulas").toArray();
    // Guards against a shortened fixture, whose missing formulas the loop would simply not visit.
    EXPECT_GE(formulas.size(), 100);
    int checked = 0;
    for (const auto &entry : formulas) {
        const QJsonObject o = entry.toObject();
        const QString latex = o.value("latex").toString();
        const Deviation *dev = deviationFor(latex);
        // No entry means no allowance, which leaves the 4% or 0.4 pt.
        const double dw = dev ? dev->width : 0, dh = dev ? dev->height : 0;
        auto list = MTMathListBuilder::buildFromString(latex);
        // Stops the whole test, since there is no list to typeset.
        ASSERT_NE(list, nullptr) << latex.toStdString();
        // The key names the object in the fixture entry that holds TeX's box for the style beside
        // it. Both passes typeset the same list.
        for (const auto &[key, style] : {std::pair{"display", MTLineStyle::Display}, std::pair{"text", MTLineStyle::Text}}) {
            const QJsonObject tex = o.value(key).toObject();
            auto d = MTTypesetter::createLineForMathList(list, font, style);
            // A missing figure reads as 0 and then fails against an engine box of real size.
            const double w = tex.value("width").toDouble(), a = tex.value("ascent").toDouble(),
                         de = tex.value("descent").toDouble();
            // One expectation covers the three dimensions, so a failure prints the full boxes side
            // by side. The binomial, for example, may differ by 3.8 in width and by 5.1 in ascent
            // and in descent, each on top of the tolerance.
            EXPECT_TRUE(close(d->width(), w, dw) && close(d->ascent(), a, dh) && close(d->descent(), de, dh))
                << key << " " << latex.toStdString() << ": engine " << d->width() << " x " << d->ascent() << " + "
                << d->descent() << ", TeX " << w << " x " << a << " + " << de;
            ++checked;
        }
    }
    // Two styles a formula: 100 formulas have to give 200 comparisons.
    EXPECT_EQ(checked, 2 * formulas.size());
    // Most formulas need no allowance at all.
    EXPECT_LT(std::size(kDeviations) * 2, size_t(formulas.size()));
}
