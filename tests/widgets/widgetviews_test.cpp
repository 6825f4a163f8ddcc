/*
 * Checks the plain data behind the widget views without drawing anything: the chart descriptor,
 * the palette and name helpers, and the one-line label of a table row. The descriptor tests build
 * their specs by hand and not through the validator, so they can also use shapes it would refuse,
 * such as a series longer than its labels. They set the default locale first, because the number
 * text follows it. Within a test a spec may be changed and described again, and each call gives a
 * fresh descriptor.
 */
#include "widgets/widgetchartdescriptor.h"
#include "widgets/widgetpalette.h"

#include "widgetstesthelp.h"

#include <gtest/gtest.h>

using namespace pellix::widgets;
using namespace pellix::widgets::test;
using K = WidgetSpec::Kind;

namespace {


// Points are made by pairing values with labels until either runs out: S has two values and gives
// 2 points, T has four values for three labels and gives 3.
TEST(WidgetChartDescriptor, CategoriesAxesAndSeries) {
    LocaleScope scope(english());
    WidgetSpec bar = categoryChart(K::bar, {u"A"_qs, u"B"_qs, u"C"_qs}, {{u"S"_qs, {2, std::nullopt}}, {u"T"_qs, {9, 1, 3, 4}}});
    auto d = WidgetChartDescriptor(bar).makeChartDescriptor();
    EXPECT_EQ(d.title, u"Bar chart"_qs);
    EXPECT_EQ(d.summary, bar.accessibilitySummary());
    EXPECT_EQ(std::get<ChartCategoricalAxis>(d.xAxis).title, u"Category"_qs);
    EXPECT_EQ(std::get<ChartCategoricalAxis>(d.xAxis).categoryOrder, (QStringList{u"A"_qs, u"B"_qs, u"C"_qs}));
    // ASSERT and not EXPECT, because the optional axis is dereferenced from here on.
    ASSERT_TRUE(d.yAxis);
    EXPECT_EQ(d.yAxis->title, u"Value"_qs);
    EXPECT_EQ(std::pair(d.yAxis->lowerBound, d.yAxis->upperBound), std::pair(1.0, 9.0));  // 4 lies past the labels, still in range
    ASSERT_EQ(d.series.size(), 2u);
    EXPECT_EQ(d.series[0].points.size(), 2u);
    EXPECT_EQ(d.series[1].points.size(), 3u);
    // A null keeps its point and only lacks the y, so the gap stays at label B.
    EXPECT_FALSE(d.series[0].points[1].y);
    EXPECT_FALSE(d.series[0].isContinuous);

    bar.unit = u"k$"_qs;
    bar.title = u"Sales"_qs;
    d = WidgetChartDescriptor(bar).makeChartDescriptor();
    EXPECT_EQ(d.title, u"Sales"_qs);
    EXPECT_EQ(d.yAxis->title, u"k$"_qs);
    EXPECT_EQ(d.yAxis->valueDescription(1234.5), u"1,234.5 k$"_qs);
    // A label that is present but empty still wins over the unit k$; only an absent label lets the
    // unit become the title.
    bar.yLabel = u""_qs;
    EXPECT_EQ(WidgetChartDescriptor(bar).makeChartDescriptor().yAxis->title, u""_qs);

    for (K k : {K::line, K::area})
        EXPECT_TRUE(WidgetChartDescriptor(categoryChart(k, {u"A"_qs}, {{u"S"_qs, {5}}})).makeChartDescriptor().series[0].isContinuous);
    d = WidgetChartDescriptor(categoryChart(K::pie, {u"A"_qs}, {{u"S"_qs, {5}}})).makeChartDescriptor();
    EXPECT_FALSE(d.series[0].isContinuous);
    // One value has no span, so the range opens by one each way: 5 becomes 4 to 6.
    EXPECT_EQ(std::pair(d.yAxis->lowerBound, d.yAxis->upperBound), std::pair(4.0, 6.0));
    d = WidgetChartDescriptor(categoryChart(K::bar, {u"A"_qs}, {{u"S"_qs, {std::nullopt}}})).makeChartDescriptor();
    // With no numbers at all the range is 0 to 1.
    EXPECT_EQ(std::pair(d.yAxis->lowerBound, d.yAxis->upperBound), std::pair(0.0, 1.0));
}

TEST(WidgetChartDescriptor, ScatterTableAndStats) {
    LocaleScope scope(german());
    WidgetSpec scatter;
    scatter.kind = K::scatter;
    scatter.unit = u"kg"_qs;
    scatter.content = WidgetSpec::Scatter{{{u"P"_qs, {{1, 2}, {3.5, 2}}}}};
    auto d = WidgetChartDescriptor(scatter).makeChartDescriptor();
    // This refers into d, so x must not be used once the loop below assigns a new descriptor to d.
    const auto &x = std::get<ChartNumericAxis>(d.xAxis);
    EXPECT_EQ(x.title, u"x"_qs);
    EXPECT_EQ(std::pair(x.lowerBound, x.upperBound), std::pair(1.0, 3.5));
    EXPECT_EQ(x.valueDescription(3.5), u"3,5"_qs);
    EXPECT_EQ(d.yAxis->title, u"y"_qs);
    // Both points have y = 2, so this axis widens to 1 to 3, while x keeps its true ends.
    EXPECT_EQ(std::pair(d.yAxis->lowerBound, d.yAxis->upperBound), std::pair(1.0, 3.0));
    // The unit goes with the y values alone: x reads 3,5 and y reads 2 kg. In a scatter plot it
    // does not replace the axis title either.
    EXPECT_EQ(d.yAxis->valueDescription(2), u"2 kg"_qs);
    EXPECT_FALSE(d.series[0].isContinuous);
    EXPECT_EQ(d.title, u"Scatter plot"_qs);

    for (K k : {K::table, K::stats}) {
        WidgetSpec s;
        s.kind = k;
        if (k == K::table) s.content = WidgetSpec::TableData{{u"a"_qs}, {}};
        else s.content = WidgetSpec::Stats{{{u"a"_qs, u"1"_qs, {}, {}}}};
        d = WidgetChartDescriptor(s).makeChartDescriptor();
        EXPECT_EQ(std::get<ChartCategoricalAxis>(d.xAxis).title, u"Item"_qs);
        EXPECT_TRUE(std::get<ChartCategoricalAxis>(d.xAxis).categoryOrder.isEmpty());
        EXPECT_FALSE(d.yAxis);
        EXPECT_TRUE(d.series.empty());
    }
}

TEST(WidgetPalette, ColoursSymbolsAndNames) {
    const auto colors = WidgetPalette::colors(10);
    ASSERT_EQ(colors.size(), 10u);
    // Eight colours, then the list starts over: index 8 repeats 0 and index 9 repeats 1.
    EXPECT_EQ(colors[8], colors[0]);
    EXPECT_EQ(colors[9], colors[1]);
    EXPECT_NE(colors[7], colors[0]);
    EXPECT_NEAR(colors[0].blueF(), 0.698, 1e-3);
    EXPECT_NEAR(colors[7].redF(), 0.6, 1e-3);
    EXPECT_TRUE(WidgetPalette::colors(0).empty());
    const auto symbols = WidgetPalette::symbols(7);
    EXPECT_EQ(symbols.back(), WidgetSymbol::circle);
    EXPECT_EQ(symbols[5], WidgetSymbol::plus);
    EXPECT_EQ(WidgetPalette::uniqueNames({u"A"_qs, u"B"_qs, u"A"_qs, u"A"_qs}),
              (QStringList{u"A"_qs, u"B"_qs, u"A (2)"_qs, u"A (3)"_qs}));
    EXPECT_EQ(WidgetPalette::uniqueNames({u"Sales (2)"_qs, u"Sales"_qs, u"Sales"_qs}),
              (QStringList{u"Sales (2)"_qs, u"Sales"_qs, u"Sales (2)"_qs}));
    EXPECT_TRUE(WidgetsEnabledKey::defaultValue);
}

// A cell under an empty header is shown without a name or colon. Headers and cells are paired up
// to the shorter list, so City without a cell and 36 without a header are both left out.
TEST(WidgetTableView, RowLabel) {
    EXPECT_EQ(WidgetTableView::rowLabel({u"Name"_qs, u"Age"_qs}, {u"Ada"_qs, u"36"_qs}), u"Name: Ada, Age: 36"_qs);
    EXPECT_EQ(WidgetTableView::rowLabel({u""_qs, u"Age"_qs, u"City"_qs}, {u"Ada"_qs, u"36"_qs}), u"Ada, Age: 36"_qs);
    EXPECT_EQ(WidgetTableView::rowLabel({u"Name"_qs}, {u"Ada"_qs, u"36"_qs}), u"Name: Ada"_qs);
    EXPECT_EQ(WidgetTableView::rowLabel({}, {u"Ada"_qs}), u""_qs);
}

}  // namespace
