#include "local/bytecountformat.h"

#include <QLocale>

namespace pellix::local::ByteCountFormat {

namespace {

QString format(double bytes, double unit) {
    static const char *units[] = {"bytes", "KB", "MB", "GB", "TB", "PB"};
    if (bytes < unit) return QStringLiteral("%1 %2").arg(qint64(bytes)).arg(QLatin1String(bytes == 1 ? "byte" : "bytes"));
    int i = 0;
    while (bytes >= unit && i < 5) {
        bytes /= unit;
        ++i;
    }
    // Whole numbers lose their ".0"; the rest keep one digit (two from GB on).
    const int digits = (bytes == qint64(bytes)) ? 0 : (i >= 3 ? 2 : 1);
    QString number = QLocale::c().toString(bytes, 'f', digits);
    if (number.contains(QLatin1Char('.'))) {
        while (number.endsWith(QLatin1Char('0'))) number.chop(1);
        if (number.endsWith(QLatin1Char('.'))) number.chop(1);
    }
    return QStringLiteral("%1 %2").arg(number, QLatin1String(units[i]));
}

}  // namespace

QString file(qint64 bytes) { return format(double(std::max<qint64>(bytes, 0)), 1000.0); }
QString memory(quint64 bytes) { return format(double(bytes), 1024.0); }

}  // namespace pellix::local::ByteCountFormat
