// The body normaliser of WidgetSpecValidator: the many shapes models write, made canonical.
#include "widgets/widgetspecvalidator.h"

#include "text/textutil.h"
#include "widgets/cnumber.h"

#include <charconv>
#include <cmath>
#include <set>

namespace pellix::widgets::WidgetSpecValidator {

namespace {

using Type = JSONValue::Type;

// The order of keys is their priority. Types are not checked: if labels is a string and categories
// a list, the string is returned, and the caller then finds no list in it.
const JSONValue *firstPresent(const JSONObject &o, std::initializer_list<const char16_t *> keys) {
    for (const char16_t *k : keys)
        if (const JSONValue *v = member(o, QString::fromUtf16(k))) return v;
    return nullptr;
}

// Objects, lists and null have no text form and give nothing, which lets callers skip them or put
// a blank in their place.
std::optional<QString> scalarText(const JSONValue &v) {
    switch (v.type()) {
    case Type::Bool: return v.boolValue() ? u"true"_qs : u"false"_qs;
    case Type::String: return v.stringValue();
    case Type::Number: {
        const double n = v.numberValue();
        // Whole numbers are printed as integers, so 100000 gives "100000" where to_chars would
        // give "1e+05". The 1e15 bound keeps the cast to qint64 in range; larger values and
        // fractions go to to_chars.
        if (n == std::trunc(n) && std::fabs(n) < 1e15) return QString::number(static_cast<qint64>(n));
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, n);
        // to_chars writes no terminating zero, so the length comes from the end pointer.
        return QString::fromLatin1(buf, r.ptr - buf);
    }
    default: return std::nullopt;
    }
}

bool isHorizontalSpace(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

// Makes text fit for display: replaces unsupported content, collapses runs of spaces, trims both
// ends and then shortens. The collapse loops because one pass only turns four spaces into two.
// Shortening comes last so that removed spaces do not count towards the limit.
QString clean(const QString &text, int limit) {
    QString s = replaceUnsupported(text);
    while (s.contains(u"  "_qs)) s.replace(u"  "_qs, u" "_qs);
    qsizetype start = 0, end = s.size();
    while (start < end && isHorizontalSpace(s.at(start))) ++start;
    while (end > start && isHorizontalSpace(s.at(end - 1))) --end;
    s = s.mid(start, end - start);
    // The ellipsis counts towards the limit: with a limit of 10, a text of 12 graphemes keeps 9
    // and gains the ellipsis. Counting graphemes avoids cutting a combined character in half.
    if (text::graphemeCount(s) > limit) s = text::graphemePrefix(s, limit - 1) + u"\u2026"_qs;
    return s;
}

// Reads numbers written as text by dropping grouping commas, currency signs, percent signs and
// spaces: "$1,200" gives 1200 and "45 %" gives 45, not 0.45. Infinite and NaN numbers give
// nothing.
std::optional<double> numberOf(const JSONValue &v) {
    if (v.type() == Type::Number) {
        if (std::isfinite(v.numberValue())) return v.numberValue();
        return std::nullopt;
    }
    const auto s = v.stringValue();
    if (!s) return std::nullopt;
    QString t;
    for (const QChar c : *s)
        if (c != u',' && c != u'$' && c != u'\u00A3' && c != u'\u20AC' && c != u'%' && c != u' ' && c != u'\u00A0') t += c;
    return cStrtodWhole(t, true);
}

// An unreadable value becomes null rather than being dropped, so the values after it keep their
// index and still match their labels.
JSONValue numberOrNull(const JSONValue &v) {
    const auto n = numberOf(v);
    return n ? JSONValue::number(*n) : JSONValue::null();
}

// Unlike firstPresent, this moves on when a key holds something unusable: with a list under label
// and "Q1" under name, the result is "Q1". Text that is empty after cleaning is also passed over
// unless allowEmpty is set.
std::optional<QString> firstText(const JSONObject &o, std::initializer_list<const char16_t *> keys, int limit,
                                 bool allowEmpty) {
    for (const char16_t *k : keys) {
        const JSONValue *v = member(o, QString::fromUtf16(k));
        if (!v) continue;
        const auto text = scalarText(*v);
        if (!text) continue;
        const QString cleaned = clean(*text, limit);
        if (!cleaned.isEmpty() || allowEmpty) return cleaned;
    }
    return std::nullopt;
}

// Maps a free-form chart name to a kind, or to nothing if it is unknown. "Stacked Bar Chart" is
// lowercased, loses " chart", and "stacked bar" is then found among the aliases as bar.
std::optional<WidgetSpec::Kind> canonicalKind(const QString &text) {
    using K = WidgetSpec::Kind;
    QString s = text.toLower();
    auto trim = [](QString &t) {
        qsizetype a = 0, b = t.size();
        while (a < b && isHorizontalSpace(t.at(a))) ++a;
        while (b > a && isHorizontalSpace(t.at(b - 1))) --b;
        t = t.mid(a, b - a);
    };
    trim(s);
    for (const char16_t *suffix : {u" chart", u"chart", u" graph", u"graph", u" plot"}) {
        const QString suf = QString::fromUtf16(suffix);
        // The size check stops a text that is just "chart" or "graph" from being stripped to
        // nothing. Trimming after each cut lets the next suffix match at the new end.
        if (s.endsWith(suf) && s.size() > suf.size()) {
            s.chop(suf.size());
            trim(s);
        }
    }
    // Built on the first call and shared by later ones. Names must be in lower case and without a
    // suffix that the loop above removes, or the lookup could not reach them.
    static const std::map<QString, K> aliases = [] {
        std::map<QString, K> m;
        auto add = [&m](K k, std::initializer_list<const char16_t *> names) {
            for (const char16_t *n : names) m.emplace(QString::fromUtf16(n), k);
        };
        add(K::bar, {u"bar", u"bars", u"column", u"columns", u"histogram", u"stacked bar", u"grouped bar",
                     u"horizontal bar", u"barh"});
        add(K::line, {u"line", u"lines", u"timeseries", u"time series", u"trend"});
        add(K::area, {u"area", u"stacked area"});
        add(K::pie, {u"pie"});
        add(K::donut, {u"donut", u"doughnut", u"ring"});
        add(K::scatter, {u"scatter", u"scatterplot", u"scatter plot", u"xy", u"points", u"bubble"});
        add(K::table, {u"table", u"grid"});
        add(K::stats, {u"stats", u"stat", u"kpi", u"kpis", u"metrics", u"card", u"cards", u"number", u"numbers"});
        return m;
    }();
    const auto it = aliases.find(s);
    if (it == aliases.end()) return std::nullopt;
    return it->second;
}

JSONValue textList(const QStringList &list) {
    JSONArray a;
    for (const QString &s : list) a.push_back(JSONValue::string(s));
    return JSONValue::array(std::move(a));
}

struct NamedSeries {
    QString name;
    JSONArray values;  // numbers or null
};

}  // namespace

// Reads aliased keys from body and writes canonical ones to a fresh out, so unrecognised keys do
// not reach the result. The stages depend on their order: the kind is settled first from explicit
// names, then each content stage may set it from the shape of the body, which keeps later stages
// from claiming the same input.
Normalized normalize(const JSONValue &input, const std::optional<QString> &typeHint) {
    using K = WidgetSpec::Kind;
    // A set, so a repair made many times is reported once, and the phrases come out sorted.
    std::set<QString> repairs;
    auto record = [&repairs](const char16_t *phrase) { repairs.insert(QString::fromUtf16(phrase)); };

    JSONObject body;
    if (const JSONArray *a = input.arrayValue()) {
        // A bare list such as [3, 5] is treated as {"data": [3, 5]}, so the later stages need to
        // know only objects.
        body.emplace(u"data"_qs, JSONValue::array(*a));
        record(u"wrapped a bare list");
    } else if (const JSONObject *o = input.objectValue()) {
        body = *o;
    } else {
        // Text, numbers, booleans and null have no fields to repair and are returned unchanged,
        // with no repairs listed.
        return {input, {}};
    }

    // 2. A "data" wrapper around the chart fields.
    if (const JSONValue *data = member(body, u"data"_qs); data && data->objectValue()) {
        // A copy, because the erase below destroys the object that data points into.
        const JSONObject inner = *data->objectValue();
        // Only these keys mark a wrapper. Without them the object may itself be the chart's
        // values, as in {"data": {"Jan": 3, "Feb": 5}}, which the category stage reads as a map.
        if (inner.contains(u"labels"_qs) || inner.contains(u"datasets"_qs) || inner.contains(u"series"_qs)
            || inner.contains(u"rows"_qs)) {
            // Erased before the merge so that an inner "data" key can take its place; emplace does
            // not replace an existing key.
            body.erase(u"data"_qs);
            for (const auto &[k, v] : inner) body.emplace(k, v);  // the body's own keys win
            record(u"unwrapped data");
        }
    }

    JSONObject out;
    // 3. Text fields.
    const struct {
        const char16_t *target;
        std::initializer_list<const char16_t *> keys;
        int limit;
    } fields[] = {
        {u"title", {u"title", u"name", u"heading"}, WidgetLimits::maxTitle},
        {u"subtitle", {u"subtitle", u"subTitle", u"description", u"caption"}, WidgetLimits::maxSubtitle},
        {u"summary", {u"summary", u"takeaway", u"alt", u"altText"}, WidgetLimits::maxSummary},
        {u"xLabel",
         {u"xLabel", u"x_label", u"xlabel", u"xAxis", u"x_axis", u"xAxisLabel", u"x_axis_label", u"xTitle"},
         WidgetLimits::maxAxisLabel},
        {u"yLabel",
         {u"yLabel", u"y_label", u"ylabel", u"yAxis", u"y_axis", u"yAxisLabel", u"y_axis_label", u"yTitle"},
         WidgetLimits::maxAxisLabel},
        {u"unit", {u"unit", u"units", u"suffix"}, WidgetLimits::maxUnit},
    };
    // For each target the first alias with non-empty text wins. An axis given as an object has no
    // scalar text, so the search goes on to the next alias. The repair is recorded only if the
    // text came from a key other than the target.
    for (const auto &f : fields) {
        const QString target = QString::fromUtf16(f.target);
        for (const char16_t *k : f.keys) {
            const QString key = QString::fromUtf16(k);
            const JSONValue *v = member(body, key);
            const auto text = v ? scalarText(*v) : std::nullopt;
            if (!text) continue;
            const QString cleaned = clean(*text, f.limit);
            if (cleaned.isEmpty()) continue;
            out.insert_or_assign(target, JSONValue::string(cleaned));
            if (key != target) record(u"renamed fields");
            break;
        }
    }
    // Kept as a name for a series that has none of its own; only a title that survived cleaning
    // counts.
    const std::optional<QString> writtenTitle =
        out.contains(u"title"_qs) ? out.at(u"title"_qs).stringValue() : std::nullopt;

    // 4. Version.
    if (const JSONValue *v = member(body, u"v"_qs) ? member(body, u"v"_qs) : member(body, u"version"_qs)) {
        // A numeric version is copied as it is, and one written as text is parsed, so "1" becomes
        // 1. Any other value leaves the version out.
        if (v->type() == Type::Number) out.insert_or_assign(u"v"_qs, *v);
        else if (const auto s = v->stringValue())
            if (const auto n = cStrtodWhole(*s, false)) out.insert_or_assign(u"v"_qs, JSONValue::number(*n));
    }

    // 5. Kind.
    std::optional<K> kind;
    // A name that canonicalKind does not know does not end the search: {"kind": "widget", "type":
    // "pie"} gives pie.
    for (const char16_t *k : {u"kind", u"chartType", u"chart_type", u"type", u"chart", u"variant"}) {
        const QString key = QString::fromUtf16(k);
        const JSONValue *v = member(body, key);
        const auto s = v ? v->stringValue() : std::nullopt;
        if (!s) continue;
        if (const auto found = canonicalKind(*s)) {
            kind = found;
            if (key != u"kind") record(u"renamed fields");
            break;
        }
    }
    // The hint counts only if the body named no known kind, and only for tables and statistics. A
    // hint of any other kind is ignored, and the stages below infer the kind from the fields.
    if (!kind && typeHint) {
        const auto hinted = canonicalKind(*typeHint);
        if (hinted == K::table || hinted == K::stats) kind = hinted;
    }

    // 6. Table.
    const JSONValue *columnValue = firstPresent(body, {u"columns", u"headers", u"header", u"cols"});
    const JSONValue *rowValue = member(body, u"rows"_qs);
    // Only a body already known to be a table may keep its rows under "data"; otherwise that key
    // is left for the category stage.
    if (!rowValue && kind == K::table) rowValue = member(body, u"data"_qs);
    // Without a kind, it takes both column names and rows to treat the body as a table.
    if (kind == K::table || (!kind && columnValue && rowValue)) {
        std::optional<QStringList> columns;
        if (columnValue && columnValue->arrayValue()) {
            columns = QStringList();
            for (const JSONValue &c : *columnValue->arrayValue())
                if (const auto t = scalarText(c)) *columns << clean(*t, WidgetLimits::maxLabel);
            if (columns->isEmpty()) columns.reset();  // no names: a record row may still give them
        }
        std::vector<QStringList> rows;
        if (const JSONArray *list = rowValue ? rowValue->arrayValue() : nullptr) {
            for (const JSONValue &entry : *list) {
                QStringList cells;
                if (const JSONObject *ro = entry.objectValue()) {
                    // The first record row names the columns if none were given, and later records
                    // are read by those names. Rows [{"a": 1, "b": 2}, {"a": 3}] give columns a
                    // and b with cells "1", "2" and "3", blank.
                    if (!columns) {
                        columns = QStringList();
                        for (const auto &[k, _] : *ro) {  // the map is sorted
                            if (columns->size() == WidgetLimits::maxColumns) break;
                            *columns << clean(k, WidgetLimits::maxLabel);
                        }
                        record(u"columns from keys");
                    }
                    for (const QString &name : *columns) {
                        const JSONValue *cell = member(*ro, name);
                        const auto t = cell ? scalarText(*cell) : std::nullopt;
                        cells << clean(t.value_or(QString()), WidgetLimits::maxCell);
                    }
                } else if (const JSONArray *ra = entry.arrayValue()) {
                    // A cell without a text form becomes blank instead of being skipped, which
                    // keeps the cells after it in their columns.
                    for (const JSONValue &cell : *ra) cells << clean(scalarText(cell).value_or(QString()), WidgetLimits::maxCell);
                } else {
                    continue;
                }
                rows.push_back(cells);
            }
        }
        // Without column names there is no width to align to, so neither columns nor rows are
        // written, though the kind still becomes table.
        if (columns) {
            bool changed = false;
            JSONArray rowsOut;
            for (QStringList &row : rows) {
                if (row.size() != columns->size()) changed = true;
                while (row.size() < columns->size()) row << QString();
                // Each row ends up as wide as the column list: with three columns, a row of two
                // cells gains a blank and a row of four loses its last.
                row = row.mid(0, columns->size());
                rowsOut.push_back(textList(row));
            }
            if (changed) record(u"aligned rows with columns");
            out.insert_or_assign(u"columns"_qs, textList(*columns));
            out.insert_or_assign(u"rows"_qs, JSONValue::array(std::move(rowsOut)));
        }
        kind = K::table;
    }

    // 7. Statistics.
    const JSONValue *statValue = firstPresent(body, {u"stats", u"metrics", u"cards", u"kpis", u"items"});
    // A table has already set the kind by now, so a table body that also has a key such as "items"
    // does not become statistics.
    if (kind == K::stats || (!kind && statValue)) {
        JSONArray statsOut;
        if (const JSONArray *list = statValue ? statValue->arrayValue() : nullptr) {
            for (const JSONValue &entry : *list) {
                const JSONObject *so = entry.objectValue();
                if (!so) continue;
                JSONObject stat;
                // Each field is taken from its first usable alias and left out if there is none.
                // Values are stored as text, so a value of 42 becomes "42".
                if (auto t = firstText(*so, {u"label", u"title", u"name", u"metric"}, WidgetLimits::maxLabel, false))
                    stat.emplace(u"label"_qs, JSONValue::string(*t));
                if (auto t = firstText(*so, {u"value", u"number", u"amount", u"current"}, WidgetLimits::maxStatValue, false))
                    stat.emplace(u"value"_qs, JSONValue::string(*t));
                if (auto t = firstText(*so, {u"unit", u"units"}, WidgetLimits::maxUnit, false))
                    stat.emplace(u"unit"_qs, JSONValue::string(*t));
                if (auto t = firstText(*so, {u"delta", u"change", u"trend", u"diff"}, WidgetLimits::maxDelta, false))
                    stat.emplace(u"delta"_qs, JSONValue::string(*t));
                statsOut.push_back(JSONValue::object(std::move(stat)));
            }
        }
        // Written even if no list was found, so a statistics result always has a stats array,
        // possibly an empty one.
        out.insert_or_assign(u"stats"_qs, JSONValue::array(std::move(statsOut)));
        kind = K::stats;
    }

    // 8. Chart dispatch.
    const JSONValue *seriesValue = member(body, u"series"_qs) ? member(body, u"series"_qs) : member(body, u"datasets"_qs);
    bool doScatter = false, doCategories = false;
    // Tables and statistics are complete at this point, so neither chart stage runs for them.
    if (kind == K::table || kind == K::stats) {
    } else if (kind == K::scatter) {
        doScatter = true;
    } else if (kind) {
        doCategories = true;
    } else {
        // Without a kind, a "points" key, either in a series entry or in the body itself, means
        // scatter. Everything else is tried as a category chart.
        bool hasPointsSeries = false;
        if (const JSONArray *list = seriesValue ? seriesValue->arrayValue() : nullptr)
            for (const JSONValue &e : *list)
                if (e.objectValue() && e.objectValue()->contains(u"points"_qs)) hasPointsSeries = true;
        doScatter = hasPointsSeries || body.contains(u"points"_qs);
        doCategories = !doScatter;
    }

    // 9. Scatter.
    if (doScatter) {
        JSONArray entries;
        if (const JSONArray *list = seriesValue ? seriesValue->arrayValue() : nullptr) {
            entries = *list;
        } else if (const JSONValue *points = member(body, u"points"_qs)) {
            // Top-level points are wrapped as a single series so that the loop below handles both
            // shapes.
            entries.push_back(JSONValue::object({{u"name"_qs, JSONValue::string({})}, {u"points"_qs, *points}}));
        }
        JSONArray seriesOut;
        for (size_t i = 0; i < entries.size(); ++i) {
            const JSONObject *so = entries[i].objectValue();
            if (!so) continue;
            const JSONValue *pointsValue = firstPresent(*so, {u"points", u"data", u"values"});
            JSONArray pointsOut;
            if (const JSONArray *pts = pointsValue ? pointsValue->arrayValue() : nullptr) {
                for (const JSONValue &p : *pts) {
                    // A point is an object with x and y or a list whose first two items are used,
                    // so [3, "4.5", 9] gives (3, 4.5).
                    std::optional<double> x, y;
                    if (const JSONObject *po = p.objectValue()) {
                        const JSONValue *xv = member(*po, u"x"_qs), *yv = member(*po, u"y"_qs);
                        if (xv && yv) {
                            x = numberOf(*xv);
                            y = numberOf(*yv);
                        }
                    } else if (const JSONArray *pa = p.arrayValue(); pa && pa->size() >= 2) {
                        x = numberOf((*pa)[0]);
                        y = numberOf((*pa)[1]);
                    }
                    // A point missing either coordinate is dropped; scatter points have no shared
                    // labels to stay aligned with.
                    if (x && y) pointsOut.push_back(JSONValue::array({JSONValue::number(*x), JSONValue::number(*y)}));
                }
            }
            // The number comes from the position in the input, so skipped entries still count: an
            // unnamed second entry is "Series 2" even if the first was dropped.
            const QString name = firstText(*so, {u"name", u"label", u"title"}, WidgetLimits::maxSeriesName, false)
                                     .value_or(u"Series %1"_qs.arg(i + 1));
            seriesOut.push_back(JSONValue::object(
                {{u"name"_qs, JSONValue::string(name)}, {u"points"_qs, JSONValue::array(std::move(pointsOut))}}));
        }
        out.insert_or_assign(u"series"_qs, JSONValue::array(std::move(seriesOut)));
        kind = K::scatter;
    }

    // 10. Category chart.
    if (doCategories) {
        QStringList labels;
        if (const JSONValue *lv = firstPresent(body, {u"labels", u"categories", u"x", u"xValues", u"names"});
            lv && lv->arrayValue()) {
            for (const JSONValue &l : *lv->arrayValue())
                if (const auto t = scalarText(l)) labels << clean(*t, WidgetLimits::maxLabel);
        }
        const QString titleOrValues = writtenTitle.value_or(u"Values"_qs);
        auto numbers = [](const JSONArray &a) {
            JSONArray out;
            for (const JSONValue &v : a) out.push_back(numberOrNull(v));
            return out;
        };
        std::vector<NamedSeries> series;
        // Sources are tried in turn: a series list, then one top-level list of values, then
        // "data". The flag is set as soon as a list is found, even if it yields no series, so the
        // sources are never mixed.
        bool haveSeries = false;
        if (const JSONArray *list = seriesValue ? seriesValue->arrayValue() : nullptr) {
            haveSeries = true;
            for (size_t i = 0; i < list->size(); ++i) {
                const JSONValue &e = (*list)[i];
                const QString fallbackName = u"Series %1"_qs.arg(i + 1);
                if (const JSONArray *ea = e.arrayValue()) {
                    series.push_back({fallbackName, numbers(*ea)});
                } else if (const JSONObject *eo = e.objectValue()) {
                    const QString name =
                        firstText(*eo, {u"name", u"label", u"title"}, WidgetLimits::maxSeriesName, false).value_or(fallbackName);
                    const JSONValue *vals = firstPresent(*eo, {u"values", u"data", u"y"});
                    // A series without a list of values is kept with none and is filled up to the
                    // number of labels further down.
                    series.push_back({name, vals && vals->arrayValue() ? numbers(*vals->arrayValue()) : JSONArray()});
                }
            }
        }
        if (!haveSeries) {
            for (const char16_t *k : {u"values", u"y", u"counts"}) {
                const JSONValue *v = member(body, QString::fromUtf16(k));
                if (!v || !v->arrayValue()) continue;
                haveSeries = true;
                // The name falls back from the body's own series name to the title, then to
                // "Values".
                const QString name =
                    firstText(body, {u"seriesName", u"valueLabel"}, WidgetLimits::maxSeriesName, false).value_or(titleOrValues);
                series.push_back({name, numbers(*v->arrayValue())});
                break;
            }
        }
        if (!haveSeries) {
            const JSONValue *data = member(body, u"data"_qs);
            if (const JSONObject *map = data ? data->objectValue() : nullptr) {
                NamedSeries s{titleOrValues, {}};
                // The map is sorted, so the bars follow key order and not the order written:
                // {"Jan": 3, "Feb": 5} gives labels Feb and Jan with values 5 and 3.
                for (const auto &[k, v] : *map) {
                    labels << clean(k, WidgetLimits::maxLabel);
                    s.values.push_back(numberOrNull(v));
                }
                series.push_back(std::move(s));
                record(u"read data as a map");
            } else if (const JSONArray *list = data ? data->arrayValue() : nullptr) {
                // The emptiness check is needed because all_of is true for an empty list. A list
                // that mixes records and numbers is read as plain values, with null for each
                // record.
                const bool records = !list->empty()
                    && std::all_of(list->begin(), list->end(), [](const JSONValue &e) { return e.objectValue() != nullptr; });
                if (records) {
                    QStringList valueKeys;
                    std::map<QString, JSONArray> valuesByKey;
                    // Turns records into one series per value key. [{"month": "Jan", "sales": 3,
                    // "cost": 2}, {"month": "Feb", "sales": 5, "cost": 4}] gives labels Jan and
                    // Feb, cost with 2 and 4, and sales with 3 and 5.
                    for (const JSONValue &e : *list) {
                        const JSONObject &ro = *e.objectValue();
                        // The key that gave the label is not a value key; the record's others are.
                        QString label;
                        std::optional<QString> labelKey;
                        for (const char16_t *k : {u"label", u"name", u"category", u"x", u"key", u"month", u"date"}) {
                            const JSONValue *v = member(ro, QString::fromUtf16(k));
                            const auto t = v ? scalarText(*v) : std::nullopt;
                            if (!t) continue;
                            label = clean(*t, WidgetLimits::maxLabel);
                            labelKey = QString::fromUtf16(k);
                            break;
                        }
                        // Added even if blank, so that there is one label for each record.
                        labels << label;
                        for (const auto &[k, v] : ro) {
                            if (k == labelKey) continue;
                            if (!valueKeys.contains(k)) valueKeys << k;
                            valuesByKey[k].push_back(numberOrNull(v));
                        }
                    }
                    for (const QString &k : valueKeys) {
                        // These keys say nothing about what is measured, so the title names the
                        // series instead.
                        const bool generic = k == u"value" || k == u"y" || k == u"count";
                        series.push_back({generic ? titleOrValues : clean(k, WidgetLimits::maxLabel), valuesByKey[k]});
                    }
                    record(u"read data as rows");
                } else {
                    series.push_back({titleOrValues, numbers(*list)});
                }
            }
        }
        if (!series.empty()) {
            if (!kind) kind = K::bar;
            if (labels.isEmpty()) {
                // Labels run from 1 to the length of the longest series: series of 3 and 4 values
                // get "1" to "4". Starting at 1 gives even an empty series one label.
                size_t n = 1;
                for (const NamedSeries &s : series) n = std::max(n, s.values.size());
                for (size_t i = 1; i <= n; ++i) labels << QString::number(i);
                record(u"numbered the labels");
            }
            bool changed = false;
            JSONArray seriesOut;
            const bool pieLike = WidgetSpec::isPieLike(*kind);
            for (NamedSeries &s : series) {
                if (s.values.size() != size_t(labels.size())) changed = true;
                // Forces one value per label: with four labels, a series of three gains an entry
                // at the end and a series of six loses its last two.
                s.values.resize(size_t(labels.size()));
                // Pie and donut style charts show a single set of values, so only the first series
                // is kept for them.
                if (!pieLike || seriesOut.empty())
                    seriesOut.push_back(JSONValue::object(
                        {{u"name"_qs, JSONValue::string(s.name)}, {u"values"_qs, JSONValue::array(s.values)}}));
            }
            if (changed) record(u"aligned series with labels");
            out.insert_or_assign(u"labels"_qs, textList(labels));
            out.insert_or_assign(u"series"_qs, JSONValue::array(std::move(seriesOut)));
        } else if (!kind && (body.contains(u"series"_qs) || body.contains(u"labels"_qs))) {
            // The body has a chart key but no usable series. Only the kind is set here; no labels
            // or series are written.
            kind = K::bar;
            record(u"assumed a bar chart");
        }
    }

    // 11. Kind and result.
    if (kind) out.insert_or_assign(u"kind"_qs, JSONValue::string(WidgetSpec::rawValue(*kind)));
    return {JSONValue::object(std::move(out)), QStringList(repairs.begin(), repairs.end())};
}

}  // namespace pellix::widgets::WidgetSpecValidator
