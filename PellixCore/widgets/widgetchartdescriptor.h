#pragma once

#include "widgets/widgetspec.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

namespace pellix::widgets {

// What assistive technologies are told about a chart: axes with ranges and value texts, series.
struct ChartCategoricalAxis {
    QString title;
    QStringList categoryOrder;
};

struct ChartNumericAxis {
    QString title;
    double lowerBound = 0;
    double upperBound = 1;
    std::function<QString(double)> valueDescription;
};

using ChartAxis = std::variant<ChartCategoricalAxis, ChartNumericAxis>;

struct ChartDataPoint {
    std::variant<QString, double> x;  // a category label or a number
    std::optional<double> y;
};

struct ChartSeries {
    QString name;
    bool isContinuous = false;
    std::vector<ChartDataPoint> points;
};

struct ChartDescriptor {
    QString title;
    QString summary;
    ChartAxis xAxis;
    std::optional<ChartNumericAxis> yAxis;
    std::vector<ChartSeries> series;
};

class WidgetChartDescriptor {
public:
    explicit WidgetChartDescriptor(WidgetSpec spec) : m_spec(std::move(spec)) {}
    ChartDescriptor makeChartDescriptor() const;

    // 0 to 1 when empty, v - 1 to v + 1 when all equal, else smallest to largest.
    static std::pair<double, double> range(const std::vector<double> &values);

private:
    WidgetSpec m_spec;
};

}  // namespace pellix::widgets
