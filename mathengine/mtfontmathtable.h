/*
 * Gives the layout the numbers of an OpenType MATH table in points, built from three layers.
 * MTPlatformFont answers questions about the outlines at one size, MTRawMathTable holds the
 * unscaled values, and MTFontMathTable joins one of each. The raw values are keyed by glyph name
 * while callers work with glyph ids, so the font's name lookups are the bridge between the two.
 * Pieces obtained from an assembly getter have the form that constructGlyphWithParts takes to
 * build a glyph of a wanted size.
 */
#pragma once

#include <QHash>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace pellix::mathengine {

// The outline font at one size, as the layout needs it: points, y up.
class MTPlatformFont {
public:
    virtual ~MTPlatformFont() = default;
    virtual double fontSize() const = 0;
    // The length of the em in design units. With 1000 units per em at 20 points, a value of 250
    // units is 5 points.
    virtual quint64 unitsPerEm() const = 0;
    // A glyph without a name has no key into the hashes of MTRawMathTable, so nothing can be
    // looked up there for it.
    virtual std::optional<QString> glyphName(quint16 glyph) const = 0;
    // Glyph 0 is .notdef in OpenType, which is why 0 can stand for a miss.
    virtual quint16 glyphWithName(const QString &name) const = 0;  // 0 when the font has none
    virtual double advance(quint16 glyph) const = 0;
    // A glyph reaching from 2 below the baseline to 7 above it has top() -2, bottom() 7 and
    // height() 9, so the descent is -top() and the ascent is bottom().
    virtual QRectF boundingRect(quint16 glyph) const = 0;  // y up: top() is the lowest y, bottom() the highest
    // The glyphs of a string, one per character; 0 for a character the font lacks.
    virtual std::vector<quint16> glyphsForString(const QString &text) const = 0;
    // The method is const and hands out a separate pointer, so displays that hold this font keep
    // their size.
    virtual std::shared_ptr<MTPlatformFont> withSize(double size) const = 0;
};
using MTPlatformFontPtr = std::shared_ptr<MTPlatformFont>;

// One piece of a glyph assembly, in points.
struct MTGlyphPart {
    // An extender may be repeated to fill the stretch; the other pieces, such as the hooks of a
    // brace, appear once.
    bool isExtender = false;
    quint16 glyph = 0;
    // Length along the stretch direction: the height of a piece in a vertical assembly, the width
    // in a horizontal one.
    double fullAdvance = 0;
    // The straight stretch at the start where the previous piece may lie over this one. OpenType
    // limits the overlap of two neighbours by the smaller of the first one's end connector and the
    // second one's start connector: with 3 and 2 points they share at most 2.
    double startConnectorLength = 0;
    double endConnectorLength = 0;
};

// A font's MATH dictionary in design units, read and checked once and shared by every size.
class MTRawMathTable {
public:
    // The unscaled counterpart of MTGlyphPart. It names its glyph instead of numbering it, so a
    // font is needed to turn it into an id.
    struct Part {
        QString glyph;
        double advance = 0, startConnector = 0, endConnector = 0;
        bool extender = false;
    };
    // Refuses another version than "1.4" and an extender that does not advance (it would never end).
    static std::shared_ptr<const MTRawMathTable> fromJson(const QByteArray &json);

    // Keyed by the MATH constant names, in the spelling the accessors of MTFontMathTable pass,
    // such as AxisHeight.
    QHash<QString, double> constants;
    // Glyph name to the names of its size variants, kept apart by stretch direction because one
    // glyph may grow differently each way.
    QHash<QString, QStringList> vVariants, hVariants;
    QHash<QString, double> italic, accents;
    // OpenType lists the pieces from bottom to top for a vertical assembly and from left to right
    // for a horizontal one.
    QHash<QString, std::vector<Part>> vAssembly, hAssembly;
};
using MTRawMathTablePtr = std::shared_ptr<const MTRawMathTable>;

// The MATH table of one font scaled to its point size.
class MTFontMathTable {
public:
    // Both arguments must belong to the same font, since glyph names and design units tie them
    // together.
    MTFontMathTable(MTPlatformFontPtr font, MTRawMathTablePtr table);

    quint64 unitsPerEm() const { return m_unitsPerEm; }
    double fontSize() const { return m_fontSize; }
    const MTRawMathTablePtr &mathTable() const { return m_table; }

    double fontUnitsToPt(qint32 units) const;
    double constantFromTable(const QString &name) const;
    // For constants that are ratios. They must not grow with the point size as lengths do, hence a
    // reader separate from constantFromTable.
    double percentFromTable(const QString &name) const;
    // One mu is 1/18 of an em: at 12 points it is 2/3 point, so a space of 3 mu is 2 points wide.
    double muUnit() const { return m_fontSize / 18; }

