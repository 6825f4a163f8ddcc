/*
 * Checks the path from LaTeX text to a laid-out image: normalise rewrites what the engine doesn't
 * read, isTypesettable turns away unsuitable text, and typeset lays out the rest and remembers the
 * outcome. The cache and the counter behind typesetCount are static state shared by the whole
 * process, so tests that read the counter call resetCache first. The counter rises once for each
 * layout attempt, failed ones included, which makes it the probe for whether an answer came from
 * the cache.
 */
#include "mathviews/mathtypesetter.h"

#include "mathengine/mtexception.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace pellix::mathviews;
using Mode = MathTypesetter::Mode;

namespace {

struct Rewrite {
    const char *in;
    const char *out;
};

class Normalise : public ::testing::TestWithParam<Rewrite> {};

TEST_P(Normalise, RewritesWhatTheEngineLacks) {
    EXPECT_EQ(MathTypesetter::normalise(QString::fromUtf8(GetParam().in)), QString::fromUtf8(GetParam().out));
}

// A box is peeled one layer at a time, so \boxed{\boxed{x}} becomes \boxed{x} and normalising that
// again would give x; the cache tests depend on this. A box that is never closed is left as it
// stands. Commands are matched as whole names: \dots and "\dots," change, but \dotsc doesn't.
INSTANTIATE_TEST_SUITE_P(
    MathTypesetter, Normalise,
    ::testing::Values(Rewrite{"  \\begin{equation}x\\end{equation} ", "x"},
                      Rewrite{"\\begin{displaymath} a \\end{displaymath}", "a"},
                      Rewrite{"\\begin{align*}a&=b\\end{align*}", "\\begin{aligned}a&=b\\end{aligned}"},
                      Rewrite{"\\begin{multline}x\\end{multline}", "\\begin{gathered}x\\end{gathered}"},
                      // eqnarray is the engine's own three-column form; only the starred name changes.
                      Rewrite{"\\begin{eqnarray}a&=&b\\end{eqnarray}", "\\begin{eqnarray}a&=&b\\end{eqnarray}"},
                      Rewrite{"\\begin{eqnarray*}a&=&b\\end{eqnarray*}", "\\begin{eqnarray}a&=&b\\end{eqnarray}"},
                      Rewrite{"x\\tag{1}", "x"}, Rewrite{"x\\label{eq:1}", "x"}, Rewrite{"\\boxed{x+1}", "x+1"},
                      Rewrite{"\\boxed{\\boxed{x}}", "\\boxed{x}"}, Rewrite{"\\boxed{x", "\\boxed{x"},
                      Rewrite{"a\\pmod{5}", "a\\;(\\mathrm{mod}\\;5)"},
                      Rewrite{"\\xrightarrow{f}", "\\overset{f}{\\longrightarrow}"},
                      Rewrite{"\\xleftarrow{g}", "\\overset{g}{\\longleftarrow}"},
                      Rewrite{"\\substack{a\\\\b}", "\\begin{matrix}a\\\\b\\end{matrix}"},
                      Rewrite{"\\dots", "\\ldots"}, Rewrite{"\\dots,", "\\ldots,"}, Rewrite{"\\dotsc", "\\dotsc"},
                      Rewrite{"\\operatorname*{argmax}", "\\mathrm{argmax}"},
                      Rewrite{"\\operatorname{sgn}\\varnothing", "\\mathrm{sgn}\\emptyset"},
                      Rewrite{"\\lVert v\\rVert", "\\| v\\|"}, Rewrite{"\\mathscr{L}", "\\mathcal{L}"},
                      Rewrite{"a\\bmod b", "a\\mathrm{mod} b"}));

TEST(MathTypesetter, RefusesTooLongTooDeepAndControlCharacters) {
    // Both limits are inclusive: 2000 characters and 24 open braces pass, one more of either
    // fails.
    EXPECT_TRUE(MathTypesetter::isTypesettable(QString(2000, u'x')));
    EXPECT_FALSE(MathTypesetter::isTypesettable(QString(2001, u'x')));
    EXPECT_TRUE(MathTypesetter::isTypesettable(QString(24, u'{')));
    // Depth is the number of braces open at once, closed later or not. Balance isn't judged here:
    // 24 unclosed braces pass this check and are left for the parser to reject.
    EXPECT_FALSE(MathTypesetter::isTypesettable(QString(25, u'{')));
    EXPECT_TRUE(MathTypesetter::isTypesettable(QString(24, u'{') + u'}' + u'{'));  // depth falls again
    EXPECT_TRUE(MathTypesetter::isTypesettable(QStringLiteral("}}}{")));
    EXPECT_FALSE(MathTypesetter::isTypesettable(QString()));
    EXPECT_FALSE(MathTypesetter::isTypesettable(QStringLiteral("a") + QChar(0) + u'b'));
    // The space after \x1b ends the hex escape. Without it the b would be read as another hex
    // digit and the literal would hold a different character.
    EXPECT_FALSE(MathTypesetter::isTypesettable(QStringLiteral("a\x1b b")));
    EXPECT_TRUE(MathTypesetter::isTypesettable(QStringLiteral("a\tb\nc\rd")));
    // 2000 scalars outside the BMP are 4000 UTF-16 units and still within the limit.
    QString astral;
    for (int i = 0; i < 2000; ++i) astral += QStringLiteral(u"\U0001D465");
    EXPECT_TRUE(MathTypesetter::isTypesettable(astral));

    // typeset refuses the same texts without laying anything out.
    MathTypesetter::resetCache();
    EXPECT_FALSE(MathTypesetter::typeset(QString(2001, u'x'), Mode::Inline, 17, Qt::black, 1));
    EXPECT_FALSE(MathTypesetter::typeset(QString(25, u'{') + QString(25, u'}'), Mode::Inline, 17, Qt::black, 1));
    EXPECT_EQ(MathTypesetter::typesetCount(), 0);
    // The deepest text allowed, now balanced and with content, gets all the way through, so the
    // two refusals above come from the limits and not from nested braces as such.
    EXPECT_TRUE(MathTypesetter::typeset(QString(24, u'{') + u'x' + QString(24, u'}'), Mode::Inline, 17, Qt::black, 1));
}

TEST(MathTypesetter, PointSizeBounds) {
    MathTypesetter::resetCache();
    EXPECT_TRUE(MathTypesetter::typeset("x", Mode::Inline, 6, Qt::black, 1));
    EXPECT_TRUE(MathTypesetter::typeset("x", Mode::Inline, 120, Qt::black, 1));
    EXPECT_FALSE(MathTypesetter::typeset("x", Mode::Inline, 5.9, Qt::black, 1));
    EXPECT_FALSE(MathTypesetter::typeset("x", Mode::Inline, 120.5, Qt::black, 1));
    // Every ordered comparison with NaN is false, so a check that only asks whether the size is
    // below 6 or above 120 would let it through.
    EXPECT_FALSE(MathTypesetter::typeset("x", Mode::Inline, std::nan(""), Qt::black, 1));
    // Only the two sizes at the bounds were laid out; the refused ones never reach the counter.
    EXPECT_EQ(MathTypesetter::typesetCount(), 2);
}

TEST(MathTypesetter, CacheKeyAndColourKey) {
    // The fields are mode, point size in tenths, colour, scale in tenths and text: 17 becomes 170
    // and 2 becomes 20. The text comes last, so a "|" inside a formula can't be confused with the
    // separators before it.
    EXPECT_EQ(MathTypesetter::cacheKey("x", Mode::Display, 17, Qt::black, 2), "display|170|000000ff|20|x");
    // Two hex digits each for red, green, blue and alpha, in that order: 255, 128, 0, 64 gives ff,
    // 80, 00, 40. Qt's own #AARRGGBB form puts alpha first.
    EXPECT_EQ(MathTypesetter::colorKey(QColor(255, 128, 0, 64)), "ff800040");
    EXPECT_EQ(MathTypesetter::colorKey(QColor::fromHslF(0, 1, 0.5)), "ff0000ff");  // converted to RGB first
    EXPECT_EQ(MathTypesetter::modeFromRawValue("inline"), Mode::Inline);
    EXPECT_EQ(MathTypesetter::modeFromRawValue("Inline"), std::nullopt);
}

TEST(MathTypesetter, CachesResultsAndFailures) {
    MathTypesetter::resetCache();
    const auto first = MathTypesetter::typeset("\\frac{a}{b}", Mode::Display, 17, Qt::black, 1);
    ASSERT_TRUE(first);
    EXPECT_EQ(MathTypesetter::typesetCount(), 1);
    const auto again = MathTypesetter::typeset("\\frac{a}{b}", Mode::Display, 17, Qt::black, 1);
    EXPECT_EQ(MathTypesetter::typesetCount(), 1);
    // Compares the image pointers, so the second answer has to share the first image and not
    // merely look like it.
    EXPECT_EQ(again->image, first->image);
    // Normalised text shares the key.
    MathTypesetter::typeset("\\begin{equation}\\frac{a}{b}\\end{equation}", Mode::Display, 17, Qt::black, 1);
    EXPECT_EQ(MathTypesetter::typesetCount(), 1);
    MathTypesetter::typeset("\\frac{a}{b}", Mode::Display, 17, Qt::black, 2);
    EXPECT_EQ(MathTypesetter::typesetCount(), 2);
    MathTypesetter::typeset("\\frac{a}{b}", Mode::Inline, 17, Qt::black, 1);
    MathTypesetter::typeset("\\frac{a}{b}", Mode::Display, 17, Qt::white, 1);
    // Scale, mode and colour are each part of the key, so changing any one of them costs a layout:
    // one for the first request, one for scale 2, one for inline and one for white.
    EXPECT_EQ(MathTypesetter::typesetCount(), 4);

    // A formula the engine rejects is remembered as a failure.
    EXPECT_FALSE(MathTypesetter::typeset("\\frac{a", Mode::Display, 17, Qt::black, 1));
    EXPECT_FALSE(MathTypesetter::typeset("\\notacommand", Mode::Display, 17, Qt::black, 1));
    // Both failures reached the engine and count as attempts, taking 4 to 6. Asking for them again
    // below must leave the count at 6.
    EXPECT_EQ(MathTypesetter::typesetCount(), 6);
    EXPECT_FALSE(MathTypesetter::typeset("\\frac{a", Mode::Display, 17, Qt::black, 1));
    EXPECT_FALSE(MathTypesetter::typeset("\\notacommand", Mode::Display, 17, Qt::black, 1));
    EXPECT_EQ(MathTypesetter::typesetCount(), 6);

    MathTypesetter::resetCache();
    EXPECT_EQ(MathTypesetter::typesetCount(), 0);
    MathTypesetter::typeset("\\frac{a}{b}", Mode::Display, 17, Qt::black, 1);
    // The same formula is laid out anew, which shows that resetCache drops the entries as well as
    // the counter. Had the entry stayed, the count would still be 0.
    EXPECT_EQ(MathTypesetter::typesetCount(), 1);
}

TEST(MathTypesetter, RawTextsAnswerAsTheirNormalisedForm) {
    const auto typeset = [](const QString &latex) {
        return MathTypesetter::typeset(latex, Mode::Inline, 15, Qt::black, 2);
    };
    // Runs in both orders, because the entry may be created by the raw text and found by the
    // normal form, or the other way round.
    for (const bool rawFirst : {true, false}) {
        MathTypesetter::resetCache();
        // Normalising removes the equation wrapper, the tag and the box, which leaves a+1.
        const QString raw = QStringLiteral("\\begin{equation} \\boxed{a+1}\\tag{2} \\end{equation}");
        const auto first = typeset(rawFirst ? raw : QStringLiteral("a+1"));
        ASSERT_TRUE(first);
        const auto second = typeset(rawFirst ? QStringLiteral("a+1") : raw);
        ASSERT_TRUE(second);
        EXPECT_EQ(second->image, first->image);
        // Asked again by either text, and by a third that normalises alike: still the one layout.
        EXPECT_EQ(typeset(raw)->image, first->image);
        EXPECT_EQ(typeset(QStringLiteral("  a+1\\label{x}")).value().image, first->image);
        EXPECT_EQ(MathTypesetter::typesetCount(), 1);
    }

    // A raw text that is another's normalised form answers as its own normalised form.
    MathTypesetter::resetCache();
    // The text \boxed{x} plays two parts here: it is the normalised form of this request and the
    // raw text of the next one. A cache that kept raw and normalised texts under the same keys
    // would answer the next request with this entry instead of the layout of x.
    const auto outer = typeset(QStringLiteral("\\boxed{\\boxed{x}}"));  // lays out \boxed{x}
    const auto inner = typeset(QStringLiteral("\\boxed{x}"));           // lays out x
    const auto plain = typeset(QStringLiteral("x"));
    ASSERT_TRUE(inner && plain);
    EXPECT_EQ(inner->image, plain->image);
    // The outer formula may fail in the engine, so no result is accepted as well; what matters is
    // that it doesn't share the image of x.
    EXPECT_TRUE(!outer || outer->image != plain->image);
    // One attempt for \boxed{x} and one for x, which inner and plain share.
    EXPECT_EQ(MathTypesetter::typesetCount(), 2);

    // A refused text stays refused when asked again, without a layout.
    const QString deep = QString(25, u'{') + u'x' + QString(25, u'}');
    EXPECT_FALSE(typeset(deep));
    EXPECT_FALSE(typeset(deep));
    EXPECT_EQ(MathTypesetter::typesetCount(), 2);
}

TEST(MathTypesetter, CacheHoldsFourHundredEntriesFailuresIncluded) {
    MathTypesetter::resetCache();
    // 200 results and 200 failures fill the cache; all are answered from it.
    for (int i = 0; i < 200; ++i) {
        // ASSERT stops the test at the first wrong outcome, since the counts below make sense only
        // with exactly 200 results and 200 failures.
        ASSERT_TRUE(MathTypesetter::typeset(QStringLiteral("x_{%1}").arg(i), Mode::Inline, 12, Qt::black, 1));
        ASSERT_FALSE(MathTypesetter::typeset(QStringLiteral("\\bad%1").arg(i), Mode::Inline, 12, Qt::black, 1));
    }
    EXPECT_EQ(MathTypesetter::typesetCount(), 400);
    // Repeats the requests in the same order, which also fixes the order of last use: x_{0} is now
    // the oldest entry and \bad199 the newest.
    for (int i = 0; i < 200; ++i) {
        MathTypesetter::typeset(QStringLiteral("x_{%1}").arg(i), Mode::Inline, 12, Qt::black, 1);
        MathTypesetter::typeset(QStringLiteral("\\bad%1").arg(i), Mode::Inline, 12, Qt::black, 1);
    }
    EXPECT_EQ(MathTypesetter::typesetCount(), 400);
    // One more pushes out the entry used least recently (the first result, touched first above).
    MathTypesetter::typeset("y", Mode::Inline, 12, Qt::black, 1);
    EXPECT_EQ(MathTypesetter::typesetCount(), 401);
    // A recently used failure is still held after the eviction, so the count doesn't move.
    MathTypesetter::typeset("\\bad199", Mode::Inline, 12, Qt::black, 1);
    EXPECT_EQ(MathTypesetter::typesetCount(), 401);
    // This has to come last: x_{0} was pushed out, so asking for it lays it out again and stores
    // it, which changes what the full cache holds.
    MathTypesetter::typeset("x_{0}", Mode::Inline, 12, Qt::black, 1);
    EXPECT_EQ(MathTypesetter::typesetCount(), 402);
}

TEST(MathTypesetter, MetricsAndImage) {
    MathTypesetter::resetCache();
    const auto r = MathTypesetter::typeset("\\left( \\frac{a}{b} \\right)", Mode::Display, 20, Qt::black, 1);
    ASSERT_TRUE(r);
    EXPECT_GT(r->ascent, 0);
    EXPECT_GT(r->descent, 0);
    // The extra 2 is the margin of one point on each side.
    EXPECT_DOUBLE_EQ(r->size().width(), r->width + 2);
    EXPECT_DOUBLE_EQ(r->size().height(), r->height() + 2);
    // The image is measured in whole points, rounded up so that a fraction of a point at the edge
    // isn't cut off.
    EXPECT_EQ(r->image->size(), QSize(int(std::ceil(r->width + 2)), int(std::ceil(r->height() + 2))));
    const QImage image = r->image->render(2);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), r->image->size() * 2);
    // Ink lies inside the 1-point margin and reaches down below the baseline by the descent.
    int top = image.height(), bottom = -1;
    // Finds the first and last rows with ink at two pixels per point. The alpha threshold of 40
    // skips the faintest antialiased pixels. On a blank image bottom stays at -1, which the last
    // check of this test rejects.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 40) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    // The margin is two pixels deep at this scale; the check asks for one clear row, which leaves
    // the other for soft edges.
    EXPECT_GE(top, 1);
    EXPECT_LE(bottom, image.height() - 2);
    // The baseline lies one margin point plus the ascent below the top edge, doubled to turn
    // points into pixels.
    const double baselineRow = (1 + r->ascent) * 2;
    // The tolerance of 2.5 pixels, or 1.25 points, covers pixel rounding and soft edges.
    EXPECT_NEAR(bottom - baselineRow, r->descent * 2, 2.5);
}

