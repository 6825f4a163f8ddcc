/*
 * Formats times and byte counts for the sync screens from the given locale's own patterns and
 * units.
 */
#include "syncviews/syncformat.h"

#include <QDateTime>
#include <QRegularExpression>

namespace pellix::syncviews {

QString formatWhen(qint64 ms, const QLocale &locale) {
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
    // The locale's long date without the weekday and with the month's short name.
    QString pattern = locale.dateFormat(QLocale::LongFormat);
    // From "dddd, MMMM d, yyyy" this takes "dddd, " and leaves the single d of the day alone; the
    // month step then gives "MMM d, yyyy". A weekday at the end can leave a space, hence the later
    // trim.
    static const QRegularExpression weekday(QStringLiteral("d{4}[,.]?\\s*"));
    pattern.remove(weekday);
    pattern.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return locale.toString(when.date(), pattern.trimmed()) + QStringLiteral(", ") +
           locale.toString(when.time(), QLocale::ShortFormat);
}

QString formatBytes(qint64 bytes, const QLocale &locale) {
    return locale.formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

}  // namespace pellix::syncviews
