/*
 * Turns a widget spec into the forms other than a drawing: formatted numbers, a plain table, CSV
 * text and a spoken summary. Content is a variant, and tableData and accessibilitySummary each
 * branch on the alternative it holds; the kind matters there mainly to tell pie-like charts from
 * other category charts. csv is built on tableData, so a change to the table also changes the
 * export. All of them only read the spec, and kind names come from one constant table.
 */
#include "widgets/widgetspec.h"

#include "text/textutil.h"
#include "widgets/cnumber.h"

#include <QLocale>

#include <unicode/unum.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace pellix::widgets {

namespace WidgetLimits {
bool isAcceptable(const QString &text, int limit) {
    // Checks single UTF-16 units, so a character outside the basic plane is tested as its two
    // surrogate halves. Clusters are counted only once every unit has passed; an empty text is
    // accepted for any limit from zero up.
    for (const QChar ch : text)
        if (isUnsupportedScalar(ch.unicode())) return false;
    return text::graphemeCount(text) <= limit;
}
}  // namespace WidgetLimits

namespace {
// Each kind's name in a spec and what a reader is told it is, in the order of allKinds().
struct KindNames {
    WidgetSpec::Kind kind;
    const char16_t *raw;
    const char16_t *description;
};

// A new Kind needs a row here. Without one, rawValue and kindDescription return empty text, and
// allKinds and kindFromRawValue pass it over.
constexpr KindNames kindNames[] = {
    {WidgetSpec::Kind::bar, u"bar", u"Bar chart"},
    {WidgetSpec::Kind::line, u"line", u"Line chart"},
    {WidgetSpec::Kind::area, u"area", u"Area chart"},
    {WidgetSpec::Kind::pie, u"pie", u"Pie chart"},
    {WidgetSpec::Kind::donut, u"donut", u"Donut chart"},
    {WidgetSpec::Kind::scatter, u"scatter", u"Scatter plot"},
    {WidgetSpec::Kind::table, u"table", u"Table"},
    {WidgetSpec::Kind::stats, u"stats", u"Key figures"},
};

// The pointer leads into the constant table, so it stays valid and must not be freed. Null means
// the kind has no row.
const KindNames *namesOf(WidgetSpec::Kind kind) {
    for (const auto &row : kindNames)
        if (row.kind == kind) return &row;
    return nullptr;
}
}  // namespace

QString WidgetSpec::rawValue(Kind kind) {
    const KindNames *names = namesOf(kind);
    return names ? QString::fromUtf16(names->raw) : QString();
}

const std::vector<WidgetSpec::Kind> &WidgetSpec::allKinds() {
    // Filled on the first call and shared afterwards, so the returned reference stays valid.
    static const std::vector<Kind> kinds = [] {
        std::vector<Kind> all;
        for (const auto &row : kindNames) all.push_back(row.kind);
        return all;
    }();
    return kinds;
}

std::optional<WidgetSpec::Kind> WidgetSpec::kindFromRawValue(const QString &raw) {
    for (Kind k : allKinds())
        if (rawValue(k) == raw) return k;
    return std::nullopt;
}

QString WidgetSpec::kindDescription() const {
    const KindNames *names = namesOf(kind);
    return names ? QString::fromUtf16(names->description) : QString();
}

// ICU rather than QLocale: Qt has no "up to two fraction digits" mode for doubles.
QString WidgetSpec::format(double value, const std::optional<QString> &unit) {
    // Kept in a named variable because unum_open receives a bare pointer into it.
    const QByteArray localeId = QLocale().name().toLatin1();
    UErrorCode status = U_ZERO_ERROR;
    // Closes the formatter on every path out; a null result of a failed open is never passed to
    // unum_close.
    std::unique_ptr<UNumberFormat, void (*)(UNumberFormat *)> fmt(
        unum_open(UNUM_DECIMAL, nullptr, 0, localeId.constData(), nullptr, &status), unum_close);
    QString text;
    if (U_SUCCESS(status) && fmt) {
        UChar buf[128];
        int32_t len = 0;
        // Below 1e15 a whole double converts to int64 exactly, and the cast needs a finite value
        // in range. Negative zero also goes this way and loses its sign.
        if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15) {
            len = unum_formatInt64(fmt.get(), static_cast<int64_t>(value), buf, 128, nullptr, &status);
        } else {
            // No minimum and at most two fraction digits: 2.5 stays at one digit and 3.14159 is
            // cut to two.
            unum_setAttribute(fmt.get(), UNUM_MIN_FRACTION_DIGITS, 0);
            unum_setAttribute(fmt.get(), UNUM_MAX_FRACTION_DIGITS, 2);
            len = unum_formatDouble(fmt.get(), value, buf, 128, nullptr, &status);
        }
        // A text too long for the 128 units of the buffer sets a failing status, so a huge number
        // falls through to QString::number below, as it does when no formatter could be opened.
        if (U_SUCCESS(status)) text = QString::fromUtf16(reinterpret_cast<const char16_t *>(buf), len);
    }
    if (text.isEmpty()) text = QString::number(value);
    if (unit && !unit->isEmpty()) {
        // The percent sign is attached directly, other units after a space: "75%" but "12 k$".
        if (*unit == u"%") text += *unit;
        else text += u' ' + *unit;
    }
    return text;
}

