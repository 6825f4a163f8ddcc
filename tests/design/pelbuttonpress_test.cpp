// The design's buttons pressed as a screen reader presses them (the accessible Press action):
// an enabled one is clicked once, a disabled one not at all.
#include "design/peldesignmodule.h"
#include "design/peltheme.h"
#include "support/testsupport.h"

#include <QAccessible>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace pellix;

// All the button types load in one inline window and are driven through the accessibility
// interface, so no mouse event or focus takes part. The theme is declared before the engine
// because locals die in reverse order, which keeps it alive as long as the items that may read it.
TEST(PelButtonPress, TheAccessiblePressClicksAnEnabledButtonOnly) {
    design::PelTheme theme{nullptr, nullptr};
    design::PelTheme::provide(&theme);
    QQmlApplicationEngine engine;
    design::installDesign(engine);
    engine.loadData(R"(
import QtQuick
import Pel
Window {
    width: 400; height: 400; visible: true
    Column {
        PelButton { objectName: "PelButton"; text: "Go" }
        PelIconButton { objectName: "PelIconButton"; label: "Go"; systemImage: "plus" }
        PelTextButton { objectName: "PelTextButton"; text: "Go" }
        PlusRowButton { objectName: "PlusRowButton"; text: "Go" }
    }
}
)");
    // A QML error in the text above leaves no root object, so a component that fails to load stops
    // the test here.
    ASSERT_EQ(engine.rootObjects().size(), 1);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
    ASSERT_TRUE(window);
    for (const char *name : {"PelButton", "PelIconButton", "PelTextButton", "PlusRowButton"}) {
        SCOPED_TRACE(name);
        QQuickItem *button = window->findChild<QQuickItem *>(QLatin1String(name));
        ASSERT_TRUE(button);
        // The string form of the signal is needed because the item is held as a plain QQuickItem,
        // which declares no clicked signal in C++.
        QSignalSpy clicked(button, SIGNAL(clicked()));
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(button);
        ASSERT_TRUE(accessible && accessible->actionInterface());
        EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Go"));
        ASSERT_TRUE(accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_EQ(clicked.count(), 1);
        // The spy is kept from the enabled press, so a count still at 1 means the second press
        // added nothing.
        button->setEnabled(false);
        accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_EQ(clicked.count(), 1) << "a disabled button was clicked";
    }
}
