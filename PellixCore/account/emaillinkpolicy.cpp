/*
 * Two stateless text checks for e-mail sign-in: a shape test for addresses, and a gate that ties a
 * link's scheme, host, port and path to the authentication service.
 */
#include "account/emaillinkpolicy.h"

#include "account/plusconfig.h"
#include "text/textutil.h"

#include <QUrl>

namespace pellix::account {

bool EmailLinkPolicy::isPlausibleEmail(const QString &text) {
    const QString s = text.trimmed();
    const qsizetype length = text::graphemeCount(s);
    if (length < 5 || length > 254) return false;
    for (QChar c : s)
        if (c.isSpace()) return false;
    // An index of -1 is a missing "@" and 0 an empty local part; a differing last index means a
    // second "@".
    const qsizetype at = s.indexOf(QLatin1Char('@'));
    if (at <= 0 || s.lastIndexOf(QLatin1Char('@')) != at) return false;
    const QString domain = s.mid(at + 1);
    return domain.contains(QLatin1Char('.')) && !domain.startsWith(QLatin1Char('.')) &&
           !domain.endsWith(QLatin1Char('.')) && !domain.contains(QStringLiteral(".."));
}

bool EmailLinkPolicy::accepts(const std::optional<QString> &link, const QString &authLinkDomain) {
    if (!link) return false;
    const QUrl url(link->trimmed(), QUrl::StrictMode);
    if (!url.isValid() || authLinkDomain.isEmpty()) return false;
    if (url.scheme().toLower() != QStringLiteral("https")) return false;
    if (url.host().toLower() != authLinkDomain.toLower()) return false;
    // QUrl gives -1 when the text names no port, so a bare host and one with ":443" both pass.
    if (url.port() != -1 && url.port() != 443) return false;
    if (!url.userName().isEmpty() || !url.password().isEmpty()) return false;
    return url.path(QUrl::FullyEncoded).startsWith(QLatin1String(PlusConfig::emailLinkPathPrefix));
}

}  // namespace pellix::account
