/*
 * Turns block trees, math segments and widget segments into one-line strings. The describe
 * overloads for one block and for a vector of blocks call each other, so quotes and list items
 * nest in brackets. Inline styles, links and table alignments are left out, so equal strings do
 * not prove equal blocks.
 */
#pragma once

#include "markdown/markdownblock.h"
#include "markdown/mathsegmenter.h"
#include "markdown/widgetsegments.h"

#include "support/qtprinters.h"

#include <QString>
#include <QStringList>

#include <vector>

// Short readable forms of parser results, so that tables of cases compare one string each.
namespace pellix::markdown::test {

// One row of a table of cases: an input, the streaming flag and the described result.
struct Case {
    // Not owned: it has to outlive the case, as a string literal does.
    const char16_t *text;
    bool streaming;
    const char16_t *expected;
};

// Escapes line feeds only; quotes and backslashes in the text stay as they are.
inline QString quoted(const QString &s) {
    QString out = s;
    out.replace(u'\n', QStringLiteral("\\n"));
    return u'"' + out + u'"';
}

// Declared ahead because the overload for one block calls it on children before its definition.
inline QString describe(const std::vector<MarkdownBlock> &blocks);

inline QString describe(const MarkdownBlock &b) {
    using K = MarkdownBlock::Kind;
    switch (b.kind) {
    case K::Paragraph: return u"p"_qs + quoted(b.text.plainText());
    case K::Heading: return QStringLiteral("h%1").arg(b.level) + quoted(b.text.plainText());
    case K::Code: return u"code("_qs + b.language.value_or(u"-"_qs) + u")"_qs + quoted(b.content);
    case K::Quote: return u"quote["_qs + describe(b.children) + u"]"_qs;
    case K::List: {
        QStringList items;
        for (const auto &item : b.list->items) {
            // Three states: an unset checked means a plain item and gives no box.
            const QString box = !item.checked ? QString() : *item.checked ? u"[x]"_qs : u"[ ]"_qs;
            items << box + u"{"_qs + describe(item.blocks) + u"}"_qs;
        }
        return (b.list->ordered ? QStringLiteral("ol%1[").arg(b.list->start) : u"ul["_qs) + items.join(u", ") + u"]"_qs;
    }
    case K::Table: {
        QStringList cells;
        for (const auto &h : b.table->header) cells << h.plainText();
        // The header comes first, then each row after a semicolon: table(a|b; 1|2).
        QString out = u"table("_qs + cells.join(u'|');
        for (const auto &row : b.table->rows) {
            cells.clear();
            for (const auto &c : row) cells << c.plainText();
            out += u"; "_qs + cells.join(u'|');
        }
        return out + u")"_qs;
    }
    case K::Widget: return u"widget"_qs + quoted(b.content);
    case K::Math: return u"math"_qs + quoted(b.content);
    case K::MathPending: return u"mathPending"_qs + quoted(b.content);
    case K::ThematicBreak: return u"hr"_qs;
    case K::WidgetPending: return u"widgetPending"_qs;
    }
    // With no default label above, a compiler can warn about a kind left out; such a kind gives a
    // null string.
    return {};
}

inline QString describe(const std::vector<MarkdownBlock> &blocks) {
    QStringList parts;
    for (const auto &b : blocks) parts << describe(b);
    return parts.join(u' ');
}

inline QString describe(const std::vector<MathSegment> &segments) {
    // Indexed by the number of the kind, so the order has to match MathSegment::Kind.
    static const char *names[] = {"text", "inline", "display", "pending"};
    QStringList parts;
    for (const auto &s : segments) parts << QString::fromLatin1(names[int(s.kind)]) + quoted(s.text);
    return parts.join(u' ');
}

// A kind other than Text or Widget shows as pending, without its text.
inline QString describe(const std::vector<WidgetSegment> &segments) {
    QStringList parts;
    for (const auto &s : segments) {
        if (s.kind == WidgetSegment::Kind::Text) parts << u"text"_qs + quoted(s.text);
        else if (s.kind == WidgetSegment::Kind::Widget) parts << u"widget"_qs + quoted(s.text);
        else parts << u"pending"_qs;
    }
    return parts.join(u' ');
}

}  // namespace pellix::markdown::test
