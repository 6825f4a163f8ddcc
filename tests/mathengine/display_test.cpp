/*
 * Checks the geometry of display objects without laying out a formula. Plain boxes with chosen
 * ascent, descent and width stand in for built content, so the expected numbers can be worked out
 * by hand, and a recording context captures what draw emits. Containers generally follow one path:
 * they are built from their parts, given gaps and shifts, and then positioned, which moves the
 * children. The y axis points up, so a numerator has a larger y than the baseline.
 */
#include "fakefont.h"
#include "mathengine/mtexception.h"
#include "mathengine/mtmathlistdisplay.h"
#include "support/qtprinters.h"

#include <gtest/gtest.h>

using namespace pellix::mathengine;
using namespace pellix::mathengine::test;

namespace {

// A display of fixed metrics standing in for anything built.
MTDisplayPtr box(double ascent, double descent, double width, QPointF at = {}) {
    auto d = std::make_shared<MTDisplay>();
    d->setAscent(ascent), d->setDescent(descent), d->setWidth(width), d->setPosition(at);
    return d;
}

MTMathListDisplayPtr list(std::vector<MTDisplayPtr> displays) {
    // One shared range of length 1 is enough, as these tests build each list for its metrics.
    return std::make_shared<MTMathListDisplay>(std::move(displays), MTRange{0, 1});
}

MTFontPtr fakeFont() {
    // The constants are in font units: 50 becomes 1 point at size 20, which means 1000 units to
    // the em, so -250 becomes -5 points.
    return MTFont::fontWithPlatformFont(
        std::make_shared<FakePlatformFont>(std::vector<FakePlatformFont::Glyph>{{"x", 10, QRectF(0, -2, 10, 9)},
                                                                               {"y", 8, QRectF(1, -4, 6, 8)}}),
        rawTable({{"constants", QJsonObject{{"RadicalKernBeforeDegree", 50}, {"RadicalKernAfterDegree", -250},
                                            {"RadicalDegreeBottomRaisePercent", 60}}}}));
}

}  // namespace

TEST(MathDisplays, ListsMeasureTheirChildren) {
    // The ascent includes the child's height over the baseline, 3 + 5 = 8. The descent would be 2
    // - 3 = -1 and is held at 0.
    EXPECT_EQ(list({box(5, 2, 1, {0, 3})})->ascent(), 8);
    EXPECT_EQ(list({box(5, 2, 1, {0, 3})})->descent(), 0);
    // Below the baseline the sums turn round: ascent 5 - 4 = 1 and descent 2 + 4 = 6.
    EXPECT_EQ(list({box(5, 2, 1, {0, -4})})->ascent(), 1);
    EXPECT_EQ(list({box(5, 2, 1, {0, -4})})->descent(), 6);
    // The width is the furthest right edge, max(0 + 10, 4 + 3) = 10, not the edge of the last
    // child.
    EXPECT_EQ(list({box(1, 1, 10, {0, 0}), box(1, 1, 3, {4, 0})})->width(), 10);
    EXPECT_EQ(list({})->width(), 0);
}

TEST(MathDisplays, FractionsPlaceTheirPartsAndDrawARuleOnlyWithThickness) {
    auto num = list({box(6, 1, 4)}), den = list({box(5, 2, 10)});
    MTFractionDisplay f(num, den, {0, 0}, {3, 1});
    f.setNumeratorUp(8), f.setDenominatorDown(7);
    f.setPosition({2, 1});
    // Ascent is 8 up plus the numerator's 6; descent is 7 down plus the denominator's 2. The width
    // is that of the wider part.
    EXPECT_EQ(f.ascent(), 14);
    EXPECT_EQ(f.descent(), 9);
    EXPECT_EQ(f.width(), 10);
    // The narrower numerator is centred: (10 - 4) / 2 = 3 past the fraction's x of 2, and 8 above
    // its y of 1.
    EXPECT_EQ(num->position(), QPointF(2 + 3, 9));
    EXPECT_EQ(den->position(), QPointF(2, 1 - 7));
    f.numeratorAlignment = MTFractionAlignment::Right;
    // Alignment takes effect when the parts are placed, so the position is set again after
    // changing it. Right alignment gives 10 - 4 = 6.
    f.setPosition({0, 0});
    EXPECT_EQ(num->position().x(), 6);
    MTRecordingContext none;
    f.draw(none);
    EXPECT_TRUE(none.segments.empty());
    // Until here the thickness was unset and no rule was drawn, as in a binomial.
    f.lineThickness = 1, f.linePosition = 5;
    MTRecordingContext ruled;
    f.draw(ruled);
    ASSERT_EQ(ruled.segments.size(), 1u);
    EXPECT_EQ(ruled.segments[0].points, (std::vector<QPointF>{{0, 5}, {10, 5}}));
    EXPECT_EQ(ruled.depth, 0);
    // A fraction stands for a single atom, so a range of length 2 is refused.
    EXPECT_THROW(MTFractionDisplay(num, den, {}, {0, 2}), MTException);
}

