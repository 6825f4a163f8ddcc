#pragma once

#include "design/peldesignmodule.h"
#include "design/peltheme.h"
#include "guisupport/finditem.h"
#include "guisupport/inlinescreen.h"
#include "support/testsupport.h"

#include <QDir>
#include <QQmlContext>
#include <QQuickView>

#include <gtest/gtest.h>

#include <memory>

namespace pellix::sharedviewstest {

// One shared view at a time, made from a QML text in an offscreen window; pictures of it in
// light and dark go to PELLIX_SHOTS_DIR (else the test's data root) for a person to look at.
class ViewFixture : public ::testing::Test {
protected:
    void SetUp() override {
        design::PelTheme::provide(&theme);
        design::installDesign(*view.engine());
    }
    QQuickItem *show(const QByteArray &qml, const QVariantMap &properties = {}) {
        for (auto it = properties.begin(); it != properties.end(); ++it)
            view.rootContext()->setContextProperty(it.key(), it.value());
        screen = std::make_unique<test::InlineScreen>(
            view, "import QtQuick\nimport Pel\nimport Pellix.SharedViews\n" + qml, QUrl(QStringLiteral("qrc:/test.qml")));
        EXPECT_TRUE(screen->item()) << screen->errorString().toStdString();
        return screen->item();
    }
    // From the window down: popups live in its overlay, beside the root.
    QQuickItem *find(const QString &name) const { return test::findItem(view.contentItem(), name); }
    void shoot(const QString &name) {
        const QString folder =
            qEnvironmentVariable("PELLIX_SHOTS_DIR", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
        QDir().mkpath(folder);
        for (const char *scheme : {"light", "dark"}) {
            theme.setColorSchemeSetting(QString::fromLatin1(scheme));
            test::spinFor(std::chrono::milliseconds(50));
            EXPECT_TRUE(view.grabWindow().save(QDir(folder).filePath(QStringLiteral("%1-%2.png").arg(name, QLatin1String(scheme)))));
        }
        theme.setColorSchemeSetting(QStringLiteral("light"));
    }

    // An object the screen shows, kept until the screen is gone.
    template <class T, class... Args>
    T &keep(Args &&...args) {
        owned.push_back(std::make_unique<T>(std::forward<Args>(args)...));
        return static_cast<T &>(*owned.back());
    }

    design::PelTheme theme{nullptr, nullptr};
    std::vector<std::unique_ptr<QObject>> owned;
    QQuickView view;
    std::unique_ptr<test::InlineScreen> screen;
};

}  // namespace pellix::sharedviewstest
