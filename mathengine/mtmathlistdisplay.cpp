/*
 * Measures, places, colours and draws the boxes of a typeset formula, which form a tree.
 * Coordinates run upwards from a baseline, so ascent is added to y and descent is subtracted. Two
 * placing schemes meet here: a list translates the context and keeps its children in local
 * coordinates, while fractions, limits, stacks and delimited lists place their parts in the same
 * coordinates as themselves and draw them without translating. Containers of the second kind must
 * therefore move their parts whenever they move. Colours pass down the tree in the same way, from
 * a box to its parts.
 */
#include "mtmathlistdisplay.h"

#include "mtexception.h"

namespace pellix::mathengine {

namespace {
constexpr auto kSource = "MTMathListDisplay";

// These helpers treat a missing part as a box of size zero, so the formulas below need no separate
// case for an absent limit, degree or delimiter.
double asc(const MTDisplayPtr &d) { return d ? d->ascent() : 0; }
double desc(const MTDisplayPtr &d) { return d ? d->descent() : 0; }
double wid(const MTDisplayPtr &d) { return d ? d->width() : 0; }
void colour(const MTDisplayPtr &d, const QColor &c) {
    if (d) d->setTextColor(c);
}
void drawIf(const MTDisplayPtr &d, MTGraphicsContext &ctx) {
    if (d) d->draw(ctx);
}
// UTF-16 units of the character at i: a line has one glyph per character.
qsizetype characterLength(const QString &text, qsizetype i) {
    // The bounds test comes before text[i + 1] is read, so a high surrogate at the very end counts
    // as one unit. So does a lone surrogate, which means a loop stepping by this length always
    // advances.
    return text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
}
}  // namespace

// A display of another type, or a null pointer, makes the cast yield null and is left unchanged.
void setShiftDown(const MTDisplayPtr &display, double shiftDown) {
    if (auto g = std::dynamic_pointer_cast<MTShiftedGlyphDisplay>(display)) g->shiftDown = shiftDown;
}

// ---- base

void MTDisplay::draw(MTGraphicsContext &context) const {
    // An invalid colour means no background. The draw methods below call this one first, so that
    // the fill lies behind their content.
    if (!localBackgroundColor.isValid()) return;
    context.save();
    context.fillRect(displayBounds(), localBackgroundColor);
    context.restore();
}

QRectF MTDisplay::displayBounds() const {
    // QRectF takes its smallest y first, which with y pointing up is the lower edge. At y 10 with
    // ascent 8 and descent 3 the rectangle starts at 7 and is 11 high.
    return QRectF(m_position.x(), m_position.y() - descent(), width(), ascent() + descent());
}

// ---- lines of characters

MTCTLineDisplay::MTCTLineDisplay(MTAttributedString string, QPointF position, MTRange r, std::vector<MTMathAtomPtr> atoms)
    : m_string(std::move(string)), m_atoms(std::move(atoms)) {
    m_position = position;
    range = r;
    layoutLine();
}

void MTCTLineDisplay::setAttributedString(MTAttributedString string) {
    m_string = std::move(string);
    layoutLine();
}

// Rebuilds glyphs, positions, colours and measures together, one entry per character in each
// array; draw() and setTextColor() rely on those arrays having equal length. Without a font it
// leaves them empty and the size zero.
void MTCTLineDisplay::layoutLine() {
    m_glyphs.clear();
    m_glyphPositions.clear();
    m_glyphColors.clear();
    m_ascent = m_descent = m_width = 0;
    if (!m_string.font) return;
    double x = 0;
    bool inked = false;
    double top = 0, bottom = 0;
    const QString &text = m_string.text;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype len = characterLength(text, i);
        // The text is looked up one character at a time and only the first glyph is kept, so no
        // ligature can join two characters. If the font gives nothing, glyph 0 stands in and the
        // arrays stay in step.
        const auto glyphs = m_string.font->glyphsForString(text.mid(i, len));
        const quint16 g = glyphs.empty() ? 0 : glyphs.front();
        m_glyphs.push_back(g);
        m_glyphPositions.push_back({x, 0});
        // Colours are keyed by the first UTF-16 unit of a character, whereas the kern below is
        // keyed by its last. A surrogate pair at index 2 reads its colour at 2 and its kern at 3.
        m_glyphColors.push_back(m_string.colors.value(i, m_string.foreground));
        const QRectF b = m_string.font->boundingRect(g);
        // Glyphs with an empty box, such as a space, still advance x but have no say in the
        // height.
        if (b.width() > 0 || b.height() > 0) {
            // The glyph box has y pointing up, so QRectF's bottom() is its upper edge. A box from
            // y -2 with height 9 gives top 7 and bottom -2, hence ascent 7 and descent 2.
            top = inked ? std::max(top, b.bottom()) : b.bottom();
            bottom = inked ? std::min(bottom, b.top()) : b.top();
            inked = true;
        }
        x += m_string.font->advance(g) + m_string.kernAfter.value(i + len - 1, 0);
        i += len;
    }
    m_width = x;
    m_ascent = std::max(0.0, top);
    // Clamping keeps the measure from going negative: if the lowest ink is at 3, above the
    // baseline, the descent is 0.
    m_descent = std::max(0.0, -bottom);
}

