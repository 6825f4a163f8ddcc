/*
 * Pure parsing for the two sign-in flows: it finds the one-time code in an e-mailed link, and it
 * splits the first line of a request made to the loopback listener. Neither function keeps state,
 * so readRequestHead() starts from the first byte each time and its caller passes everything
 * received so far.
 */
#include "Pellix_Mac/signin/signinparsing.h"

#include <QList>
#include <QUrl>
#include <QUrlQuery>

namespace pellix::signin {

std::optional<QString> signInCode(const QString &link) {
    auto codeOf = [](const QUrlQuery &query) -> std::optional<QString> {
        const QString code = query.queryItemValue(u"oobCode"_qs, QUrl::FullyDecoded);
        if (query.queryItemValue(u"mode"_qs, QUrl::FullyDecoded) == u"signIn"_qs && !code.isEmpty()) return code;
        return std::nullopt;
    };
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    const QUrlQuery query(url);
    if (auto code = codeOf(query)) return code;
    if (!query.hasQueryItem(u"link"_qs)) return std::nullopt;
    // One level deep and https only: a nested link names no further link of its own.
    const QUrl inner(query.queryItemValue(u"link"_qs, QUrl::FullyDecoded), QUrl::StrictMode);
    if (!inner.isValid() || inner.scheme().toLower() != u"https"_qs) return std::nullopt;
    const QUrlQuery innerQuery(inner);
    if (innerQuery.hasQueryItem(u"link"_qs)) return std::nullopt;
    return codeOf(innerQuery);
}

RequestHead readRequestHead(const QByteArray &received, qsizetype maxBytes) {
    const qsizetype end = received.indexOf("\r\n\r\n");
    // With a cap of 8192, 8191 bytes without a blank line are incomplete and 8192 are refused. A
    // blank line that ends past the cap is refused too.
    if (end < 0 || end + 4 > maxBytes)
        return {received.size() >= maxBytes ? RequestHead::Status::refused : RequestHead::Status::incomplete, {}, {}};
    const QByteArray line = received.left(received.indexOf("\r\n"));
    const QList<QByteArray> parts = line.split(' ');
    // Splitting at single spaces keeps empty parts, so a doubled space makes four parts and is
    // refused.
    if (parts.size() != 3 || parts[0].isEmpty() || !parts[1].startsWith('/') || !parts[2].startsWith("HTTP/1."))
        return {RequestHead::Status::refused, {}, {}};
    return {RequestHead::Status::complete, parts[0], parts[1]};
}

}  // namespace pellix::signin