TEST(MathDisplays, RadicalDegreeNeverPushesTheSignLeft) {
    auto font = fakeFont();  // kern before 1 pt, after -5 pt at 20 pt
    auto narrow = std::make_shared<MTRadicalDisplay>(list({box(5, 0, 4)}), box(10, 2, 6), QPointF(0, 0), MTRange{0, 1});
    narrow->setAscent(10), narrow->setDescent(2);
    auto degree = list({box(2, 0, 2)});
    narrow->setDegree(degree, font->mathTable());
    // Kern, degree and kern add up to 1 + 2 - 5 = -2, which would move the sign left, so the shift
    // is held at 0. The kern before grows to 3 instead, and the degree starts there.
    EXPECT_EQ(narrow->radicalShift(), 0);
    EXPECT_DOUBLE_EQ(degree->position().x(), 3);
    // The degree is raised by 60 percent of the sign's ascent less its descent, 10 - 2 = 8, which
    // gives 4.8.
    EXPECT_NEAR(degree->position().y(), 0.6 * 8, 1e-5);
    EXPECT_EQ(narrow->width(), 6 + 0 + 4);
    auto wide = std::make_shared<MTRadicalDisplay>(list({box(5, 0, 4)}), box(10, 2, 6), QPointF(0, 0), MTRange{0, 1});
    auto wideDegree = list({box(2, 0, 6)});
    wide->setDegree(wideDegree, font->mathTable());
    // A degree of width 6 gives 1 + 6 - 5 = 2, which is positive and stays as it is, so the degree
    // keeps its kern of 1.
    EXPECT_DOUBLE_EQ(wide->radicalShift(), 2);
    EXPECT_DOUBLE_EQ(wideDegree->position().x(), 1);
    EXPECT_DOUBLE_EQ(wide->radicand()->position().x(), 2 + 6);
}

TEST(MathDisplays, GlyphsShiftAndLimitsStack) {
    auto font = fakeFont();
    auto g = std::make_shared<MTGlyphDisplay>(1, MTRange{0, 1}, font);
    g->setAscent(10), g->setDescent(3), g->setWidth(10);
    // Moving the glyph down by 2 takes 2 from its ascent, 10 - 2, and adds 2 to its descent, 3 +
    // 2.
    g->shiftDown = 2;
    EXPECT_EQ(g->ascent(), 8);
    EXPECT_EQ(g->descent(), 5);
    MTRecordingContext ctx;
    g->setPosition({4, 1});
    g->draw(ctx);
    ASSERT_EQ(ctx.glyphs.size(), 1u);
    EXPECT_EQ(ctx.glyphs[0].positions[0], QPointF(4, -1));  // drawn 2 points lower

    MTLargeOpLimitsDisplay bare(box(10, 4, 8), nullptr, nullptr, 0, 3);
    // With no limits the operator's own ascent and descent remain; the padding of 3 counts only
    // where a limit exists.
    EXPECT_EQ(bare.ascent(), 10);
    EXPECT_EQ(bare.descent(), 4);
    auto upper = list({box(3, 1, 12)});
    MTLargeOpLimitsDisplay limits(box(10, 4, 8), upper, nullptr, 1, 3);
    // The gap has to be known before the display is positioned, because it enters the limit's y.
    limits.setUpperLimitGap(2);
    limits.setPosition({0, 0});
    EXPECT_EQ(limits.width(), 12);
    // Operator ascent 10, limit ascent 3, padding 3, gap 2 and limit descent 1 add up to 19.
    EXPECT_EQ(limits.ascent(), 10 + 3 + 3 + 2 + 1);
    EXPECT_EQ(limits.descent(), 4);
    // The x of 1 comes from the limit shift, and the limit's lowest point lies the gap above the
    // operator.
    EXPECT_EQ(upper->position(), QPointF(1, 10 + 2 + 1));
    // Each glyph needs its own offset, so two glyphs with one offset are refused.
    EXPECT_THROW(MTGlyphConstructionDisplay({1, 2}, {0}, font), MTException);
}

TEST(MathDisplays, ColoursTravelDownUnlessForced) {
    auto plain = list({box(1, 1, 1)}), forced = list({box(1, 1, 1)});
    // Set before the root's colour, as setTextColor passes colours down when it is called and a
    // local colour replaces the inherited one from there on.
    forced->localTextColor = Qt::red;
    auto root = list({plain, forced});
    root->setTextColor(Qt::blue);
    EXPECT_EQ(plain->subDisplays()[0]->textColor(), QColor(Qt::blue));
    EXPECT_EQ(forced->textColor(), QColor(Qt::red));
    EXPECT_EQ(forced->subDisplays()[0]->textColor(), QColor(Qt::red));
    // A colour box paints under its display.
    forced->localBackgroundColor = Qt::yellow;
    MTRecordingContext ctx;
    root->draw(ctx);
    // One fill is recorded because a single display has a background; the others paint none.
    ASSERT_EQ(ctx.fills.size(), 1u);
    EXPECT_EQ(ctx.fills[0].color, QColor(Qt::yellow));
}

