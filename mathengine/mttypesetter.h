#pragma once

#include "mtfont.h"
#include "mtmathatom.h"
#include "mtmathlistdisplay.h"

#include <optional>

namespace pellix::mathengine {

// Lays a math list out as a display tree by TeX's rules with the font's MATH constants.
// Each nested list is laid out by a typesetter of its own; the atoms passed in are not changed.
class MTTypesetter {
public:
    // Finalizes the list first.
    static MTMathListDisplayPtr createLineForMathList(const MTMathListPtr &list, const MTFontPtr &font,
                                                      MTLineStyle style);
    static MTMathListDisplayPtr createLineForMathList(const MTMathListPtr &list, const MTFontPtr &font,
                                                      MTLineStyle style, bool cramped, bool spaced = false);
    // Copies of the atoms with math alphabets applied and runs of ordinary characters fused.
    static std::vector<MTMathAtomPtr> preprocessMathList(const MTMathListPtr &list);
    static double getStyleSize(MTLineStyle style, const MTFontPtr &font);
    static QColor placeholderColor() { return QColor(Qt::blue); }
    // "#rgb" or "#rrggbb"; none for anything without the number sign.
    static std::optional<QColor> colorFromHexString(const QString &hex);

    // The spacing class of a type: 0 Ordinary, 1 Operator, 2 Binary, 3 Relation, 4 Open, 5 Close,
    // 6 Punctuation, 7 Fraction/Inner, 8 Radical (left side only).
    static int getInterElementSpaceArrayIndexForType(MTMathAtomType type, bool row);

private:
    MTTypesetter(MTFontPtr font, MTLineStyle style, bool cramped, bool spaced);

    const MTFontMathTable &mt() const { return m_styleFont->mathTable(); }
    void setStyle(MTLineStyle style);
    void createDisplayAtoms(const std::vector<MTMathAtomPtr> &atoms);
    std::shared_ptr<MTCTLineDisplay> addDisplayLine();
    void flush();
    void place(const MTDisplayPtr &display);
    quint16 glyphForString(const QString &s) const;
    quint16 findGlyphForCharacterAtIndex(qsizetype index, const QString &str) const;

    // spacing and scripts
    void addInterElementSpace(std::optional<MTMathAtomType> prevType, MTMathAtomType current);
    double getInterElementSpace(MTMathAtomType left, MTMathAtomType right) const;
    int getSpacingInMu(int kind) const;
    MTLineStyle scriptStyle() const;
    bool subscriptCramped() const { return true; }
    bool superScriptCramped() const { return m_cramped; }
    double superScriptShiftUp() const;
    void makeScripts(const MTMathAtomPtr &atom, const MTDisplayPtr &display, quint64 index, double delta);

    // fractions, radicals, delimiters, large operators
    MTDisplayPtr makeFraction(const std::shared_ptr<MTFraction> &frac);
    MTMathListDisplayPtr addDelimitersToFractionDisplay(const std::shared_ptr<MTFractionDisplay> &display,
                                                        const MTFraction &frac);
    double numeratorShiftUp(bool hasRule) const;
    double denominatorShiftDown(bool hasRule) const;
    double numeratorGapMin() const;
    double denominatorGapMin() const;
    double stackGapMin() const;
    double fractionDelimiterHeight() const;
    MTLineStyle fractionStyle() const;
    MTLineStyle lineStyleForFractionStyle(quint64 styleOverride) const;
    double radicalVerticalGap() const;
    MTDisplayPtr getRadicalGlyphWithHeight(double height);
    std::shared_ptr<MTRadicalDisplay> makeRadical(const MTMathListPtr &radicand, MTRange range);
    MTDisplayPtr makeLargeDelimiter(const std::shared_ptr<MTLargeDelimiter> &delim);
    MTDisplayPtr findGlyphForBoundary(const QString &delimiter, double height);
    quint16 findGlyph(quint16 glyph, double height, bool allowShortfall, double *ascent, double *descent,
                      double *width) const;
    MTDisplayPtr constructGlyph(quint16 glyph, double height);
    MTDisplayPtr makeLargeOp(const std::shared_ptr<MTLargeOperator> &op);
    double upperLimitGapFor(const MTDisplayPtr &upper) const;
    double lowerLimitGapFor(const MTDisplayPtr &lower) const;
    MTDisplayPtr addLimitsToDisplay(const MTDisplayPtr &display, const std::shared_ptr<MTLargeOperator> &op,
                                    double delta);

    // accents, bars, stacks, inner lists
    MTDisplayPtr makeUnderline(const std::shared_ptr<MTUnderLine> &under);
    MTDisplayPtr makeOverline(const std::shared_ptr<MTOverLine> &over);
    bool isSingleCharAccentee(const MTAccent &accent) const;
    double getSkew(const MTAccent &accent, double accenteeWidth, quint16 accentGlyph) const;
    quint16 findVariantGlyph(quint16 glyph, double maxWidth, double *ascent, double *descent, double *width) const;
    // Answers whether the accent's scripts moved onto the accentee.
    MTDisplayPtr makeAccent(const std::shared_ptr<MTAccent> &accent, bool *scriptsMoved);
    quint16 findStretchyVariantGlyph(quint16 glyph, double minWidth, double *ascent, double *descent,
                                     double *width) const;
    MTDisplayPtr constructHorizontalGlyph(quint16 glyph, double width, MTRange range);
    MTDisplayPtr buildHorizontalExtensibleDisplay(const MTMathStackConstruction &c, double width, MTRange range);
    MTDisplayPtr buildStackConstruction(const MTMathStackConstructionPtr &c, double width, int role, MTRange range);
    MTDisplayPtr makeStack(const std::shared_ptr<MTMathStack> &stack);
    MTDisplayPtr makeInner(const std::shared_ptr<MTInner> &inner, quint64 index);

    // tables
    MTDisplayPtr makeTable(const std::shared_ptr<MTMathTable> &table);
    MTLineStyle cellStyleForTable(const MTMathTable &table) const;

    MTFontPtr m_font;
    std::vector<MTDisplayPtr> m_displayAtoms;
    QPointF m_currentPosition;
    MTAttributedString m_currentLine;
    std::vector<MTMathAtomPtr> m_currentAtoms;
    MTRange m_currentLineIndexRange{MTNotFound, MTNotFound};
    MTLineStyle m_style = MTLineStyle::Display;
    MTFontPtr m_styleFont;
    bool m_cramped;
    bool m_spaced;
};

}  // namespace pellix::mathengine
