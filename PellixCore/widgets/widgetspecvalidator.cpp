/*
 * Turns a parsed JSON chart body into a typed WidgetSpec, or throws WidgetValidationError with a
 * sentence that describes the fault. validate checks the top-level keys, the version, the kind and
 * the shared texts in that order, then hands the body to the builder for that kind, which returns
 * the content. The builders share small helpers for text, arrays and numbers, and a fault leaves
 * through fail, so no builder returns a half-checked result. When a body has several faults, the
 * order of the checks decides which sentence comes out.
 */
#include "widgets/widgetspecvalidator.h"

#include <cmath>
#include <set>

namespace pellix::widgets::WidgetSpecValidator {

namespace {

// Because it never returns, code after a failed check can use the checked pointer or optional
// without a second test.
[[noreturn]] void fail(const QString &message) { throw WidgetValidationError(message); }

QString quoted(const QString &s) { return u"\u201C"_qs + s + u"\u201D"_qs; }

// v's text, which must be there, be text and be within limit; it may be empty.
QString acceptableText(const JSONValue *v, const QString &field, int limit) {
    // An absent member and one that is not text both become an empty optional, so they get the
    // same message.
    const auto s = v ? v->stringValue() : std::nullopt;
    if (!s) fail(quoted(field) + u" must be text."_qs);
    if (!WidgetLimits::isAcceptable(*s, limit))
        fail(quoted(field) + u" is too long or contains unsupported characters."_qs);
    return *s;
}

// Absent, null and empty text count as not given, so callers see one form of missing. A wrong type
// still fails: a subtitle of 5 throws, a subtitle of "" gives nullopt.
std::optional<QString> optionalText(const JSONValue *v, const QString &field, int limit) {
    if (!v || v->isNull()) return std::nullopt;
    QString s = acceptableText(v, field, limit);
    if (s.isEmpty()) return std::nullopt;
    return s;
}

// Empty text passes acceptableText, so it is tested separately and gets its own message.
QString requiredText(const JSONValue *v, const QString &field, int limit) {
    QString s = acceptableText(v, field, limit);
    if (s.isEmpty()) fail(quoted(field) + u" is empty."_qs);
    return s;
}

// Returns nullptr both for a missing member and for one that is not an array; callers test the
// pointer before the size.
const JSONArray *arrayMember(const JSONObject &o, const QString &name) {
    const JSONValue *v = member(o, name);
    return v ? v->arrayValue() : nullptr;
}

// A series object's own checks: its keys ("name" and the data key) and its name.
QString seriesName(const JSONValue &entry, const QString &dataKey) {
    // The callers dereference entry.objectValue() without a test, which holds because this check
    // ran first. Call seriesName before reading anything else from the entry.
    const JSONObject *so = entry.objectValue();
    if (!so) fail(u"A series must be an object."_qs);
    for (const auto &[key, _] : *so)
        if (key != u"name" && key != dataKey) fail(u"Unknown series field "_qs + quoted(key.left(20)) + u'.');
    return requiredText(member(*so, u"name"_qs), u"series name"_qs, WidgetLimits::maxSeriesName);
}

// isfinite has to be tested apart from the limit, because a comparison with NaN is false and NaN
// would pass it. The limit counts for both signs and is itself accepted.
std::optional<double> usableNumber(const JSONValue &v) {
    if (v.type() != JSONValue::Type::Number) return std::nullopt;
    const double n = v.numberValue();
    if (!std::isfinite(n) || std::fabs(n) > WidgetLimits::maxMagnitude) return std::nullopt;
    return n;
}

// Builds the content for the kinds drawn over labels, such as bar and pie. The values are measured
// against the label list, so the labels are checked first.
WidgetSpec::Content categories(const JSONObject &o, WidgetSpec::Kind kind) {
    const QString raw = WidgetSpec::rawValue(kind);
    const bool pieLike = WidgetSpec::isPieLike(kind);
    const JSONArray *labels = arrayMember(o, u"labels"_qs);
    if (!labels) fail(u"A "_qs + raw + u" chart needs \u201Clabels\u201D."_qs);
    const int maxLabels = pieLike ? WidgetLimits::maxPieSlices : WidgetLimits::maxLabels;
    if (labels->empty() || labels->size() > size_t(maxLabels))
        fail(u"Too many or too few labels (1 to %1 allowed)."_qs.arg(maxLabels));
    WidgetSpec::Categories out;
    for (const JSONValue &label : *labels) {
        // An empty label is accepted and keeps its position, so values still line up by index.
        out.labels << acceptableText(&label, u"label"_qs, WidgetLimits::maxLabel);
    }
    const JSONArray *series = arrayMember(o, u"series"_qs);
    if (!series || series->empty() || series->size() > size_t(WidgetLimits::maxSeries))
        fail(u"A "_qs + raw + u" chart needs 1 to %1 series."_qs.arg(WidgetLimits::maxSeries));
    if (pieLike && series->size() != 1) fail(u"A pie chart takes exactly one series."_qs);
    // Both are gathered over the series for the checks after the loop; sum matters only for
    // pie-like kinds.
    bool anyNumber = false;
    double sum = 0;
    for (const JSONValue &entry : *series) {
        auto name = seriesName(entry, u"values"_qs);
        const JSONObject *so = entry.objectValue();
        const JSONArray *values = arrayMember(*so, u"values"_qs);
        // Equal lengths let values[i] belong to labels[i]; nothing else stores that link.
        if (!values || values->size() != labels->size())
            fail(u"Every series needs exactly one value per label."_qs);
        WidgetSpec::Series s{name, {}};
        for (const JSONValue &v : *values) {
            // A null is a gap, kept as an empty entry so the positions hold: [3, null, 5] gives
            // three entries with the middle one empty. It does not count as a number.
            if (v.isNull()) {
                s.values.push_back(std::nullopt);
                continue;
            }
            const auto n = usableNumber(v);
            if (!n) fail(u"\u201Cvalues\u201D has a value that is not a usable number."_qs);
            if (pieLike && *n < 0) fail(u"Pie values cannot be negative."_qs);
            anyNumber = true;
            sum += *n;
            s.values.push_back(*n);
        }
        out.series.push_back(std::move(s));
    }
    if (!anyNumber) fail(u"There are no numbers to draw."_qs);
    // Gaps count as points here: 3 series over 40 labels are 120 points even if some values are
    // null.
    if (series->size() * labels->size() > size_t(WidgetLimits::maxTotalPoints))
        fail(u"Too many data points."_qs);
    // Negative values were refused above, so a sum of zero means no slice has any size, as with
    // [0, null, 0].
    if (pieLike && sum <= 0) fail(u"The pie values add up to zero."_qs);
    return out;
}

// Points carry their own x, so series may differ in length, unlike the values in categories.
WidgetSpec::Content scatter(const JSONObject &o) {
    const JSONArray *series = arrayMember(o, u"series"_qs);
    if (!series || series->empty() || series->size() > size_t(WidgetLimits::maxSeries))
        fail(u"A scatter chart needs 1 to %1 series."_qs.arg(WidgetLimits::maxSeries));
    WidgetSpec::Scatter out;
    size_t total = 0;
    for (const JSONValue &entry : *series) {
        auto name = seriesName(entry, u"points"_qs);
        const JSONObject *so = entry.objectValue();
        const JSONArray *points = arrayMember(*so, u"points"_qs);
        if (!points || points->empty() || points->size() > size_t(WidgetLimits::maxPointsPerSeries))
            fail(u"A scatter series needs 1 to %1 points."_qs.arg(WidgetLimits::maxPointsPerSeries));
        WidgetSpec::ScatterSeries s{name, {}};
        for (const JSONValue &p : *points) {
            const JSONArray *pair = p.arrayValue();
            // The length must be exactly two before the elements are indexed; [1] and [1, 2, 3]
            // both fail.
            if (!pair || pair->size() != 2) fail(u"A point must be [x, y]."_qs);
            const auto x = usableNumber((*pair)[0]);
            if (!x) fail(u"\u201Cx\u201D has a value that is not a usable number."_qs);
            const auto y = usableNumber((*pair)[1]);
            if (!y) fail(u"\u201Cy\u201D has a value that is not a usable number."_qs);
            s.points.push_back({*x, *y});
        }
        total += s.points.size();
        out.series.push_back(std::move(s));
    }
    // The limit per series does not bound the chart as a whole, so the total is tested once the
    // series are read.
    if (total > size_t(WidgetLimits::maxTotalPoints)) fail(u"Too many data points."_qs);
    return out;
}

// Columns come first because their count fixes the width each row must have.
WidgetSpec::Content table(const JSONObject &o) {
    const JSONArray *columns = arrayMember(o, u"columns"_qs);
    if (!columns || columns->empty() || columns->size() > size_t(WidgetLimits::maxColumns))
        fail(u"A table needs 1 to %1 columns."_qs.arg(WidgetLimits::maxColumns));
    WidgetSpec::TableData out;
    for (const JSONValue &c : *columns) {
        out.columns << acceptableText(&c, u"column"_qs, WidgetLimits::maxLabel);
    }
    const JSONArray *rows = arrayMember(o, u"rows"_qs);
    // An empty rows array is accepted and gives a table with headings alone; a missing one fails.
    if (!rows || rows->size() > size_t(WidgetLimits::maxRows))
        fail(u"A table takes up to %1 rows."_qs.arg(WidgetLimits::maxRows));
    for (const JSONValue &r : *rows) {
        const JSONArray *cells = r.arrayValue();
        if (!cells || cells->size() != columns->size()) fail(u"Every row needs one cell per column."_qs);
        QStringList row;
        for (const JSONValue &cell : *cells) {
            // Cells must be text: a bare number such as 5 fails, while "" gives a blank cell.
            row << acceptableText(&cell, u"cell"_qs, WidgetLimits::maxCell);
        }
        out.rows.push_back(row);
    }
    return out;
}

WidgetSpec::Content stats(const JSONObject &o) {
    const JSONArray *list = arrayMember(o, u"stats"_qs);
    if (!list || list->empty() || list->size() > size_t(WidgetLimits::maxStats))
        fail(u"A stats card needs 1 to %1 stats."_qs.arg(WidgetLimits::maxStats));
    static const std::set<QString> statKeys = {u"label"_qs, u"value"_qs, u"unit"_qs, u"delta"_qs};
    WidgetSpec::Stats out;
    for (const JSONValue &entry : *list) {
        const JSONObject *so = entry.objectValue();
        if (!so) fail(u"A stat must be an object."_qs);
        // The echoed key is cut to 20 characters so that a long one cannot swamp the message.
        for (const auto &[key, _] : *so)
            if (!statKeys.contains(key)) fail(u"Unknown stat field "_qs + quoted(key.left(20)) + u'.');
        auto label = requiredText(member(*so, u"label"_qs), u"stat label"_qs, WidgetLimits::maxLabel);
        // A figure has to arrive as text, such as "42"; the bare number fails.
        auto value = requiredText(member(*so, u"value"_qs), u"stat value"_qs, WidgetLimits::maxStatValue);
        auto unit = optionalText(member(*so, u"unit"_qs), u"stat unit"_qs, WidgetLimits::maxUnit);
        auto delta = optionalText(member(*so, u"delta"_qs), u"stat delta"_qs, WidgetLimits::maxDelta);
        out.stats.push_back({label, value, unit, delta});
    }
    return out;
}

}  // namespace

WidgetSpec validate(const JSONValue &value) {
    const JSONObject *o = value.objectValue();
    if (!o) fail(u"The chart data is not an object."_qs);
    // The set is shared by the kinds, so "rows" in a pie body passes this test and is then not
    // read.
    static const std::set<QString> topKeys = {u"v"_qs,      u"kind"_qs,   u"title"_qs,  u"subtitle"_qs, u"summary"_qs,
                                              u"xLabel"_qs, u"yLabel"_qs, u"unit"_qs,   u"labels"_qs,   u"series"_qs,
                                              u"columns"_qs, u"rows"_qs,  u"stats"_qs};
    for (const auto &[key, _] : *o)
        if (!topKeys.contains(key)) fail(u"Unknown field "_qs + quoted(key.left(20)) + u'.');
    // A body without v is accepted, but a v that is present must be a number equal to the current
    // version, so null or a string fails.
    if (const JSONValue *v = member(*o, u"v"_qs)) {
        if (v->type() != JSONValue::Type::Number || v->numberValue() != WidgetSpec::currentVersion)
            fail(u"This chart uses a format version this app does not know."_qs);
    }
    // A missing kind, one that is not text and an unknown one collapse into an empty optional and
    // share one message.
    const JSONValue *kindValue = member(*o, u"kind"_qs);
    const auto kindText = kindValue ? kindValue->stringValue() : std::nullopt;
    const auto kind = kindText ? WidgetSpec::kindFromRawValue(*kindText) : std::nullopt;
    if (!kind)
        fail(u"The chart kind is missing or not one of bar, line, area, pie, donut, scatter, table, stats."_qs);

    WidgetSpec spec;
    spec.kind = *kind;
    // Each row ties a key to its limit and to the WidgetSpec field it fills, so a new optional
    // text needs a row here and its key in topKeys.
    const struct {
        const char16_t *key;
        int limit;
        std::optional<QString> WidgetSpec::*field;
    } texts[] = {{u"title", WidgetLimits::maxTitle, &WidgetSpec::title},
                 {u"subtitle", WidgetLimits::maxSubtitle, &WidgetSpec::subtitle},
                 {u"summary", WidgetLimits::maxSummary, &WidgetSpec::summary},
                 {u"xLabel", WidgetLimits::maxAxisLabel, &WidgetSpec::xLabel},
                 {u"yLabel", WidgetLimits::maxAxisLabel, &WidgetSpec::yLabel},
                 {u"unit", WidgetLimits::maxUnit, &WidgetSpec::unit}};
    for (const auto &t : texts) {
        const QString key = QString::fromUtf16(t.key);
        auto text = optionalText(member(*o, key), key, t.limit);
        spec.*(t.field) = text;
    }
    // Kinds without a case of their own go to categories, so a new kind that is not based on
    // labels needs a case here.
    switch (*kind) {
    case WidgetSpec::Kind::scatter: spec.content = scatter(*o); break;
    case WidgetSpec::Kind::table: spec.content = table(*o); break;
    case WidgetSpec::Kind::stats: spec.content = stats(*o); break;
    default: spec.content = categories(*o, *kind); break;
    }
    return spec;
}

}  // namespace pellix::widgets::WidgetSpecValidator
