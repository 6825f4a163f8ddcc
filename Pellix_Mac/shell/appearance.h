#pragma once

#include <QString>

namespace pellix::shell {

// The "appTheme" setting as the design's colour scheme: "light" and "dark" pick that
// appearance; "system", an empty text or anything else follows the desktop.
inline QString colorSchemeForAppTheme(const QString &appTheme) {
    if (appTheme == QLatin1String("light") || appTheme == QLatin1String("dark")) return appTheme;
    return QStringLiteral("system");
}

}  // namespace pellix::shell
