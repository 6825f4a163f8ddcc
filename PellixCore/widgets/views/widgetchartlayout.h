#pragma once

#include "widgets/widgetspec.h"

#include <QString>

#include <vector>

namespace pellix::widgets {

// The decisions of the chart view, apart from drawing: which chart, which way the bars lie,
// how tall it is and what its dimensions are called.
namespace WidgetChartLayout {

inline constexpr double defaultBaseHeight = 220;  // points at the default text size
inline constexpr double pendingBaseHeight = 120;
inline constexpr int horizontalCategoryThreshold = 8;
inline constexpr int horizontalLabelThreshold = 14;

enum class Chart { none, bar, line, area, sector, scatter };

Chart chartFor(const WidgetSpec &spec);
// Bars lie horizontally for more than 8 categories or a label longer than 14 characters.
bool isHorizontalBars(const WidgetSpec &spec);
// baseHeight for every chart but horizontal bars; those take 30 points a row (scaled) plus 40,
// and never less than baseHeight.
double chartHeight(const WidgetSpec &spec, double baseHeight = defaultBaseHeight);
// 120 points scaled like the body text.
double pendingHeight(double textScale);

QString categoryDimension(const WidgetSpec &spec);
QString valueDimension(const WidgetSpec &spec);
QString scatterXDimension(const WidgetSpec &spec);
// The axis titles as drawn: x under the chart, y at the leading side (swapped for horizontal bars).
struct AxisTitles {
    std::optional<QString> bottom;
    std::optional<QString> leading;
};
AxisTitles axisTitles(const WidgetSpec &spec);

// Columns of the statistics grid: tiles at least 130 points wide, 10 apart.
int statsColumns(double width);

// Round tick values covering [lo, hi] (about `target` of them).
std::vector<double> ticks(double lo, double hi, int target = 5);

}  // namespace WidgetChartLayout

}  // namespace pellix::widgets
