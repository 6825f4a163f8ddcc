// Fields (with the edge the app gives its text fields and areas) and menu items under the app's
// palette, drawn offscreen in light and dark: a field's
// border against its own background is at least 3:1 as painted, and a disabled menu item is
// drawn unlike an enabled one.
#include "design/peldesignmodule.h"
#include "design/peltheme.h"
#include "support/contrast.h"
#include "support/qtprinters.h"
#include "support/testsupport.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace pellix;

TEST(PelFieldsScreen, FieldBordersStandOutAndDisabledMenuItemsLookDisabledInBothAppearances) {
    design::PelTheme theme{nullptr, nullptr};
    theme.setReduceMotionSetting(QStringLiteral("on"));
    design::PelTheme::provide(&theme);
    QQmlApplicationEngine engine;
    design::installDesign(engine);
    engine.loadData(R"(
import QtQuick
import QtQuick.Controls
import Pel
ApplicationWindow {
    width: 420; height: 300; visible: true
    palette: PelControls.palette
    color: PelColor.surfaceCanvas
    Column {
        x: 20; y: 20; spacing: 20
        TextField { objectName: "field"; width: 300; background: PelFieldBackground {} }
        TextArea { objectName: "area"; width: 300; height: 60; background: PelFieldBackground {} }
        MenuItem { objectName: "enabled-item"; text: "Enabled item"; width: 240 }
        MenuItem { objectName: "disabled-item"; text: "Disabled item"; enabled: false; width: 240 }
    }
}
)");
    ASSERT_EQ(engine.rootObjects().size(), 1);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
    ASSERT_TRUE(window);
    const auto item = [&](const char *name) { return window->findChild<QQuickItem *>(QLatin1String(name)); };
    const QString folder = qEnvironmentVariable("PELLIX_SHOTS_DIR", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
    QDir().mkpath(folder);
    for (const char *scheme : {"light", "dark"}) {
        SCOPED_TRACE(scheme);
        theme.setColorSchemeSetting(QString::fromLatin1(scheme));
        test::spinFor(std::chrono::milliseconds(80));
        const QImage shot = window->grabWindow();
        ASSERT_FALSE(shot.isNull());
        shot.save(QDir(folder).filePath(QStringLiteral("fields-%1.png").arg(QLatin1String(scheme))));
        const qreal dpr = shot.devicePixelRatio();
        for (const char *name : {"field", "area"}) {
            SCOPED_TRACE(name);
            QQuickItem *f = item(name);
            ASSERT_TRUE(f);
            const QPointF left = f->mapToScene(QPointF(0, f->height() / 2));
            const QColor border = shot.pixelColor(int(std::floor(left.x() * dpr)), int(left.y() * dpr));
            const QColor inside = shot.pixelColor(int((left.x() + f->width() - 8) * dpr), int(left.y() * dpr));
            EXPECT_GE(test::contrastRatio(border, inside), 3.0) << border.name().toStdString() << " on " << inside.name().toStdString();
        }
        // The label's colour as drawn: a disabled item's text is faded, an enabled one's is not.
        const QColor on = item("enabled-item")->property("contentItem").value<QQuickItem *>()->property("color").value<QColor>();
        const QColor off = item("disabled-item")->property("contentItem").value<QQuickItem *>()->property("color").value<QColor>();
        EXPECT_NE(on, off);
        EXPECT_GT(on.alphaF(), 0.99);
        EXPECT_LT(off.alphaF(), 0.5);
    }
}