void MTCTLineDisplay::setTextColor(const QColor &color) {
    MTDisplay::setTextColor(color);
    // The foreground is only the fallback. Characters with an entry in colors keep that colour.
    m_string.foreground = color;
    // Only the colours change: the glyphs and their measures stay those of the last layout.
    const QString &text = m_string.text;
    size_t n = 0;
    // i walks UTF-16 units while n walks glyphs, so i has to step by whole characters or the
    // colours after a surrogate pair would slip by one. The bound on n also ends the loop at once
    // when no layout was made for lack of a font.
    for (qsizetype i = 0; i < text.size() && n < m_glyphColors.size(); i += characterLength(text, i), ++n)
        m_glyphColors[n] = m_string.colors.value(i, m_string.foreground);
}

void MTCTLineDisplay::draw(MTGraphicsContext &context) const {
    MTDisplay::draw(context);
    if (!m_string.font || m_glyphs.empty()) return;
    context.save();
    context.translate(m_position.x(), m_position.y());
    // One call per run of one colour.
    size_t start = 0;
    // Runs one step past the last glyph so that the final run is drawn too, and tests for the end
    // first so that the colour array is not read beyond it. Colours red, red, blue give the runs
    // [0, 2) and [2, 3).
    for (size_t i = 1; i <= m_glyphs.size(); ++i) {
        if (i == m_glyphs.size() || m_glyphColors[i] != m_glyphColors[start]) {
            context.drawGlyphs(*m_string.font, {m_glyphs.begin() + qsizetype(start), m_glyphs.begin() + qsizetype(i)},
                               {m_glyphPositions.begin() + qsizetype(start), m_glyphPositions.begin() + qsizetype(i)},
                               m_glyphColors[start]);
            start = i;
        }
    }
    context.restore();
}

// The string carries no colours or kerns per character, so setTextColor() recolours the whole
// text.
MTTextDisplay::MTTextDisplay(const QString &text, MTTextStyle textStyle, MTPlatformFontPtr font, MTRange r)
    : MTCTLineDisplay(MTAttributedString{text, std::move(font), {}, {}, {}}, QPointF(0, 0), r, {}), m_text(text),
      m_textStyle(textStyle) {}

// ---- lists

MTMathListDisplay::MTMathListDisplay(std::vector<MTDisplayPtr> displays, MTRange r) : m_subDisplays(std::move(displays)) {
    range = r;
    recomputeDimensions();
}

