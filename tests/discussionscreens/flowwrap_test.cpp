#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include <gtest/gtest.h>

#include <memory>

// The report's stance chips wrap in a QtQuick Flow: a row takes children until the next one
// would pass the width; the first child of a row never wraps, however wide.
TEST(StanceChipFlow, WrapsAsTheChipsNeed) {
    struct Case {
        const char *children;  // widths, comma-separated, each 20 high
        double x2, y2;         // where the last child lands
        double height;
    };
    for (const auto &c : {Case{"40,40,40", 0, 26, 46}, Case{"40,40", 46, 0, 20}, Case{"150", 0, 0, 20}, Case{"150,10", 0, 26, 46}}) {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        const QByteArray qml = QByteArray("import QtQuick\nFlow { width: 100; spacing: 6\n Repeater { model: [") + c.children +
                               "]; Rectangle { required property var modelData; width: modelData; height: 20 } } }";
        component.setData(qml, QUrl());
        std::unique_ptr<QObject> object(component.create());
        ASSERT_TRUE(object) << component.errorString().toStdString();
        auto *flow = qobject_cast<QQuickItem *>(object.get());
        const auto children = flow->childItems();
        QQuickItem *last = nullptr;
        for (auto *child : children)
            if (child->width() > 0) last = child;
        ASSERT_TRUE(last);
        EXPECT_EQ(last->x(), c.x2) << c.children;
        EXPECT_EQ(last->y(), c.y2) << c.children;
        EXPECT_EQ(flow->implicitHeight(), c.height) << c.children;
    }
}
