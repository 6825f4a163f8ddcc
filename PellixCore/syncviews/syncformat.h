#pragma once

#include <QLocale>
#include <QString>

namespace pellix::syncviews {

// Milliseconds since 1970 as an abbreviated date and a short time in the locale.
QString formatWhen(qint64 ms, const QLocale &locale = QLocale());
// A byte count the way file sizes are shown: decimal units.
QString formatBytes(qint64 bytes, const QLocale &locale = QLocale());

}  // namespace pellix::syncviews
