#include "text/counted.h"

namespace pellix::text {

QString nounFor(qint64 n, const QString &one, const QString &many) { return n == 1 ? one : many; }

QString counted(qint64 n, const QString &one, const QString &many, const QLocale &locale) {
    return locale.toString(n) + QLatin1Char(' ') + nounFor(n, one, many);
}

QString counted(qint64 n, const QString &one, const QLocale &locale) {
    return counted(n, one, one + QLatin1Char('s'), locale);
}

}  // namespace pellix::text
