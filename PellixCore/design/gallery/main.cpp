#include "design/peldesignmodule.h"
#include "design/peltheme.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(PelPlugin)

using namespace pellix::design;

namespace {

struct Appearance {
    const char *name;
    const char *scheme;
    const char *contrast;
};

constexpr Appearance kAppearances[] = {
    {"light", "light", "off"},
    {"dark", "dark", "off"},
    {"highContrastLight", "light", "on"},
    {"highContrastDark", "dark", "on"},
};

void settle(QQuickView &view) {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        view.contentItem()->polish();
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("gallery");
    if (!QDir().mkpath(out)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(out));
        return 1;
    }

    // The gallery owns its theme: settings in memory, no desktop input, so every run looks the same.
    PelTheme theme(nullptr, nullptr);
    theme.setReduceMotionSetting(QStringLiteral("on"));  // dots at rest: the same picture every run
    PelTheme::provide(&theme);

    QQuickView view;
    installDesign(*view.engine());
    view.setResizeMode(QQuickView::SizeViewToRootObject);
    view.setSource(QUrl(QStringLiteral("qrc:/gallery/Gallery.qml")));
    if (view.status() != QQuickView::Ready) {
        for (const auto &e : view.errors())
            std::fprintf(stderr, "%s\n", qPrintable(e.toString()));
        return 1;
    }
    view.show();

    int written = 0;
    for (const auto &a : kAppearances) {
        theme.setColorSchemeSetting(QString::fromLatin1(a.scheme));
        theme.setIncreaseContrastSetting(QString::fromLatin1(a.contrast));
        settle(view);
        const QImage sheet = view.grabWindow();
        const QString name = QString::fromLatin1(a.name);
        sheet.save(QDir(out).filePath(QStringLiteral("gallery-%1.png").arg(name)));
        ++written;
        // One crop per component section, found by its objectName.
        const auto sections = view.rootObject()->findChildren<QQuickItem *>();
        for (QQuickItem *item : sections) {
            const QString id = item->objectName();
            if (!id.startsWith(u"section-"))
                continue;
            const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            const qreal dpr = sheet.devicePixelRatio();
            const QImage crop = sheet.copy(QRect(int(r.x() * dpr), int(r.y() * dpr), int(r.width() * dpr),
                                                 int(r.height() * dpr)));
            crop.save(QDir(out).filePath(QStringLiteral("%1-%2.png").arg(id.mid(8), name)));
            ++written;
        }
    }
    std::printf("wrote %d images to %s\n", written, qPrintable(QDir(out).absolutePath()));
    return 0;
}