    // The string in each of these accessors is a lookup key in the font's data, not a label.
    // Renaming a method is harmless to the lookup, while changing its string is not.
    double fractionNumeratorDisplayStyleShiftUp() const { return constantFromTable("FractionNumeratorDisplayStyleShiftUp"); }
    double fractionNumeratorShiftUp() const { return constantFromTable("FractionNumeratorShiftUp"); }
    double fractionDenominatorDisplayStyleShiftDown() const { return constantFromTable("FractionDenominatorDisplayStyleShiftDown"); }
    double fractionDenominatorShiftDown() const { return constantFromTable("FractionDenominatorShiftDown"); }
    // OpenType shortens this key to "Num" and the denominator's to "Denom", but spells the text
    // style keys in full. A key derived from the method name would not match.
    double fractionNumeratorDisplayStyleGapMin() const { return constantFromTable("FractionNumDisplayStyleGapMin"); }
    double fractionNumeratorGapMin() const { return constantFromTable("FractionNumeratorGapMin"); }
    double fractionDenominatorDisplayStyleGapMin() const { return constantFromTable("FractionDenomDisplayStyleGapMin"); }
    double fractionDenominatorGapMin() const { return constantFromTable("FractionDenominatorGapMin"); }
    double fractionRuleThickness() const { return constantFromTable("FractionRuleThickness"); }
    double skewedFractionHorizontalGap() const { return constantFromTable("SkewedFractionHorizontalGap"); }
    double skewedFractionVerticalGap() const { return constantFromTable("SkewedFractionVerticalGap"); }
    // The MATH table has no constant for the delimiters around a fraction, so both sizes come from
    // the font size: at 10 points they are 10.1 and, in display style, 23.9.
    double fractionDelimiterSize() const { return 1.01 * m_fontSize; }
    double fractionDelimiterDisplayStyleSize() const { return 2.39 * m_fontSize; }
    double superscriptShiftUp() const { return constantFromTable("SuperscriptShiftUp"); }
    double superscriptShiftUpCramped() const { return constantFromTable("SuperscriptShiftUpCramped"); }
    double subscriptShiftDown() const { return constantFromTable("SubscriptShiftDown"); }
    double superscriptBaselineDropMax() const { return constantFromTable("SuperscriptBaselineDropMax"); }
    double subscriptBaselineDropMin() const { return constantFromTable("SubscriptBaselineDropMin"); }
    double superscriptBottomMin() const { return constantFromTable("SuperscriptBottomMin"); }
    double subscriptTopMax() const { return constantFromTable("SubscriptTopMax"); }
    double subSuperscriptGapMin() const { return constantFromTable("SubSuperscriptGapMin"); }
    double superscriptBottomMaxWithSubscript() const { return constantFromTable("SuperscriptBottomMaxWithSubscript"); }
    double spaceAfterScript() const { return constantFromTable("SpaceAfterScript"); }
    double radicalRuleThickness() const { return constantFromTable("RadicalRuleThickness"); }
    double radicalExtraAscender() const { return constantFromTable("RadicalExtraAscender"); }
    double radicalVerticalGap() const { return constantFromTable("RadicalVerticalGap"); }
    double radicalDisplayStyleVerticalGap() const { return constantFromTable("RadicalDisplayStyleVerticalGap"); }
    double radicalKernBeforeDegree() const { return constantFromTable("RadicalKernBeforeDegree"); }
    // Usually negative in math fonts, which pulls the radical sign back under the degree, so
    // callers must not assume a positive kern.
    double radicalKernAfterDegree() const { return constantFromTable("RadicalKernAfterDegree"); }
    double radicalDegreeBottomRaisePercent() const { return percentFromTable("RadicalDegreeBottomRaisePercent"); }
    double upperLimitGapMin() const { return constantFromTable("UpperLimitGapMin"); }
    double upperLimitBaselineRiseMin() const { return constantFromTable("UpperLimitBaselineRiseMin"); }
    double lowerLimitGapMin() const { return constantFromTable("LowerLimitGapMin"); }
    double lowerLimitBaselineDropMin() const { return constantFromTable("LowerLimitBaselineDropMin"); }
    // Fixed at 0 because the MATH table has no such entry; a caller can still add it like the
    // other limit distances.
    double limitExtraAscenderDescender() const { return 0; }
    double axisHeight() const { return constantFromTable("AxisHeight"); }
    double scriptScaleDown() const { return percentFromTable("ScriptPercentScaleDown"); }
    double scriptScriptScaleDown() const { return percentFromTable("ScriptScriptPercentScaleDown"); }
    double mathLeading() const { return constantFromTable("MathLeading"); }
    double delimitedSubFormulaMinHeight() const { return constantFromTable("DelimitedSubFormulaMinHeight"); }
    double accentBaseHeight() const { return constantFromTable("AccentBaseHeight"); }
    double flattenedAccentBaseHeight() const { return constantFromTable("FlattenedAccentBaseHeight"); }
    double displayOperatorMinHeight() const { return constantFromTable("DisplayOperatorMinHeight"); }
    double overbarExtraAscender() const { return constantFromTable("OverbarExtraAscender"); }
    double overbarRuleThickness() const { return constantFromTable("OverbarRuleThickness"); }
    double overbarVerticalGap() const { return constantFromTable("OverbarVerticalGap"); }
    double underbarExtraDescender() const { return constantFromTable("UnderbarExtraDescender"); }
    double underbarRuleThickness() const { return constantFromTable("UnderbarRuleThickness"); }
    double underbarVerticalGap() const { return constantFromTable("UnderbarVerticalGap"); }
    double stackBottomDisplayStyleShiftDown() const { return constantFromTable("StackBottomDisplayStyleShiftDown"); }
    double stackBottomShiftDown() const { return constantFromTable("StackBottomShiftDown"); }
    double stackDisplayStyleGapMin() const { return constantFromTable("StackDisplayStyleGapMin"); }
    double stackGapMin() const { return constantFromTable("StackGapMin"); }
    double stackTopDisplayStyleShiftUp() const { return constantFromTable("StackTopDisplayStyleShiftUp"); }
    double stackTopShiftUp() const { return constantFromTable("StackTopShiftUp"); }
    double stretchStackBottomShiftDown() const { return constantFromTable("StretchStackBottomShiftDown"); }
    double stretchStackGapAboveMin() const { return constantFromTable("StretchStackGapAboveMin"); }
    double stretchStackGapBelowMin() const { return constantFromTable("StretchStackGapBelowMin"); }
    double stretchStackTopShiftUp() const { return constantFromTable("StretchStackTopShiftUp"); }
    // In points, like the lengths in MTGlyphPart, so it can serve as minOverlap of
    // constructGlyphWithParts without conversion.
    double minConnectorOverlap() const { return constantFromTable("MinConnectorOverlap"); }