WidgetSpec::TableData WidgetSpec::tableData() const {
    TableData out;
    // Table content is returned as it is, without reformatting any cell.
    if (const auto *t = std::get_if<TableData>(&content)) return *t;
    if (const auto *s = std::get_if<Stats>(&content)) {
        out.columns = {u"Measure"_qs, u"Value"_qs, u"Change"_qs};
        for (const Stat &stat : s->stats) {
            QString value = stat.value;
            // A stat's value is already text, so it is not passed through format, and its unit
            // follows after a space, even a percent sign.
            if (stat.unit) value += u' ' + *stat.unit;
            out.rows.push_back({stat.label, value, stat.delta.value_or(QString())});
        }
        return out;
    }
    if (const auto *sc = std::get_if<Scatter>(&content)) {
        out.columns = {u"Series"_qs, xLabel.value_or(u"x"_qs), yLabel.value_or(u"y"_qs)};
        // One row per point, the series name repeated. The unit belongs to y only.
        for (const ScatterSeries &series : sc->series)
            for (const Point &p : series.points)
                out.rows.push_back({series.name, format(p.x), format(p.y, unit)});
        return out;
    }
    // The three other alternatives have returned by now, so this get cannot meet one of them.
    const auto &cat = std::get<Categories>(content);
    const bool pieLike = isPieLike(kind);
    const QString first = xLabel.value_or(pieLike ? u"Category"_qs : u"Label"_qs);
    // Pie-like charts use the first series only. One without any series falls through to the
    // general layout and gets a single column of labels.
    if (pieLike && !cat.series.empty()) {
        const Series &series = cat.series.front();
        out.columns = {first, series.name, u"Share"_qs};
        // Missing values are left out of the total. Values 3 and 1 give a total of 4 and shares of
        // 75% and 25%; a total of zero or less leaves the shares empty, which also avoids dividing
        // by zero.
        double total = 0;
        for (const auto &v : series.values)
            if (v) total += *v;
        // Labels and values may differ in length, so rows stop at the shorter list.
        const size_t n = std::min<size_t>(size_t(cat.labels.size()), series.values.size());
        for (size_t i = 0; i < n; ++i) {
            const auto &v = series.values[i];
            out.rows.push_back({cat.labels[qsizetype(i)], v ? format(*v, unit) : QString(),
                                v && total > 0 ? format(*v / total * 100, u"%"_qs) : QString()});
        }
        return out;
    }
    out.columns = {first};
    for (const Series &series : cat.series) out.columns << series.name;
    for (qsizetype i = 0; i < cat.labels.size(); ++i) {
        QStringList row = {cat.labels[i]};
        for (const Series &series : cat.series) {
            // A series may be shorter than the labels, so its size is checked before indexing. A
            // missing value still adds an empty cell, which keeps later series under their own
            // headers.
            const bool present = size_t(i) < series.values.size() && series.values[size_t(i)];
            row << (present ? format(*series.values[size_t(i)], unit) : QString());
        }
        out.rows.push_back(row);
    }
    return out;
}

namespace {

QString csvCell(QString cell) {
    if (!cell.isEmpty()) {
        const QChar c = cell.front();
        // A spreadsheet would read such a first character as the start of a formula, so an
        // apostrophe is put before it unless cStrtodWhole accepts the whole cell. This comes
        // before quoting, so the apostrophe lands inside the quotes.
        if ((c == u'=' || c == u'+' || c == u'-' || c == u'@') && !cStrtodWhole(cell, false)) cell.prepend(u'\'');
    }
    if (cell.contains(u',') || cell.contains(u'"') || cell.contains(u'\n')) {
        // Inner quotes are doubled before the outer pair is added, or the outer pair would be
        // doubled too. The cell a"b becomes "a""b".
        cell.replace(u"\""_qs, u"\"\""_qs);
        cell = u'"' + cell + u'"';
    }
    return cell;
}

QString csvLine(const QStringList &cells) {
    QStringList escaped;
    for (const QString &cell : cells) escaped << csvCell(cell);
    return escaped.join(u',');
}

}  // namespace

QString WidgetSpec::csv() const {
    const TableData data = tableData();
    // Each line ends in CRLF, the last one included, so a table without rows still gives a
    // complete header line.
    QString out = csvLine(data.columns) + u"\r\n"_qs;
    for (const QStringList &row : data.rows) out += csvLine(row) + u"\r\n"_qs;
    return out;
}

