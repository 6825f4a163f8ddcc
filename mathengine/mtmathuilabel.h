#pragma once

#include "mtfont.h"
#include "mtmathlistdisplay.h"
#include "mtparseerror.h"

#include <QColor>
#include <QMarginsF>
#include <QRectF>

#include <optional>

namespace pellix::mathengine {

enum class MTLabelLayoutMode : quint32 { Display = 0, Text = 1 };
enum class MTLabelAlignment : quint32 { Left = 0, Center = 1, Right = 2 };

// The small red text shown over a label whose LaTeX does not parse.
struct MTLabel {
    QString text;
    bool hidden = true;
    QColor textColor = Qt::red;
    QRectF frame;
};

// One formula in a rectangle, y up from the bottom-left corner. It has no window of its own: a
// host gives it bounds, asks for its size, lays it out when needsLayout() and draws it into a
// graphics context when needsDisplay(). Main thread only.
class MTMathUILabel {
public:
    MTMathUILabel();

    void setLatex(const QString &latex);
    const std::optional<QString> &latex() const { return m_latex; }
    void setMathList(MTMathListPtr list);
    const MTMathListPtr &mathList() const { return m_mathList; }
    const std::optional<MTError> &error() const { return m_error; }

    // Throws "Invalid parameter not satisfying: font" for none.
    void setFont(MTFontPtr font);
    const MTFontPtr &font() const { return m_font; }
    void setFontSize(double size);
    double fontSize() const { return m_fontSize; }
    // Throws for an invalid colour; recolours the laid-out tree without a new layout.
    void setTextColor(const QColor &color);
    const QColor &textColor() const { return m_textColor; }
    void setContentInsets(const QMarginsF &insets);  // left, top, right, bottom
    const QMarginsF &contentInsets() const { return m_insets; }
    void setLabelMode(MTLabelLayoutMode mode);
    MTLabelLayoutMode labelMode() const { return m_mode; }
    void setTextAlignment(MTLabelAlignment alignment);
    MTLabelAlignment textAlignment() const { return m_alignment; }
    // Takes effect at the next setLatex.
    void setDisplayErrorInline(bool on) { m_displayErrorInline = on; }
    bool displayErrorInline() const { return m_displayErrorInline; }

    void setBounds(const QSizeF &size);
    QSizeF bounds() const { return m_bounds; }
    MTLineStyle currentStyle() const;
    QSizeF sizeThatFits(const QSizeF &proposed = {}) const;
    QSizeF intrinsicContentSize() const { return sizeThatFits({}); }
    void layout() { layoutSubviews(); }
    void layoutSubviews();
    // Draws the tree of the last layout; never typesets.
    void draw(MTGraphicsContext &context) const;

    const MTMathListDisplayPtr &displayList() const { return m_displayList; }
    const MTLabel &errorLabel() const { return m_errorLabel; }

    bool needsLayout() const { return m_needsLayout; }
    bool needsDisplay() const { return m_needsDisplay; }
    bool intrinsicSizeValid() const { return m_intrinsicValid; }
    // Also after the host changed the math list in place: the next layout typesets afresh.
    void setNeedsLayout() {
        m_measured.reset();
        m_needsLayout = true;
    }
    void setNeedsDisplay() { m_needsDisplay = true; }
    void displayed() { m_needsDisplay = false; }

private:
    void invalidate();

    MTLabel m_errorLabel;
    bool m_displayErrorInline = true;
    MTLabelLayoutMode m_mode = MTLabelLayoutMode::Display;
    MTLabelAlignment m_alignment = MTLabelAlignment::Left;
    MTMathListPtr m_mathList;
    std::optional<QString> m_latex;
    std::optional<MTError> m_error;
    MTFontPtr m_font;
    double m_fontSize = 20;
    QColor m_textColor = Qt::black;
    MTMathListDisplayPtr m_displayList;
    // The tree sizeThatFits typeset, taken by the next layout instead of typesetting it again.
    mutable MTMathListDisplayPtr m_measured;
    QMarginsF m_insets;
    QSizeF m_bounds;
    bool m_needsLayout = false, m_needsDisplay = false, m_intrinsicValid = false;
};

}  // namespace pellix::mathengine
