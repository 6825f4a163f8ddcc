/*
 * Describes a widget's chart as data, with a title, a summary, axes and series of points, taken
 * from the spec's content. Scatter content gets two numeric axes, category content gets labels
 * against a numeric axis, and anything else gets only an empty item axis. The numeric axes share
 * one range helper and carry their own functions for turning values into text.
 */
#include "widgets/widgetchartdescriptor.h"

#include <algorithm>

namespace pellix::widgets {

// Never returns a range of zero width: values that are all 5 give 4 to 6, and no values at all
// give 0 to 1.
std::pair<double, double> WidgetChartDescriptor::range(const std::vector<double> &values) {
    if (values.empty()) return {0, 1};
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    if (*lo < *hi) return {*lo, *hi};
    return {*lo - 1, *lo + 1};
}

ChartDescriptor WidgetChartDescriptor::makeChartDescriptor() const {
    ChartDescriptor d;
    d.title = m_spec.title.value_or(m_spec.kindDescription());
    d.summary = m_spec.accessibilitySummary();
    // A local copy, so the formatting lambdas hold their own unit and do not depend on this object
    // staying alive.
    const std::optional<QString> unit = m_spec.unit;

    if (const auto *sc = std::get_if<WidgetSpec::Scatter>(&m_spec.content)) {
        std::vector<double> xs, ys;
        for (const auto &s : sc->series)
            for (const auto &p : s.points) {
                xs.push_back(p.x);
                ys.push_back(p.y);
            }
        // Taken over the points of all series together, so that they share one scale.
        const auto [x0, x1] = range(xs);
        const auto [y0, y1] = range(ys);
        d.xAxis = ChartNumericAxis{m_spec.xLabel.value_or(u"x"_qs), x0, x1,
                                   [](double v) { return WidgetSpec::format(v); }};
        d.yAxis = ChartNumericAxis{m_spec.yLabel.value_or(u"y"_qs), y0, y1,
                                   [unit](double v) { return WidgetSpec::format(v, unit); }};
        for (const auto &s : sc->series) {
            ChartSeries out{s.name, false, {}};
            for (const auto &p : s.points) out.points.push_back({p.x, p.y});
            d.series.push_back(std::move(out));
        }
        return d;
    }
    if (const auto *cat = std::get_if<WidgetSpec::Categories>(&m_spec.content)) {
        d.xAxis = ChartCategoricalAxis{m_spec.xLabel.value_or(u"Category"_qs), cat->labels};
        std::vector<double> values;
        for (const auto &s : cat->series)
            for (const auto &v : s.values)
                if (v) values.push_back(*v);
        const auto [y0, y1] = range(values);
        // The axis name falls back from the label to the unit, then to "Value".
        d.yAxis = ChartNumericAxis{m_spec.yLabel ? *m_spec.yLabel : unit.value_or(u"Value"_qs), y0, y1,
                                   [unit](double v) { return WidgetSpec::format(v, unit); }};
        const bool continuous = m_spec.kind == WidgetSpec::Kind::line || m_spec.kind == WidgetSpec::Kind::area;
        for (const auto &s : cat->series) {
            ChartSeries out{s.name, continuous, {}};
            // Pairs labels and values up to the shorter of the two, so neither is read past its
            // end.
            const size_t n = std::min(size_t(cat->labels.size()), s.values.size());
            for (size_t i = 0; i < n; ++i) out.points.push_back({cat->labels[qsizetype(i)], s.values[i]});
            d.series.push_back(std::move(out));
        }
        return d;
    }
    // Content without a chart still gets its title and summary, but no series.
    d.xAxis = ChartCategoricalAxis{u"Item"_qs, {}};
    return d;
}

}  // namespace pellix::widgets