TEST(MathDisplays, Rules) {
    MTRuleDisplay h({0, 10}, 20, 2, false, {});
    // The given point lies on the centre line, while the position is the lower edge: 10 - 2 / 2 =
    // 9. The segment is stroked along the centre line at 10.
    EXPECT_EQ(h.position(), QPointF(0, 9));
    EXPECT_EQ(h.width(), 20);
    EXPECT_EQ(h.ascent(), 2);
    EXPECT_EQ(h.segment(), (std::vector<QPointF>{{0, 10}, {20, 10}}));
    MTRuleDisplay v({5, 0}, 12, 1, true, {});
    // For a vertical rule half the thickness comes off x instead, 5 - 0.5 = 4.5, and the length
    // becomes the ascent.
    EXPECT_EQ(v.position(), QPointF(4.5, 0));
    EXPECT_EQ(v.ascent(), 12);
    EXPECT_EQ(v.segment(), (std::vector<QPointF>{{5, 0}, {5, 12}}));
}

TEST(MathDisplays, BoxesKeepWhatTheyAreAskedToAndStrike) {
    auto child = list({box(6, 2, 10)});
    // The three false flags make the box report no width, height or depth, yet the child is still
    // drawn.
    MTMathBoxDisplay lap(child, false, false, false, true, MTBoxHAlign::LLap, MTStrikeStyle::None, 1, 0, {});
    EXPECT_EQ(lap.width() + lap.ascent() + lap.descent(), 0);
    lap.setPosition({20, 0});
    EXPECT_EQ(child->position(), QPointF(10, 0));  // ends at the box's point
    MTRecordingContext drawn;
    lap.draw(drawn);
    EXPECT_TRUE(drawn.segments.empty());

    MTMathBoxDisplay cross(list({box(6, 2, 10)}), true, true, true, true, MTBoxHAlign::RLap, MTStrikeStyle::Cross, 0.5, 0, {});
    cross.setPosition({0, 0});
    // Points come in pairs, one pair to a stroke: first the rising diagonal from the bottom left,
    // then the falling one from the top left.
    EXPECT_EQ(cross.strikeSegmentPoints(), (std::vector<QPointF>{{0, -2}, {10, 6}, {0, 6}, {10, -2}}));
    MTRecordingContext struck;
    cross.draw(struck);
    ASSERT_EQ(struck.segments.size(), 1u);
    EXPECT_EQ(struck.segments[0].points.size(), 4u);  // two segments in one path

    // With the child hidden the strike isn't drawn either, although one is set.
    MTMathBoxDisplay hidden(list({box(6, 2, 10)}), true, true, true, false, MTBoxHAlign::RLap, MTStrikeStyle::Rising, 1, 0, {});
    MTRecordingContext nothing;
    hidden.draw(nothing);
    EXPECT_TRUE(nothing.segments.empty());
}

TEST(MathDisplays, InnerListsAndStacksPlaceTheirParts) {
    auto inner = list({box(5, 3, 10)});
    MTInnerDisplay bare(inner, nullptr, nullptr, 2);
    // The last constructor argument is the atom's index, and the range built from it has length 1.
    EXPECT_EQ(bare.range, (MTRange{2, 1}));
    bare.setPosition({7, 1});
    EXPECT_EQ(inner->position(), QPointF(7, 1));
    EXPECT_EQ(bare.ascent(), 5);
    auto left = box(8, 4, 3), right = box(9, 1, 2);
    auto inner2 = list({box(5, 3, 10)});
    MTInnerDisplay delimited(inner2, left, right, 0);
    delimited.setPosition({1, 0});
    // Widths add up as 3 + 10 + 2, while ascent and descent are the largest of the three parts, 9
    // and 4.
    EXPECT_EQ(delimited.width(), 15);
    EXPECT_EQ(delimited.ascent(), 9);
    EXPECT_EQ(delimited.descent(), 4);
    EXPECT_EQ(inner2->position().x(), 4);
    // The right delimiter follows the left one and the inner list: 1 + 3 + 10 = 14.
    EXPECT_EQ(right->position().x(), 14);

    auto base = list({box(1, 1, 1)});
    // These positions count as offsets from the stack's own point, so they're given before the
    // stack is built. Moving the stack to y = -1 puts them at 5 - 1 = 4 and -5 - 1 = -6.
    auto over = box(1, 1, 1, {0, 5}), under = box(1, 1, 1, {0, -5});
    MTStackDisplay stack(base, over, under, {});
    stack.setPosition({3, -1});
    EXPECT_EQ(base->position(), QPointF(3, -1));
    EXPECT_EQ(over->position(), QPointF(3, 4));
    EXPECT_EQ(under->position(), QPointF(3, -6));
}
