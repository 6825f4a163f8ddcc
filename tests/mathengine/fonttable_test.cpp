/*
 * Tests how a raw JSON table and a platform font combine into point values, which tables are
 * refused, and how glyph parts are assembled to a target size. Tables go through rawTable, which
 * adds version 1.4 when none is given, and then into MTFontMathTable with the font from fake. At
 * 20 pt and 1000 units per em, 50 units make 1 pt, which is the conversion behind most expected
 * numbers. The assembly tests call constructGlyphWithParts directly with parts already in points.
 */
#include "fakefont.h"
#include "mathengine/mtexception.h"
#include "support/qtprinters.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <chrono>

using namespace pellix::mathengine;
using namespace pellix::mathengine::test;

namespace {

// Glyph ids follow the list order: paren 1, paren.v1 2, a 3, b 4. The advances are for 20 pt and
// scale with size, so tests that use these ids depend on the order.
std::shared_ptr<FakePlatformFont> fake(double size = 20) {
    return std::make_shared<FakePlatformFont>(
        std::vector<FakePlatformFont::Glyph>{{"paren", 12, {}}, {"paren.v1", 14, {}}, {"a", 12, {}}, {"b", 8, {}}},
        size);
}

// Returns the reason of the MTException raised while reading the table, or "none". No font is
// involved, so glyph names such as brace need not exist.
QString raisedBy(const QJsonObject &table) {
    try {
        rawTable(table);
    } catch (const MTException &e) {
        return e.reason();
    }
    return QStringLiteral("none");
}

// Takes doubles so that a test can pass fractional design units.
QJsonObject part(const char *glyph, double advance, double start, double end, bool extender) {
    return {{"glyph", glyph}, {"advance", advance}, {"startConnector", start}, {"endConnector", end}, {"extender", extender}};
}

}  // namespace

TEST(MathFontTable, ConstantsScaleWithTheSize) {
    auto raw = rawTable({{"constants", QJsonObject{{"AxisHeight", 250}, {"SubscriptShiftDown", 255.7},
                                                   {"ScriptPercentScaleDown", 70}, {"MinConnectorOverlap", 20}}}});
    MTFontMathTable t(fake(), raw);
    EXPECT_EQ(t.unitsPerEm(), 1000u);
    EXPECT_DOUBLE_EQ(t.axisHeight(), 5);
    // 255 * 20 / 1000 is 5.1; keeping the fraction would give 5.114.
    EXPECT_DOUBLE_EQ(t.subscriptShiftDown(), 5.1);  // 255.7 reads as 255 units
    EXPECT_EQ(t.superscriptShiftUp(), 0);           // missing
    // This is 0.7 in single precision, widened to double.
    EXPECT_EQ(t.scriptScaleDown(), 0.699999988079071);
    EXPECT_DOUBLE_EQ(t.minConnectorOverlap(), 0.4);
    EXPECT_EQ(t.limitExtraAscenderDescender(), 0);
    MTFontMathTable at10(fake(10), raw), at18(fake(18), raw);
    // The table has no entry for these two sizes. They follow from the font size alone: 2.39 and
    // 1.01 times 10 pt.
    EXPECT_DOUBLE_EQ(at10.fractionDelimiterDisplayStyleSize(), 23.9);
    EXPECT_DOUBLE_EQ(at10.fractionDelimiterSize(), 10.1);
    // A mu is 1/18 em, hence exactly 1 at 18 pt.
    EXPECT_DOUBLE_EQ(at18.muUnit(), 1);
    EXPECT_DOUBLE_EQ(at10.axisHeight(), 2.5);
}

TEST(MathFontTable, VariantsItalicsAndAccents) {
    auto raw = rawTable({{"v_variants", QJsonObject{{"paren", QJsonArray{"paren", "paren.v1"}}}},
                         {"h_variants", QJsonObject{{"b", QJsonArray{"a", "b"}}}},
                         {"italic", QJsonObject{{"a", 50}}},
                         {"accents", QJsonObject{{"a", 300}}}});
    MTFontMathTable t(fake(), raw);
    const quint16 paren = 1, parenV1 = 2, a = 3, b = 4;
    EXPECT_EQ(t.getVerticalVariantsForGlyph(paren), (std::vector<quint16>{paren, parenV1}));
    // A glyph without an entry is its own sole variant, so callers get a non-empty list.
    EXPECT_EQ(t.getVerticalVariantsForGlyph(a), (std::vector<quint16>{a}));
    // The list is used as given, even though b is not first in its own variants.
    EXPECT_EQ(t.getHorizontalVariantsForGlyph(b), (std::vector<quint16>{a, b}));
    EXPECT_EQ(t.getLargerGlyph(paren), parenV1);  // the first variant is the glyph itself
    // With nothing larger, the glyph itself comes back, and the missing glyph 0 stays 0. A caller
    // looking for growth must compare the result with its input.
    EXPECT_EQ(t.getLargerGlyph(a), a);
    EXPECT_EQ(t.getLargerGlyph(0), 0);
    // 50 units at 20 pt; a glyph without an entry has a correction of 0.
    EXPECT_DOUBLE_EQ(t.getItalicCorrection(a), 1);
    EXPECT_EQ(t.getItalicCorrection(b), 0);
    EXPECT_DOUBLE_EQ(t.getTopAccentAdjustment(a), 6);
    EXPECT_DOUBLE_EQ(t.getTopAccentAdjustment(paren), 6);  // no attachment: half the 12 pt advance
    EXPECT_FALSE(t.getVerticalGlyphAssemblyForGlyph(paren));
}

