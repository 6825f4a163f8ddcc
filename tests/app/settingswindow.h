/*
 * Loads the application's main window into a QML engine for tests and opens its settings window.
 * Call loadAppWindow first, since openSettingsPanes works on the engine's root object. The caller
 * owns both engine and root.
 */
#pragma once

#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotimages.h"
#include "design/peldesignmodule.h"
#include "guisupport/finditem.h"
#include "imagegenviews/generatedimagethumbnailprovider.h"
#include "mathviews/mathviews.h"
#include "support/testsupport.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace pellix::test {

// The application's own window, as main() loads it.
inline void loadAppWindow(QQmlApplicationEngine &engine, app::AppRoot &root) {
    // The image providers and the initial app property must be in place before load(), which
    // creates the window and evaluates its bindings.
    design::installDesign(engine);
    mathviews::installMathImageProvider(engine, root.mathImages());
    imagegenviews::installGeneratedImageProvider(engine, root.images().store, root.images().thumbnails, &root.context());
    engine.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(&root)}});
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/PellixApp/qml/Main.qml")));
}

// Settings… of the loaded window: the settings window's panes, or nothing.
inline QQuickItem *openSettingsPanes(QQmlApplicationEngine &engine) {
    // A failed load leaves no root object, which gives null here instead of a crash.
    if (engine.rootObjects().size() != 1) return nullptr;
    QObject *window = engine.rootObjects().front();
    QMetaObject::invokeMethod(window, "showSettings");
    auto *settings = window->findChild<QQuickWindow *>(QStringLiteral("settings-window"));
    if (!settings) return nullptr;
    // The predicate stores what it finds, so after a timeout panes is still null and the result of
    // runUntil can be ignored.
    QQuickItem *panes = nullptr;
    (void)runUntil([&] { return (panes = findItem(settings->contentItem(), QStringLiteral("settings-panes"))); });
    return panes;
}

}  // namespace pellix::test