// Takes the extent of the children around the list's own baseline. A child at y 5 with ascent 10
// and descent 3 gives ascent 15 and descent 0, as it ends above the baseline. The result is a
// snapshot, so it must be computed again after a child moves or changes size.
void MTMathListDisplay::recomputeDimensions() {
    double a = 0, d = 0, w = 0;
    for (const auto &s : m_subDisplays) {
        const QPointF p = s->position();
        a = std::max(a, std::max(0.0, s->ascent() + p.y()));
        d = std::max(d, std::max(0.0, s->descent() - p.y()));
        w = std::max(w, p.x() + s->width());
    }
    m_ascent = a, m_descent = d, m_width = w;
}

void MTMathListDisplay::setTextColor(const QColor &color) {
    MTDisplay::setTextColor(color);
    // A child with a local colour of its own keeps it and passes it on to its subtree; the others
    // take the colour of the list.
    for (const auto &s : m_subDisplays) s->setTextColor(s->localTextColor.isValid() ? s->localTextColor : color);
}

void MTMathListDisplay::draw(MTGraphicsContext &context) const {
    MTDisplay::draw(context);
    context.save();
    // The children's positions are relative to the list, so moving the list needs no change to
    // them.
    context.translate(m_position.x(), m_position.y());
    for (const auto &s : m_subDisplays) s->draw(context);
    context.restore();
}

// ---- fractions

MTFractionDisplay::MTFractionDisplay(MTMathListDisplayPtr numerator, MTMathListDisplayPtr denominator, QPointF position,
                                     MTRange r)
    : m_numerator(std::move(numerator)), m_denominator(std::move(denominator)) {
    // A fraction stands for exactly one atom, so a range of another length is reported as an
    // inconsistency.
    if (r.length != 1)
        MTRaiseInconsistency(
            QStringLiteral("Fraction range length not 1 - range (%1, %2)").arg(r.location).arg(r.length), kSource);
    range = r;
    m_position = position;
}

// Sizes are worked out on demand from the parts and their shifts. A numerator with ascent 7 raised
// by 6 gives 13; its own descent does not count.
double MTFractionDisplay::ascent() const { return asc(m_numerator) + m_numeratorUp; }
double MTFractionDisplay::descent() const { return desc(m_denominator) + m_denominatorDown; }
double MTFractionDisplay::width() const { return std::max(wid(m_numerator), wid(m_denominator)); }

void MTFractionDisplay::setNumeratorUp(double v) {
    // The shift feeds both ascent() and the numerator's place, so storing it without repositioning
    // would leave the two out of step.
    m_numeratorUp = v;
    updateNumeratorPosition();
}

void MTFractionDisplay::setDenominatorDown(double v) {
    m_denominatorDown = v;
    updateDenominatorPosition();
}

void MTFractionDisplay::updateNumeratorPosition() {
    if (!m_numerator) return;
    // Centred unless told otherwise. With width 30 and a numerator of 10 the offset is 10, or 0
    // for Left and 20 for Right. The alignment is read only here, so a change to it shows after
    // the next repositioning. The denominator below is centred whatever the setting.
    double a = (width() - m_numerator->width()) / 2;
    if (numeratorAlignment == MTFractionAlignment::Left) a = 0;
    if (numeratorAlignment == MTFractionAlignment::Right) a = width() - m_numerator->width();
    m_numerator->setPosition({m_position.x() + a, m_position.y() + m_numeratorUp});
}

void MTFractionDisplay::updateDenominatorPosition() {
    if (!m_denominator) return;
    m_denominator->setPosition(
        {m_position.x() + (width() - m_denominator->width()) / 2, m_position.y() - m_denominatorDown});
}

void MTFractionDisplay::setPosition(QPointF p) {
    m_position = p;
    updateDenominatorPosition();
    updateNumeratorPosition();
}

void MTFractionDisplay::setTextColor(const QColor &color) {
    MTDisplay::setTextColor(color);
    colour(m_numerator, color);
    colour(m_denominator, color);
}

