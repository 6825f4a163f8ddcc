/*
 * Holds a typeset formula as a tree of boxes that can be measured, coloured, moved and drawn. Once
 * the tree is built, the label sets a colour and a position on its root and then calls draw;
 * containers override these methods so that the call reaches their parts. A list keeps its
 * children in its own coordinates, while a fraction, radical or similar container takes part in
 * placing its parts when it moves. Extents are read through virtual getters, because some displays
 * derive them instead of returning the stored numbers.
 */
#pragma once

#include "mtfont.h"
#include "mtgraphicscontext.h"
#include "mtmathatom.h"

#include <QColor>
#include <QHash>
#include <QPointF>

#include <limits>
#include <memory>
#include <vector>

namespace pellix::mathengine {

// The largest signed 64-bit value, 2^63 - 1, held in an unsigned type. It marks an index that was
// not set, since 0 is a valid index.
inline constexpr quint64 MTNotFound = quint64(std::numeric_limits<qint64>::max());

class MTDisplay;
using MTDisplayPtr = std::shared_ptr<MTDisplay>;

// A laid-out piece of a formula: a baseline box (y up) at a position in its parent's coordinates.
class MTDisplay {
public:
    virtual ~MTDisplay() = default;

    // An override replaces this background drawing, so a subclass that wants the background has to
    // call the base method itself.
    virtual void draw(MTGraphicsContext &context) const;  // the colour-box background
    QRectF displayBounds() const;

    // Read extents through these getters and not through the fields. A shifted glyph with m_ascent
    // 8 and shiftDown 3 reports an ascent of 5.
    virtual double ascent() const { return m_ascent; }
    virtual double descent() const { return m_descent; }
    virtual double width() const { return m_width; }
    // The setters write the stored values only; an overridden getter may still return something
    // else.
    void setAscent(double v) { m_ascent = v; }
    void setDescent(double v) { m_descent = v; }
    void setWidth(double v) { m_width = v; }
    QPointF position() const { return m_position; }
    // Containers with separately placed parts, such as the fraction, override this.
    // MTMathListDisplay does not, because its children are placed relative to the list and move
    // with it.
    virtual void setPosition(QPointF p) { m_position = p; }
    const QColor &textColor() const { return m_textColor; }
    virtual void setTextColor(const QColor &color) { m_textColor = color; }