// Collects whole sentences and joins them with spaces. A bar chart titled "Sales by region" with
// North 12, South 7, West 9 and the unit k$ reads "Bar chart: Sales by region. 3 points. highest
// North 12 k$, lowest South 7 k$."
QString WidgetSpec::accessibilitySummary() const {
    QStringList sentences;
    sentences << (title ? kindDescription() + u": "_qs + *title + u'.' : kindDescription() + u'.');
    if (summary) sentences << (summary->endsWith(u'.') ? *summary : *summary + u'.');

    if (const auto *sc = std::get_if<Scatter>(&content)) {
        qsizetype total = 0;
        double minX = 0, maxX = 0, minY = 0, maxY = 0;
        for (const ScatterSeries &series : sc->series)
            for (const Point &p : series.points) {
                // The first point seeds all four bounds. Starting from zero instead would report x
                // values of 5 to 9 as running from 0.
                if (total == 0) {
                    minX = maxX = p.x;
                    minY = maxY = p.y;
                }
                minX = std::min(minX, p.x);
                maxX = std::max(maxX, p.x);
                minY = std::min(minY, p.y);
                maxY = std::max(maxY, p.y);
                ++total;
            }
        // Without points there are no bounds to report, so the sentence is left out.
        if (total > 0)
            sentences << u"%1 points in %2 series. x from %3 to %4, y from %5 to %6."_qs.arg(total)
                             .arg(qsizetype(sc->series.size()))
                             .arg(format(minX), format(maxX), format(minY), format(maxY));
    } else if (const auto *t = std::get_if<TableData>(&content)) {
        // Names only the first six columns. They are filled in last, so a percent sign and digit
        // in a column name is not taken for a place marker.
        sentences << u"%1 columns and %2 rows: %3."_qs.arg(t->columns.size())
                         .arg(qsizetype(t->rows.size()))
                         .arg(t->columns.mid(0, 6).join(u", "_qs));
    } else if (const auto *s = std::get_if<Stats>(&content)) {
        QStringList items;
        for (size_t i = 0; i < s->stats.size() && i < 6; ++i) {
            const Stat &stat = s->stats[i];
            items << stat.label + u' ' + stat.value + (stat.unit ? u' ' + *stat.unit : QString());
        }
        sentences << items.join(u", "_qs) + u'.';
    } else {
        const auto &cat = std::get<Categories>(content);
        if (isPieLike(kind) && !cat.series.empty()) {
            sentences << u"%1 slices."_qs.arg(cat.labels.size());
            const Series &series = cat.series.front();
            double total = 0;
            std::vector<std::pair<QString, double>> pairs;
            for (size_t i = 0; i < series.values.size(); ++i)
                if (series.values[i]) {
                    total += *series.values[i];
                    // A value without a label counts toward the total but cannot be listed.
                    if (qsizetype(i) < cat.labels.size()) pairs.emplace_back(cat.labels[qsizetype(i)], *series.values[i]);
                }
            if (total > 0) {
                // Largest first; the stable sort keeps equal slices in label order, so the three
                // that are named do not vary.
                std::stable_sort(pairs.begin(), pairs.end(),
                                 [](const auto &a, const auto &b) { return a.second > b.second; });
                QStringList items;
                for (size_t i = 0; i < pairs.size() && i < 3; ++i)
                    items << pairs[i].first + u' ' + format(pairs[i].second / total * 100, u"%"_qs);
                sentences << items.join(u", "_qs) + u'.';
            }
        } else {
            const qsizetype n = cat.labels.size();
            sentences << QString::number(n) + (n == 1 ? u" point"_qs : u" points"_qs)
                    + (xLabel ? u" along "_qs + *xLabel : QString()) + u'.';
            const bool several = cat.series.size() > 1;
            for (size_t si = 0; si < cat.series.size() && si < 3; ++si) {
                const Series &series = cat.series[si];
                std::optional<size_t> hi, lo;
                for (size_t i = 0; i < series.values.size() && qsizetype(i) < n; ++i) {
                    if (!series.values[i]) continue;
                    // Strict comparison keeps the first of equal values, for the highest and the
                    // lowest alike.
                    if (!hi || *series.values[i] > *series.values[*hi]) hi = i;
                    if (!lo || *series.values[i] < *series.values[*lo]) lo = i;
                }
                // The first value present sets both hi and lo, so testing one is enough. A series
                // without values gets no sentence.
                if (!hi) continue;
                sentences << (several ? series.name + u": "_qs : QString()) + u"highest "_qs
                        + cat.labels[qsizetype(*hi)] + u' ' + format(*series.values[*hi], unit) + u", lowest "_qs
                        + cat.labels[qsizetype(*lo)] + u' ' + format(*series.values[*lo], unit) + u'.';
            }
            // Only the first three series are described: with five, this adds "And 2 more series."
            if (cat.series.size() > 3)
                sentences << u"And %1 more series."_qs.arg(qsizetype(cat.series.size()) - 3);
        }
    }
    return sentences.join(u' ');
}

}  // namespace pellix::widgets
