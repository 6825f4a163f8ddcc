// The LaTeX text of every atom class: its body only; the list writer adds the scripts.
#include "mtexception.h"
#include "mtmathatom.h"
#include "mtmathatomfactory.h"
#include "mtmathlistbuilder.h"

namespace pellix::mathengine {

namespace {
constexpr auto kSource = "MTMathAtom";

// This closes the recursion: an atom writes its inner lists through the list writer, which calls
// back into the atoms of those lists. Scripts inside a nested list are therefore already in the
// returned text.
QString text(const MTMathListPtr &list) { return MTMathListBuilder::mathListToString(list); }

// The pointer is dereferenced unchecked, so the atom must not be null.
bool isEmptyOrdinary(const MTMathAtomPtr &atom) {
    return atom->type() == MTMathAtomType::Ordinary && atom->nucleus().isEmpty();
}

bool isListConstruction(const MTMathStackConstructionPtr &c) {
    return c && c->kind() == MTMathStackConstructionKind::MathList;
}
}  // namespace

// The order of the tests matters. The ratio and minus signs are caught before the symbol lookup,
// so they come out as the plain ":" and "-" keys even if the table has names for them. An empty
// nucleus becomes "{}", which gives following scripts a base to attach to.
void MTMathAtom::appendLaTeXToString(QString &str) const {
    if (m_nucleus.isEmpty()) {
        str += QStringLiteral("{}");
    } else if (m_nucleus == u"\u2236") {
        str += u':';
    } else if (m_nucleus == u"\u2212") {
        str += u'-';
    } else if (auto name = MTMathAtomFactory::latexSymbolNameForAtom(*this)) {
        // The trailing space ends the command name, so a letter from the next atom cannot become
        // part of it.
        str += u'\\' + *name + u' ';
    } else {
        str += m_nucleus;
    }
}

void MTFraction::appendLaTeXToString(QString &str) const {
    const QString num = text(numerator), den = text(denominator);
    // The fraction commands that force a style write themselves, so a reparse gives the same fraction.
    const bool parens = leftDelimiter == u"(" && rightDelimiter == u")";
    // A continued fraction that fails this test skips the d and t forms below as well and ends up
    // as \frac or an infix command.
    if (m_hasRule && isContinuedFraction && styleOverride == 1 && !leftDelimiter && !rightDelimiter) {
        str += QStringLiteral("\\cfrac");
        if (numeratorAlignment == MTFractionAlignment::Left) str += QStringLiteral("[l]");
        if (numeratorAlignment == MTFractionAlignment::Right) str += QStringLiteral("[r]");
        // Passing both texts to one arg() call replaces the markers in a single pass. With chained
        // calls, a "%1" or "%2" inside the numerator's own text could be taken for a marker.
        str += QStringLiteral("{%1}{%2}").arg(num, den);
        return;
    }
    if (!isContinuedFraction && (styleOverride == 1 || styleOverride == 2)) {
        // Override 1 selects "d" and 2 selects "t". A ruled fraction 1 over 2 with override 2 and
        // no delimiters gives \tfrac{1}{2}; without the rule but with parentheses it gives
        // \tbinom{1}{2}.
        const QString prefix = styleOverride == 1 ? QStringLiteral("d") : QStringLiteral("t");
        if (m_hasRule && !leftDelimiter && !rightDelimiter) {
            str += QStringLiteral("\\%1frac{%2}{%3}").arg(prefix, num, den);
            return;
        }
        if (!m_hasRule && parens) {
            str += QStringLiteral("\\%1binom{%2}{%3}").arg(prefix, num, den);
            return;
        }
    }
    // Applied to numerator and denominator separately. Override 3 on 1 over 2 gives
    // \frac{\scriptstyle{1}}{\scriptstyle{2}}, while a value outside 1 to 4 leaves the text
    // unchanged.
    auto wrap = [this](const QString &s) {
        switch (styleOverride) {
        case 1: return QStringLiteral("\\displaystyle{%1}").arg(s);
        case 2: return QStringLiteral("\\textstyle{%1}").arg(s);
        case 3: return QStringLiteral("\\scriptstyle{%1}").arg(s);
        case 4: return QStringLiteral("\\scriptscriptstyle{%1}").arg(s);
        default: return s;
        }
    };
    if (m_hasRule) {
        str += QStringLiteral("\\frac{%1}{%2}").arg(wrap(num), wrap(den));
        return;
    }
    // What remains has no rule and is written with an infix command. The delimiter pair picks the
    // command, and an unset delimiter is not the same as one set to an empty string.
    QString command;
    if (!leftDelimiter && !rightDelimiter)
        command = QStringLiteral("atop");
    else if (parens)
        command = QStringLiteral("choose");
    else if (leftDelimiter == u"{" && rightDelimiter == u"}")
        command = QStringLiteral("brace");
    else if (leftDelimiter == u"[" && rightDelimiter == u"]")
        command = QStringLiteral("brack");
    else
        command = QStringLiteral("atopwithdelims%1%2")
                      .arg(leftDelimiter.value_or(QString()), rightDelimiter.value_or(QString()));
    // An infix command splits the whole group it stands in, so the outer braces keep neighbouring
    // atoms out of the fraction: n over k in parentheses becomes {n \choose k}.
    str += QStringLiteral("{%1 \\%2 %3}").arg(wrap(num), command, wrap(den));
}

void MTRadical::appendLaTeXToString(QString &str) const {
    str += QStringLiteral("\\sqrt");
    // A null degree means no bracket is written at all; a degree of 3 gives \sqrt[3]{x}.
    if (degree) str += QStringLiteral("[%1]").arg(text(degree));
    str += QStringLiteral("{%1}").arg(text(radicand));
}

void MTLargeOperator::appendLaTeXToString(QString &str) const {
    auto name = MTMathAtomFactory::latexSymbolNameForAtom(*this);
    if (!name) {
        str += nucleus();
        return;
    }
    str += u'\\' + *name + u' ';
    // The table's own atom supplies the default limits setting, and a modifier is written only
    // when this operator differs from it. It has to follow the name directly, before the list
    // writer adds the scripts.
    auto original = atomAs<MTLargeOperator>(MTMathAtomFactory::atomForLatexSymbolName(*name));
    if (original && original->limits != limits) str += limits ? QStringLiteral("\\limits ") : QStringLiteral("\\nolimits ");
}

void MTInner::appendLaTeXToString(QString &str) const {
    // With no boundary on either side this is plain grouping. One boundary alone still needs both
    // \left and \right, so the missing side is written as a dot further down.
    if (!m_leftBoundary && !m_rightBoundary) {
        str += QStringLiteral("{%1}").arg(text(innerList));
        return;
    }
    // The cases environment makes this inner atom itself; writing it again would nest a second brace.
    if (m_leftBoundary && m_rightBoundary && m_leftBoundary->nucleus() == u"{" && m_rightBoundary->nucleus().isEmpty() &&
        innerList && innerList->atoms().size() == 2) {
        // The size test above guarantees that both indexes exist. Only the exact pair of a 3-unit
        // space and a cases table matches; anything else keeps its \left and \right.
        auto space = atomAs<MTMathSpace>(innerList->atoms()[0]);
        auto table = atomAs<MTMathTable>(innerList->atoms()[1]);
        if (space && space->space() == 3 && table && table->environment == u"cases") {
            table->appendLaTeXToString(str);
            return;
        }
    }
    str += m_leftBoundary ? QStringLiteral("\\left%1 ").arg(MTMathListBuilder::delimToString(*m_leftBoundary))
                          : QStringLiteral("\\left. ");
    str += text(innerList);
    str += m_rightBoundary ? QStringLiteral("\\right%1 ").arg(MTMathListBuilder::delimToString(*m_rightBoundary))
                           : QStringLiteral("\\right. ");
}

void MTOverLine::appendLaTeXToString(QString &str) const { str += QStringLiteral("\\overline{%1}").arg(text(innerList)); }

void MTUnderLine::appendLaTeXToString(QString &str) const {
    str += QStringLiteral("\\underline{%1}").arg(text(innerList));
}

void MTMathGroup::appendLaTeXToString(QString &str) const { str += QStringLiteral("{%1}").arg(text(innerList)); }

void MTAccent::appendLaTeXToString(QString &str) const {
    // The braces are written with or without a name, so the content stays one group either way.
    auto name = MTMathAtomFactory::accentName(*this);
    if (name)
        str += QStringLiteral("\\%1{%2}").arg(*name, text(innerList));
    else
        str += QStringLiteral("{%1}").arg(text(innerList));
}

void MTLargeDelimiter::appendLaTeXToString(QString &str) const {
    // Indexed with m_size - 1, so the size must be 1 to 4; size 3 picks "bigg".
    static const char *const sizes[] = {"big", "Big", "bigg", "Bigg"};
    QString suffix;
    // The atom's class decides the suffix: size 2 with class Open writes \Bigl. Other classes have
    // no LaTeX form here and raise an inconsistency instead of writing a wrong command.
    switch (type()) {
    case MTMathAtomType::Ordinary: break;
    case MTMathAtomType::Relation: suffix = QStringLiteral("m"); break;
    case MTMathAtomType::Open: suffix = QStringLiteral("l"); break;
    case MTMathAtomType::Close: suffix = QStringLiteral("r"); break;
    default: MTRaiseInconsistency(QStringLiteral("Unsupported large delimiter class %1").arg(raw(type())), kSource);
    }
    // A temporary boundary atom carries the nucleus, because the delimiter lookup is done on a
    // boundary and this atom has another class.
    MTMathAtom boundary(MTMathAtomType::Boundary, nucleus());
    const QString delim = MTMathListBuilder::delimToString(boundary);
    str += u'\\' + QString::fromLatin1(sizes[m_size - 1]) + suffix + delim;
    // A delimiter named by a word ("\lceil") must not run into the next letter.
    if (!delim.isEmpty() && delim.back().isLetter()) str += u' ';
}

void MTMathSpace::appendLaTeXToString(QString &str) const {
    // The cast drops the fraction, so comparing the result with the original detects whole
    // numbers. A space of 2.5 gives 2, fails the comparison and is written as \mkern2.5mu.
    const int whole = int(m_space);
    const auto &commands = MTMathListBuilder::spaceToCommands();
    if (double(whole) == m_space && commands.contains(whole)) {
        str += u'\\' + commands.value(whole) + u' ';
        return;
    }
    // Also reached by whole widths without a named command. One decimal is kept, so 3.14 is
    // written as 3.1.
    str += QStringLiteral("\\mkern%1mu").arg(QString::number(m_space, 'f', 1));
}

void MTMathStyle::appendLaTeXToString(QString &str) const {
    const auto &commands = MTMathListBuilder::styleToCommands();
    // A style that has no entry in the table writes nothing.
    if (commands.contains(raw(m_style))) str += u'\\' + commands.value(raw(m_style)) + u' ';
}

void MTMathColor::appendLaTeXToString(QString &str) const {
    str += QStringLiteral("\\color{%1}{%2}").arg(colorString, text(innerList));
}

void MTMathColorbox::appendLaTeXToString(QString &str) const {
    str += QStringLiteral("\\colorbox{%1}{%2}").arg(colorString, text(innerList));
}

// No backslash is added here, so latexCommand() has to bring its own.
void MTMathBox::appendLaTeXToString(QString &str) const { str += latexCommand() + QStringLiteral("{%1}").arg(text(innerList)); }

void MTTextAtom::appendLaTeXToString(QString &str) const {
    str += u'\\' + MTMathAtomFactory::commandNameForTextStyle(textStyle) + u'{';
    const QString &escapable = latexEscapableCharacterSet();
    // Inside this class text() is the member holding the characters, which hides the file's helper
    // of the same name. Characters in the escapable set get a backslash so that they are read back
    // as text.
    for (QChar c : text()) {
        if (escapable.contains(c)) str += u'\\';
        str += c;
    }
    str += u'}';
}

void MTMathStack::appendLaTeXToString(QString &str) const {
    const QString base = text(innerList);
    const bool overList = isListConstruction(over), underList = isListConstruction(under);
    // Two lists need two nested commands, so this case is settled before the command lookup. The
    // over list goes on the base first and the under list wraps the result.
    if (overList && underList) {
        str += QStringLiteral("\\underset{%1}{\\overset{%2}{%3}}").arg(text(under->list()), text(over->list()), base);
        return;
    }
    auto command = MTMathAtomFactory::stackCommandForStack(*this);
    // With exactly one list, the command takes that list as its first argument and the base as its
    // second. Otherwise the command name alone implies the construction and only the base is
    // passed.
    if (command && (overList || underList)) {
        str += QStringLiteral("\\%1{%2}{%3}").arg(*command, text(overList ? over->list() : under->list()), base);
    } else if (command) {
        str += QStringLiteral("\\%1{%2}").arg(*command, base);
    } else {
        str += base;
    }
}

// In these columns a leading empty atom is dropped, as it would be printed as "{}": a second
// aligned cell holding an empty atom, "=" and "b" writes "=b". The stored cell is left untouched;
// either the same list or a shortened new one is returned. Columns count from 0, so alignedat is
// affected in columns 1, 3, 5 and so on.
MTMathListPtr MTMathTable::serializedCellAtRow(qint64 row, qint64 column) const {
    const auto &cell = cells.at(size_t(row)).at(size_t(column));
    const bool spaced = (column == 1 && (environment == u"eqalign" || environment == u"aligned" ||
                                         environment == u"split")) ||
                        (column % 2 == 1 && environment == u"alignedat");
    if (!spaced || !cell || cell->atoms().empty() || !isEmptyOrdinary(cell->atoms().front())) return cell;
    return MTMathList::mathListWithAtomsArray({cell->atoms().begin() + 1, cell->atoms().end()});
}

void MTMathTable::appendLaTeXToString(QString &str) const {
    const bool array = environment == u"array";
    // An array keeps its declared columns even when it has no rows left.
    const qint64 columns = array ? std::max(numColumns(), qint64(alignments.size())) : numColumns();
    if (environment) {
        str += QStringLiteral("\\begin{%1}").arg(*environment);
        // The argument of alignedat counts column pairs, so 6 columns give {3}.
        if (*environment == u"alignedat") str += QStringLiteral("{%1}").arg(columns / 2);
        if (array) {
            str += u'{';
            for (qint64 i = 0; i <= columns; ++i) {
                if (i < qint64(verticalLines.size())) str += QString(qsizetype(std::max<qint64>(0, verticalLines[size_t(i)])), u'|');
                if (i < columns) {
                    switch (getAlignmentForColumn(i)) {
                    case MTColumnAlignment::Left: str += u'l'; break;
                    case MTColumnAlignment::Center: str += u'c'; break;
                    case MTColumnAlignment::Right: str += u'r'; break;
                    }
                }
            }
            str += u'}';
        }
    }
    // Entry i counts the rules above row i, and the entry at numRows() those below the table.
    // Other environments and indexes past the end give 0.
    auto hlines = [&](qint64 i) {
        return array && i < qint64(horizontalLines.size()) ? std::max<qint64>(0, horizontalLines[size_t(i)]) : 0;
    };
    const qint64 trailing = hlines(numRows());
    for (qint64 i = 0; i < numRows(); ++i) {
        for (qint64 k = 0; k < hlines(i); ++k) str += QStringLiteral("\\hline ");
        const auto &row = cells[size_t(i)];
        for (qint64 j = 0; j < qint64(row.size()); ++j) {
            if (j > 0) str += u'&';
            // The column loop follows this row's own length, so rows of unequal length stay within
            // the checked access of serializedCellAtRow.
            str += text(serializedCellAtRow(i, j));
        }
        if (i + 1 < numRows() || trailing > 0) str += QStringLiteral("\\\\ ");
    }
    for (qint64 k = 0; k < trailing; ++k) str += QStringLiteral("\\hline ");
    if (environment) str += QStringLiteral("\\end{%1}").arg(*environment);
}

}  // namespace pellix::mathengine
