/*
 * Turns an atom tree into one line of text by mutual recursion: the list function joins its atoms
 * inside square brackets, and the atom function calls back into it for each nested list, such as a
 * numerator, a cell or a script. Nothing is kept between calls except a constant name table, so
 * equal trees give equal strings. The tests compare these strings with each other and with
 * literals, so a change of tag, order or separator here also means changing the expected texts.
 */
#pragma once

// A complete, compact text of an atom tree, so tests can compare trees as strings.
// Every field the parser can set is shown when it differs from its default.

#include "mathengine/mtmathatom.h"

#include <QStringList>

namespace pellix::mathengine::test {

// Declared ahead of its body because dumpAtom calls it for nested lists.
inline QString dump(const MTMathListPtr &list);

// Builds the text in a fixed order: type name, quoted nucleus, @font style, fields in parentheses,
// then ^ and _ scripts. For the input ^2 the parser makes a group with an empty list and a
// superscript, which gives Group([])^[Num"2"].
inline QString dumpAtom(const MTMathAtomPtr &a) {
    if (!a) return QStringLiteral("null");
    static const QHash<quint64, QString> names = {
        {1, "Ord"},     {2, "Num"},    {3, "Var"},   {4, "Op"},     {5, "Bin"},     {6, "Un"},      {7, "Rel"},
        {8, "Open"},    {9, "Close"},  {10, "Frac"}, {11, "Rad"},   {12, "Punct"},  {13, "Ph"},     {14, "Inner"},
        {15, "Under"},  {16, "Over"},  {17, "Acc"},  {18, "Stack"}, {19, "Text"},   {20, "Box"},    {21, "Group"},
        {101, "Bnd"},   {201, "Space"}, {202, "Style"}, {203, "Color"}, {204, "Colorbox"}, {1001, "Table"},
    };
    // A type absent from the table prints as ? and its number, so it still shows up in a
    // comparison.
    QString s = names.value(raw(a->type()), QStringLiteral("?%1").arg(raw(a->type())));
    if (!a->nucleus().isEmpty()) s += u'"' + a->nucleus() + u'"';
    if (a->fontStyle() != MTFontStyle::Default) s += QStringLiteral("@%1").arg(raw(a->fontStyle()));
    QStringList f;
    // Only the first matching branch runs. MTInnerListAtom prints nothing but its list, so a type
    // that matches it and has further fields needs its own branch above it.
    if (auto x = atomAs<MTFraction>(a)) {
        if (!x->hasRule()) f << "norule";
        if (x->leftDelimiter) f << "l=" + *x->leftDelimiter;
        if (x->rightDelimiter) f << "r=" + *x->rightDelimiter;
        if (x->styleOverride) f << QStringLiteral("style=%1").arg(x->styleOverride);
        if (x->isContinuedFraction) f << "cf";
        if (x->numeratorAlignment != MTFractionAlignment::Center) f << QStringLiteral("align=%1").arg(raw(x->numeratorAlignment));
        f << dump(x->numerator) << dump(x->denominator);
    } else if (auto x = atomAs<MTRadical>(a)) {
        if (x->degree) f << "deg=" + dump(x->degree);
        f << dump(x->radicand);
    } else if (auto x = atomAs<MTLargeOperator>(a)) {
        if (x->limits) f << "limits";
    } else if (auto x = atomAs<MTInner>(a)) {
        f << dumpAtom(x->leftBoundary()) << dump(x->innerList) << dumpAtom(x->rightBoundary());
    } else if (auto x = atomAs<MTLargeDelimiter>(a)) {
        f << QStringLiteral("size=%1").arg(x->delimiterSize());
    } else if (auto x = atomAs<MTMathSpace>(a)) {
        // The default number format keeps six significant digits: 1.23 and 1.2 differ here, but
        // widths that differ only beyond the sixth digit look equal.
        f << QString::number(x->space());
    } else if (auto x = atomAs<MTMathStyle>(a)) {
        f << QString::number(raw(x->style()));
    } else if (auto x = atomAs<MTMathColor>(a)) {
        f << x->colorString << dump(x->innerList);
    } else if (auto x = atomAs<MTMathColorbox>(a)) {
        f << x->colorString << dump(x->innerList);
    } else if (auto x = atomAs<MTMathBox>(a)) {
        // Four fixed positions, with a dash for a flag that is off: WHD- keeps all three
        // dimensions and does not draw the child.
        f << QStringLiteral("%1%2%3%4").arg(x->keepWidth ? "W" : "-", x->keepHeight ? "H" : "-",
                                            x->keepDepth ? "D" : "-", x->drawChild ? "d" : "-");
        if (x->hAlign != MTBoxHAlign::RLap) f << QStringLiteral("h=%1").arg(raw(x->hAlign));
        if (x->strikeStyle != MTStrikeStyle::None) f << QStringLiteral("strike=%1").arg(raw(x->strikeStyle));
        f << dump(x->innerList);
    } else if (auto x = atomAs<MTTextAtom>(a)) {
        if (x->textStyle != MTTextStyle::Roman) f << QStringLiteral("ts=%1").arg(raw(x->textStyle));
        if (x->text().isEmpty()) f << "empty";
    } else if (auto x = atomAs<MTMathStack>(a)) {
        // A missing construction gives a dash, which keeps it apart from a construction holding an
        // empty list, printed as []. The return type is spelled out because the branches return
        // both literals and QStrings.
        auto c = [](const MTMathStackConstructionPtr &k) -> QString {
            if (!k) return "-";
            switch (k->kind()) {
            case MTMathStackConstructionKind::Extensible: return "g" + k->glyph();
            case MTMathStackConstructionKind::MathList: return dump(k->list());
            case MTMathStackConstructionKind::Rule: return QStringLiteral("rule%1").arg(k->ruleThickness());
            }
            return "?";
        };
        f << "over=" + c(x->over) << "under=" + c(x->under) << QStringLiteral("class=%1").arg(raw(x->displayClass))
          << dump(x->innerList);
    } else if (auto x = atomAs<MTInnerListAtom>(a)) {
        f << dump(x->innerList);
    } else if (auto x = atomAs<MTMathTable>(a)) {
        if (x->environment) f << "env=" + *x->environment;
        if (x->cellStyle != MTLineStyle::Inherit) f << QStringLiteral("cs=%1").arg(raw(x->cellStyle));
        // Spacing is printed even at its default, so a table always has a field list, as in
        // Table(sp=0/1 al=0 {[Var"a"]}).
        f << QStringLiteral("sp=%1/%2").arg(x->interColumnSpacing).arg(x->interRowAdditionalSpacing);
        QStringList al;
        for (auto v : x->alignments) al << QString::number(raw(v));
        if (!al.isEmpty()) f << "al=" + al.join(',');
        // Line positions keep their stored order and any duplicates.
        QStringList v, h;
        for (auto n : x->verticalLines) v << QString::number(n);
        for (auto n : x->horizontalLines) h << QString::number(n);
        if (!v.isEmpty()) f << "v=" + v.join(',');
        if (!h.isEmpty()) f << "h=" + h.join(',');
        QStringList rows;
        // Rows are not padded to equal length, so a trailing empty cell shows as an extra [] after
        // an ampersand.
        for (const auto &r : x->cells) {
            QStringList cells;
            for (const auto &cell : r) cells << dump(cell);
            rows << cells.join(" & ");
        }
        f << "{" + rows.join(" \\\\ ") + "}";
    }
    if (!f.isEmpty()) s += u'(' + f.join(u' ') + u')';
    if (a->superScript()) s += u'^' + dump(a->superScript());
    if (a->subScript()) s += u'_' + dump(a->subScript());
    return s;
}

// A null list and an empty one stay distinct: null against [].
inline QString dump(const MTMathListPtr &list) {
    if (!list) return QStringLiteral("null");
    QStringList parts;
    for (const auto &a : list->atoms()) parts << dumpAtom(a);
    return u'[' + parts.join(u' ') + u']';
}

}  // namespace pellix::mathengine::test