void MTFractionDisplay::draw(MTGraphicsContext &context) const {
    MTDisplay::draw(context);
    drawIf(m_numerator, context);
    drawIf(m_denominator, context);
    if (lineThickness <= 0) return;  // no rule at all, not a zero-width one
    context.save();
    // linePosition is the height of the rule's centre above the baseline, as the stroke spreads
    // half its thickness to either side.
    const double y = m_position.y() + linePosition;
    context.strokeSegments({{m_position.x(), y}, {m_position.x() + width(), y}}, lineThickness, m_textColor);
    context.restore();
}

// ---- glyphs

MTGlyphDisplay::MTGlyphDisplay(quint16 glyph, MTRange r, MTFontPtr font) : m_glyph(glyph), m_font(std::move(font)) {
    range = r;
}

void MTGlyphDisplay::draw(MTGraphicsContext &context) const {
    MTDisplay::draw(context);
    context.save();
    // A positive shiftDown lowers the glyph, since y points up. It affects the drawing only and
    // leaves m_position as it was.
    context.translate(m_position.x(), m_position.y() - shiftDown);
    context.drawGlyphs(*m_font->ctFont(), {m_glyph}, {{0, 0}}, m_textColor);
    context.restore();
}

MTGlyphConstructionDisplay::MTGlyphConstructionDisplay(std::vector<quint16> glyphs, const std::vector<double> &offsets,
                                                       MTFontPtr font)
    : m_glyphs(std::move(glyphs)), m_font(std::move(font)) {
    // Checks the member because the glyphs parameter has already been moved from. Each glyph needs
    // its own offset, as both arrays go to drawGlyphs together.
    if (m_glyphs.size() != offsets.size()) MTRaiseInconsistency(QStringLiteral("Glyphs and offsets need to match"), kSource);
    // The offsets become heights at x 0, which stacks the pieces vertically; they are rounded to
    // single precision on the way.
    for (double o : offsets) m_positions.push_back({0, double(float(o))});
}

void MTGlyphConstructionDisplay::draw(MTGraphicsContext &context) const {
    MTDisplay::draw(context);
    context.save();
    context.translate(m_position.x(), m_position.y() - shiftDown);
    context.drawGlyphs(*m_font->ctFont(), m_glyphs, m_positions, m_textColor);
    context.restore();
}

// ---- radicals

MTRadicalDisplay::MTRadicalDisplay(MTMathListDisplayPtr radicand, MTDisplayPtr glyph, QPointF position, MTRange r)
    : m_radicand(std::move(radicand)), m_radicalGlyph(std::move(glyph)) {
    range = r;
    m_position = position;
    updateRadicandPosition();
}

// Call this once the ascent and descent are set, because the raise is computed from them here and
// not updated later. It also sets the width and pushes the sign and radicand right to make room
// for the degree.
void MTRadicalDisplay::setDegree(MTMathListDisplayPtr degree, const MTFontMathTable &fontMetrics) {
    double kernBefore = fontMetrics.radicalKernBeforeDegree();
    const double kernAfter = fontMetrics.radicalKernAfterDegree();
    const double raise = fontMetrics.radicalDegreeBottomRaisePercent() * (ascent() - descent());
    m_degree = std::move(degree);
    double shift = kernBefore + wid(m_degree) + kernAfter;
    // The sign may not start left of the origin, so a negative shift is moved into the kern before
    // the degree. With kerns 5 and -10 and a degree 3 wide, the shift is -2: the kern becomes 7
    // and the shift 0, and the degree keeps its distance from the sign.
    if (shift < 0) {
        kernBefore -= shift;
        shift = 0;
    }
    m_radicalShift = shift;
    if (m_degree) m_degree->setPosition({m_position.x() + kernBefore, m_position.y() + raise});
    m_width = wid(m_radicalGlyph) + m_radicalShift + wid(m_radicand);
    updateRadicandPosition();
}