    std::vector<quint16> getVerticalVariantsForGlyph(quint16 glyph) const;
    std::vector<quint16> getHorizontalVariantsForGlyph(quint16 glyph) const;
    quint16 getLargerGlyph(quint16 glyph) const;
    double getItalicCorrection(quint16 glyph) const;
    double getTopAccentAdjustment(quint16 glyph) const;
    // The optional keeps "this glyph has no assembly" apart from a list of pieces.
    std::optional<std::vector<MTGlyphPart>> getVerticalGlyphAssemblyForGlyph(quint16 glyph) const;
    std::optional<std::vector<MTGlyphPart>> getHorizontalGlyphAssemblyForGlyph(quint16 glyph) const;

private:
    // Shared by both directions; the table argument chooses between vVariants and hVariants.
    std::vector<quint16> variants(quint16 glyph, const QHash<QString, QStringList> &table) const;
    std::optional<std::vector<MTGlyphPart>> assembly(quint16 glyph,
                                                      const QHash<QString, std::vector<MTRawMathTable::Part>> &table) const;
    // Takes a double, as the raw table stores its values, where fontUnitsToPt takes whole units.
    double scaled(double designUnits) const;

    MTPlatformFontPtr m_font;
    // Points to const data, so tables for several sizes can share one raw table without copying
    // it.
    MTRawMathTablePtr m_table;
    // This and the font size are held by value, so unitsPerEm(), fontSize() and muUnit() answer
    // without asking the font.
    quint64 m_unitsPerEm;
    double m_fontSize;
};

// What a glyph assembly reached: glyphs, their offsets along the stretch direction, and the size.
struct MTGlyphAssembly {
    std::vector<quint16> glyphs;
    // Runs parallel to glyphs: offsets[i] places glyphs[i]. Two pieces of length 10 that overlap
    // by 2 start 8 apart and span 18.
    std::vector<double> offsets;
    double size = 0;
};

// The most passes an assembly may take (each adds one copy of every extender).
inline constexpr qint64 kMaxAssemblyPasses = 2000;

// Lays the parts out to reach target (step A of the delimiter builder), repeating extenders as needed.
// None when the target is out of reach: no extender, extenders that do not advance, or too many passes;
// the caller then keeps its largest size variant.
std::optional<MTGlyphAssembly> constructGlyphWithParts(const std::vector<MTGlyphPart> &parts, double target,
                                                       double minOverlap);

}  // namespace pellix::mathengine
