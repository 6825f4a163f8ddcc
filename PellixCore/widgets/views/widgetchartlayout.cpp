/*
 * Answers the chart questions that need no painter: type, orientation, height, axis wording and
 * tick values. Everything is computed from the arguments alone, with no state kept between calls.
 * chartFor and isHorizontalBars are the base that the height and title rules build on, so a change
 * to either also moves those.
 */
#include "widgets/views/widgetchartlayout.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace pellix::widgets::WidgetChartLayout {

namespace {

// Counts graphemes, so a letter with a combining accent is one character although QString stores
// two units.
int characterCount(const QString &s) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    int n = 0;
    while (finder.toNextBoundary() > 0) ++n;
    return n;
}

// The pointer refers into the optional and is valid only as long as the spec lives.
const QString *nonEmpty(const std::optional<QString> &s) { return s && !s->isEmpty() ? &*s : nullptr; }

}  // namespace

Chart chartFor(const WidgetSpec &spec) {
    if (std::holds_alternative<WidgetSpec::Scatter>(spec.content)) return Chart::scatter;
    if (!std::holds_alternative<WidgetSpec::Categories>(spec.content)) return Chart::none;
    switch (spec.kind) {
    case WidgetSpec::Kind::pie:
    case WidgetSpec::Kind::donut: return Chart::sector;
    case WidgetSpec::Kind::line: return Chart::line;
    case WidgetSpec::Kind::bar: return Chart::bar;
    default: return Chart::area;
    }
}

bool isHorizontalBars(const WidgetSpec &spec) {
    const auto *c = std::get_if<WidgetSpec::Categories>(&spec.content);
    if (spec.kind != WidgetSpec::Kind::bar || !c) return false;
    if (c->labels.size() > horizontalCategoryThreshold) return true;
    return std::any_of(c->labels.begin(), c->labels.end(),
                       [](const QString &l) { return characterCount(l) > horizontalLabelThreshold; });
}

double chartHeight(const WidgetSpec &spec, double baseHeight) {
    if (!isHorizontalBars(spec)) return baseHeight;
    const auto &c = std::get<WidgetSpec::Categories>(spec.content);
    const double rows = double(c.labels.size()) * double(std::max<size_t>(1, c.series.size()));
    // At base height 220, ten categories with two series make 20 rows and 640 points.
    return std::max(baseHeight, baseHeight / defaultBaseHeight * 30 * rows + 40);
}

double pendingHeight(double textScale) { return pendingBaseHeight * textScale; }

QString categoryDimension(const WidgetSpec &spec) {
    const QString *x = nonEmpty(spec.xLabel);
    return x ? *x : QStringLiteral("Category");
}

QString valueDimension(const WidgetSpec &spec) {
    if (const QString *y = nonEmpty(spec.yLabel)) return *y;
    if (const QString *u = nonEmpty(spec.unit)) return *u;
    return QStringLiteral("Value");
}

QString scatterXDimension(const WidgetSpec &spec) { return spec.xLabel.value_or(QStringLiteral("x")); }

AxisTitles axisTitles(const WidgetSpec &spec) {
    if (chartFor(spec) == Chart::sector || chartFor(spec) == Chart::none) return {};
    const std::optional<QString> x = spec.xLabel;
    const std::optional<QString> y = spec.yLabel ? spec.yLabel : spec.unit;
    if (isHorizontalBars(spec)) return {y, x};
    return {x, y};
}

// n tiles need 140n - 10 points, hence the added 10: width 410 holds three, 409 only two.
int statsColumns(double width) { return std::max(1, int(std::floor((width + 10) / (130 + 10)))); }

std::vector<double> ticks(double lo, double hi, int target) {
    // Equal bounds are widened, so the logarithm below gets a positive number.
    if (!(hi > lo)) {
        lo -= 1;
        hi += 1;
    }
    const double raw = (hi - lo) / std::max(1, target);
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double step = magnitude;
    // The range 0 to 22 gives raw 4.4 and step 5.
    for (const double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        step = m * magnitude;
        if (step >= raw) break;
    }
    std::vector<double> out;
    const double first = std::floor(lo / step) * step;
    for (double v = first; v <= hi + step * 0.5 && out.size() < 64; v += step) out.push_back(std::abs(v) < step * 1e-9 ? 0 : v);
    // For 0 to 22 the loop ends at 20, as 25 exceeds 24.5, so 25 is added to cover the top.
    if (out.back() < hi) out.push_back(out.back() + step);
    return out;
}

}  // namespace pellix::widgets::WidgetChartLayout
