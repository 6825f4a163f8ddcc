#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace pellix::test {

// A self-signed certificate and key made on the spot, with the base64 SHA-256 of its
// SubjectPublicKeyInfo (the form HTTP clients pin).
struct TlsIdentity {
    QByteArray certificatePem;
    QByteArray privateKeyPem;
    QByteArray spkiSha256Base64;

    // P-256 key; subject CN and SAN name "localhost" and IP 127.0.0.1.
    static TlsIdentity generate();
};

// One request the server read.
struct ReceivedRequest {
    QByteArray method;
    QByteArray target;  // path and query
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int connection = 0;  // 1-based number of the connection it came on

    std::optional<QByteArray> header(const QByteArray &name) const;
};

// What the server does for one request: a list of steps played in order.
class Reply {
public:
    struct Step {
        enum class Kind { send, pause, close, silence, feed } kind;
        QByteArray bytes;
        std::chrono::milliseconds wait{0};
        std::function<std::optional<QByteArray>()> next;
    };

    // A whole response with Content-Length (the connection stays open for the next request).
    static Reply text(int status, const QByteArray &body, QList<std::pair<QByteArray, QByteArray>> headers = {});
    // A response head for a chunked body; add pieces with chunk(), end with endChunks().
    static Reply chunkedHead(int status, QList<std::pair<QByteArray, QByteArray>> headers = {});
    // A head whose body runs until the connection closes (no length, no chunks).
    static Reply closeDelimitedHead(int status, QList<std::pair<QByteArray, QByteArray>> headers = {});

    Reply &raw(const QByteArray &bytes);        // bytes written as they are, in one write
    Reply &chunk(const QByteArray &bytes);      // one HTTP chunk, in one write
    Reply &endChunks();                         // the last chunk
    Reply &pause(std::chrono::milliseconds d);  // wait before the next step
    Reply &close();                             // close the connection now
    Reply &silence();                           // send nothing more, keep the connection open
    // Chunks made while the reply runs: next() is called on the serving thread until it gives
    // nothing; it may block a little, and an empty piece sends nothing (for a stream whose
    // events depend on later requests).
    Reply &feed(std::function<std::optional<QByteArray>()> next);

    const std::vector<Step> &steps() const { return m_steps; }

private:
    std::vector<Step> m_steps;
};

// A loopback HTTP/1.1 server (optionally TLS) that answers each request with a scripted reply,
// on threads of its own. Replies come from the queue (in order), else from the handler, else
// a 404. It counts connections and the bytes clients sent.
class ScriptedServer {
public:
    using Handler = std::function<Reply(const ReceivedRequest &)>;

    explicit ScriptedServer(std::optional<TlsIdentity> tls = std::nullopt);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer &) = delete;
    ScriptedServer &operator=(const ScriptedServer &) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:<port><path>" (https with TLS)
    QString url(const QString &path = QStringLiteral("/")) const;

    void enqueue(Reply reply);
    void setHandler(Handler handler);

    int acceptedConnections() const { return m_accepted.load(); }
    qint64 bytesReceived() const { return m_bytesReceived.load(); }
    // Bytes the client has taken off the socket so far, give or take the kernel's buffers.
    qint64 bytesSent() const { return m_bytesSent.load(); }
    std::vector<ReceivedRequest> requests() const;
    int openConnections() const { return m_open.load(); }

    void stop();

    // A loopback port nothing listens on, so connecting to it is refused.
    static int refusedPort();
    // The most a socket pair may hold in flight: the largest receive and send buffers the kernel
    // grows to (the third figure of tcp_rmem and tcp_wmem), or 0 when they cannot be read.
    static qint64 socketBuffersMax();

    struct Connection;

private:
    void acceptLoop();
    void serve(int fd, int number);
    Reply replyFor(const ReceivedRequest &request);

    std::optional<TlsIdentity> m_tls;
    void *m_sslContext = nullptr;
    int m_listenFd = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_open{0};
    std::atomic<qint64> m_bytesReceived{0};
    std::atomic<qint64> m_bytesSent{0};
    std::thread m_acceptThread;

    mutable std::mutex m_mutex;
    std::deque<Reply> m_queue;
    Handler m_handler;
    std::vector<ReceivedRequest> m_requests;
    std::vector<std::thread> m_connectionThreads;
};

}  // namespace pellix::test
