// A scrolling sheet holding a short and a long text area, each in a scroll view with the relay:
// the wheel over a field scrolls the field while it can move that way, and the sheet once it
// cannot, so a field under the pointer never stops the sheet.
#include "design/peldesignmodule.h"
#include "design/peltheme.h"
#include "support/testsupport.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace pellix;

namespace {

class PelWheelRelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        design::PelTheme::provide(&theme);
        design::installDesign(engine);
        engine.loadData(R"(
import QtQuick
import QtQuick.Controls
import Pel
ApplicationWindow {
    width: 400; height: 300; visible: true
    Flickable {
        objectName: "sheet"
        anchors.fill: parent
        contentHeight: column.height
        clip: true
        Column {
            id: column
            width: parent.width
            Rectangle { width: parent.width; height: 60; color: "grey" }
            ScrollView {
                width: parent.width; height: 90
                TextArea { objectName: "short"; PelWheelRelay {} text: "Two\nlines" }
            }
            ScrollView {
                objectName: "longView"
                width: parent.width; height: 90
                TextArea {
                    objectName: "long"
                    PelWheelRelay {}
                    text: Array.from({ length: 40 }, (_, i) => "line " + i).join("\n")
                }
            }
            Rectangle { width: parent.width; height: 900; color: "lightgrey" }
        }
    }
}
)");
        ASSERT_EQ(engine.rootObjects().size(), 1);
        window = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
        ASSERT_TRUE(window);
        ASSERT_TRUE(test::runUntil([&] { return window->isExposed(); }));
        sheet = window->findChild<QQuickItem *>(QStringLiteral("sheet"));
        longField = window->findChild<QQuickItem *>(QStringLiteral("long"));
        shortField = window->findChild<QQuickItem *>(QStringLiteral("short"));
        ASSERT_TRUE(sheet && longField && shortField);
        longView = window->findChild<QQuickItem *>(QStringLiteral("longView"));
        ASSERT_TRUE(longView);
        longScroller = longField->parentItem()->parentItem();  // the scroll view's own Flickable
        ASSERT_TRUE(longScroller->property("contentY").isValid());
    }
    // Notches of the wheel over the item's visible top left (a negative notch scrolls down).
    void wheel(QQuickItem *over, int notches) {
        const QPointF at = over->mapToScene(QPointF(20, 10));
        QWheelEvent event(at, window->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(window, &event);
        test::spinFor(std::chrono::milliseconds(20));
    }
    static qreal y(QQuickItem *f) { return f->property("contentY").toReal(); }

    design::PelTheme theme{nullptr, nullptr};
    QQmlApplicationEngine engine;
    QQuickWindow *window = nullptr;
    QQuickItem *sheet = nullptr, *longField = nullptr, *shortField = nullptr, *longView = nullptr, *longScroller = nullptr;
};

}  // namespace

TEST_F(PelWheelRelayTest, AFieldThatCannotScrollHandsTheWheelToTheSheet) {
    wheel(shortField, -1);
    EXPECT_GT(y(sheet), 0);
    const qreal down = y(sheet);
    wheel(shortField, 1);
    EXPECT_LT(y(sheet), down);
}

TEST_F(PelWheelRelayTest, ALongFieldScrollsItselfFirstThenTheSheet) {
    wheel(longView, -1);
    EXPECT_GT(y(longScroller), 0);
    EXPECT_EQ(y(sheet), 0) << "the field took the wheel";
    for (int i = 0; i < 60 && !longScroller->property("atYEnd").toBool(); ++i) wheel(longView, -1);
    ASSERT_TRUE(longScroller->property("atYEnd").toBool());
    const qreal fieldAtEnd = y(longScroller);
    wheel(longView, -1);
    EXPECT_GT(y(sheet), 0) << "at its end the field hands the wheel on";
    EXPECT_EQ(y(longScroller), fieldAtEnd);
    // Upwards the field moves again before the sheet does.
    const qreal sheetNow = y(sheet);
    wheel(longView, 1);
    EXPECT_LT(y(longScroller), fieldAtEnd);
    EXPECT_EQ(y(sheet), sheetNow);
}
