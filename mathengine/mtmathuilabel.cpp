/*
 * Turns LaTeX or a ready math list into a typeset tree, measures it, places it within the bounds
 * and draws it. The setters store their input and mark what is out of date; typesetting waits for
 * sizeThatFits or layoutSubviews. A tree cached by sizeThatFits is handed over to layoutSubviews,
 * which saves a second pass. Drawing does no layout, so layoutSubviews has to run after a change.
 */
#include "mtmathuilabel.h"

#include "mtexception.h"
#include "mtmathlistbuilder.h"
#include "mttypesetter.h"

#include <algorithm>
#include <utility>

namespace pellix::mathengine {

namespace {
constexpr auto kSource = "MTMathUILabel";
}

MTMathUILabel::MTMathUILabel() {
    // Gives m_font a value at once, since setFontSize dereferences it.
    setFont(MTFontManager::fontManager().defaultFont());
}

void MTMathUILabel::invalidate() {
    m_measured.reset();
    m_intrinsicValid = false;
    m_needsLayout = true;
}

void MTMathUILabel::setLatex(const QString &latex) {
    m_latex = latex;
    m_error.reset();
    MTError error;
    MTMathListPtr list = MTMathListBuilder::buildFromString(latex, &error);
    // A non-empty domain is the sign of failure. The source text is kept even then, while the list
    // is dropped so that no formula is drawn.
    if (!error.domain.isEmpty()) {
        m_mathList.reset();
        m_error = error;
        m_errorLabel.text = error.localizedDescription;
        m_errorLabel.frame = QRectF(QPointF(0, 0), m_bounds);
        m_errorLabel.hidden = !m_displayErrorInline;
    } else {
        m_mathList = std::move(list);
        m_errorLabel.hidden = true;
    }
    invalidate();
}

void MTMathUILabel::setMathList(MTMathListPtr list) {
    m_mathList = std::move(list);
    m_error.reset();
    m_latex = MTMathListBuilder::mathListToString(m_mathList);
    invalidate();
}

void MTMathUILabel::setFont(MTFontPtr font) {
    MTRequire(font != nullptr, "font", kSource);
    m_font = std::move(font);
    invalidate();
}

void MTMathUILabel::setFontSize(double size) {
    m_fontSize = size;
    setFont(m_font->copyFontWithSize(size));
}

void MTMathUILabel::setTextColor(const QColor &color) {
    MTRequire(color.isValid(), "textColor", kSource);
    m_textColor = color;
    // Colour does not affect size, so the existing tree is recoloured in place and no layout is
    // requested.
    if (m_displayList) m_displayList->setTextColor(color);
    m_needsDisplay = true;
}

void MTMathUILabel::setContentInsets(const QMarginsF &insets) {
    m_insets = insets;
    invalidate();
}

void MTMathUILabel::setLabelMode(MTLabelLayoutMode mode) {
    m_mode = mode;
    invalidate();
}

void MTMathUILabel::setTextAlignment(MTLabelAlignment alignment) {
    m_alignment = alignment;
    invalidate();
}

void MTMathUILabel::setBounds(const QSizeF &size) {
    if (size == m_bounds) return;
    m_bounds = size;
    // The cached measurement survives, because typesetting does not depend on the bounds.
    m_needsLayout = true;
}

MTLineStyle MTMathUILabel::currentStyle() const {
    return m_mode == MTLabelLayoutMode::Display ? MTLineStyle::Display : MTLineStyle::Text;
}

// The proposed size is ignored: formulas are not wrapped to fit. Without a list the result is the
// insets alone.
QSizeF MTMathUILabel::sizeThatFits(const QSizeF &) const {
    QSizeF size(m_insets.left() + m_insets.right(), m_insets.top() + m_insets.bottom());
    if (m_mathList) {
        if (!m_measured) m_measured = MTTypesetter::createLineForMathList(m_mathList, m_font, currentStyle());
        if (m_measured) size += QSizeF(m_measured->width(), m_measured->ascent() + m_measured->descent());
    }
    return size;
}

void MTMathUILabel::layoutSubviews() {
    if (m_mathList) {
        // Nothing the tree depends on changed since it was measured (that would have dropped it).
        m_displayList = m_measured ? std::exchange(m_measured, nullptr)
                                   : MTTypesetter::createLineForMathList(m_mathList, m_font, currentStyle());
    } else {
        m_displayList.reset();
    }
    if (m_displayList) {
        m_displayList->setTextColor(m_textColor);
        const double w = m_displayList->width();
        double x = 0;
        switch (m_alignment) {
        case MTLabelAlignment::Left: x = m_insets.left(); break;
        case MTLabelAlignment::Center:
            // Centres between the insets: bounds 100, left inset 10, right 0 and width 40 give x =
            // 35.
            x = (m_bounds.width() - m_insets.left() - m_insets.right() - w) / 2 + m_insets.left();
            break;
        case MTLabelAlignment::Right: x = m_bounds.width() - w - m_insets.right(); break;
        }
        const double available = m_bounds.height() - m_insets.bottom() - m_insets.top();
        // An empty or very flat formula still counts half the font size high.
        const double h = std::max(m_fontSize / 2, m_displayList->ascent() + m_displayList->descent());
        // The position is the baseline with y up, hence the added descent. For height 40, no
        // insets, ascent 10, descent 4 and font size 20, h is 14 and y is 17, so the box spans 13
        // to 27.
        const double y = (available - h) / 2 + m_displayList->descent() + m_insets.bottom();
        m_displayList->setPosition({x, y});
    }
    m_errorLabel.frame = QRectF(QPointF(0, 0), m_bounds);
    m_needsLayout = false;
    m_intrinsicValid = true;
    m_needsDisplay = true;
}

void MTMathUILabel::draw(MTGraphicsContext &context) const {
    // The tree from an earlier layout can outlive its list until the next layout, so both are
    // checked.
    if (!m_mathList || !m_displayList) return;
    context.save();
    m_displayList->draw(context);
    context.restore();
}

}  // namespace pellix::mathengine