    bool hasScript = false;
    // Default-constructed QColor values are invalid, so isValid() tells an unset colour from a
    // chosen one, black included.
    QColor localTextColor;
    QColor localBackgroundColor;
    MTRange range;

protected:
    // Descent is a positive distance below the baseline, so the full height is the sum: ascent 7
    // and descent 2 give 9.
    double m_ascent = 0, m_descent = 0, m_width = 0;
    QColor m_textColor;
    QPointF m_position;
};

// A run of characters in one font, with kerns after some of them.
struct MTAttributedString {
    // Keys count UTF-16 units, not characters. For a character stored as a surrogate pair in units
    // 0 and 1, the kern is found under 1 and the colour under 0.
    QString text;
    MTPlatformFontPtr font;
    QHash<qsizetype, double> kernAfter;  // by UTF-16 index of a character's last unit
    QHash<qsizetype, QColor> colors;     // by UTF-16 index of a character's first unit
    QColor foreground;
};

// A typeset line: glyphs with their x positions, measured by ink.
class MTCTLineDisplay : public MTDisplay {
public:
    MTCTLineDisplay(MTAttributedString string, QPointF position, MTRange range, std::vector<MTMathAtomPtr> atoms);
    // The string is exposed read-only. Replace it through setAttributedString, as the glyph data
    // below would otherwise still describe the old text.
    const MTAttributedString &attributedString() const { return m_string; }
    void setAttributedString(MTAttributedString string);
    const std::vector<MTMathAtomPtr> &atoms() const { return m_atoms; }
    const std::vector<quint16> &glyphs() const { return m_glyphs; }
    void setTextColor(const QColor &color) override;
    void draw(MTGraphicsContext &context) const override;

protected:
    // Glyphs depend on both the text and the font of m_string, so a change to either calls for a
    // new layout.
    void layoutLine();
    MTAttributedString m_string;
    std::vector<MTMathAtomPtr> m_atoms;
    std::vector<quint16> m_glyphs;
    std::vector<QPointF> m_glyphPositions;
    std::vector<QColor> m_glyphColors;
};

// The text of a \text atom in a text font.
class MTTextDisplay : public MTCTLineDisplay {
public:
    // Keeps the source text and style next to the typeset line; drawing and colouring are
    // inherited from MTCTLineDisplay unchanged.
    MTTextDisplay(const QString &text, MTTextStyle textStyle, MTPlatformFontPtr font, MTRange range);
    const QString &text() const { return m_text; }
    MTTextStyle textStyle() const { return m_textStyle; }

private:
    QString m_text;
    MTTextStyle m_textStyle;
};

enum class MTListPosition : quint32 { Baseline = 0, Subscript = 1, Superscript = 2 };

// A list of displays in a coordinate system of its own.
class MTMathListDisplay : public MTDisplay {
public:
    MTMathListDisplay(std::vector<MTDisplayPtr> displays, MTRange range);
    const std::vector<MTDisplayPtr> &subDisplays() const { return m_subDisplays; }
    // The extents of a list are stored numbers, not computed on each read. If a child is moved,
    // resized or shifted after construction, call this or the list goes on reporting its old size.
    void recomputeDimensions();
    MTListPosition type = MTListPosition::Baseline;
    // Keeps the MTNotFound marker until it is assigned, so a list without an index is not mistaken
    // for one at index 0.
    quint64 index = MTNotFound;
    void setTextColor(const QColor &color) override;
    void draw(MTGraphicsContext &context) const override;

private:
    std::vector<MTDisplayPtr> m_subDisplays;
};
using MTMathListDisplayPtr = std::shared_ptr<MTMathListDisplay>;

// Two lists set one above the other, with a line described by linePosition and lineThickness. Both
// lists are separate displays with positions of their own.
class MTFractionDisplay : public MTDisplay {
public:
    MTFractionDisplay(MTMathListDisplayPtr numerator, MTMathListDisplayPtr denominator, QPointF position, MTRange range);
    const MTMathListDisplayPtr &numerator() const { return m_numerator; }
    const MTMathListDisplayPtr &denominator() const { return m_denominator; }
    double numeratorUp() const { return m_numeratorUp; }
    double denominatorDown() const { return m_denominatorDown; }
    // These are methods and not plain fields like linePosition, because the place of the numerator
    // or denominator depends on the shift.
    void setNumeratorUp(double v);
    void setDenominatorDown(double v);
    double linePosition = 0;
    double lineThickness = 0;
    MTFractionAlignment numeratorAlignment = MTFractionAlignment::Center;