TEST(MathFontTable, AssembliesAreReadInPoints) {
    auto raw = rawTable({{"v_assembly", QJsonObject{{"paren", QJsonObject{{"parts", QJsonArray{
                                                                    part("a", 500, 0, 100, false),
                                                                    part("b", 250, 100, 100, true)}}}}}}});
    auto parts = MTFontMathTable(fake(), raw).getVerticalGlyphAssemblyForGlyph(1);
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 2u);
    // The name "a" has been resolved to its id in the fake font.
    EXPECT_EQ((*parts)[0].glyph, 3);
    EXPECT_DOUBLE_EQ((*parts)[0].fullAdvance, 10);
    EXPECT_DOUBLE_EQ((*parts)[0].endConnectorLength, 2);
    EXPECT_TRUE((*parts)[1].isExtender);
    EXPECT_DOUBLE_EQ((*parts)[1].startConnectorLength, 2);
}

TEST(MathFontTable, RefusesWhatWouldBreakTheTypesetter) {
    EXPECT_EQ(raisedBy({{"version", "1.3"}}), u"Invalid version of math table plist: 1.3");
    // The version must be a JSON string; the number 1.4 is reported as null.
    EXPECT_EQ(raisedBy({{"version", 1.4}}), u"Invalid version of math table plist: (null)");
    EXPECT_EQ(raisedBy({{"v_assembly", QJsonObject{{"brace", QJsonObject{{"parts", QJsonArray{part("a", 0, 0, 0, true)}}}}}}}),
              u"Glyph assembly for 'brace' has an extender part with non-positive advance (0); this would hang the "
              u"renderer.");
    // Advances are cut to whole units before the check, so 0.5 counts as 0 and is refused.
    EXPECT_EQ(raisedBy({{"h_assembly", QJsonObject{{"brace", QJsonObject{{"parts", QJsonArray{part("a", 0.5, 0, 0, true)}}}}}}}),
              u"Glyph assembly for 'brace' has an extender part with non-positive advance (0); this would hang the "
              u"renderer.");
    // One unit is enough for an extender, and a fixed part may have no advance because it is not
    // repeated.
    EXPECT_EQ(raisedBy({{"v_assembly", QJsonObject{{"brace", QJsonObject{{"parts", QJsonArray{part("a", 1, 0, 0, true),
                                                                                            part("b", 0, 0, 0, false)}}}}}}}),
              u"none");
    EXPECT_THROW(MTFontMathTable(nullptr, rawTable({})), MTException);
}

TEST(MathGlyphAssembly, RepeatsExtendersUntilTheTargetIsMet) {
    // Bottom 10 pt, extender 5 pt, top 10 pt; connectors of 2 pt, at least 1 pt of overlap.
    const std::vector<MTGlyphPart> parts = {{false, 1, 10, 0, 2}, {true, 2, 5, 2, 2}, {false, 3, 10, 2, 0}};
    auto fixed = constructGlyphWithParts(parts, 15, 1);
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->glyphs, (std::vector<quint16>{1, 3}));  // the fixed parts alone exceed 15
    // Both joints' connectors overlap fully: 10 + 10 - 2. This is the smallest size the fixed
    // parts can take.
    EXPECT_DOUBLE_EQ(fixed->size, 18);
    auto spread = constructGlyphWithParts(parts, 18.5, 1);
    ASSERT_TRUE(spread);
    EXPECT_EQ(spread->glyphs, (std::vector<quint16>{1, 3}));  // spread within the overlap instead
    // The overlap shrinks from 2 to 1.5, within the allowed minimum of 1, so the two parts reach
    // up to 19 without an extender.
    EXPECT_DOUBLE_EQ(spread->size, 18.5);
    auto tall = constructGlyphWithParts(parts, 40, 1);
    ASSERT_TRUE(tall);
    // With n extenders the n + 1 joints overlap by 1 to 2 pt, giving sizes from 18 + 3n to 19 +
    // 4n. Five stop at 39, so 40 needs at least six.
    EXPECT_GE(tall->size, 40 - 1e-4);
    // The two lists run in parallel, one offset for each glyph.
    EXPECT_EQ(tall->glyphs.size(), tall->offsets.size());
    EXPECT_EQ(tall->glyphs.front(), 1);
    EXPECT_EQ(tall->glyphs.back(), 3);
    EXPECT_GT(std::count(tall->glyphs.begin(), tall->glyphs.end(), 2), 3);
}

TEST(MathGlyphAssembly, EndsWhenTheTargetIsOutOfReach) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    // No extender and too short: the caller keeps its largest variant.
    EXPECT_FALSE(constructGlyphWithParts({{false, 1, 10, 0, 2}, {false, 3, 10, 2, 0}}, 50, 1));
    // An extender that overlaps itself completely never grows.
    EXPECT_FALSE(constructGlyphWithParts({{false, 1, 10, 0, 2}, {true, 2, 2, 2, 2}, {false, 3, 10, 2, 0}}, 50, 1));
    // A target far beyond any reasonable formula.
    EXPECT_FALSE(constructGlyphWithParts({{false, 1, 10, 0, 2}, {true, 2, 5, 2, 2}, {false, 3, 10, 2, 0}}, 1e12, 1));
    // No number of repeats reaches infinity, so the search needs a bound of its own to end.
    EXPECT_FALSE(constructGlyphWithParts({{true, 2, 5, 2, 2}}, std::numeric_limits<double>::infinity(), 1));
    EXPECT_FALSE(constructGlyphWithParts({}, 10, 1));
    EXPECT_LT(clock::now() - start, std::chrono::seconds(20));  // a hang, not a speed goal
}
