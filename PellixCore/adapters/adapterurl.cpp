#include "adapters/adapterurl.h"

#include <QRegularExpression>

namespace pellix::adapters {

QString failureDisplayURL(const QString &baseURL) {
    QString text = baseURL;
    const qsizetype cut = text.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    if (cut >= 0) text.truncate(cut);
    // The authority runs from after "//" to the next "/"; user-info ends at its last "@".
    const qsizetype scheme = text.indexOf(QStringLiteral("//"));
    const qsizetype start = scheme >= 0 ? scheme + 2 : 0;
    qsizetype end = text.indexOf(QLatin1Char('/'), start);
    if (end < 0) end = text.size();
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'), end - 1);
    if (at >= start && at < end) text.remove(start, at + 1 - start);
    return text;
}

}  // namespace pellix::adapters