void MTRadicalDisplay::updateRadicandPosition() {
    if (m_radicand)
        m_radicand->setPosition({m_position.x() + m_radicalShift + wid(m_radicalGlyph), m_position.y()});
}

void MTRadicalDisplay::setPosition(QPointF p) {
    m_position = p;
    updateRadicandPosition();
}

void MTRadicalDisplay::setTextColor(const QColor &color) {
    MTDisplay::setTextColor(color);
    colour(m_radicand, color);
    colour(m_degree, color);
    colour(m_radicalGlyph, color);  // the sign has no colour of its own
}

void MTRadicalDisplay::draw(MTGraphicsContext &context) const {
    MTDisplay::draw(context);
    drawIf(m_radicand, context);
    drawIf(m_degree, context);
    context.save();
    // The radicand and degree already hold positions in the outer coordinates and are drawn before
    // this. The sign and the rule are drawn relative to the shifted origin.
    context.translate(m_position.x() + m_radicalShift, m_position.y());
    if (m_radicalGlyph) m_radicalGlyph->draw(context);
    const double g = wid(m_radicalGlyph);
    // Centre line of the rule, whose upper edge lies topKern below the ascent. With ascent 20,
    // topKern 1 and thickness 2, y is 18 and the rule covers 17 to 19.
    const double y = ascent() - topKern - lineThickness / 2;
    context.strokeSegments({{g, y}, {g + wid(m_radicand), y}}, lineThickness, m_textColor, true);
    context.restore();
}

// ---- limits

MTLargeOpLimitsDisplay::MTLargeOpLimitsDisplay(MTDisplayPtr nucleus, MTMathListDisplayPtr upperLimit,
                                               MTMathListDisplayPtr lowerLimit, double limitShift, double extraPadding)
    : m_nucleus(std::move(nucleus)), m_upper(std::move(upperLimit)), m_lower(std::move(lowerLimit)),
      m_limitShift(limitShift), m_extraPadding(extraPadding) {
    // Fixed at construction from the widest part; the three position updates below centre the
    // parts within it.
    m_width = std::max({wid(m_nucleus), wid(m_upper), wid(m_lower)});
}

double MTLargeOpLimitsDisplay::ascent() const {
    double a = asc(m_nucleus);
    // Adds up everything above the nucleus. With a nucleus of 10, gap 2, padding 1 and a limit of
    // ascent 5 and descent 1, the result is 19. The limit's baseline is then at 13 and its top at
    // 18, so the padding stays free above it.
    if (m_upper) a += m_extraPadding + m_upper->ascent() + m_upperLimitGap + m_upper->descent();
    return a;
}

double MTLargeOpLimitsDisplay::descent() const {
    double d = desc(m_nucleus);
    if (m_lower) d += m_extraPadding + m_lowerLimitGap + m_lower->descent() + m_lower->ascent();
    return d;
}

void MTLargeOpLimitsDisplay::setUpperLimitGap(double gap) {
    m_upperLimitGap = gap;
    updateUpperLimitPosition();
}

void MTLargeOpLimitsDisplay::setLowerLimitGap(double gap) {
    m_lowerLimitGap = gap;
    updateLowerLimitPosition();
}

void MTLargeOpLimitsDisplay::updateUpperLimitPosition() {
    if (!m_upper) return;
    // The upper limit moves right by m_limitShift and the lower one left by the same amount, so
    // the two lean along a slanted operator. Adding the limit's descent makes the gap run from the
    // nucleus to the limit's lower edge, not to its baseline.
    m_upper->setPosition({m_position.x() + m_limitShift + (m_width - m_upper->width()) / 2,
                          m_position.y() + asc(m_nucleus) + m_upperLimitGap + m_upper->descent()});
}

void MTLargeOpLimitsDisplay::updateLowerLimitPosition() {
    if (!m_lower) return;
    m_lower->setPosition({m_position.x() - m_limitShift + (m_width - m_lower->width()) / 2,
                          m_position.y() - desc(m_nucleus) - m_lowerLimitGap - m_lower->ascent()});
}

