// The memory map's rules: the flow of the legend, the grid's columns, dot sizes, days by local
// time and the timeline's rows as the width changes; the map's QML over its view model.
#include "Pellix_Mac/appqmlmodules.h"
#include "Pellix_Mac/memoryscreens/flowlayout.h"
#include "Pellix_Mac/memoryscreens/memorymapviewmodel.h"

#include "design/peldesignmodule.h"
#include "design/peltheme.h"
#include "guisupport/finditem.h"
#include "support/testsupport.h"

#include <QAbstractItemModelTester>
#include <QQmlComponent>
#include <QQuickView>

#include <gtest/gtest.h>

#include <limits>

using namespace pellix;
using namespace pellix::memoryscreens;

namespace {

// Each case gives the item sizes, the expected positions and the measured size, all with a spacing
// of 8. The measured width counts the spacing after the last item of a row, while the height has
// none below the last row.
TEST(MemoryMapRules, TheFlowWrapsRowsAndMeasuresTheTrailingSpacing) {
    struct Case {
        const char *name;
        std::optional<qreal> width;
        std::vector<QSizeF> sizes;
        std::vector<QPointF> positions;
        QSizeF size;
    };
    // In the wrapping case the third item would run from 96 to 136, past 100, so it starts a row
    // at y = 12 + 8 = 20, below the tallest item of the first. The size is then 2 * (40 + 8) = 96
    // by 20 + 10 = 30. In the last case the 80 wide item stays at the origin although it passes
    // 50, as its row is still empty, and the width becomes 80 + 8 = 88.
    const std::vector<Case> cases{
        {"no items", 100.0, {}, {}, {0, 0}},
        {"no width: one row", std::nullopt, {{40, 10}, {40, 12}, {40, 10}}, {{0, 0}, {48, 0}, {96, 0}}, {144, 12}},
        {"wraps where the next would pass", 100.0, {{40, 10}, {40, 12}, {40, 10}}, {{0, 0}, {48, 0}, {0, 20}}, {96, 30}},
        {"wider than the width: alone, no empty row before", 50.0, {{80, 10}, {20, 10}}, {{0, 0}, {0, 18}}, {88, 28}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const FlowArrangement a = arrangeFlow(c.width, c.sizes, 8);
        EXPECT_EQ(a.positions, c.positions);
        EXPECT_EQ(a.size, c.size);
    }
}

TEST(MemoryMapRules, GridColumnsDotsAndDays) {
    struct Grid {
        qreal width;
        int count;
        qreal columnWidth;
    };
    // The expected values fit columns of at least 52 with gaps of 8, and one column at the least.
    // For 300, (300 + 8) / 60 gives 5 whole columns, which share 300 - 4 * 8 = 268, so 53.6 each.
    // Below 52 the single column takes the width there is, down to 0.
    for (const Grid &g : std::vector<Grid>{{0, 1, 0}, {30, 1, 30}, {52, 1, 52}, {112, 2, 52}, {300, 5, 53.6}, {1000, 16, 55}}) {
        SCOPED_TRACE(g.width);
        EXPECT_EQ(gridColumns(g.width).count, g.count);
        EXPECT_NEAR(gridColumns(g.width).width, g.columnWidth, 1e-9);
    }
    // The size runs from 24 to 44 as importance goes from 0 to 1, with values outside clamped to
    // the ends. NaN fails ordinary comparisons, so it has its own case: the middle size, 34.
    const std::vector<std::pair<float, qreal>> dots{{-0.5f, 24}, {0, 24}, {0.5f, 34}, {1, 44}, {2, 44},
                                                    {std::numeric_limits<float>::quiet_NaN(), 34}};
    for (const auto &[importance, size] : dots) EXPECT_EQ(MemoryTimelineModel::dotSize(importance), size) << importance;

    // 23:59 and 00:01 the next day, local time: two days, the later first; a day earliest first.
    const auto at = [](int day, int hour, int minute) {
        return store::fromQDateTime(QDateTime(QDate(2026, 3, day), QTime(hour, minute), Qt::LocalTime));
    };
    // The rows are given out of order, LATE before NOON, so the checks below fail if daysOf keeps
    // the input order within a day.
    std::vector<MemoryRow> rows(4);
    rows[0].id = QStringLiteral("LATE");
    rows[0].updatedAt = at(10, 23, 59);
    rows[1].id = QStringLiteral("EARLY");
    rows[1].updatedAt = at(11, 0, 1);
    rows[2].id = QStringLiteral("NOON");
    rows[2].updatedAt = at(10, 12, 0);
    rows[3].id = QStringLiteral("LATER");
    rows[3].updatedAt = at(11, 9, 30);
    const auto days = MemoryMapViewModel::daysOf(rows);
    ASSERT_EQ(days.size(), 2u);
    EXPECT_EQ(days[0].date, QDate(2026, 3, 11));
    EXPECT_EQ(days[1].date, QDate(2026, 3, 10));
    EXPECT_EQ(days[0].entries[0].id, QStringLiteral("EARLY"));
    EXPECT_EQ(days[1].entries[0].id, QStringLiteral("NOON"));
    EXPECT_EQ(days[1].entries[1].id, QStringLiteral("LATE"));

    // One row per day and slice of a grid row, flowed again for another width.
    MemoryTimelineModel timeline;
    // Watches the signals the model sends while setDays and setWidth change its rows, and aborts
    // the test when they break the item model contract. It has to be attached before the first
    // change.
    QAbstractItemModelTester tester(&timeline, QAbstractItemModelTester::FailureReportingMode::Fatal);
    std::vector<MemoryTimelineModel::Day> many{{QDate(2026, 3, 11), std::vector<MemoryRow>(7)},
                                               {QDate(2026, 3, 10), std::vector<MemoryRow>(2)}};
    timeline.setDays(many);
    timeline.setWidth(112);  // 2 columns: 4 + 1 rows
    EXPECT_EQ(timeline.rowCount(), 5);
    // Seven entries in slices of two leave one dot for row 3, the last of the first day. The next
    // row starts the second day, as a slice does not mix days.
    EXPECT_EQ(timeline.index(3).data(MemoryTimelineModel::DotsRole).toList().size(), 1);
    EXPECT_EQ(timeline.index(4).data(MemoryTimelineModel::DayRole).toString(), QStringLiteral("2026-03-10"));
    timeline.setWidth(1000);  // 16 columns: one row a day
    EXPECT_EQ(timeline.rowCount(), 2);
    EXPECT_EQ(timeline.index(0).data(MemoryTimelineModel::DotsRole).toList().size(), 7);
}

TEST(MemoryMapScreen, AnEmptyStoreShowsZerosAndTheEmptyStateAndTheLegendFlows) {
    // The theme and the view model are declared before the view, so they are destroyed after it
    // and its QML can use them to the end.
    design::PelTheme theme{nullptr, nullptr};
    design::PelTheme::provide(&theme);
    MemoryMapViewModel map(nullptr);
    QQuickView view;
    design::installDesign(*view.engine());
    // Initial properties apply when the root object is created, so they must be set before
    // setSource.
    view.setInitialProperties({{"screen", QVariant::fromValue<QObject *>(&map)}});
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(600, 600);
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Pellix/Memory/qml/MemoryMap.qml")));
    // Without a ready view there is no root object for the searches below, so the test ends here
    // with the first QML error.
    ASSERT_EQ(view.status(), QQuickView::Ready) << (view.errors().isEmpty() ? "" : view.errors().front().toString().toStdString());
    view.show();
    EXPECT_EQ(map.total(), 0);
    EXPECT_EQ(map.types(), 0);
    QQuickItem *empty = test::findItem(view.rootObject(), QStringLiteral("memory-map-empty"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_FALSE(test::findItem(view.rootObject(), QStringLiteral("memory-map-legend"))->isVisible());
}

// The legend's item places its children by their implicit sizes, as the flow says.
TEST(MemoryMapScreen, TheFlowItemPlacesItsChildren) {
    QQuickView view;
    design::installDesign(*view.engine());
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(200, 200);
    QQmlComponent component(view.engine());
    // The same sizes, width and spacing as the wrapping case of the flow rules, so the expected
    // places are the same.
    component.setData(R"(
        import QtQuick
        import Pellix.Memory
        MemoryFlowLayout {
            width: 100; spacing: 8
            Rectangle { implicitWidth: 40; implicitHeight: 10 }
            Rectangle { implicitWidth: 40; implicitHeight: 12 }
            Rectangle { implicitWidth: 40; implicitHeight: 10 }
        })", QUrl());
    // The unique_ptr owns the item; setParentItem makes only a visual parent. Declared after the
    // view, the item is destroyed before it.
    std::unique_ptr<QObject> made(component.create());
    ASSERT_TRUE(made) << component.errorString().toStdString();
    auto *flow = qobject_cast<QQuickItem *>(made.get());
    flow->setParentItem(view.contentItem());
    view.show();
    // Placing the children may wait for the event loop, so the positions are read after the
    // implicit height shows that the layout has run.
    ASSERT_TRUE(test::runUntil([&] { return flow->implicitHeight() > 0; }));
    const auto children = flow->childItems();
    ASSERT_EQ(children.size(), 3);
    EXPECT_EQ(children[1]->position(), QPointF(48, 0));
    EXPECT_EQ(children[2]->position(), QPointF(0, 20));
    EXPECT_EQ(flow->implicitWidth(), 96);
    EXPECT_EQ(flow->implicitHeight(), 30);
}

}  // namespace
