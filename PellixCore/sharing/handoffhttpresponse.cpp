/*
 * Builds replies and turns their status and headers into bytes for a connection that closes after
 * the reply. JSON and error replies share one path, since an error is a small JSON object. The
 * body is not part of the serialised head, so the writer passes its length or asks for chunked
 * framing, then wraps each piece of a stream and ends with the last-chunk constant.
 */
#include "sharing/handoffhttpresponse.h"

#include "text/json.h"

#include <algorithm>
#include <vector>

namespace pellix::sharing {

HandoffHTTPResponse HandoffHTTPResponse::json(int status, const nlohmann::json &value, QMap<QString, QString> headers) {
    HandoffHTTPResponse response;
    response.status = status;
    QByteArray body;
    // A value that cannot be written becomes an empty object; status and headers stay as given, so
    // the client still gets a well-formed reply.
    try {
        // nlohmann::json keeps object keys sorted, so the text comes out in key order.
        body = QByteArray::fromStdString(text::writeCompactJson(value));
    } catch (const std::exception &) {
        body = QByteArrayLiteral("{}");
    }
    // Inserted after the caller's headers, so it replaces a "Content-Type" given there.
    headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    response.headers = std::move(headers);
    response.body = std::move(body);
    return response;
}

HandoffHTTPResponse HandoffHTTPResponse::error(int status, const QString &message, const QString &type,
                                               QMap<QString, QString> headers) {
    // nlohmann::json turns a braced list into an object when each element is a pair that starts
    // with a string, hence the nesting.
    nlohmann::json object = {{"error", {{"message", message.toStdString()}, {"type", type.toStdString()}}}};
    return json(status, object, std::move(headers));
}

QByteArray HandoffHTTPResponse::headData(qint64 bodyLength, bool chunked) const {
    // Works on a copy so that the response stays unchanged; the inserts below replace fields of
    // the same spelling.
    QMap<QString, QString> fields = headers;
    fields.insert(QStringLiteral("Connection"), QStringLiteral("close"));
    fields.insert(QStringLiteral("Cache-Control"), QStringLiteral("no-store"));
    fields.insert(QStringLiteral("X-Content-Type-Options"), QStringLiteral("nosniff"));
    // Only one framing field is added, and bodyLength is ignored when chunked.
    if (chunked)
        fields.insert(QStringLiteral("Transfer-Encoding"), QStringLiteral("chunked"));
    else
        fields.insert(QStringLiteral("Content-Length"), QString::number(bodyLength));
    // QMap orders by QString::operator<, which compares UTF-16 code units: upper case first.
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status).toUtf8() + "\r\n";
    const auto breaksLine = [](const QString &s) { return s.contains(u'\r') || s.contains(u'\n'); };
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        // A line break would end the field early and turn the rest into another header line, so
        // the whole field is dropped.
        if (breaksLine(it.key()) || breaksLine(it.value())) continue;
        out += it.key().toUtf8() + ": " + it.value().toUtf8() + "\r\n";
    }
    out += "\r\n";
    return out;
}

QString HandoffHTTPResponse::reasonPhrase(int status) {
    switch (status) {
    case 100: return QStringLiteral("Continue");
    case 200: return QStringLiteral("OK");
    case 204: return QStringLiteral("No Content");
    case 400: return QStringLiteral("Bad Request");
    case 401: return QStringLiteral("Unauthorized");
    case 403: return QStringLiteral("Forbidden");
    case 404: return QStringLiteral("Not Found");
    case 405: return QStringLiteral("Method Not Allowed");
    case 408: return QStringLiteral("Request Timeout");
    case 411: return QStringLiteral("Length Required");
    case 413: return QStringLiteral("Payload Too Large");
    case 421: return QStringLiteral("Misdirected Request");
    case 429: return QStringLiteral("Too Many Requests");
    case 500: return QStringLiteral("Internal Server Error");
    case 501: return QStringLiteral("Not Implemented");
    case 502: return QStringLiteral("Bad Gateway");
    case 503: return QStringLiteral("Service Unavailable");
    // Keeps the status line complete for other codes: 418 gives "HTTP/1.1 418 Status".
    default: return QStringLiteral("Status");
    }
}

QByteArray HandoffHTTPResponse::chunkFrame(const QByteArray &chunk) {
    // The size is in hex: 26 bytes start with "1a". An empty chunk gives the same bytes as
    // lastChunk and would end the stream, so callers must not frame one.
    return QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
}

}  // namespace pellix::sharing
