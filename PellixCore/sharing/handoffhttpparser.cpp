/*
 * Reads the head of an HTTP/1.x request from the bytes received so far and yields the parsed head
 * with the offset of its body, a request for more bytes, or a thrown error. Nothing is kept
 * between calls, so the buffer is scanned again from its first byte each time. The body itself is
 * not touched; only its announced length is checked against the caller's limit.
 */
#include "sharing/handoffhttpparser.h"

#include "text/textutil.h"

#include <QStringDecoder>

namespace pellix::sharing {

HandoffHTTPRequest::HandoffHTTPRequest(QString method_, QString path_, std::optional<QString> query_,
                                       const QMap<QString, QString> &headers_, QByteArray body_)
    : method(std::move(method_)), path(std::move(path_)), query(std::move(query_)), body(std::move(body_)) {
    for (auto it = headers_.cbegin(); it != headers_.cend(); ++it) {
        const QString name = it.key().toLower();
        // QMap walks its keys in order and upper case sorts first, so of "Host" and "host" the
        // value of "Host" stays.
        if (!headers.contains(name)) headers.insert(name, it.value());
    }
}

std::optional<QString> HandoffHTTPRequest::header(const QString &name) const {
    const auto it = headers.constFind(name.toLower());
    if (it == headers.cend()) return std::nullopt;
    return *it;
}

namespace {

bool isAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

}  // namespace

HandoffHTTPParser::HeadResult HandoffHTTPParser::parseHead(const QByteArray &buffer, std::int64_t maxBodyBytes) {
    using E = HandoffHTTPParseError;
    // Checked before the terminator is looked for, so a peer that is not speaking HTTP fails on
    // its first byte instead of waiting for more. An empty buffer passes and ends as NeedMore.
    if (!buffer.isEmpty() && !(buffer[0] >= 'A' && buffer[0] <= 'Z')) throw E::malformed;
    const qsizetype end = buffer.indexOf(headTerminator);
    if (end < 0) {
        if (buffer.size() > maxHeaderBytes) throw E::headersTooLarge;
        return NeedMore{};
    }
    if (end > maxHeaderBytes) throw E::headersTooLarge;

    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(QByteArrayView(buffer.constData(), end));
    // The decoder call is lazy and runs when assigned to the QString, so the error flag means
    // something only after that.
    if (decoder.hasError()) throw E::malformed;

    const QStringList lines = text.split(QStringLiteral("\r\n"));
    const QStringList parts = lines.first().split(u' ', Qt::SkipEmptyParts);
    if (parts.size() != 3) throw E::malformed;
    if (parts[2] != u"HTTP/1.1" && parts[2] != u"HTTP/1.0") throw E::unsupportedVersion;

    HandoffHTTPHead head;
    head.method = parts[0].toUpper();
    for (QChar c : head.method)
        if (!isAsciiLetter(c)) throw E::malformed;
    const QString &target = parts[1];
    if (!target.startsWith(u'/') || target.contains(QChar(0))) throw E::malformed;
    const qsizetype question = target.indexOf(u'?');
    // "/a?b=1?c" gives path "/a" and query "b=1?c"; "/a?" gives a query that is present but empty.
    if (question < 0) {
        head.path = target;
    } else {
        head.path = target.left(question);
        head.query = target.mid(question + 1);
    }

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString &line = lines[i];
        const qsizetype colon = line.indexOf(u':');
        if (colon <= 0) throw E::malformed;
        const QString name = text::trimmedBlanks(line.left(colon)).toLower();
        const QString value = text::trimmedBlanks(line.mid(colon + 1));
        // A second copy of these three would leave the body length, host or credentials ambiguous.
        // For other names the last value wins.
        if (head.headers.contains(name)
            && (name == u"content-length" || name == u"host" || name == u"authorization"))
            throw E::malformed;
        head.headers.insert(name, value);
    }

    if (const auto te = head.headers.constFind(QStringLiteral("transfer-encoding"));
        te != head.headers.cend() && !te->isEmpty())
        throw E::chunkedBodyNotSupported;
    if (const auto cl = head.headers.constFind(QStringLiteral("content-length")); cl != head.headers.cend()) {
        if (cl->isEmpty()) throw E::malformed;
        std::int64_t length = 0;
        for (QChar c : *cl) {
            if (c < u'0' || c > u'9') throw E::malformed;
            const int digit = c.unicode() - u'0';
            // Tests before multiplying, so length cannot overflow: after 922337203685477580 a
            // digit 7 still fits and an 8 is refused.
            if (length > (INT64_MAX - digit) / 10) throw E::malformed;
            length = length * 10 + digit;
        }
        head.contentLength = length;
    }
    // Without a Content-Length the length is 0, which means no body; a length equal to the limit
    // is accepted.
    if (head.contentLength > maxBodyBytes) throw E::bodyTooLarge;
    head.expectsContinue = head.headers.value(QStringLiteral("expect")).toLower() == u"100-continue";
    return Head{std::move(head), end + headTerminator.size()};
}

}  // namespace pellix::sharing
