/*
 * Turns a math list into a tree of positioned displays, laid out in the manner of TeX from the
 * font's own measurements. Each list gets a typesetter object of its own: atoms are preprocessed,
 * walked from left to right, and compound atoms recurse through createLineForMathList. The steps
 * share the pen m_currentPosition, the pending text run in m_currentLine, and the current style
 * with its scaled font. The pending run must be flushed before another display takes the pen or
 * the style changes. Some builders move the pen themselves and others leave it to the main loop,
 * so a switch case and its builder must agree.
 */
#include "mttypesetter.h"

#include "mtexception.h"
#include "mtmathalphabets.h"
#include "mtmathatomfactory.h"

#include <cmath>

namespace pellix::mathengine {

namespace {
constexpr auto kSource = "MTTypesetter";
using T = MTMathAtomType;

// Space kinds: none 0, thin 1, non-script thin 2, non-script medium 3, non-script thick 4, invalid -1.
constexpr int kInterElementSpaces[9][8] = {
    // Ord Op Bin Rel Open Close Punct Frac/Inner
    {0, 1, 3, 4, 0, 0, 0, 2},       // Ordinary
    {1, 1, -1, 4, 0, 0, 0, 2},      // Operator
    {3, 3, -1, -1, 3, -1, -1, 3},   // Binary
    {4, 4, -1, 0, 4, 0, 0, 4},      // Relation
    {0, 0, -1, 0, 0, 0, 0, 0},      // Open
    {0, 1, 3, 4, 0, 0, 0, 2},       // Close
    {2, 2, -1, 2, 2, 2, 2, 2},      // Punctuation
    {2, 1, 3, 4, 2, 0, 2, 2},       // Fraction/Inner
    {3, 2, 3, 4, 0, 0, 0, 2},       // Radical
};

// The three helpers read a null display as size 0, so an absent limit or stack part can be
// measured without a check at the call.
double asc(const MTDisplayPtr &d) { return d ? d->ascent() : 0; }
double desc(const MTDisplayPtr &d) { return d ? d->descent() : 0; }
double wid(const MTDisplayPtr &d) { return d ? d->width() : 0; }

// The range runs from 0 to the end of the last atom, not from the first atom: a last atom at
// location 4 with length 2 gives {0, 6}. A null or empty list gives {0, 0}.
MTRange endOf(const MTMathListPtr &list) {
    if (!list || list->atoms().empty()) return {0, 0};
    const MTRange last = list->atoms().back()->indexRange();
    return {0, last.location + last.length};
}

// typeid on a reference gives the dynamic type, so an atom of a derived class is not plain.
// preprocessMathList relies on this to keep atoms with extra content out of fusing.
bool isPlainAtom(const MTMathAtomPtr &a) {
    const MTMathAtom &atom = *a;
    return typeid(atom) == typeid(MTMathAtom);
}

// A code point above U+FFFF becomes a surrogate pair, so a mapped letter can take two QChars. Code
// that looks for the last character of a nucleus has to allow for that.
QString fromCodePoint(char32_t cp) { return QString::fromUcs4(&cp, 1); }

// The switch has no default: a style value outside the listed ones drops past it and raises,
// instead of drawing the character in some other alphabet.
char32_t mapCharacter(char16_t ch, MTFontStyle style) {
    switch (style) {
    case MTFontStyle::Default: return getDefaultStyle(ch);
    case MTFontStyle::Roman: return ch;
    case MTFontStyle::Bold: return getBold(ch);
    case MTFontStyle::Caligraphic: return getCaligraphic(ch);
    case MTFontStyle::Typewriter: return getTypewriter(ch);
    case MTFontStyle::Italic: return getItalicized(ch);
    case MTFontStyle::SansSerif: return getSansSerif(ch);
    case MTFontStyle::Fraktur: return getFraktur(ch);
    case MTFontStyle::Blackboard: return getBlackboard(ch);
    case MTFontStyle::BoldItalic: return getBoldItalic(ch);
    }
    MTRaise(QStringLiteral("Invalid style"), QStringLiteral("Unknown style %1 for font.").arg(raw(style)));
}

// Ascent and descent of a glyph's ink, each at least 0.
void inkOf(const MTPlatformFont &font, quint16 glyph, double *ascent, double *descent) {
    // The box has y growing upward, so QRectF's bottom() is the upper edge of the ink. A box with
    // y from -2 to 7 gives ascent 7 and descent 2; ink lying wholly above the baseline gives
    // descent 0.
    const QRectF b = font.boundingRect(glyph);
    *ascent = std::max(0.0, b.bottom());
    *descent = std::max(0.0, -b.top());
}
}  // namespace

// ---- entry

MTTypesetter::MTTypesetter(MTFontPtr font, MTLineStyle style, bool cramped, bool spaced)
    : m_font(std::move(font)), m_cramped(cramped), m_spaced(spaced) {
    // setStyle reads m_font, so it can only run once the initializer list has filled that in. It
    // also creates m_styleFont, which the other methods dereference.
    setStyle(style);
}

// The entry that finalizes the list first and starts uncramped and unspaced. Three-argument calls
// from the main loop, such as those for colours, groups and boxes, come through here as well, so
// their inner lists start uncramped whatever the outer list is.
MTMathListDisplayPtr MTTypesetter::createLineForMathList(const MTMathListPtr &list, const MTFontPtr &font,
                                                         MTLineStyle style) {
    return createLineForMathList(list ? list->finalized() : nullptr, font, style, false, false);
}

// Builds a fresh typesetter for the list, so a style change or pen movement inside a nested list
// ends with it. A null list gives an empty display with range {0, 0}; a null font raises.
MTMathListDisplayPtr MTTypesetter::createLineForMathList(const MTMathListPtr &list, const MTFontPtr &font,
                                                         MTLineStyle style, bool cramped, bool spaced) {
    MTRequire(font != nullptr, "font", kSource);
    const auto atoms = preprocessMathList(list);
    MTTypesetter typesetter(font, style, cramped, spaced);
    typesetter.createDisplayAtoms(atoms);
    return std::make_shared<MTMathListDisplay>(std::move(typesetter.m_displayAtoms), endOf(list));
}

// Display and Text use the full size. With a font of 20 and a script scale of 0.7, Script gives
// 14. Inherit has no size of its own and raises, so callers resolve it first.
double MTTypesetter::getStyleSize(MTLineStyle style, const MTFontPtr &font) {
    if (style == MTLineStyle::Inherit)
        MTRaiseInconsistency(QStringLiteral("getStyleSize: requires a resolved style, not kMTLineStyleInherit"), kSource);
    double size = font->fontSize();
    if (style == MTLineStyle::Script) size *= font->mathTable().scriptScaleDown();
    if (style == MTLineStyle::ScriptScript) size *= font->mathTable().scriptScriptScaleDown();
    return size;
}

// The size is derived from the unscaled m_font and not from the present m_styleFont; otherwise
// repeated changes would compound, 20 to 14 to 9.8. Pending text must be flushed before this runs,
// since a run takes its font when it is closed.
void MTTypesetter::setStyle(MTLineStyle style) {
    m_style = style;
    m_styleFont = m_font->copyFontWithSize(getStyleSize(style, m_font));
}

// Variables, numbers and unary operators become Ordinary here, and neighbouring Ordinary atoms are
// merged so that they are drawn as one run. The retyping comes before the fusing test, which lets
// a variable and a following number join. Atoms that are not plain are passed on as the same
// shared objects.
std::vector<MTMathAtomPtr> MTTypesetter::preprocessMathList(const MTMathListPtr &list) {
    std::vector<MTMathAtomPtr> out;
    if (!list) return out;
    out.reserve(list->atoms().size());
    MTMathAtomPtr prev;
    for (const auto &source : list->atoms()) {
        MTMathAtomPtr atom = source;
        const bool rewrite = atom->type() == T::Variable || atom->type() == T::Number || atom->type() == T::UnaryOperator;
        // A plain Ordinary atom is copied even though its own text stays as it is, because a later
        // atom may be fused into it.
        const bool fusable = atom->type() == T::Ordinary || rewrite;
        // Work on a copy: the caller's list stays as it was.
        if ((rewrite || fusable) && isPlainAtom(atom)) atom = atom->copy();
        if (atom->type() == T::Variable || atom->type() == T::Number) {
            QString nucleus;
            // The mapped text is gathered in a separate string, because one input character can
            // turn into two QChars.
            for (QChar c : atom->nucleus()) nucleus += fromCodePoint(mapCharacter(c.unicode(), atom->fontStyle()));
            atom->setType(T::Ordinary);
            atom->setNucleus(nucleus);
        } else if (atom->type() == T::UnaryOperator) {
            atom->setType(T::Ordinary);
        }
        // The previous atom must have no scripts, since they would otherwise end up in the middle
        // of the merged run: in x^2y the y has to stay apart. The new atom may have scripts.
        if (atom->type() == T::Ordinary && prev && prev->type() == T::Ordinary && !prev->subScript() &&
            !prev->superScript() && isPlainAtom(prev) && isPlainAtom(atom)) {
            // prev is already in the output and is a copy made above, so fusing changes the result
            // without touching the caller's list. It also stays prev, so a whole row of letters
            // gathers in one atom.
            prev->fuse(atom);
            continue;
        }
        out.push_back(atom);
        prev = atom;
    }
    return out;
}

// Nullopt is returned only when the leading # is missing, and the caller then sets no colour.
// Three digits are doubled: #f80 is read as ff8800.
std::optional<QColor> MTTypesetter::colorFromHexString(const QString &hex) {
    if (hex.isEmpty() || hex.front() != u'#') return std::nullopt;
    QString digits = hex.mid(1);
    if (digits.size() == 3) digits = QString(digits[0]) + digits[0] + digits[1] + digits[1] + digits[2] + digits[2];
    quint32 value = 0;
    for (QChar c : digits) {
        const int d = QStringLiteral("0123456789abcdef").indexOf(c.toLower());
        // Reading stops at the first character that is not a hex digit and keeps the value built
        // so far.
        if (d < 0) break;
        value = value * 16 + quint32(d);
    }
    // Only the low 24 bits count. The value 0xff8800 gives red 255, green 136 and blue 0, each
    // divided by 255, with full opacity.
    return QColor::fromRgbF(float((value >> 16) & 0xFF) / 255.f, float((value >> 8) & 0xFF) / 255.f,
                            float(value & 0xFF) / 255.f, 1.f);
}

// ---- the main loop

void MTTypesetter::flush() {
    // Closes the pending run, if there is one, so that its width is on the pen before a display of
    // another kind is placed.
    if (!m_currentLine.text.isEmpty()) addDisplayLine();
}

// The position is set before the pen advances; the other way round the display would start at its
// own right edge.
void MTTypesetter::place(const MTDisplayPtr &display) {
    display->setPosition(m_currentPosition);
    m_currentPosition.rx() += display->width();
    m_displayAtoms.push_back(display);
}

// The run takes its font now, not when its characters were added, which is why a style change
// flushes first. Text, atoms and range are then reset together; the MTNotFound location tells the
// main loop that the next character starts a new range. The line is returned so that scripts can
// be attached to it.
std::shared_ptr<MTCTLineDisplay> MTTypesetter::addDisplayLine() {
    m_currentLine.font = m_styleFont->ctFont();
    auto line = std::make_shared<MTCTLineDisplay>(m_currentLine, m_currentPosition, m_currentLineIndexRange,
                                                  m_currentAtoms);
    m_displayAtoms.push_back(line);
    m_currentPosition.rx() += line->width();
    m_currentLine = MTAttributedString();
    m_currentAtoms.clear();
    m_currentLineIndexRange = {MTNotFound, MTNotFound};
    return line;
}

// Only the first glyph of the string is used. No glyph at all gives 0, the font's missing-glyph
// index, which callers test for.
quint16 MTTypesetter::glyphForString(const QString &s) const {
    const auto glyphs = m_styleFont->ctFont()->glyphsForString(s);
    return glyphs.empty() ? 0 : glyphs.front();
}

// The index may point at either half of a surrogate pair. Callers pass size() - 1, the low half
// for a letter such as U+1D465, and the search then steps back to take both units. An empty string
// gives index -1 and therefore glyph 0.
quint16 MTTypesetter::findGlyphForCharacterAtIndex(qsizetype index, const QString &str) const {
    if (index < 0 || index >= str.size()) return 0;
    qsizetype start = index, len = 1;
    if (str[index].isLowSurrogate() && index > 0 && str[index - 1].isHighSurrogate()) start = index - 1, len = 2;
    else if (str[index].isHighSurrogate() && index + 1 < str.size() && str[index + 1].isLowSurrogate()) len = 2;
    return glyphForString(str.mid(start, len));
}

// Handles the atoms in order. A compound atom closes the pending run, adds the space owed to its
// left neighbour, builds and places its display, attaches scripts and records its spacing class
// through done(). Plain characters gather in the run instead.
void MTTypesetter::createDisplayAtoms(const std::vector<MTMathAtomPtr> &atoms) {
    std::optional<MTMathAtomType> prevType;
    // The value 0 marks that no atom has been recorded yet; the trailing space at the end of the
    // function depends on it.
    MTMathAtomType lastType{0};
    // For atoms that have a display of their own. The pen must already be past the display,
    // because makeScripts places the scripts at the pen.
    auto scripts = [&](const MTMathAtomPtr &atom, const MTDisplayPtr &display) {
        if (atom->subScript() || atom->superScript()) makeScripts(atom, display, atom->indexRange().location, 0);
    };
    auto done = [&](MTMathAtomType type) {
        prevType = type;
        lastType = type;
    };
    for (const auto &atom : atoms) {
        const MTMathAtomType type = atom->type();
        switch (type) {
        case T::Space:
            flush();
            // The width is given in mu. done() is not called, so an explicit space does not change
            // spacing classes: in "x, space, =" the = still gets its space as a relation after an
            // ordinary atom.
            m_currentPosition.rx() += atomAs<MTMathSpace>(atom) ? atomAs<MTMathSpace>(atom)->space() * mt().muUnit() : 0;
            continue;
        case T::Style:
            // The pending characters belong to the old style, so they are closed before setStyle
            // replaces the font. The new style lasts until the end of this list or the next style
            // atom.
            flush();
            if (auto s = atomAs<MTMathStyle>(atom)) setStyle(s->style());
            continue;
        case T::Color:
        case T::Colorbox: {
            flush();
            addInterElementSpace(prevType, type);
            auto inner = atomAs<MTInnerListAtom>(atom);
            auto display = createLineForMathList(inner ? inner->innerList : nullptr, m_font, m_style);
            const QString color = type == T::Color ? atomAs<MTMathColor>(atom)->colorString
                                                   : atomAs<MTMathColorbox>(atom)->colorString;
            // A string that does not parse as a colour leaves the display uncoloured; the content
            // is still placed.
            if (auto c = colorFromHexString(color)) {
                if (type == T::Color)
                    display->localTextColor = *c;
                else
                    display->localBackgroundColor = *c;
            }
            place(display);
            done(type);
            continue;
        }
        // Delimiters of a left/right pair are held by the MTInner atom as its boundaries, so one
        // met as a list item is an error in the input tree.
        case T::Boundary:
            MTRaiseInconsistency(QStringLiteral("A boundary atom should never be inside a mathlist."), kSource);
        case T::Table: {
            flush();
            // A table takes part in spacing as an Inner atom, on its left here and on its right
            // through done().
            addInterElementSpace(prevType, T::Inner);
            auto display = makeTable(atomAs<MTMathTable>(atom));
            m_displayAtoms.push_back(display);
            m_currentPosition.rx() += display->width();
            done(T::Inner);
            continue;
        }
        case T::Number:
        case T::Variable:
        case T::UnaryOperator:
            MTRaiseInconsistency(
                QStringLiteral("These types should never show here as they are removed by preprocessing."), kSource);
        case T::LargeOperator: {
            flush();
            addInterElementSpace(prevType, type);
            // The pen is not moved here because addLimitsToDisplay has already done it; using
            // place() would count the width twice. Side scripts are pushed while the argument is
            // evaluated, so they come before the operator in m_displayAtoms.
            m_displayAtoms.push_back(makeLargeOp(atomAs<MTLargeOperator>(atom)));
            done(type);
            continue;
        }
        case T::Fraction: {
            flush();
            addInterElementSpace(prevType, type);
            auto display = makeFraction(atomAs<MTFraction>(atom));
            m_displayAtoms.push_back(display);
            // makeFraction has set the position from the pen, so only the advance is left. It must
            // precede scripts(), or the scripts would overlap the fraction.
            m_currentPosition.rx() += display->width();
            scripts(atom, display);
            done(type);
            continue;
        }
        case T::Radical: {
            flush();
            // The spacing table has a row for a radical on the left but no column for one on the
            // right. So it counts as Ordinary against what precedes it and as Radical against what
            // follows.
            addInterElementSpace(prevType, T::Ordinary);
            auto rad = atomAs<MTRadical>(atom);
            auto display = makeRadical(rad->radicand, atom->indexRange());
            // The degree is set before the width is read below, so any room it takes counts in the
            // advance. It is typeset in ScriptScript whatever the current style.
            if (rad->degree)
                display->setDegree(createLineForMathList(rad->degree, m_font, MTLineStyle::ScriptScript), mt());
            m_displayAtoms.push_back(display);
            m_currentPosition.rx() += display->width();
            scripts(atom, display);
            done(type);
            continue;
        }
        case T::Inner: {
            flush();
            addInterElementSpace(prevType, type);
            auto display = makeInner(atomAs<MTInner>(atom), atom->indexRange().location);
            place(display);
            scripts(atom, display);
            done(type);
            continue;
        }
        case T::Underline:
        case T::Overline:
        case T::Accent: {
            flush();
            addInterElementSpace(prevType, T::Ordinary);
            // makeAccent sets this when it has typeset the scripts together with the accented
            // letter. Calling scripts() as well would draw them a second time.
            bool scriptsMoved = false;
            MTDisplayPtr display = type == T::Underline ? makeUnderline(atomAs<MTUnderLine>(atom))
                                   : type == T::Overline ? makeOverline(atomAs<MTOverLine>(atom))
                                                         : makeAccent(atomAs<MTAccent>(atom), &scriptsMoved);
            m_displayAtoms.push_back(display);
            m_currentPosition.rx() += display->width();
            if (!scriptsMoved) scripts(atom, display);
            done(T::Ordinary);
            continue;
        }
        case T::Stack: {
            flush();
            auto stack = atomAs<MTMathStack>(atom);
            // The stack names its own class and it is used on both sides, so a relation with
            // something written over it keeps a relation's spacing.
            const MTMathAtomType c = stack->displayClass;
            addInterElementSpace(prevType, c);
            auto display = makeStack(stack);
            m_displayAtoms.push_back(display);
            m_currentPosition.rx() += display->width();
            scripts(atom, display);
            done(c);
            continue;
        }
        case T::Text: {
            flush();
            addInterElementSpace(prevType, type);
            auto text = atomAs<MTTextAtom>(atom);
            // Text takes its font from the font manager at the current style's size, so it shrinks
            // with the formula inside a script.
            auto font = MTFontManager::fontManager().textFont(text->textStyle, m_styleFont->fontSize());
            auto display = std::make_shared<MTTextDisplay>(text->text(), text->textStyle, font, atom->indexRange());
            place(display);
            scripts(atom, display);
            done(type);
            continue;
        }
        // A box counts as Ordinary on both sides, whatever its content and whichever of its
        // dimensions are kept.
        case T::Box: {
            flush();
            addInterElementSpace(prevType, T::Ordinary);
            auto b = atomAs<MTMathBox>(atom);
            auto child = createLineForMathList(b->innerList, m_font, m_style);
            auto display = std::make_shared<MTMathBoxDisplay>(child, b->keepWidth, b->keepHeight, b->keepDepth,
                                                              b->drawChild, b->hAlign, b->strikeStyle,
                                                              mt().fractionRuleThickness(),
                                                              0.55 * mt().accentBaseHeight(), atom->indexRange());
            place(display);
            scripts(atom, display);
            done(T::Ordinary);
            continue;
        }
        // The group becomes a single Ordinary atom to its neighbours. A relation alone in a group
        // thus loses its relation spacing, as in TeX.
        case T::OrdGroup: {
            flush();
            addInterElementSpace(prevType, T::Ordinary);
            auto display = createLineForMathList(atomAs<MTMathGroup>(atom)->innerList, m_font, m_style);
            place(display);
            scripts(atom, display);
            done(T::Ordinary);
            continue;
        }
        case T::Ordinary:
        case T::BinaryOperator:
        case T::Relation:
        case T::Open:
        case T::Close:
        case T::Punctuation:
        case T::Placeholder: {
            // A sized delimiter shares these types with ordinary characters but needs a glyph
            // display of its own, so it is picked out before the text handling.
            if (auto delim = atomAs<MTLargeDelimiter>(atom)) {
                flush();
                addInterElementSpace(prevType, type);
                auto display = makeLargeDelimiter(delim);
                place(display);
                scripts(atom, display);
                done(type);
                continue;
            }
            // M1: the space before the character rides on the run as a kern.
            if (prevType) {
                // With text pending, the pen still stands at the start of the run, so the space
                // has to be a kern after the run's last character. With no text pending, the pen
                // itself moves.
                const double s = getInterElementSpace(*prevType, type);
                if (!m_currentLine.text.isEmpty()) {
                    if (s > 0) m_currentLine.kernAfter[m_currentLine.text.size() - 1] += s;
                } else {
                    m_currentPosition.rx() += s;
                }
            }
            const qsizetype start = m_currentLine.text.size();
            m_currentLine.text += atom->nucleus();
            if (type == T::Placeholder)
                for (qsizetype i = start; i < m_currentLine.text.size(); ++i) m_currentLine.colors[i] = placeholderColor();
            // The first atom gives the run its range and later ones only lengthen it: {3, 1}
            // followed by an atom of length 2 becomes {3, 3}.
            if (m_currentLineIndexRange.location == MTNotFound)
                m_currentLineIndexRange = atom->indexRange();
            else
                m_currentLineIndexRange.length += atom->indexRange().length;
            // For a merged atom the run records the atoms it was fused from, and otherwise the
            // atom itself.
            if (!atom->fusedAtoms().empty())
                m_currentAtoms.insert(m_currentAtoms.end(), atom->fusedAtoms().begin(), atom->fusedAtoms().end());
            else
                m_currentAtoms.push_back(atom);
            // Scripts end the run, because they have to start right after this atom's last
            // character. The closed line is the display they hang on.
            if (atom->subScript() || atom->superScript()) {
                auto line = addDisplayLine();
                double delta = 0;
                if (!atom->nucleus().isEmpty())
                    delta = mt().getItalicCorrection(
                        findGlyphForCharacterAtIndex(atom->nucleus().size() - 1, atom->nucleus()));
                // With a superscript alone the pen moves by the italic correction, so that the
                // script clears the slanted letter. With a subscript the pen stays, and
                // makeScripts shifts just the superscript. Its superscript-only branch ignores
                // delta, so nothing is added twice.
                if (delta > 0 && !atom->subScript()) m_currentPosition.rx() += delta;
                const MTRange r = atom->indexRange();
                // The scripts' index is the last position the atom covers: location 3 with length
                // 2 gives 4. A zero length subtracts nothing, which keeps the unsigned value from
                // wrapping at location 0.
                makeScripts(atom, line, r.location + r.length - (r.length ? 1 : 0), delta);
            }
            done(type);
            continue;
        }
        default: continue;
        }
    }
    flush();
    // A spaced list ends as if a closing atom followed, and the space is added to the last
    // display's width. By the table only a final Punctuation gets any there, 3 mu in Display and
    // Text. An empty list, or one of spaces and styles alone, is left as it is.
    if (m_spaced && raw(lastType) != 0 && !m_displayAtoms.empty()) {
        auto &last = m_displayAtoms.back();
        last->setWidth(last->width() + getInterElementSpace(lastType, T::Close));
    }
}

// ---- spacing and scripts

int MTTypesetter::getInterElementSpaceArrayIndexForType(MTMathAtomType type, bool row) {
    // Maps a type to its row (left atom) or column (right atom) of kInterElementSpaces. Radical is
    // valid only as a row, index 8. Types the loop records as Ordinary, such as accents and boxes,
    // have no entry of their own and would raise here.
    switch (type) {
    case T::Color:
    case T::Colorbox:
    case T::Ordinary:
    case T::Placeholder:
    case T::Text: return 0;
    case T::LargeOperator: return 1;
    case T::BinaryOperator: return 2;
    case T::Relation: return 3;
    case T::Open: return 4;
    case T::Close: return 5;
    case T::Punctuation: return 6;
    case T::Fraction:
    case T::Inner: return 7;
    case T::Radical:
        if (row) return 8;
        MTRaiseInconsistency(
            QStringLiteral("Interelement space undefined for radical on the right. Treat radical as ordinary."), kSource);
    default: MTRaiseInconsistency(QStringLiteral("Interelement space undefined for type %1").arg(raw(type)), kSource);
    }
}

// The first atom of a list has no left neighbour and gets no space, unless the list is spaced and
// an opening atom is assumed. The table's Open row holds just 0 and -1, and both come to no space.
void MTTypesetter::addInterElementSpace(std::optional<MTMathAtomType> prevType, MTMathAtomType current) {
    if (prevType)
        m_currentPosition.rx() += getInterElementSpace(*prevType, current);
    else if (m_spaced)
        m_currentPosition.rx() += getInterElementSpace(T::Open, current);
}

double MTTypesetter::getInterElementSpace(MTMathAtomType left, MTMathAtomType right) const {
    const int kind = kInterElementSpaces[getInterElementSpaceArrayIndexForType(left, true)]
                                        [getInterElementSpaceArrayIndexForType(right, false)];
    // A pair TeX never meets (a stack of binary class beside an operator, say) gets no space
    // rather than failing the formula.
    if (kind < 0) return 0;
    // An ordinary atom before a binary operator is kind 3: 4 mu in Text style and 0 in Script.
    const int mu = getSpacingInMu(kind);
    return mu >= 1 ? mu * mt().muUnit() : 0;
}

// In Display and Text, kinds 2, 3 and 4 give 3, 4 and 5 mu; in the script styles they vanish,
// which sets operators and relations tight. Kind 1 keeps its 3 mu in every style.
int MTTypesetter::getSpacingInMu(int kind) const {
    const bool big = m_style == MTLineStyle::Display || m_style == MTLineStyle::Text;
    switch (kind) {
    case 0: return 0;
    case 1: return 3;
    case 2: return big ? 3 : 0;
    case 3: return big ? 4 : 0;
    case 4: return big ? 5 : 0;
    default: return -1;
    }
}

// A script of a script goes to ScriptScript, and there it stays: deeper nesting shrinks no
// further.
MTLineStyle MTTypesetter::scriptStyle() const {
    return m_style == MTLineStyle::Display || m_style == MTLineStyle::Text ? MTLineStyle::Script
                                                                           : MTLineStyle::ScriptScript;
}

double MTTypesetter::superScriptShiftUp() const {
    return m_cramped ? mt().superscriptShiftUpCramped() : mt().superscriptShiftUp();
}

// The pen must stand at the right edge of the display, on its baseline. Both scripts are appended
// to m_displayAtoms and the pen moves past the wider of them. delta pushes the superscript right
// of the subscript and matters only when both exist.
void MTTypesetter::makeScripts(const MTMathAtomPtr &atom, const MTDisplayPtr &display, quint64 index, double delta) {
    MTRequire(atom->subScript() || atom->superScript(), "atom.subScript || atom.superScript", kSource);
    display->hasScript = true;
    double superShift = 0, subShift = 0;
    // A text run starts from shift 0, so the font's standard shifts decide. Other displays can be
    // tall, so their scripts follow the edges: an ascent of 30 with a drop of 5 starts the
    // superscript at 25.
    if (!std::dynamic_pointer_cast<MTCTLineDisplay>(display)) {
        auto scriptFont = m_font->copyFontWithSize(getStyleSize(scriptStyle(), m_font));
        superShift = display->ascent() - scriptFont->mathTable().superscriptBaselineDropMax();
        subShift = display->descent() + scriptFont->mathTable().subscriptBaselineDropMin();
    }
    if (!atom->superScript()) {
        auto sub = createLineForMathList(atom->subScript(), m_font, scriptStyle(), subscriptCramped());
        sub->type = MTListPosition::Subscript;
        sub->index = index;
        // The largest of three demands wins. The last keeps the subscript's top from rising above
        // subscriptTopMax: an ascent of 9 with a maximum of 7 needs a shift of at least 2.
        subShift = std::max({subShift, mt().subscriptShiftDown(), sub->ascent() - mt().subscriptTopMax()});
        sub->setPosition({m_currentPosition.x(), m_currentPosition.y() - subShift});
        m_displayAtoms.push_back(sub);
        m_currentPosition.rx() += sub->width() + mt().spaceAfterScript();
        return;
    }
    auto sup = createLineForMathList(atom->superScript(), m_font, scriptStyle(), superScriptCramped());
    sup->type = MTListPosition::Superscript;
    sup->index = index;
    // The last term keeps the bottom of the superscript at least superscriptBottomMin above the
    // baseline, even when it has a deep descent.
    superShift = std::max({superShift, superScriptShiftUp(), sup->descent() + mt().superscriptBottomMin()});
    if (!atom->subScript()) {
        sup->setPosition({m_currentPosition.x(), m_currentPosition.y() + superShift});
        m_displayAtoms.push_back(sup);
        m_currentPosition.rx() += sup->width() + mt().spaceAfterScript();
        return;
    }
    auto sub = createLineForMathList(atom->subScript(), m_font, scriptStyle(), subscriptCramped());
    sub->type = MTListPosition::Subscript;
    sub->index = index;
    // With both scripts the subscriptTopMax limit is not applied; the gap test that follows keeps
    // the two apart instead.
    subShift = std::max(subShift, mt().subscriptShiftDown());
    // The clear space between the superscript's bottom and the subscript's top. Shifts of 8 and 3
    // with a superscript descent of 2 and a subscript ascent of 6 give 6 - 3 = 3.
    const double gap = (superShift - sup->descent()) + (subShift - sub->ascent());
    if (gap < mt().subSuperscriptGapMin()) {
        // The subscript first takes the whole shortage. If the superscript's bottom is still below
        // its limit, both then move up by the same d, which leaves the gap unchanged: with a
        // minimum of 4 and a limit of 7, the shifts 8 and 3 become 8 and 4, then 9 and 3.
        subShift += mt().subSuperscriptGapMin() - gap;
        const double d = mt().superscriptBottomMaxWithSubscript() - (superShift - sup->descent());
        if (d > 0) {
            superShift += d;
            subShift -= d;
        }
    }
    // The superscript moves right by the italic correction while the subscript stays against the
    // letter, which follows the slant of a sign such as an integral.
    sup->setPosition({m_currentPosition.x() + delta, m_currentPosition.y() + superShift});
    m_displayAtoms.push_back(sup);
    sub->setPosition({m_currentPosition.x(), m_currentPosition.y() - subShift});
    m_displayAtoms.push_back(sub);
    m_currentPosition.rx() += std::max(sup->width() + delta, sub->width()) + mt().spaceAfterScript();
}

// ---- fractions

double MTTypesetter::numeratorShiftUp(bool hasRule) const {
    // A fraction without a rule, as in a binomial, uses the font's separate stack measurements.
    // Only Display has its own set; Text and the script styles share the other.
    const bool display = m_style == MTLineStyle::Display;
    if (hasRule) return display ? mt().fractionNumeratorDisplayStyleShiftUp() : mt().fractionNumeratorShiftUp();
    return display ? mt().stackTopDisplayStyleShiftUp() : mt().stackTopShiftUp();
}

double MTTypesetter::denominatorShiftDown(bool hasRule) const {
    const bool display = m_style == MTLineStyle::Display;
    if (hasRule) return display ? mt().fractionDenominatorDisplayStyleShiftDown() : mt().fractionDenominatorShiftDown();
    return display ? mt().stackBottomDisplayStyleShiftDown() : mt().stackBottomShiftDown();
}

double MTTypesetter::numeratorGapMin() const {
    return m_style == MTLineStyle::Display ? mt().fractionNumeratorDisplayStyleGapMin() : mt().fractionNumeratorGapMin();
}

double MTTypesetter::denominatorGapMin() const {
    return m_style == MTLineStyle::Display ? mt().fractionDenominatorDisplayStyleGapMin()
                                           : mt().fractionDenominatorGapMin();
}

double MTTypesetter::stackGapMin() const {
    return m_style == MTLineStyle::Display ? mt().stackDisplayStyleGapMin() : mt().stackGapMin();
}

double MTTypesetter::fractionDelimiterHeight() const {
    return m_style == MTLineStyle::Display ? mt().fractionDelimiterDisplayStyleSize() : mt().fractionDelimiterSize();
}

// Numerator and denominator go one style down. From Display they go to Text, which has the same
// font size; from Script on they stay at ScriptScript.
MTLineStyle MTTypesetter::fractionStyle() const {
    switch (m_style) {
    case MTLineStyle::Display: return MTLineStyle::Text;
    case MTLineStyle::Text: return MTLineStyle::Script;
    default: return MTLineStyle::ScriptScript;
    }
}

// Overrides 1 to 4 stand for the MTLineStyle values 0 to 3, so that 0 can mean none. Any other
// number keeps the current style.
MTLineStyle MTTypesetter::lineStyleForFractionStyle(quint64 styleOverride) const {
    if (styleOverride >= 1 && styleOverride <= 4) return MTLineStyle(quint32(styleOverride - 1));
    return m_style;
}

// Builds the fraction at the pen but does not move the pen. A style override holds for the whole
// construction, delimiters included, and is undone before returning so that the atoms after it
// keep their style.
MTDisplayPtr MTTypesetter::makeFraction(const std::shared_ptr<MTFraction> &frac) {
    const MTLineStyle saved = m_style;
    // The switch comes before any measurement, since the fraction's style, shifts, gaps and
    // delimiter height all depend on m_style.
    if (frac->styleOverride != 0 && lineStyleForFractionStyle(frac->styleOverride) != m_style)
        setStyle(lineStyleForFractionStyle(frac->styleOverride));
    const MTLineStyle fs = fractionStyle();
    auto num = createLineForMathList(frac->numerator, m_font, fs, false);
    // The denominator is cramped and the numerator is not, whatever the enclosing list is.
    auto den = createLineForMathList(frac->denominator, m_font, fs, true);
    if (frac->isContinuedFraction) {
        const double f = m_styleFont->fontSize();
        for (const auto &d : {num, den}) {
            // In a continued fraction both parts get a minimum height, so that levels with low and
            // tall content are spaced alike. At size 20 that is an ascent of at least 17 and a
            // descent of at least 7.
            d->setAscent(std::max(d->ascent(), 0.85 * f));
            d->setDescent(std::max(d->descent(), 0.35 * f));
        }
    }
    double numShift = numeratorShiftUp(frac->hasRule()), denShift = denominatorShiftDown(frac->hasRule());
    const double axis = mt().axisHeight();
    const double t = frac->hasRule() ? mt().fractionRuleThickness() : 0;
    if (frac->hasRule()) {
        // The free space between the numerator's bottom and the top of the rule, which is centred
        // on the axis. A shift of 13, descent 4, axis 5 and thickness 1 leave 9 - 5.5 = 3.5;
        // anything short of the minimum is added to the shift.
        const double numGap = (numShift - num->descent()) - (axis + t / 2);
        if (numGap < numeratorGapMin()) numShift += numeratorGapMin() - numGap;
        const double denGap = (axis - t / 2) - (den->ascent() - denShift);
        if (denGap < denominatorGapMin()) denShift += denominatorGapMin() - denGap;
    } else {
        // With no rule there is one gap between the two parts, and each moves by half the
        // shortage: 2 short means 1 up and 1 down.
        const double clearance = (numShift - num->descent()) - (den->ascent() - denShift);
        if (clearance < stackGapMin()) {
            numShift += (stackGapMin() - clearance) / 2;
            denShift += (stackGapMin() - clearance) / 2;
        }
    }
    auto display = std::make_shared<MTFractionDisplay>(num, den, m_currentPosition, frac->indexRange());
    display->numeratorAlignment = frac->numeratorAlignment;
    display->setNumeratorUp(numShift);
    display->setDenominatorDown(denShift);
    display->lineThickness = t;
    display->linePosition = axis;
    display->setPosition(m_currentPosition);
    MTDisplayPtr result = display;
    if ((frac->leftDelimiter && !frac->leftDelimiter->isEmpty()) || (frac->rightDelimiter && !frac->rightDelimiter->isEmpty()))
        result = addDelimitersToFractionDisplay(display, *frac);
    if (frac->isContinuedFraction) {
        const double pad = 3 * mt().muUnit();
        auto container = std::make_shared<MTMathListDisplay>(std::vector<MTDisplayPtr>{result}, frac->indexRange());
        // The fraction was positioned at the pen. Inside the container positions are relative, so
        // it is reset to the left padding and the container takes the pen's place. A width of 30
        // with padding 3 becomes 36.
        result->setPosition({pad, 0});
        container->setPosition(m_currentPosition);
        container->setAscent(result->ascent());
        container->setDescent(result->descent());
        container->setWidth(result->width() + 2 * pad);
        result = container;
    }
    if (m_style != saved) setStyle(saved);
    return result;
}

// Lines up the delimiters and the fraction in a new list display. Children are placed from x = 0
// within that list, so the fraction's earlier pen position is overwritten and the list gets it
// instead. A missing or empty name adds no glyph and no width.
MTMathListDisplayPtr MTTypesetter::addDelimitersToFractionDisplay(const std::shared_ptr<MTFractionDisplay> &display,
                                                                  const MTFraction &frac) {
    const double h = fractionDelimiterHeight();
    std::vector<MTDisplayPtr> inner;
    double x = 0;
    auto delimiter = [&](const std::optional<QString> &name) {
        if (!name || name->isEmpty()) return;
        auto boundary = MTMathAtomFactory::boundaryAtomForDelimiterName(*name);
        // A name the factory does not know is used as the delimiter text itself.
        auto d = findGlyphForBoundary(boundary ? boundary->nucleus() : *name, h);
        d->setPosition({x, 0});
        x += d->width();
        inner.push_back(d);
    };
    delimiter(frac.leftDelimiter);
    display->setPosition({x, 0});
    x += display->width();
    inner.push_back(display);
    delimiter(frac.rightDelimiter);
    auto list = std::make_shared<MTMathListDisplay>(std::move(inner), frac.indexRange());
    list->setPosition(m_currentPosition);
    return list;
}


// ---- radicals

double MTTypesetter::radicalVerticalGap() const {
    return m_style == MTLineStyle::Display ? mt().radicalDisplayStyleVerticalGap() : mt().radicalVerticalGap();
}

// Accepts a sign up to 3 percent too short, the same tolerance findGlyph applies. For a height of
// 100, a total of 98 is used as it is, while 95 leads to an attempt at building the sign from
// parts. If that fails, the largest ready glyph serves.
MTDisplayPtr MTTypesetter::getRadicalGlyphWithHeight(double height) {
    double a = 0, d = 0, w = 0;
    const quint16 sign = glyphForString(QStringLiteral(u"\u221A"));
    const quint16 g = findGlyph(sign, height, true, &a, &d, &w);
    if (0.97 * height > a + d)
        if (auto built = constructGlyph(sign, height)) return built;
    auto display = std::make_shared<MTGlyphDisplay>(g, MTRange{MTNotFound, 0}, m_styleFont);
    display->setAscent(a), display->setDescent(d), display->setWidth(w);
    return display;
}

std::shared_ptr<MTRadicalDisplay> MTTypesetter::makeRadical(const MTMathListPtr &radicand, MTRange range) {
    // The radicand is always cramped, which keeps its superscripts lower under the bar.
    auto inner = createLineForMathList(radicand, m_font, m_style, true);
    double clearance = radicalVerticalGap();
    const double t = mt().radicalRuleThickness();
    const double need = inner->ascent() + inner->descent() + clearance + t;
    auto sign = getRadicalGlyphWithHeight(need);
    // The sign's own ascent and descent, before any shift.
    const double signA = sign->ascent(), signD = sign->descent();
    const double excess = signA + signD - need;
    // A sign taller than needed gives half its excess to the gap above the radicand. With need 12
    // and a sign of 16, a clearance of 2 becomes 4.
    if (excess > 0) clearance += excess / 2;
    const double top = t + clearance + inner->ascent();
    // Brings the sign's top level with the top of the rule. For top 12 and a sign ascent of 13 the
    // shift is +1, so the sign moves down by 1.
    setShiftDown(sign, -(top - signA));
    auto display = std::make_shared<MTRadicalDisplay>(inner, sign, m_currentPosition, range);
    display->setAscent(top + mt().radicalExtraAscender());
    display->topKern = mt().radicalExtraAscender();
    display->lineThickness = t;
    // What remains of the sign below the baseline, or the radicand's descent if that is deeper. A
    // sign of 16 in total with top 12 reaches down 4.
    display->setDescent(std::max(signA + signD - top, inner->descent()));
    display->setWidth(sign->width() + inner->width());
    return display;
}

// ---- delimiters and variants

quint16 MTTypesetter::findGlyph(quint16 glyph, double height, bool allowShortfall, double *ascent, double *descent,
                                double *width) const {
    // The variants are taken as running from smallest to largest, and the first whose ink reaches
    // the height is chosen. There must be at least one, because the last is the fallback; callers
    // compare the returned ascent and descent with the height to notice a shortfall.
    const auto variants = mt().getVerticalVariantsForGlyph(glyph);
    const auto &font = *m_styleFont->ctFont();
    std::vector<double> as(variants.size()), ds(variants.size());
    for (size_t i = 0; i < variants.size(); ++i) inkOf(font, variants[i], &as[i], &ds[i]);
    size_t chosen = variants.size() - 1;
    for (size_t i = 0; i < variants.size(); ++i) {
        if (as[i] + ds[i] < height) continue;
        chosen = i;
        if (allowShortfall && i > 0) {
            const double prevTotal = as[i - 1] + ds[i - 1];
            // The smaller neighbour wins if it misses the height by at most 3 percent and the
            // fitting glyph is at least 1.3 times as tall. For height 100 and a neighbour of 98, a
            // next size of 130 is passed over, but one of 110 is taken.
            if (height - prevTotal <= 0.03 * height && as[i] + ds[i] >= 1.3 * prevTotal) chosen = i - 1;
        }
        break;
    }
    *ascent = as[chosen], *descent = ds[chosen];
    *width = font.advance(variants[chosen]);
    return variants[chosen];
}

// Null means the font offers no assembly for the glyph or none could be built; callers then fall
// back to the largest single glyph.
MTDisplayPtr MTTypesetter::constructGlyph(quint16 glyph, double height) {
    const auto parts = mt().getVerticalGlyphAssemblyForGlyph(glyph);
    if (!parts || parts->empty()) return nullptr;
    auto assembly = constructGlyphWithParts(*parts, height, mt().minConnectorOverlap());
    if (!assembly) return nullptr;
    auto display = std::make_shared<MTGlyphConstructionDisplay>(assembly->glyphs, assembly->offsets, m_styleFont);
    display->setWidth(m_styleFont->ctFont()->advance(assembly->glyphs.front()));
    // The assembly stands wholly above the baseline, with its full size as ascent and no descent.
    // The caller shifts it into place.
    display->setAscent(assembly->size);
    display->setDescent(0);
    return display;
}

// Picks a ready glyph that reaches the height, else builds one from parts, else takes the largest
// ready glyph. Only the first character of the delimiter string counts, read as two units when it
// is a surrogate pair.
MTDisplayPtr MTTypesetter::findGlyphForBoundary(const QString &delimiter, double height) {
    double a = 0, d = 0, w = 0;
    const quint16 g0 = glyphForString(delimiter.left(delimiter.size() > 1 && delimiter[0].isHighSurrogate() ? 2 : 1));
    const quint16 g = findGlyph(g0, height, false, &a, &d, &w);
    MTDisplayPtr display;
    // The assembly is looked up for the base glyph g0, not for the size variant g that turned out
    // too short.
    if (a + d < height) display = constructGlyph(g0, height);
    if (!display) {
        auto glyph = std::make_shared<MTGlyphDisplay>(g, MTRange{MTNotFound, 0}, m_styleFont);
        glyph->setAscent(a), glyph->setDescent(d), glyph->setWidth(w);
        display = glyph;
    }
    // Centres the delimiter on the math axis. Ascent 30, descent 0 and axis 5 give a shift of 10,
    // so the glyph spans -10 to 20, with its middle at 5.
    setShiftDown(display, 0.5 * (display->ascent() - display->descent()) - mt().axisHeight());
    return display;
}

MTDisplayPtr MTTypesetter::makeLargeDelimiter(const std::shared_ptr<MTLargeDelimiter> &delim) {
    // An empty delimiter gives a blank display that still carries the atom's range; looking up a
    // glyph for it would make no sense.
    if (delim->nucleus().isEmpty()) {
        auto empty = std::make_shared<MTDisplay>();
        empty->range = delim->indexRange();
        return empty;
    }
    static const float factors[] = {1.2f, 1.623f, 2.047f, 2.47f};
    const quint64 size = delim->delimiterSize();
    // Sizes 1 to 4 pick a factor of the current font size; others use the plain size. Size 2 at
    // font size 20 asks for a height of about 32.5.
    const double factor = size >= 1 && size <= 4 ? double(factors[size - 1]) : 1;
    return findGlyphForBoundary(delim->nucleus(), m_styleFont->fontSize() * factor);
}

// ---- large operators

double MTTypesetter::upperLimitGapFor(const MTDisplayPtr &upper) const {
    // The larger of the smallest allowed gap and what is needed to keep the limit's baseline high
    // enough. With a gap minimum of 2, a baseline rise of 3 and a descent of 0.5 the result is
    // 2.5. makeStack uses the same rule for lists above and below its base.
    return std::max(mt().upperLimitGapMin(), mt().upperLimitBaselineRiseMin() - desc(upper));
}

double MTTypesetter::lowerLimitGapFor(const MTDisplayPtr &lower) const {
    return std::max(mt().lowerLimitGapMin(), mt().lowerLimitBaselineDropMin() - asc(lower));
}

MTDisplayPtr MTTypesetter::makeLargeOp(const std::shared_ptr<MTLargeOperator> &op) {
    // Limits go above and below only in Display style; in the others the same operator gets them
    // as side scripts.
    const bool limitsHere = op->limits && m_style == MTLineStyle::Display;
    // A nucleus of one unit is drawn as a symbol, with a larger glyph in Display and centring on
    // the axis. Longer ones are names such as "lim", set as text on the baseline with no italic
    // correction.
    if (op->nucleus().size() == 1) {
        quint16 g = glyphForString(op->nucleus());
        if (m_style == MTLineStyle::Display && g != 0) g = mt().getLargerGlyph(g);
        const double delta = mt().getItalicCorrection(g);
        double a = 0, d = 0;
        inkOf(*m_styleFont->ctFont(), g, &a, &d);
        auto display = std::make_shared<MTGlyphDisplay>(g, op->indexRange(), m_styleFont);
        display->setAscent(a), display->setDescent(d);
        double w = m_styleFont->ctFont()->advance(g);
        // With side scripts the width loses the italic correction, so the subscript tucks in under
        // the slant. makeScripts adds the same delta back for the superscript.
        if (op->subScript() && !limitsHere) w -= delta;
        display->setWidth(w);
        display->shiftDown = 0.5 * (a - d) - mt().axisHeight();
        display->setPosition(m_currentPosition);
        return addLimitsToDisplay(display, op, delta);
    }
    MTAttributedString text{op->nucleus(), m_styleFont->ctFont(), {}, {}, {}};
    auto line = std::make_shared<MTCTLineDisplay>(text, m_currentPosition, op->indexRange(),
                                                  std::vector<MTMathAtomPtr>{op});
    return addLimitsToDisplay(line, op, 0);
}

// Each of the three ways out moves the pen past the operator, so the caller only stores the
// returned display.
MTDisplayPtr MTTypesetter::addLimitsToDisplay(const MTDisplayPtr &display, const std::shared_ptr<MTLargeOperator> &op,
                                              double delta) {
    if (!op->subScript() && !op->superScript()) {
        m_currentPosition.rx() += display->width();
        return display;
    }
    if (op->limits && m_style == MTLineStyle::Display) {
        MTMathListDisplayPtr up, low;
        if (op->superScript()) up = createLineForMathList(op->superScript(), m_font, scriptStyle(), superScriptCramped());
        if (op->subScript()) low = createLineForMathList(op->subScript(), m_font, scriptStyle(), subscriptCramped());
        auto limits = std::make_shared<MTLargeOpLimitsDisplay>(display, up, low, delta / 2, 0);
        if (up) limits->setUpperLimitGap(upperLimitGapFor(up));
        if (low) limits->setLowerLimitGap(lowerLimitGapFor(low));
        limits->setPosition(m_currentPosition);
        limits->range = op->indexRange();
        m_currentPosition.rx() += limits->width();
        return limits;
    }
    // The pen moves first, because makeScripts places the scripts where the pen stands.
    m_currentPosition.rx() += display->width();
    makeScripts(op, display, op->indexRange().location, delta);
    return display;
}

// ---- bars and accents

MTDisplayPtr MTTypesetter::makeUnderline(const std::shared_ptr<MTUnderLine> &under) {
    // Passes on the current cramping, whereas makeOverline always cramps because there the bar is
    // above the content.
    auto inner = createLineForMathList(under->innerList, m_font, m_style, m_cramped);
    auto display = std::make_shared<MTLineDisplay>(inner, m_currentPosition, under->indexRange());
    // Negative because the line lies below the baseline: a descent of 4 and a gap of 2 give -6.
    display->lineShiftUp = -(inner->descent() + mt().underbarVerticalGap());
    display->lineThickness = mt().underbarRuleThickness();
    display->setAscent(inner->ascent());
    display->setDescent(inner->descent() + mt().underbarVerticalGap() + mt().underbarRuleThickness() +
                        mt().underbarExtraDescender());
    display->setWidth(inner->width());
    return display;
}

MTDisplayPtr MTTypesetter::makeOverline(const std::shared_ptr<MTOverLine> &over) {
    auto inner = createLineForMathList(over->innerList, m_font, m_style, true);
    auto display = std::make_shared<MTLineDisplay>(inner, m_currentPosition, over->indexRange());
    display->lineShiftUp = inner->ascent() + mt().overbarVerticalGap();
    display->lineThickness = mt().overbarRuleThickness();
    // The ascent covers the gap, the rule and the extra space above it, so that whatever sits
    // higher keeps clear of the bar.
    display->setAscent(inner->ascent() + mt().overbarVerticalGap() + mt().overbarRuleThickness() +
                       mt().overbarExtraAscender());
    display->setDescent(inner->descent());
    display->setWidth(inner->width());
    return display;
}

// True for exactly one atom of one character without scripts. The last condition matters in
// makeAccent, which writes the accent's scripts onto a copy of the letter and would otherwise
// replace the letter's own.
bool MTTypesetter::isSingleCharAccentee(const MTAccent &accent) const {
    if (!accent.innerList || accent.innerList->atoms().size() != 1) return false;
    const auto &atom = accent.innerList->atoms().front();
    return unicodeLength(atom->nucleus()) == 1 && !atom->subScript() && !atom->superScript();
}

// The horizontal offset that brings the accent's attachment point over that of the accentee.
// Anything but a single character is taken to attach at half its width: width 12 and an accent
// point of 2.5 give 6 - 2.5 = 3.5.
double MTTypesetter::getSkew(const MTAccent &accent, double accenteeWidth, quint16 accentGlyph) const {
    if (accent.nucleus().isEmpty()) return 0;
    const double accentAdj = mt().getTopAccentAdjustment(accentGlyph);
    double accenteeAdj = accenteeWidth / 2;
    if (isSingleCharAccentee(accent)) {
        // The accentee's character as the typesetter will draw it (math alphabet applied).
        const auto atoms = preprocessMathList(accent.innerList);
        const QString n = atoms.empty() ? QString() : atoms.front()->nucleus();
        accenteeAdj = mt().getTopAccentAdjustment(findGlyphForCharacterAtIndex(n.size() - 1, n));
    }
    return accenteeAdj - accentAdj;
}

// Picks the widest variant that still fits the accentee, stopping at the first whose ink goes past
// maxWidth. The first variant is used even if it is too wide. The three outputs are updated with
// each choice, so they describe the returned glyph.
quint16 MTTypesetter::findVariantGlyph(quint16 glyph, double maxWidth, double *ascent, double *descent,
                                       double *width) const {
    const auto variants = mt().getHorizontalVariantsForGlyph(glyph);
    if (variants.empty())
        MTRaiseInconsistency(QStringLiteral("A glyph is always it's own variant, so number of variants should be > 0"), kSource);
    const auto &font = *m_styleFont->ctFont();
    quint16 chosen = variants.front();
    inkOf(font, chosen, ascent, descent);
    *width = font.advance(chosen);
    for (quint16 v : variants) {
        if (font.boundingRect(v).right() > maxWidth) break;
        chosen = v;
        inkOf(font, v, ascent, descent);
        *width = font.advance(v);
    }
    return chosen;
}

MTDisplayPtr MTTypesetter::makeAccent(const std::shared_ptr<MTAccent> &accent, bool *scriptsMoved) {
    *scriptsMoved = false;
    auto accentee = createLineForMathList(accent->innerList, m_font, m_style, true);
    if (accent->nucleus().isEmpty()) return accentee;
    double a = 0, d = 0, advance = 0;
    quint16 g = findGlyphForCharacterAtIndex(accent->nucleus().size() - 1, accent->nucleus());
    // Width, accent glyph, height and skew are all taken from the accentee without the accent's
    // scripts. The later layout with scripts therefore does not move or widen the accent.
    const double w = accentee->width();
    g = findVariantGlyph(g, w, &a, &d, &advance);
    // The accent is drawn for letters up to accentBaseHeight and rises only by what the accentee
    // exceeds that. An ascent of 14 with a base of 9 gives height 5; an ascent of 7 gives 0.
    const double delta = std::min(accentee->ascent(), mt().accentBaseHeight());
    const double height = std::max(0.0, accentee->ascent() - delta);
    const double skew = getSkew(*accent, w, g);
    auto glyph = std::make_shared<MTGlyphDisplay>(g, accent->indexRange(), m_styleFont);
    glyph->setAscent(a), glyph->setDescent(d), glyph->setWidth(advance);
    glyph->setPosition({skew, height});
    if (isSingleCharAccentee(*accent) && (accent->subScript() || accent->superScript())) {
        // The scripts belong to the letter, not to the accent over it (on copies: the model stays).
        auto letter = accent->innerList->atoms().front()->copy();
        letter->setSuperScript(accent->superScript());
        letter->setSubScript(accent->subScript());
        accentee = createLineForMathList(MTMathList::mathListWithAtoms({letter}), m_font, m_style, true);
        *scriptsMoved = true;
    }
    auto display = std::make_shared<MTAccentDisplay>(glyph, accentee, accent->indexRange());
    display->setWidth(accentee->width());
    display->setDescent(accentee->descent());
    // The ascent covers the raised accent, unless the accentee, perhaps now with a superscript,
    // reaches higher. For 14, 9 and an accent ascent of 11 it is 16.
    display->setAscent(std::max(accentee->ascent(), accentee->ascent() - delta + a));
    display->setPosition(m_currentPosition);
    return display;
}

// ---- stacks

quint16 MTTypesetter::findStretchyVariantGlyph(quint16 glyph, double minWidth, double *ascent, double *descent,
                                               double *width) const {
    // Unlike findVariantGlyph, this wants a glyph at least as wide as asked and falls back to the
    // last one. From widths 10, 20 and 40, a request for 25 gives 40.
    const auto variants = mt().getHorizontalVariantsForGlyph(glyph);
    if (variants.empty())
        MTRaiseInconsistency(QStringLiteral("A glyph is always its own variant, so numVariants should be > 0"), kSource);
    const auto &font = *m_styleFont->ctFont();
    quint16 chosen = variants.back();
    for (quint16 v : variants)
        if (font.advance(v) >= minWidth) {
            chosen = v;
            break;
        }
    inkOf(font, chosen, ascent, descent);
    *width = font.advance(chosen);
    return chosen;
}

MTDisplayPtr MTTypesetter::constructHorizontalGlyph(quint16 glyph, double width, MTRange range) {
    // Returns null when the font has no horizontal parts for the glyph or they cannot be joined.
    // The display takes the assembly's own size as its width and the tallest and deepest ink of
    // its parts.
    const auto parts = mt().getHorizontalGlyphAssemblyForGlyph(glyph);
    if (!parts || parts->empty()) return nullptr;
    auto assembly = constructGlyphWithParts(*parts, width, mt().minConnectorOverlap());
    if (!assembly) return nullptr;
    std::vector<QPointF> positions;
    double a = 0, d = 0;
    for (size_t i = 0; i < assembly->glyphs.size(); ++i) {
        positions.push_back({assembly->offsets[i], 0});
        double ga = 0, gd = 0;
        inkOf(*m_styleFont->ctFont(), assembly->glyphs[i], &ga, &gd);
        a = std::max(a, ga), d = std::max(d, gd);
    }
    auto display = std::make_shared<MTHorizontalGlyphAssemblyDisplay>(assembly->glyphs, positions, m_styleFont, range);
    display->setAscent(a), display->setDescent(d), display->setWidth(assembly->size);
    return display;
}

// Tries a ready glyph that is wide enough, then an assembly from parts, then the widest ready
// glyph even though it is too narrow. Null comes back for an empty glyph string or a character the
// font lacks, and the stack is then drawn without that part.
MTDisplayPtr MTTypesetter::buildHorizontalExtensibleDisplay(const MTMathStackConstruction &c, double width,
                                                            MTRange range) {
    if (c.glyph().isEmpty()) return nullptr;
    const quint16 g = findGlyphForCharacterAtIndex(c.glyph().size() - 1, c.glyph());
    if (g == 0) return nullptr;
    double a = 0, d = 0, advance = 0;
    const quint16 v = findStretchyVariantGlyph(g, width, &a, &d, &advance);
    auto variant = [&] {
        auto display = std::make_shared<MTGlyphDisplay>(v, range, m_styleFont);
        display->setAscent(a), display->setDescent(d), display->setWidth(advance);
        return display;
    };
    if (advance >= width) return variant();
    if (auto built = constructHorizontalGlyph(g, width, range)) return built;
    return variant();
}

MTDisplayPtr MTTypesetter::buildStackConstruction(const MTMathStackConstructionPtr &c, double width, int role,
                                                  MTRange range) {
    if (!c) return nullptr;
    switch (c->kind()) {
    case MTMathStackConstructionKind::Extensible: return buildHorizontalExtensibleDisplay(*c, width, range);
    case MTMathStackConstructionKind::MathList:
        // Role 0 is the part above and 1 the part below. A list below is cramped; one above
        // follows the current list.
        return createLineForMathList(c->list(), m_font, scriptStyle(), role == 1 ? true : m_cramped);
    case MTMathStackConstructionKind::Rule:
        MTRaiseInconsistency(QStringLiteral("Rule construction not yet implemented (reserved for \\overline migration)."),
                             kSource);
    }
    return nullptr;
}

// Sets the base with optional parts over and under it, all centred on the widest. The stack stands
// at the pen, but its parts are placed relative to the stack and the base stays on the baseline.
MTDisplayPtr MTTypesetter::makeStack(const std::shared_ptr<MTMathStack> &stack) {
    auto base = createLineForMathList(stack->innerList, m_font, m_style, m_cramped);
    const double w = base->width();
    auto over = buildStackConstruction(stack->over, w, 0, stack->indexRange());
    auto under = buildStackConstruction(stack->under, w, 1, stack->indexRange());
    const bool overList = stack->over && stack->over->kind() == MTMathStackConstructionKind::MathList;
    const bool underList = stack->under && stack->under->kind() == MTMathStackConstructionKind::MathList;
    // A list keeps the spacing of an operator's limit, while a stretched glyph uses the font's
    // stretch-stack gap. The value counts only if the part was actually built.
    const double overGap = overList ? upperLimitGapFor(over) : mt().stretchStackGapAboveMin();
    const double underGap = underList ? lowerLimitGapFor(under) : mt().stretchStackGapBelowMin();
    const double width = std::max({base->width(), wid(over), wid(under)});
    // A base of 20 under an arrow of 30 gives width 30, with the base starting at 5.
    base->setPosition({(width - base->width()) / 2, 0});
    // The part's baseline lies above the gap by its own descent: base ascent 7, gap 2 and descent
    // 1 put it at 10.
    if (over) over->setPosition({(width - over->width()) / 2, base->ascent() + overGap + over->descent()});
    if (under) under->setPosition({(width - under->width()) / 2, -(base->descent() + underGap + under->ascent())});
    auto display = std::make_shared<MTStackDisplay>(base, over, under, stack->indexRange());
    display->setPosition(m_currentPosition);
    display->setWidth(width);
    display->setAscent(base->ascent() + (over ? over->ascent() + over->descent() + overGap : 0));
    display->setDescent(base->descent() + (under ? under->ascent() + under->descent() + underGap : 0));
    return display;
}

MTDisplayPtr MTTypesetter::makeInner(const std::shared_ptr<MTInner> &inner, quint64 index) {
    // One boundary is enough. A boundary with an empty nucleus leaves its side null and draws
    // nothing there.
    if (!inner->leftBoundary() && !inner->rightBoundary())
        MTRaiseInconsistency(QStringLiteral("Inner should have a boundary to call this function"), kSource);
    auto list = createLineForMathList(inner->innerList, m_font, m_style, m_cramped);
    const double axis = mt().axisHeight();
    // The farthest reach of the content from the axis, up or down. The delimiters are centred on
    // the axis, so twice this would cover everything.
    const double delta = std::max(list->ascent() - axis, list->descent() + axis);
    // The delimiters may fall a little short of full cover. A reach of 25 gives max(45.05, 45) =
    // 45.05; a reach of 60 gives max(108.12, 115) = 115.
    const double h = std::max(delta / 500 * 901, 2 * delta - 5);
    MTDisplayPtr left, right;
    if (inner->leftBoundary() && !inner->leftBoundary()->nucleus().isEmpty())
        left = findGlyphForBoundary(inner->leftBoundary()->nucleus(), h);
    if (inner->rightBoundary() && !inner->rightBoundary()->nucleus().isEmpty())
        right = findGlyphForBoundary(inner->rightBoundary()->nucleus(), h);
    return std::make_shared<MTInnerDisplay>(list, left, right, index);
}

// ---- tables

MTLineStyle MTTypesetter::cellStyleForTable(const MTMathTable &table) const {
    // Inherit is resolved to the table's surrounding style here, since getStyleSize raises for it.
    return table.cellStyle == MTLineStyle::Inherit ? m_style : table.cellStyle;
}

MTDisplayPtr MTTypesetter::makeTable(const std::shared_ptr<MTMathTable> &table) {
    // Typesets the cells first, because column positions need the widest cell of each column. Rows
    // are then stacked and centred on the axis, and rules come last, as they need the final row
    // positions. The caller moves the pen.
    const qint64 rowsCount = table->numRows(), columns = table->numColumns();
    if (rowsCount == 0 || columns == 0) return std::make_shared<MTMathListDisplay>(std::vector<MTDisplayPtr>{}, table->indexRange());
    const MTLineStyle style = cellStyleForTable(*table);
    // Cells, and the width of each column.
    std::vector<double> widths(size_t(columns), 0);
    // Rows may have fewer cells than the table has columns, but no row may have more, since widths
    // and offsets are indexed by cell.
    std::vector<std::vector<MTMathListDisplayPtr>> cells;
    for (const auto &row : table->cells) {
        cells.emplace_back();
        for (size_t c = 0; c < row.size(); ++c) {
            auto d = createLineForMathList(row[c], m_font, style, false);
            widths[c] = std::max(widths[c], d->width());
            cells.back().push_back(d);
        }
    }
    // Column spacing is in mu of the cell style, 18 to its font size, while rule spacing below
    // uses the size of the surrounding style.
    const double mu = getStyleSize(style, m_font) / 18;
    const double t = mt().fractionRuleThickness();
    const double G = m_styleFont->fontSize();
    // Column offsets and the x of every vertical rule.
    std::vector<double> offsets(size_t(columns), 0);
    std::vector<double> vRuleXs;
    double x = 0;
    // Goes through the boundaries, not the columns: 0 is the left edge, the last is the right
    // edge, and those two get no column gap. Boundaries beyond the end of verticalLines have no
    // rules.
    for (qint64 b = 0; b <= columns; ++b) {
        const double gap = b > 0 && b < columns ? table->interColumnSpacing * mu : 0;
        const qint64 k = b < qint64(table->verticalLines.size()) ? table->verticalLines[size_t(b)] : 0;
        double boundary = gap;
        if (k > 0) {
            const double lead = b == 0 ? 0 : 0.2 * G, trail = b == columns ? 0 : 0.2 * G;
            // The group of rules is centred in its boundary. With G 20, t 1, a gap of 10 and two
            // inner rules, their centres lie 9.5 and 14.5 past x, and the boundary is 24 wide.
            for (qint64 j = 0; j < k; ++j) vRuleXs.push_back(x + lead + gap / 2 + double(j) * (t + 0.2 * G) + t / 2);
            boundary = lead + gap + trail + double(k) * t + double(k - 1) * 0.2 * G;
        }
        x += boundary;
        if (b < columns) {
            offsets[size_t(b)] = x;
            x += widths[size_t(b)];
        }
    }
    const double contentWidth = x;
    // Rows.
    std::vector<MTMathListDisplayPtr> rows;
    for (const auto &row : cells) {
        std::vector<MTDisplayPtr> placed;
        for (size_t c = 0; c < row.size(); ++c) {
            double cx = offsets[c];
            // Left alignment needs no case, as the cell already starts at the column's offset.
            const auto align = table->getAlignmentForColumn(qint64(c));
            if (align == MTColumnAlignment::Center) cx += (widths[c] - row[c]->width()) / 2;
            if (align == MTColumnAlignment::Right) cx += widths[c] - row[c]->width();
            row[c]->setPosition({cx, 0});
            placed.push_back(row[c]);
        }
        // The row's range is the union of its cells' ranges: {0, 3} and {0, 5} give {0, 5}. A row
        // without cells keeps MTNotFound.
        MTRange r{MTNotFound, 0};
        for (const auto &c : row) {
            if (r.location == MTNotFound) {
                r = c->range;
            } else {
                const quint64 end = std::max(r.location + r.length, c->range.location + c->range.length);
                r.location = std::min(r.location, c->range.location);
                r.length = end - r.location;
            }
        }
        rows.push_back(std::make_shared<MTMathListDisplay>(std::move(placed), r));
    }
    // Row positions: TeX's baseline skip, then centred on the axis.
    const double F = getStyleSize(style, m_font);
    const double open = table->interRowAdditionalSpacing * 0.3 * F;
    // Rows normally stand one baseline skip apart. If that would leave less than the limit between
    // them, they are set by their edges instead. At size 10 without extra spacing, descent 3 and
    // ascent 8 keep the skip of 12, while 5 and 9 give 14 + 1 = 15.
    const double baselineSkip = 1.2 * F + open, lineSkip = 0.1 * F + open, lineSkipLimit = open;
    double y = 0;
    rows.front()->setPosition({0, 0});
    const double tableAscent = rows.front()->ascent();
    for (size_t i = 1; i < rows.size(); ++i) {
        double skip = baselineSkip;
        const double touching = rows[i - 1]->descent() + rows[i]->ascent();
        if (skip - touching < lineSkipLimit) skip = touching + lineSkip;
        y -= skip;
        rows[i]->setPosition({0, y});
    }
    // y is now the last row's baseline, zero or negative, so subtracting it gives the depth below
    // the first baseline: descent 3 at y = -12 makes 15.
    const double tableDescent = rows.back()->descent() - y;
    // Puts the middle of the table on the axis. Ascent 8, descent 15 and axis 2.5 give -6, so each
    // row moves up by 6 and the table spans -9 to 14.
    const double shift = 0.5 * (tableAscent - tableDescent) - mt().axisHeight();
    for (auto &r : rows) r->setPosition({r->position().x(), r->position().y() - shift});
    // Rules.
    std::vector<MTDisplayPtr> all(rows.begin(), rows.end());
    const bool anyV = std::any_of(table->verticalLines.begin(), table->verticalLines.end(), [](qint64 n) { return n > 0; });
    const bool anyH = std::any_of(table->horizontalLines.begin(), table->horizontalLines.end(), [](qint64 n) { return n > 0; });
    if (anyV || anyH) {
        // The extent is taken over all the rows, because a tall inner row can reach beyond the
        // first or last one. It has to follow the shift, or the rules would sit at the old
        // positions.
        double top = -std::numeric_limits<double>::infinity(), bottom = std::numeric_limits<double>::infinity();
        for (const auto &r : rows) {
            top = std::max(top, r->position().y() + r->ascent());
            bottom = std::min(bottom, r->position().y() - r->descent());
        }
        top += 0.2 * G, bottom -= 0.2 * G;
        for (double vx : vRuleXs)
            all.push_back(std::make_shared<MTRuleDisplay>(QPointF(vx, bottom), top - bottom, t, true, table->indexRange()));
        // Boundaries run from 0 to the number of rows. A further one would index past the end of
        // rows in the midpoint calculation below.
        if (qint64(table->horizontalLines.size()) > rowsCount + 1)
            MTRaiseInconsistency(QStringLiteral("horizontalLines has %1 boundaries, expected at most numRows+1 (%2)")
                                     .arg(table->horizontalLines.size())
                                     .arg(rowsCount + 1),
                                 kSource);
        const double step = 0.2 * G + t;
        for (qint64 b = 0; b < qint64(table->horizontalLines.size()); ++b) {
            const qint64 k = table->horizontalLines[size_t(b)];
            if (k <= 0) continue;
            double base;
            // The first rule of a group lies at the table's top, at its bottom, or midway between
            // the lower edge of one row and the upper edge of the next.
            if (b == 0)
                base = top;
            else if (b == rowsCount)
                base = bottom;
            else
                base = ((rows[size_t(b - 1)]->position().y() - rows[size_t(b - 1)]->descent()) +
                        (rows[size_t(b)]->position().y() + rows[size_t(b)]->ascent())) / 2;
            for (qint64 j = 0; j < k; ++j) {
                // Further rules at the outer edges go inward, down from the top and up from the
                // bottom, so they stay within the height of the vertical rules. Between rows they
                // alternate around the midpoint: 0, -1, 1, -2.
                double m;
                if (b == 0) m = -double(j);
                else if (b == rowsCount) m = double(j);
                else m = j % 2 == 0 ? double(j / 2) : -double((j + 1) / 2);
                // A horizontal rule starts at x = 0 and spans contentWidth, which includes the
                // room taken by vertical rules at the outer edges.
                all.push_back(std::make_shared<MTRuleDisplay>(QPointF(0, base + m * step), contentWidth, t, false,
                                                              table->indexRange()));
            }
        }
    }
    auto display = std::make_shared<MTMathListDisplay>(std::move(all), table->indexRange());
    display->setPosition(m_currentPosition);
    return display;
}

}  // namespace pellix::mathengine