    // The extents are overridden because the shifts can change after construction, which would
    // leave stored values out of date.
    double ascent() const override;
    double descent() const override;
    double width() const override;
    void setPosition(QPointF p) override;
    void setTextColor(const QColor &color) override;
    void draw(MTGraphicsContext &context) const override;

private:
    void updateNumeratorPosition();
    void updateDenominatorPosition();
    MTMathListDisplayPtr m_numerator, m_denominator;
    double m_numeratorUp = 0, m_denominatorDown = 0;
};

// A glyph or glyph construction that the typesetter lowers (or raises) after building it.
class MTShiftedGlyphDisplay : public MTDisplay {
public:
    // Positive values lower the glyph and negative ones raise it. With ascent 8, descent 2 and a
    // shift of 3 the getters return 5 and 5, so the total height of 10 is unchanged.
    double shiftDown = 0;
    double ascent() const override { return m_ascent - shiftDown; }
    double descent() const override { return m_descent + shiftDown; }
};

// A glyph of the math font.
class MTGlyphDisplay : public MTShiftedGlyphDisplay {
public:
    // A glyph number has meaning only within its font, so the number and the font must be passed
    // and kept together.
    MTGlyphDisplay(quint16 glyph, MTRange range, MTFontPtr font);
    quint16 glyph() const { return m_glyph; }
    void draw(MTGraphicsContext &context) const override;

private:
    quint16 m_glyph;
    MTFontPtr m_font;
};

// A glyph assembled vertically from parts.
class MTGlyphConstructionDisplay : public MTShiftedGlyphDisplay {
public:
    // Takes one offset per part along the vertical, whereas positions() hands out full points.
    MTGlyphConstructionDisplay(std::vector<quint16> glyphs, const std::vector<double> &offsets, MTFontPtr font);
    const std::vector<quint16> &glyphs() const { return m_glyphs; }
    const std::vector<QPointF> &positions() const { return m_positions; }
    void draw(MTGraphicsContext &context) const override;

private:
    std::vector<quint16> m_glyphs;
    std::vector<QPointF> m_positions;
    MTFontPtr m_font;
};

// Glyph and construction displays shift; other displays ignore it.
void setShiftDown(const MTDisplayPtr &display, double shiftDown);

// A root sign over a radicand, with an optional degree. The sign is a plain MTDisplayPtr, so a
// single glyph or a vertical construction fits equally.
class MTRadicalDisplay : public MTDisplay {
public:
    MTRadicalDisplay(MTMathListDisplayPtr radicand, MTDisplayPtr glyph, QPointF position, MTRange range);
    const MTMathListDisplayPtr &radicand() const { return m_radicand; }
    const MTMathListDisplayPtr &degree() const { return m_degree; }
    double radicalShift() const { return m_radicalShift; }
    // The degree is not a constructor argument, so a square root simply never calls this and
    // degree() stays null. Placing a degree takes spacing values from the font, hence the metrics
    // parameter.
    void setDegree(MTMathListDisplayPtr degree, const MTFontMathTable &fontMetrics);
    double topKern = 0;
    double lineThickness = 0;
    void setPosition(QPointF p) override;
    void setTextColor(const QColor &color) override;
    void draw(MTGraphicsContext &context) const override;

private:
    void updateRadicandPosition();
    MTMathListDisplayPtr m_radicand, m_degree;
    MTDisplayPtr m_radicalGlyph;
    double m_radicalShift = 0;
};

// An operator with limits above and below it. The nucleus may be any display, for example a glyph
// or a typeset line.
class MTLargeOpLimitsDisplay : public MTDisplay {
public:
    MTLargeOpLimitsDisplay(MTDisplayPtr nucleus, MTMathListDisplayPtr upperLimit, MTMathListDisplayPtr lowerLimit,
                           double limitShift, double extraPadding);
    // The gaps start at 0 and are not constructor arguments, so the builder sets them afterwards.
    // They are part of the distance between nucleus and limits, and so bear on the height.
    void setUpperLimitGap(double gap);
    void setLowerLimitGap(double gap);
    double upperLimitGap() const { return m_upperLimitGap; }
    double lowerLimitGap() const { return m_lowerLimitGap; }
    const MTMathListDisplayPtr &upperLimit() const { return m_upper; }
    const MTMathListDisplayPtr &lowerLimit() const { return m_lower; }
    const MTDisplayPtr &nucleus() const { return m_nucleus; }
    double ascent() const override;
    double descent() const override;
    void setPosition(QPointF p) override;
    void setTextColor(const QColor &color) override;
    void draw(MTGraphicsContext &context) const override;

private:
    void updateUpperLimitPosition();
    void updateLowerLimitPosition();
    void updateNucleusPosition();
    MTDisplayPtr m_nucleus;
    MTMathListDisplayPtr m_upper, m_lower;
    double m_limitShift, m_extraPadding;
    double m_upperLimitGap = 0, m_lowerLimitGap = 0;
};

// A list with a rule at a given shift, not a line of text; that is MTCTLineDisplay.
class MTLineDisplay : public MTDisplay {
public:
    MTLineDisplay(MTMathListDisplayPtr inner, QPointF position, MTRange range);
    const MTMathListDisplayPtr &inner() const { return m_inner; }
    // Plain fields: assigning them changes neither the stored extents nor the position of the
    // inner list. Extents that should include the rule have to be set separately.
    double lineShiftUp = 0;
    double lineThickness = 0;
    void setPosition(QPointF p) override;
    void setTextColor(const QColor &color) override;
    void draw(MTGraphicsContext &context) const override;

private:
    MTMathListDisplayPtr m_inner;
};

// A list with an accent glyph. The accent is typed as MTGlyphDisplay, so a vertical construction
// or a horizontal assembly cannot be used here.
class MTAccentDisplay : public MTDisplay {
public:
    MTAccentDisplay(std::shared_ptr<MTGlyphDisplay> accent, MTMathListDisplayPtr accentee, MTRange range);
    const MTMathListDisplayPtr &accentee() const { return m_accentee; }
    const std::shared_ptr<MTGlyphDisplay> &accent() const { return m_accent; }
    void setPosition(QPointF p) override;
    void setTextColor(const QColor &color) override;
    void draw(MTGraphicsContext &context) const override;

private:
    std::shared_ptr<MTGlyphDisplay> m_accent;
    MTMathListDisplayPtr m_accentee;
};

// A straight bar, horizontal or vertical. It has no children, so the inherited setPosition and
// setTextColor are enough.
class MTRuleDisplay : public MTDisplay {
public:
    MTRuleDisplay(QPointF start, double length, double thickness, bool vertical, MTRange range);
    std::vector<QPointF> segment() const;
    void draw(MTGraphicsContext &context) const override;

private:
    double m_length, m_thickness;
    bool m_vertical;
};

// A base list with one display above and one below, which may be of any kind. The constructor
// takes no position, so the owner places the stack through setPosition.
class MTStackDisplay : public MTDisplay {
public:
    MTStackDisplay(MTMathListDisplayPtr base, MTDisplayPtr over, MTDisplayPtr under, MTRange range);
    const MTMathListDisplayPtr &base() const { return m_base; }
    const MTDisplayPtr &over() const { return m_over; }
    const MTDisplayPtr &under() const { return m_under; }
    void setPosition(QPointF p) override;
    void setTextColor(const QColor &color) override;
    void draw(MTGraphicsContext &context) const override;

private:
    MTMathListDisplayPtr m_base;
    MTDisplayPtr m_over, m_under;
};

// Glyphs laid side by side to form a wide shape. It does not derive from MTShiftedGlyphDisplay, so
// it has no shiftDown and is placed by its position alone.
class MTHorizontalGlyphAssemblyDisplay : public MTDisplay {
public:
    MTHorizontalGlyphAssemblyDisplay(std::vector<quint16> glyphs, std::vector<QPointF> positions, MTFontPtr font,
                                     MTRange range);
    const std::vector<quint16> &glyphs() const { return m_glyphs; }
    void draw(MTGraphicsContext &context) const override;

private:
    std::vector<quint16> m_glyphs;
    std::vector<QPointF> m_positions;
    MTFontPtr m_font;
};

// Wraps a list whose reported size and visibility can be controlled separately, with an optional
// strike across it.
class MTMathBoxDisplay : public MTDisplay {
public:
    MTMathBoxDisplay(MTMathListDisplayPtr child, bool keepWidth, bool keepHeight, bool keepDepth, bool drawChild,
                     MTBoxHAlign hAlign, MTStrikeStyle strikeStyle, double strikeThickness,
                     double strikeVerticalOffset, MTRange range);
    const MTMathListDisplayPtr &child() const { return m_child; }
    std::vector<QPointF> strikeSegmentPoints() const;
    void setPosition(QPointF p) override;
    void setTextColor(const QColor &color) override;
    void draw(MTGraphicsContext &context) const override;

private:
    void updateChildPosition();
    MTMathListDisplayPtr m_child;
    // keepHeight and keepDepth have no member here, so they can take effect only in the
    // constructor; the width flag and drawChild stay available afterwards.
    bool m_keepWidth, m_drawChild;
    MTBoxHAlign m_hAlign;
    MTStrikeStyle m_strikeStyle;
    double m_strikeThickness, m_strikeVerticalOffset;
};

// A list between two delimiters, which may be any displays. The constructor takes an index instead
// of a range, and that index has no default value.
class MTInnerDisplay : public MTDisplay {
public:
    MTInnerDisplay(MTMathListDisplayPtr inner, MTDisplayPtr leftDelimiter, MTDisplayPtr rightDelimiter, quint64 index);
    const MTMathListDisplayPtr &inner() const { return m_inner; }
    const MTDisplayPtr &leftDelimiter() const { return m_left; }
    const MTDisplayPtr &rightDelimiter() const { return m_right; }
    quint64 index;
    double ascent() const override;
    double descent() const override;
    double width() const override;
    void setPosition(QPointF p) override;
    void setTextColor(const QColor &color) override;
    void draw(MTGraphicsContext &context) const override;

private:
    MTMathListDisplayPtr m_inner;
    MTDisplayPtr m_left, m_right;
};

}  // namespace pellix::mathengine
