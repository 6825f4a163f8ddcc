/*
 * Exercises MTMathUILabel from setting a formula to drawing it: setters take the formula, font,
 * bounds, insets and colour, layout builds the display list, and drawing goes into a recording
 * context that keeps the glyphs and their colours. The tests pin which changes ask for a new
 * layout, where the formula lands in the bounds and what a failed parse shows. One test hands the
 * label a font that counts its glyph queries, so repeated typesetting shows up as a higher number.
 */
#include "fakefont.h"
#include "mathengine/mtexception.h"
#include "mathengine/mtgraphicscontext.h"
#include "mathengine/mtmathlistbuilder.h"
#include "mathengine/mtmathuilabel.h"
#include "mathengine/mttypesetter.h"

#include <gtest/gtest.h>

using namespace pellix::mathengine;
using namespace pellix::mathengine::test;

namespace {

// Counts the glyph queries made of it, a measure of how often a formula was typeset.
class CountingFont : public FakePlatformFont {
public:
    explicit CountingFont(std::shared_ptr<int> queries)
        : FakePlatformFont({{"a", 10, QRectF(0, 0, 10, 8)}, {"+", 12, QRectF(0, -1, 12, 11)}}),
          m_queries(std::move(queries)) {}
    // The comma operator counts first and returns the plain result second; ++*m_queries raises the
    // shared integer, not the pointer.
    double advance(quint16 glyph) const override { return ++*m_queries, FakePlatformFont::advance(glyph); }
    QRectF boundingRect(quint16 glyph) const override { return ++*m_queries, FakePlatformFont::boundingRect(glyph); }
    std::vector<quint16> glyphsForString(const QString &text) const override {
        return ++*m_queries, FakePlatformFont::glyphsForString(text);
    }

private:
    // Shared with the test, which reads and resets the count while the label holds the font.
    std::shared_ptr<int> m_queries;
};

TEST(MathLabel, StartsWithTheDefaultFontAndNoFormula) {
    MTMathUILabel label;
    EXPECT_EQ(label.font()->fontSize(), 20);
    EXPECT_EQ(label.fontSize(), 20);
    EXPECT_EQ(label.textColor(), QColor(Qt::black));
    EXPECT_TRUE(label.displayErrorInline());
    EXPECT_EQ(label.currentStyle(), MTLineStyle::Display);
    // Left 3 plus right 4 gives the width 7, top 1 plus bottom 2 the height 3.
    label.setContentInsets(QMarginsF(3, 1, 4, 2));
    EXPECT_EQ(label.sizeThatFits(), QSizeF(7, 3));  // the insets alone
    label.layout();
    EXPECT_EQ(label.displayList(), nullptr);
}

TEST(MathLabel, ParseErrorsHideOrShowTheErrorField) {
    MTMathUILabel label;
    label.setBounds({100, 40});
    label.setDisplayErrorInline(false);
    label.setLatex("\\frac{1");
    ASSERT_TRUE(label.error());
    EXPECT_EQ(label.error()->domain, "ParseError");
    EXPECT_EQ(label.mathList(), nullptr);
    EXPECT_TRUE(label.errorLabel().hidden);
    MTRecordingContext context;
    // Layout and drawing have to cope with a missing list and leave no glyphs.
    label.layout();
    label.draw(context);
    EXPECT_TRUE(context.glyphs.empty());

    label.setDisplayErrorInline(true);
    // Setting the same text again runs the parse under the new setting.
    label.setLatex("\\frac{1");
    EXPECT_FALSE(label.errorLabel().hidden);
    EXPECT_EQ(label.errorLabel().text, label.error()->localizedDescription);
    EXPECT_EQ(label.errorLabel().textColor, QColor(Qt::red));
    EXPECT_EQ(label.errorLabel().frame, QRectF(0, 0, 100, 40));

    label.setLatex("x");
    EXPECT_FALSE(label.error());
    EXPECT_TRUE(label.errorLabel().hidden);
}

TEST(MathLabel, PlacesTheFormulaByAlignmentAndCentresTheBaseline) {
    MTMathUILabel label;
    label.setLatex("x+1");
    label.setBounds({200, 100});
    label.layout();
    const auto tree = label.displayList();
    ASSERT_TRUE(tree);
    const double w = tree->width(), a = tree->ascent(), d = tree->descent();
    // Ten is half the default font size of 20, the least height used for centring.
    const double h = std::max(10.0, a + d);
    // The position is the baseline, so the descent is added to the edge of the centred box: a
    // height of 16 with a descent of 4 gives (100 - 16) / 2 + 4 = 46.
    EXPECT_DOUBLE_EQ(tree->position().y(), (100 - h) / 2 + d);
    EXPECT_DOUBLE_EQ(tree->position().x(), 0);

    label.setContentInsets(QMarginsF(10, 0, 30, 0));
    label.setTextAlignment(MTLabelAlignment::Center);
    EXPECT_TRUE(label.needsLayout());
    label.layout();
    // Centring uses the width between the insets, then adds the left one back: a formula 40 wide
    // sits at (200 - 40 - 40) / 2 + 10 = 70.
    EXPECT_DOUBLE_EQ(label.displayList()->position().x(), (200 - 10 - 30 - w) / 2 + 10);
    label.setTextAlignment(MTLabelAlignment::Right);
    label.layout();
    EXPECT_DOUBLE_EQ(label.displayList()->position().x(), 200 - w - 30);

    // A very flat formula counts half the font size high.
    label.setLatex("-");
    label.setContentInsets({});
    label.layout();
    const auto flat = label.displayList();
    ASSERT_LT(flat->ascent() + flat->descent(), 10);
    EXPECT_DOUBLE_EQ(flat->position().y(), (100 - 10) / 2.0 + flat->descent());

    // The natural size reports the real height, without the floor of 10 used for centring.
    EXPECT_EQ(label.intrinsicContentSize(), QSizeF(flat->width(), flat->ascent() + flat->descent()));
}

TEST(MathLabel, TextColourRecoloursWithoutANewLayout) {
    MTMathUILabel label;
    label.setLatex("a");
    label.setBounds({50, 50});
    label.layout();
    const auto tree = label.displayList();
    label.setTextColor(Qt::green);
    EXPECT_FALSE(label.needsLayout());
    EXPECT_TRUE(label.needsDisplay());
    EXPECT_EQ(label.displayList(), tree);
    MTRecordingContext context;
    label.draw(context);
    ASSERT_FALSE(context.glyphs.empty());
    EXPECT_EQ(context.glyphs.front().color, QColor(Qt::green));
}

TEST(MathLabel, ModesSizesAndLists) {
    MTMathUILabel label;
    label.setLatex("\\sum_{i=1}^n i");
    const double display = label.intrinsicContentSize().height();
    label.setLabelMode(MTLabelLayoutMode::Text);
    EXPECT_EQ(label.currentStyle(), MTLineStyle::Text);
    EXPECT_LT(label.intrinsicContentSize().height(), display);
    label.setFontSize(40);
    EXPECT_EQ(label.font()->fontSize(), 40);
    // Only a list is given here, so latex() has to write its text from it.
    label.setMathList(MTMathListBuilder::buildFromString("\\frac{a}{b}"));
    EXPECT_EQ(label.latex(), "\\frac{a}{b}");
    EXPECT_THROW(label.setFont(nullptr), MTException);
    EXPECT_THROW(label.setTextColor(QColor()), MTException);
    // EXPECT_THROW does not show the exception, so a second call catches it to read its reason.
    try {
        label.setFont(nullptr);
    } catch (const MTException &e) {
        EXPECT_EQ(e.reason(), "Invalid parameter not satisfying: font");
    }
    EXPECT_EQ(label.font()->fontSize(), 40);
}

TEST(MathLabel, MeasuringAndLayingOutTypesetsOnce) {
    auto queries = std::make_shared<int>(0);
    const auto font = MTFont::fontWithPlatformFont(std::make_shared<CountingFont>(queries), rawTable({}));
    const auto list = MTMathListBuilder::buildFromString("a+a");
    MTTypesetter::createLineForMathList(list, font, MTLineStyle::Display);
    // Reads the cost of one typesetting and sets the count back to zero.
    const int once = std::exchange(*queries, 0);
    // With a cost of zero the multiples below would hold without proving anything.
    ASSERT_GT(once, 0);

    MTMathUILabel label;
    label.setFont(font);
    label.setMathList(list);
    const QSizeF size = label.intrinsicContentSize();
    label.setBounds(size);
    label.layout();
    EXPECT_EQ(*queries, once);
    const auto tree = label.displayList();
    ASSERT_TRUE(tree);
    EXPECT_EQ(size, QSizeF(tree->width(), tree->ascent() + tree->descent()));
    // A new colour recolours the glyphs without measuring them again.
    label.setTextColor(Qt::blue);
    EXPECT_EQ(*queries, once);
    MTRecordingContext context;
    label.draw(context);
    ASSERT_FALSE(context.glyphs.empty());
    EXPECT_EQ(context.glyphs.front().color, QColor(Qt::blue));

    // Another layout, or one after a change, typesets afresh.
    label.layout();
    EXPECT_EQ(*queries, 2 * once);
    EXPECT_NE(label.displayList(), tree);
    // Measuring after a layout typesets a third time, and the change of mode discards that result,
    // so the layout makes it four.
    label.intrinsicContentSize();
    label.setLabelMode(MTLabelLayoutMode::Text);
    label.layout();
    EXPECT_EQ(*queries, 4 * once);
    label.intrinsicContentSize();
    label.setNeedsLayout();  // the host changed the list in place
    label.layout();
    EXPECT_EQ(*queries, 6 * once);
}

}  // namespace
