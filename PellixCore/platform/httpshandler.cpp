#include "platform/httpshandler.h"

#include <gio/gio.h>

#include <memory>

namespace pellix::platform {

namespace {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using AppInfo = std::unique_ptr<GAppInfo, ObjectUnref>;

AppInfo defaultHandler() { return AppInfo(g_app_info_get_default_for_uri_scheme("https")); }

}  // namespace

QString HttpsHandler::name() {
    const AppInfo app = defaultHandler();
    return app ? QString::fromUtf8(g_app_info_get_display_name(app.get())) : QString();
}

std::expected<void, QString> HttpsHandler::launch(const QUrl &uri) {
    const QString scheme = uri.scheme().toLower();
    if (!uri.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http") &&
                           scheme != QLatin1String("file")))
        return std::unexpected(QStringLiteral("Only web addresses and local files open in the browser."));
    const AppInfo app = defaultHandler();
    if (!app) return std::unexpected(QStringLiteral("No web browser is set to open https links."));

    const QByteArray encoded = uri.toEncoded(QUrl::FullyEncoded);
    GList uris{};
    uris.data = const_cast<char *>(encoded.constData());
    GError *error = nullptr;
    if (!g_app_info_launch_uris(app.get(), &uris, nullptr, &error)) {
        const QString why = error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
        g_clear_error(&error);
        return std::unexpected(QStringLiteral("The web browser could not be started: %1").arg(why));
    }
    return {};
}

}  // namespace pellix::platform