void MTLargeOpLimitsDisplay::updateNucleusPosition() {
    if (m_nucleus) m_nucleus->setPosition({m_position.x() + (m_width - m_nucleus->width()) / 2, m_position.y()});
}

void MTLargeOpLimitsDisplay::setPosition(QPointF p) {
    m_position = p;
    updateLowerLimitPosition();
    updateUpperLimitPosition();
    updateNucleusPosition();
}

void MTLargeOpLimitsDisplay::setTextColor(const QColor &color) {
    MTDisplay::setTextColor(color);
    colour(m_upper, color);
    colour(m_lower, color);
    colour(m_nucleus, color);
}

void MTLargeOpLimitsDisplay::draw(MTGraphicsContext &context) const {
    MTDisplay::draw(context);
    drawIf(m_upper, context);
    drawIf(m_lower, context);
    drawIf(m_nucleus, context);
}

// ---- lines and accents

MTLineDisplay::MTLineDisplay(MTMathListDisplayPtr inner, QPointF position, MTRange r) : m_inner(std::move(inner)) {
    range = r;
    setPosition(position);
}

void MTLineDisplay::setPosition(QPointF p) {
    m_position = p;
    if (m_inner) m_inner->setPosition(p);
}

void MTLineDisplay::setTextColor(const QColor &color) {
    MTDisplay::setTextColor(color);
    colour(m_inner, color);
}

void MTLineDisplay::draw(MTGraphicsContext &context) const {
    MTDisplay::draw(context);
    drawIf(m_inner, context);
    if (lineThickness <= 0) return;
    context.save();
    // A positive lineShiftUp puts the rule above the baseline and a negative one below it. The
    // rule is as wide as the inner list.
    const double y = m_position.y() + lineShiftUp;
    context.strokeSegments({{m_position.x(), y}, {m_position.x() + wid(m_inner), y}}, lineThickness, m_textColor);
    context.restore();
}

MTAccentDisplay::MTAccentDisplay(std::shared_ptr<MTGlyphDisplay> accent, MTMathListDisplayPtr accentee, MTRange r)
    : m_accent(std::move(accent)), m_accentee(std::move(accentee)) {
    range = r;
    if (m_accentee) m_accentee->setPosition({0, 0});
}

// Only the accentee is moved. The accent's position is relative to this display, and draw()
// translates the context before painting it.
void MTAccentDisplay::setPosition(QPointF p) {
    m_position = p;
    if (m_accentee) m_accentee->setPosition(p);
}

void MTAccentDisplay::setTextColor(const QColor &color) {
    MTDisplay::setTextColor(color);
    colour(m_accentee, color);
    if (m_accent) m_accent->setTextColor(color);
}

void MTAccentDisplay::draw(MTGraphicsContext &context) const {
    MTDisplay::draw(context);
    drawIf(m_accentee, context);
    context.save();
    context.translate(m_position.x(), m_position.y());
    if (m_accent) m_accent->draw(context);
    context.restore();
}

// ---- rules, stacks, assemblies, boxes, inner lists

MTRuleDisplay::MTRuleDisplay(QPointF start, double length, double thickness, bool vertical, MTRange r)
    : m_length(length), m_thickness(thickness), m_vertical(vertical) {
    range = r;
    if (vertical) {
        // The position is the corner of the rule's box, half a thickness away from the centre line
        // given by start. A vertical rule at x 10 with thickness 2 is stored at x 9 with width 2,
        // so its bounds cover the stroke.
        m_position = {start.x() - thickness / 2, start.y()};
        m_width = thickness;
        m_ascent = length;
    } else {
        m_position = {start.x(), start.y() - thickness / 2};
        m_width = length;
        m_ascent = thickness;
    }
}

