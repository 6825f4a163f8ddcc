/*
 * Turns one raw widget block into a validated spec, or into a fallback that carries a reason and
 * the block's plain text. parse drives the rest: typeAndBody splits the tag from the body, then an
 * unknown type, an oversized body and unreadable JSON are refused in that order. What remains is
 * normalised and validated, and only a validation error leads to salvageTable, which tries to
 * rescue a table from the normalised JSON. The functions share no state beyond constants built on
 * first use.
 */
#include "widgets/widgetparser.h"

#include "text/textutil.h"
#include "widgets/cnumber.h"
#include "widgets/lenientjson.h"
#include "widgets/widgetspecvalidator.h"

#include <QRegularExpression>

#include <cmath>
#include <set>

namespace pellix::widgets::WidgetParser {

namespace {

// Takes straight, curly or no quotes around the value. The end of the text must count as a
// terminator because typeAndBody cuts the tag off before its '>'.
const QRegularExpression &typeExpression() {
    static const QRegularExpression re(
        u"type\\s*=\\s*[\"'\u201C]?\\s*([A-Za-z0-9_\\- ]+?)\\s*[\"'\u201D]?\\s*(?:$|\\s|/)"_qs,
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

QString trimmedLines(const QString &s) { return s.trimmed(); }

// Salvaged cells reach the screen too: cleaned like the plain text.
QString cellText(const JSONValue &v) { return replaceUnsupported(v.stringValue().value_or(QString())); }

// Stops after max cells. A value with no text form becomes an empty cell, so later cells keep
// their columns.
QStringList cellTexts(const JSONArray &a, size_t max) {
    QStringList out;
    for (size_t i = 0; i < a.size() && i < max; ++i) out << cellText(a[i]);
    return out;
}

const JSONValue *member(const JSONObject &o, const char16_t *key) {
    return widgets::member(o, QString::fromUtf16(key));
}

// Empty when the series is not an object or has no name, so a header or cell built from it stays
// in place but blank.
QString nameOf(const JSONValue &series) {
    if (const JSONObject *o = series.objectValue())
        if (const JSONValue *n = member(*o, u"name")) return cellText(*n);
    return {};
}

// Null covers three cases alike: v is not an object, the key is absent, or its value is not an
// array. Callers need only one check.
const JSONArray *arrayMember(const JSONValue &v, const char16_t *key) {
    const JSONObject *o = v.objectValue();
    const JSONValue *m = o ? member(*o, key) : nullptr;
    return m ? m->arrayValue() : nullptr;
}

WidgetFallback fallback(const QString &reason, const QString &text) { return {reason, std::nullopt, text}; }

}  // namespace

// Compared with a type that typeAndBody has already lowercased, so entries here must be lowercase.
const QSet<QString> &knownTypes() {
    static const QSet<QString> types = {u"chart"_qs, u"graph"_qs,   u"plot"_qs, u"table"_qs,  u"stats"_qs,
                                        u"kpi"_qs,   u"metrics"_qs, u"data"_qs, u"diagram"_qs};
    return types;
}

TypeAndBody typeAndBody(const QString &raw) {
    const QString trimmed = trimmedLines(raw);
    TypeAndBody out;
    // Without both the opening "<widget" and a '>', the whole trimmed text is taken as the body
    // and the type stays unset.
    const qsizetype close = trimmed.indexOf(u'>');
    if (trimmed.startsWith(u"<widget"_qs, Qt::CaseInsensitive) && close >= 0) {
        const QString tag = trimmed.left(close);
        out.body = trimmed.mid(close + 1);
        const QRegularExpressionMatch m = typeExpression().match(tag);
        if (m.hasMatch()) {
            QString value = m.captured(0);
            // Works on the whole match, so quotes, blanks and the slash of a self-closing tag are
            // stripped by hand. From type="Chart"/ the part after '=' is "Chart"/ with its quotes,
            // which ends up as chart. A value of one quoted blank strips down to an empty type,
            // which parse treats like no type at all.
            value = value.mid(value.indexOf(u'=') + 1);
            static const QString strip = u" \"'\u201C\u201D/\t\n"_qs;
            qsizetype a = 0, b = value.size();
            while (a < b && strip.contains(value.at(a))) ++a;
            while (b > a && strip.contains(value.at(b - 1))) --b;
            out.type = value.mid(a, b - a).toLower();
        }
    } else {
        out.body = trimmed;
    }
    // Cuts at the last closing tag, so an earlier one inside a JSON string survives and anything
    // after the last is dropped. A missing closing tag is accepted.
    const qsizetype end = out.body.lastIndexOf(u"</widget>"_qs, -1, Qt::CaseInsensitive);
    if (end >= 0) out.body.truncate(end);
    out.body = trimmedLines(out.body);
    return out;
}

QString plainText(const QString &body) {
    QStringList kept;
    // The CRLF pair has to come first in the pattern, or each Windows line end would split twice
    // and add an empty line.
    for (const QString &line : body.split(QRegularExpression(u"\r\n|\r|\n"_qs))) {
        // Drops code fence lines but keeps what stands between them.
        if (line.trimmed().startsWith(u"```"_qs)) continue;
        kept << replaceUnsupported(line);
    }
    QString text = kept.join(u'\n').trimmed();
    // Characters are grapheme clusters; a text of at most 2000 units has at most 2000 of them.
    if (text.size() > 2000 && text::graphemeCount(text) > 2000) text = text::graphemePrefix(text, 1999) + u"\u2026"_qs;
    return text;
}

// Tries four shapes in a fixed order: columns with rows, labels with series, series of points,
// then stats. The input has failed validation, so each member's type is checked before use, and
// nullopt means that nothing tabular was found.
std::optional<WidgetSpec::TableData> salvageTable(const JSONValue &value) {
    const JSONObject *o = value.objectValue();
    if (!o) return std::nullopt;
    const JSONValue *columnsV = member(*o, u"columns");
    const JSONValue *rowsV = member(*o, u"rows");
    const JSONValue *labelsV = member(*o, u"labels");
    const JSONValue *seriesV = member(*o, u"series");
    const JSONArray *columns = columnsV ? columnsV->arrayValue() : nullptr;
    const JSONArray *rows = rowsV ? rowsV->arrayValue() : nullptr;
    const JSONArray *labels = labelsV ? labelsV->arrayValue() : nullptr;
    const JSONArray *series = seriesV ? seriesV->arrayValue() : nullptr;

    if (columns && !columns->empty() && rows) {
        WidgetSpec::TableData t;
        t.columns = cellTexts(*columns, 10);
        for (size_t i = 0; i < rows->size() && i < 60; ++i) {
            const JSONArray *r = (*rows)[i].arrayValue();
            // A row that is not an array stays as an empty row, so the rows after it keep their
            // positions.
            t.rows.push_back(r ? cellTexts(*r, 10) : QStringList());
        }
        return t;
    }
    if (labels && series && !series->empty()) {
        std::vector<QStringList> out;
        bool anyValue = false;
        for (size_t li = 0; li < labels->size() && li < 60; ++li) {
            QStringList row = {cellText((*labels)[li])};
            for (const JSONValue &s : *series) {
                // A value that is missing, not a number or not finite leaves an empty cell. Labels
                // North and South with the values [12] give the rows "North", "12" and "South",
                // "".
                const JSONArray *values = arrayMember(s, u"values");
                QString cell;
                if (values && li < values->size() && (*values)[li].type() == JSONValue::Type::Number
                    && std::isfinite((*values)[li].numberValue()))
                    cell = WidgetSpec::format((*values)[li].numberValue());
                if (!cell.isEmpty()) anyValue = true;
                row << cell;
            }
            // Ten cells are the label plus nine series, matching the header built below from an
            // empty corner cell and at most nine names.
            out.push_back(row.mid(0, 10));
        }
        // Ends the search: an object with labels and series but no usable value is not tried as
        // points or stats.
        if (!anyValue) return std::nullopt;
        WidgetSpec::TableData t;
        t.columns << QString();
        for (size_t i = 0; i < series->size() && i < 9; ++i) t.columns << nameOf((*series)[i]);
        t.rows = std::move(out);
        return t;
    }
    if (series && !series->empty()) {
        WidgetSpec::TableData t{{u"Series"_qs, u"x"_qs, u"y"_qs}, {}};
        for (const JSONValue &s : *series) {
            const JSONArray *points = arrayMember(s, u"points");
            if (!points) continue;
            for (const JSONValue &p : *points) {
                // The limit of 60 rows spans all series. The break leaves only the inner loop, but
                // each later series stops at its first point for the same reason.
                if (t.rows.size() == 60) break;
                const JSONArray *pair = p.arrayValue();
                // Only a pair of exactly two numbers makes a row; other points are skipped and the
                // rest of the series is still read.
                if (!pair || pair->size() != 2 || (*pair)[0].type() != JSONValue::Type::Number
                    || (*pair)[1].type() != JSONValue::Type::Number)
                    continue;
                t.rows.push_back({nameOf(s), WidgetSpec::format((*pair)[0].numberValue()),
                                  WidgetSpec::format((*pair)[1].numberValue())});
            }
        }
        if (t.rows.empty()) return std::nullopt;
        return t;
    }
    if (const JSONValue *statsV = member(*o, u"stats")) {
        const JSONArray *stats = statsV->arrayValue();
        if (!stats || stats->empty()) return std::nullopt;
        WidgetSpec::TableData t{{u"Measure"_qs, u"Value"_qs}, {}};
        for (size_t i = 0; i < stats->size() && i < 60; ++i) {
            // An entry that is not an object still makes a row, with both cells empty.
            const JSONObject *so = (*stats)[i].objectValue();
            const JSONValue *label = so ? member(*so, u"label") : nullptr;
            const JSONValue *val = so ? member(*so, u"value") : nullptr;
            t.rows.push_back({label ? cellText(*label) : QString(), val ? cellText(*val) : QString()});
        }
        return t;
    }
    return std::nullopt;
}

WidgetOutcome parse(const QString &raw) {
    const TypeAndBody tb = typeAndBody(raw);
    // Prepared before any check because every fallback below carries it.
    const QString text = plainText(tb.body);
    // A missing or empty type is let through, and the JSON alone then has to tell what the widget
    // is.
    if (tb.type && !tb.type->isEmpty() && !knownTypes().contains(*tb.type)) {
        QString shown = replaceUnsupported(*tb.type);
        while (shown.contains(u"  "_qs)) shown.replace(u"  "_qs, u" "_qs);
        shown = shown.trimmed();
        // Keeps the quoted type to 24 units: one of 30 becomes its first 23 plus the ellipsis,
        // while one of 24 is shown whole.
        if (shown.size() >= 25) shown = shown.left(23) + u"\u2026"_qs;
        return fallback(u"This app can show charts, tables and key figures. A \u201C"_qs + shown
                            + u"\u201D widget is shown as text."_qs,
                        text);
    }
    // A text never has more clusters than UTF-16 units, so the costly count runs only when the
    // unit size is already over the limit. A body of exactly the limit passes.
    if (tb.body.size() > WidgetLimits::maxBodyCharacters && text::graphemeCount(tb.body) > WidgetLimits::maxBodyCharacters)
        return fallback(u"This chart is too large to draw, so it is shown as text."_qs, text);
    const auto read = LenientJSON::parse(tb.body);
    if (!read) return fallback(u"The chart data could not be read, so it is shown as text."_qs, text);
    // Turns an empty type into no hint, so the normaliser never receives an empty text as one.
    const std::optional<QString> hint = tb.type && !tb.type->isEmpty() ? tb.type : std::nullopt;
    const WidgetSpecValidator::Normalized normalized = WidgetSpecValidator::normalize(read->value, hint);
    std::optional<WidgetSpec> spec;
    std::optional<QString> message;
    // WidgetValidationError derives from std::exception, so its handler must come first or its
    // message would be lost to the general one.
    try {
        spec = WidgetSpecValidator::validate(normalized.value);
    } catch (const WidgetValidationError &e) {
        message = e.message;
    } catch (const std::exception &) {
        return fallback(u"The chart could not be shown."_qs, text);
    }
    if (message) {
        // The message goes inside brackets in the middle of a sentence, so full stops at its ends
        // are removed: "Too many rows." is shown as (Too many rows).
        qsizetype a = 0, b = message->size();
        while (a < b && message->at(a) == u'.') ++a;
        while (b > a && message->at(b - 1) == u'.') --b;
        return WidgetFallback{u"The chart data was not in the expected format ("_qs + message->mid(a, b - a)
                                  + u"), so it is shown as a table."_qs,
                              salvageTable(normalized.value), text};
    }
    // The reader and the normaliser can report the same repair; the set keeps it once.
    std::set<QString> repairs(read->repairs.begin(), read->repairs.end());
    repairs.insert(normalized.repairs.begin(), normalized.repairs.end());
    return WidgetSpecOutcome{std::move(*spec), QStringList(repairs.begin(), repairs.end())};
}

}  // namespace pellix::widgets::WidgetParser
