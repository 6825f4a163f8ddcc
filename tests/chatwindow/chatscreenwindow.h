#pragma once

// The chat screen in an offscreen window of its own, found by accessibility identifiers, and
// where its screenshots go.
#include "Pellix_Mac/chatwindow/macchatview.h"

#include "design/peldesignmodule.h"
#include "design/peltheme.h"
#include "guisupport/finditem.h"
#include "mathviews/mathviews.h"
#include "support/testsupport.h"

#include <QDir>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

#include <algorithm>

namespace pellix::chatwindow::test {

using pellix::test::findItem;

inline QQuickItem *findVisible(QQuickItem *root, const QString &name) {
    if (!root->isVisible()) return nullptr;
    if (root->objectName() == name) return root;
    for (auto *child : root->childItems())
        if (auto *found = findVisible(child, name)) return found;
    return nullptr;
}

// Screenshots go to PELLIX_SHOTS_DIR when set, else into the test's own data folder.
inline QString shotPath(const QString &name) {
    const QString dir = qEnvironmentVariableIsSet("PELLIX_SHOTS_DIR")
                            ? qEnvironmentVariable("PELLIX_SHOTS_DIR")
                            : QDir(qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath())).filePath("shots");
    QDir().mkpath(dir);
    return QDir(dir).filePath(name);
}

// The QML files an engine reads, in order: what a screen loads when.
struct LoadedFiles : QQmlAbstractUrlInterceptor {
    QUrl intercept(const QUrl &url, DataType type) override {
        if (type == QmlFile) urls.append(url.toString());
        return url;
    }
    bool any(const QString &fileName) const {
        return std::any_of(urls.begin(), urls.end(), [&](const QString &u) { return u.endsWith(QLatin1Char('/') + fileName); });
    }
    QStringList urls;
};

// The chat screen in an offscreen window of its own; `formulaImages` is the store of the
// screen's formula presenter.
struct ScreenWindow {
    ScreenWindow(design::PelTheme &theme, MacChatView &screen,
                 std::shared_ptr<mathviews::MathImageStore> formulaImages = std::make_shared<mathviews::MathImageStore>()) {
        theme.setReduceMotionSetting(QStringLiteral("on"));
        design::PelTheme::provide(&theme);
        design::installDesign(*view.engine());
        mathviews::installMathImageProvider(*view.engine(), std::move(formulaImages));  // as the application's engine has it
        QObject::connect(view.engine(), &QQmlEngine::warnings, [this](const QList<QQmlError> &errors) {
            for (const auto &e : errors) warnings.append(e.toString());
        });
        view.engine()->addUrlInterceptor(&loaded);
        view.setInitialProperties({{QStringLiteral("screen"), QVariant::fromValue(&screen)}});
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(760, 720);
        view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Pellix/ChatWindow/qml/ChatScreen.qml")));
        if (view.status() != QQuickView::Ready) return;
        view.show();
        pellix::test::runUntil([&] { return view.rootObject()->width() > 0; });
    }
    bool ready() const { return view.status() == QQuickView::Ready && view.rootObject()->width() > 0; }
    QString error() const { return view.errors().value(0).toString(); }
    LoadedFiles loaded;  // outlives the view's engine
    QQuickView view;
    QStringList warnings;  // what QML reported while the screen was loaded and used
};

}  // namespace pellix::chatwindow::test