TEST(MathTypesetter, GuardTurnsEngineExceptionsIntoNone) {
    using namespace pellix::mathengine;
    // The return type is spelt out because a lambda that only throws would otherwise be deduced as
    // void, and this one as int. A value passes through unchanged, while engine errors and
    // standard exceptions both become nullopt.
    EXPECT_EQ(withEngineExceptionGuard([]() -> std::optional<int> { return 7; }), 7);
    EXPECT_EQ(withEngineExceptionGuard([]() -> std::optional<int> { MTRaise("Error", "boom"); }), std::nullopt);
    EXPECT_EQ(withEngineExceptionGuard([]() -> std::optional<int> { throw std::runtime_error("x"); }), std::nullopt);
    MTGuardError error;
    // A caught exception gives false and fills in the error: the first argument of MTRaise becomes
    // the name, the second the description.
    EXPECT_FALSE(PXObjCExceptionCatcher::runGuarded([] { MTRaise("Range", "index 9 beyond 3"); }, &error));
    EXPECT_EQ(error.domain, "PellixSafety.ObjCException");
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.localizedDescription, "index 9 beyond 3");
    EXPECT_EQ(error.name, "Range");
    // The same error object is reused, so the description read next must have replaced the one
    // from the call above.
    EXPECT_FALSE(PXObjCExceptionCatcher::runGuarded([] { MTRaise("Error", ""); }, &error));
    EXPECT_EQ(error.localizedDescription, "Error");  // no reason: the name
    EXPECT_TRUE(PXObjCExceptionCatcher::runGuarded([] {}, &error));
}

TEST(MathTypesetter, Parses) {
    EXPECT_TRUE(MathTypesetter::parses("\\sqrt{x}"));
    EXPECT_TRUE(MathTypesetter::parses("\\begin{align}a&=b\\end{align}"));
    // Three-column rows stay three columns: the engine reads eqnarray itself.
    EXPECT_TRUE(MathTypesetter::parses("\\begin{eqnarray*}a&=&b\\\\c&<&d\\end{eqnarray*}"));
    EXPECT_FALSE(MathTypesetter::parses("\\sqrt{x"));
    // Fails on two counts, since the text is one level too deep and its braces are never closed.
    EXPECT_FALSE(MathTypesetter::parses(QString(25, u'{')));
}

}  // namespace
