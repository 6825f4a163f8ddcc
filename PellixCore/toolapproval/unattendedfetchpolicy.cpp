/*
 * Decides from a tool call's raw JSON arguments whether its url may be fetched without approval;
 * each check can only refuse, so anything missing, malformed or unexpected ends in false.
 */
#include "toolapproval/unattendedfetchpolicy.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace pellix::toolapproval::UnattendedFetchPolicy {

bool allows(const QString &arguments) {
    const QJsonDocument doc = QJsonDocument::fromJson(arguments.toUtf8());
    if (!doc.isObject()) return false;
    const QJsonValue value = doc.object().value(QLatin1String("url"));
    if (!value.isString()) return false;                                          // 1
    const QUrl url(value.toString().trimmed(), QUrl::StrictMode);
    if (!url.isValid()) return false;                                             // 2
    if (url.scheme().toLower() != QLatin1String("https")) return false;           // 3
    if (url.host().isEmpty()) return false;                                       // 4
    if (!url.userName().isEmpty() || !url.password().isEmpty()) return false;     // 5
    // port() is -1 when the address names none; an explicit 443 means the same for https.
    if (url.port() != -1 && url.port() != 443) return false;                      // 6
    if (url.hasQuery() || url.hasFragment()) return false;                        // 7
    // Counted after percent-encoding: "é" becomes %C3%A9, six characters, so a slash and 33 of
    // them make 199 and pass, while 34 make 205 and fail.
    return url.path(QUrl::FullyEncoded).size() <= maxPathLength;                  // 8
}

}  // namespace pellix::toolapproval::UnattendedFetchPolicy