// Adds the half thickness back to get the centre line: the vertical rule stored at x 9 is stroked
// at x 10.
std::vector<QPointF> MTRuleDisplay::segment() const {
    const double x = m_position.x(), y = m_position.y(), t = m_thickness;
    if (m_vertical) return {{x + t / 2, y}, {x + t / 2, y + m_length}};
    return {{x, y + t / 2}, {x + m_length, y + t / 2}};
}

void MTRuleDisplay::draw(MTGraphicsContext &context) const {
    MTDisplay::draw(context);
    if (m_thickness <= 0) return;
    context.save();
    context.strokeSegments(segment(), m_thickness, m_textColor);
    context.restore();
}

MTStackDisplay::MTStackDisplay(MTMathListDisplayPtr base, MTDisplayPtr over, MTDisplayPtr under, MTRange r)
    : m_base(std::move(base)), m_over(std::move(over)), m_under(std::move(under)) {
    range = r;
}

void MTStackDisplay::setPosition(QPointF p) {
    // Taken before m_position is overwritten, as the stack keeps no offsets for its parts. Moving
    // from (0, 0) to (10, 5) takes a part at (2, 8) to (12, 13), so the arrangement made by the
    // caller survives.
    const QPointF delta = p - m_position;
    m_position = p;
    for (const MTDisplayPtr &d : {MTDisplayPtr(m_base), m_over, m_under})
        if (d) d->setPosition(d->position() + delta);
}

void MTStackDisplay::setTextColor(const QColor &color) {
    MTDisplay::setTextColor(color);
    colour(m_base, color);
    colour(m_over, color);
    colour(m_under, color);
}

void MTStackDisplay::draw(MTGraphicsContext &context) const {
    MTDisplay::draw(context);
    drawIf(m_base, context);
    drawIf(m_over, context);
    drawIf(m_under, context);
}

MTHorizontalGlyphAssemblyDisplay::MTHorizontalGlyphAssemblyDisplay(std::vector<quint16> glyphs,
                                                                   std::vector<QPointF> positions, MTFontPtr font,
                                                                   MTRange r)
    : m_glyphs(std::move(glyphs)), m_positions(std::move(positions)), m_font(std::move(font)) {
    if (m_glyphs.size() != m_positions.size())
        MTRaiseInconsistency(QStringLiteral("Glyphs and positions need to match"), kSource);
    range = r;
}

void MTHorizontalGlyphAssemblyDisplay::draw(MTGraphicsContext &context) const {
    MTDisplay::draw(context);
    context.save();
    context.translate(m_position.x(), m_position.y());
    context.drawGlyphs(*m_font->ctFont(), m_glyphs, m_positions, m_textColor);
    context.restore();
}

MTMathBoxDisplay::MTMathBoxDisplay(MTMathListDisplayPtr child, bool keepWidth, bool keepHeight, bool keepDepth,
                                   bool drawChild, MTBoxHAlign hAlign, MTStrikeStyle strikeStyle,
                                   double strikeThickness, double strikeVerticalOffset, MTRange r)
    : m_child(std::move(child)), m_keepWidth(keepWidth), m_drawChild(drawChild), m_hAlign(hAlign),
      m_strikeStyle(strikeStyle), m_strikeThickness(strikeThickness), m_strikeVerticalOffset(strikeVerticalOffset) {
    range = r;
    // Each dimension can be reported as zero on its own, while the child keeps its real size and
    // is still drawn in full if m_drawChild is set.
    m_width = keepWidth ? wid(m_child) : 0;
    m_ascent = keepHeight ? asc(m_child) : 0;
    m_descent = keepDepth ? desc(m_child) : 0;
}

void MTMathBoxDisplay::updateChildPosition() {
    if (!m_child) return;
    // The offset matters only when the width is reported as zero. For a child 12 wide, CLap shifts
    // it by -6 to straddle the origin and LLap by -12 to end there; otherwise it starts at the
    // origin.
    double offset = 0;
    if (!m_keepWidth) {
        if (m_hAlign == MTBoxHAlign::CLap) offset = -m_child->width() / 2;
        if (m_hAlign == MTBoxHAlign::LLap) offset = -m_child->width();
    }
    m_child->setPosition({m_position.x() + offset, m_position.y()});
}

