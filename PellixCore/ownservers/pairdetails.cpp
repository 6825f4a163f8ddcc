#include "ownservers/pairdetails.h"

#include "lan/lancontract.h"
#include "lan/servercertificate.h"
#include "text/textutil.h"

#include <QHostAddress>
#include <QUrl>
#include <QUrlQuery>

namespace pellix::ownservers {

namespace {

constexpr qsizetype maxAddresses = 16;

// A numeric address or a host name: anything else could change what the link points at.
bool usableHost(const QString &host) {
    if (host.isEmpty() || host.size() > 253) return false;
    if (QHostAddress probe; probe.setAddress(host)) return true;
    for (const QChar c : host)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'-' && c != u'.') return false;
    return true;
}

}  // namespace

QString PairDetails::link() const {
    QUrlQuery query;
    const auto add = [&](const QString &key, const QString &value) {
        query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    add(QStringLiteral("name"), name);
    add(QStringLiteral("addresses"), addresses.join(u','));
    add(QStringLiteral("port"), QString::number(port));
    add(QStringLiteral("code"), code);
    add(QStringLiteral("fingerprint"), fingerprint);
    add(QStringLiteral("id"), installId);
    return QStringLiteral("pellix://pair?") + query.toString(QUrl::FullyEncoded);
}

std::optional<PairDetails> PairDetails::fromLink(const QString &link) {
    const QUrl url(link.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("pellix") || url.host() != QLatin1String("pair")) return std::nullopt;
    const QUrlQuery query(url);
    const auto value = [&](const char *key) { return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded); };

    PairDetails d;
    d.name = shownText(value("name"));
    bool portOk = false;
    d.port = value("port").toInt(&portOk);
    if (!portOk || d.port < 1 || d.port > 65535) return std::nullopt;
    d.code = lan::LANContract::normalisedCode(value("code"));
    if (d.code.size() != lan::LANContract::pairingCodeDigits) return std::nullopt;
    d.fingerprint = value("fingerprint");
    if (lan::ServerCertificate::transportPin(d.fingerprint).isEmpty()) return std::nullopt;
    d.installId = value("id");
    if (d.installId.isEmpty() || d.installId.size() > 64 || !usableHost(d.installId)) return std::nullopt;
    for (const QString &host : value("addresses").split(u',', Qt::SkipEmptyParts)) {
        if (!usableHost(host)) return std::nullopt;
        if (d.addresses.size() < maxAddresses) d.addresses << host;
    }
    if (d.addresses.isEmpty()) return std::nullopt;
    return d;
}

QString shownText(const QString &text, qsizetype limit) {
    QString clean;
    clean.reserve(std::min(text.size(), limit + 1));
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            continue;
        clean.append(c);
    }
    clean = clean.trimmed();
    if (clean.size() > limit) clean = text::graphemePrefix(clean, limit);
    return clean;
}

QString shortFingerprint(const QString &fingerprint) {
    const QString head = fingerprint.left(16);
    QStringList groups;
    for (qsizetype i = 0; i < head.size(); i += 4) groups << head.mid(i, 4);
    return groups.join(u' ');
}

}  // namespace pellix::ownservers
