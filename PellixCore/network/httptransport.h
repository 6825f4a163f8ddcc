#pragma once

#include "network/urlerror.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

namespace pellix::network {

// Header fields in the order given; names compare case-insensitively.
class HttpHeaders {
public:
    HttpHeaders() = default;
    HttpHeaders(std::initializer_list<std::pair<QByteArray, QByteArray>> fields);

    void add(const QByteArray &name, const QByteArray &value);
    // Replaces every field of that name with one.
    void set(const QByteArray &name, const QByteArray &value);
    void remove(const QByteArray &name);
    // The first value of a field, or nothing.
    std::optional<QByteArray> value(const QByteArray &name) const;
    bool contains(const QByteArray &name) const { return value(name).has_value(); }

    const QList<std::pair<QByteArray, QByteArray>> &fields() const { return m_fields; }
    bool isEmpty() const { return m_fields.isEmpty(); }

private:
    QList<std::pair<QByteArray, QByteArray>> m_fields;
};

// The connected peer of a transfer, as the socket sees it.
struct PeerAddress {
    QString ip;  // numeric, no brackets ("127.0.0.1", "::1")
    int port = 0;
    QString localIp;
    int localPort = 0;
};

// One redirect the server asked for.
struct RedirectHop {
    int status = 0;
    QUrl from;
    QUrl to;  // Location resolved against `from`
};

// Says whether a redirect hop is followed. Runs on the caller's thread; a hop it lets through
// is connected (and its peer checked) only after it answered.
using RedirectPolicy = std::function<bool(const RedirectHop &)>;

// Says whether the transfer may go on to this peer. Runs on the network thread after the
// connection is made (or reused) and before any request byte is sent, so it must be
// thread-safe and quick. Answering false ends the transfer with URLError cancelled/peerRefused.
using PeerCheck = std::function<bool(const PeerAddress &)>;

struct HttpRequest {
    QUrl url;
    QByteArray method = "GET";
    HttpHeaders headers;
    QByteArray body;

    // No byte in either direction for this long ends the transfer (timedOut); 0 = never.
    std::chrono::milliseconds idleTimeout{std::chrono::seconds(60)};
    // The whole transfer, body included; 0 = no limit.
    std::chrono::milliseconds totalTimeout{0};

    // Absent: a redirect is never followed and its 3xx response is the answer.
    RedirectPolicy redirectPolicy;
    PeerCheck peerCheck;

    // Base64 SHA-256 digests of the server's SubjectPublicKeyInfo. When any are given they are
    // the whole trust decision: the chain and host name are not checked (paired servers carry
    // self-signed certificates), and a key matching none fails with secureConnectionFailed.
    QList<QByteArray> pinnedPublicKeys;
    // TLS 1.2 or later only; an older server fails with secureConnectionFailed.
    bool requireTls12 = false;

    // Never through a proxy, whatever the environment names (for servers on this machine).
    bool noProxy = false;

    qint64 maxLineBytes = 32 * 1024 * 1024;   // longest body line a reader accepts
    qint64 maxBodyBytes = 256 * 1024 * 1024;  // body bytes a transfer may bring; 0 = no cap
    int maxRedirects = 16;
};

// The head of the final response (after the hops the policy allowed).
struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    QUrl url;  // the address that answered
};

// A response whose body is still arriving. Read it one way only (lines, chunks or all).
// Dropping it (or cancelling) aborts the transfer; reads after an abort throw URLError.
class HttpBodyStream {
public:
    virtual ~HttpBodyStream() = default;

    virtual const HttpResponse &response() const = 0;

    // The next line without its ending (LF, CR or CRLF, even when split across chunks); a last
    // line without an ending is given too; nothing at the end. Throws URLError on failure and
    // badServerResponse/lineTooLong for a line above the cap.
    virtual QCoro::Task<std::optional<QByteArray>> nextLine() = 0;
    // A line already buffered, without waiting (for tight loops); nothing when none is ready.
    virtual std::optional<QByteArray> bufferedLine() = 0;
    // The same without a copy: a view into the stream's own buffer, valid until the next read
    // of any kind. The default copies the line into a buffer of its own.
    virtual std::optional<QByteArrayView> bufferedLineView();
    // The next piece of body bytes as it arrived; nothing at the end.
    virtual QCoro::Task<std::optional<QByteArray>> nextChunk() = 0;
    // The same without a copy: a view into the stream's own buffer, valid until the next read
    // of any kind, when the buffer goes back to be filled again. The default keeps the chunk.
    virtual QCoro::Task<std::optional<QByteArrayView>> nextChunkView();
    // The rest of the body, within maxBodyBytes.
    virtual QCoro::Task<QByteArray> readAll() = 0;
    // Aborts the transfer (idempotent); pending and later reads throw cancelled.
    virtual void cancel() = 0;

private:
    QByteArray m_viewedLine;  // the default bufferedLineView()'s copy
    QByteArray m_viewedChunk;  // the default nextChunkView()'s chunk
};

using HttpBodyStreamPtr = std::shared_ptr<HttpBodyStream>;

struct HttpDataReply {
    HttpResponse response;
    QByteArray body;
};

// The one way the program speaks HTTP. Implementations keep connections for reuse.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;

    // Sends request and answers once the final response head has arrived; the body streams
    // on. A stop on `stop` aborts the transfer (before or after the head) with cancelled.
    virtual QCoro::Task<HttpBodyStreamPtr> bytes(HttpRequest request, std::stop_token stop = {}) = 0;

    // The same, with the whole body gathered (within maxBodyBytes).
    virtual QCoro::Task<HttpDataReply> data(HttpRequest request, std::stop_token stop = {});
};

}  // namespace pellix::network