void MTMathBoxDisplay::setPosition(QPointF p) {
    m_position = p;
    updateChildPosition();
}

void MTMathBoxDisplay::setTextColor(const QColor &color) {
    MTDisplay::setTextColor(color);
    colour(m_child, color);
}

std::vector<QPointF> MTMathBoxDisplay::strikeSegmentPoints() const {
    // The strike spans the size the box reports, not that of the child. At (10, 0) with width 20,
    // ascent 8 and descent 2, Rising runs from (10, -2) to (30, 8).
    const double left = m_position.x(), right = left + width();
    const double top = m_position.y() + ascent(), bottom = m_position.y() - descent();
    switch (m_strikeStyle) {
    case MTStrikeStyle::Rising: return {{left, bottom}, {right, top}};
    case MTStrikeStyle::Falling: return {{left, top}, {right, bottom}};
    // Four points form two separate strokes, taken in pairs.
    case MTStrikeStyle::Cross: return {{left, bottom}, {right, top}, {left, top}, {right, bottom}};
    case MTStrikeStyle::Horizontal: {
        const double y = m_position.y() + m_strikeVerticalOffset;
        return {{left, y}, {right, y}};
    }
    default: return {};
    }
}

void MTMathBoxDisplay::draw(MTGraphicsContext &context) const {
    MTDisplay::draw(context);
    // A box that hides its child draws no strike either, but it still takes up its space and shows
    // its background.
    if (!m_drawChild) return;
    drawIf(m_child, context);
    const auto points = strikeSegmentPoints();
    if (points.empty() || m_strikeThickness <= 0) return;
    context.save();
    context.strokeSegments(points, m_strikeThickness, m_textColor);
    context.restore();
}

MTInnerDisplay::MTInnerDisplay(MTMathListDisplayPtr inner, MTDisplayPtr leftDelimiter, MTDisplayPtr rightDelimiter,
                               quint64 atIndex)
    : index(atIndex), m_inner(std::move(inner)), m_left(std::move(leftDelimiter)), m_right(std::move(rightDelimiter)) {
    range = {atIndex, 1};
    // Sets the parts side by side from the start, even if the caller never moves the display.
    setPosition({0, 0});
}

double MTInnerDisplay::ascent() const { return std::max({asc(m_inner), asc(m_left), asc(m_right)}); }
double MTInnerDisplay::descent() const { return std::max({desc(m_inner), desc(m_left), desc(m_right)}); }
double MTInnerDisplay::width() const { return wid(m_inner) + wid(m_left) + wid(m_right); }

// Places the parts from left to right, each after the end of the one before, so this order must be
// kept. At x 10 with a left delimiter 4 wide and an inner list 20 wide, the inner list goes to 14
// and the right delimiter to 34. A missing part takes no room.
void MTInnerDisplay::setPosition(QPointF p) {
    m_position = p;
    if (m_left) m_left->setPosition(p);
    if (m_inner) m_inner->setPosition(m_left ? QPointF(m_left->position().x() + m_left->width(), p.y()) : p);
    if (m_right) {
        const double x = m_inner ? m_inner->position().x() + m_inner->width()
                                 : (m_left ? m_left->position().x() + m_left->width() : p.x());
        m_right->setPosition({x, p.y()});
    }
}

void MTInnerDisplay::setTextColor(const QColor &color) {
    MTDisplay::setTextColor(color);
    colour(m_left, color);
    colour(m_right, color);
    colour(m_inner, color);
}

void MTInnerDisplay::draw(MTGraphicsContext &context) const {
    MTDisplay::draw(context);
    drawIf(m_left, context);
    drawIf(m_right, context);
    drawIf(m_inner, context);
}

}  // namespace pellix::mathengine
