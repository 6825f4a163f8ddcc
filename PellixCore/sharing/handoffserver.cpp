#include "sharing/handoffserver.h"

#include "async/asyncevent.h"
#include "async/taskhandle.h"
#include "lan/lancontract.h"
#include "lan/networklocality.h"
#include "sharing/sharingcopy.h"

#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>


#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace pellix::sharing {

namespace {

// A streamed reply waits while this much is queued for a client that does not read.
constexpr qint64 writeBacklogBytes = 256 * 1024;

// Waits until the socket has written some of its backlog, has gone, or the limit has passed.
// The connections belong to an object in this frame, so no queued call can reach the frame
// after it has ended (QCoro's signal awaiter with a time-out could: a crash under backlog).
QCoro::Task<void> backlogMoved(QSslSocket *socket, std::chrono::milliseconds limit) {
    async::AsyncEvent moved;
    QObject context;
    QObject::connect(socket, &QSslSocket::encryptedBytesWritten, &context, [moved] { moved.set(); });
    QObject::connect(socket, &QAbstractSocket::disconnected, &context, [moved] { moved.set(); });
    QObject::connect(socket, &QObject::destroyed, &context, [moved] { moved.set(); });
    QTimer::singleShot(limit, &context, [moved] { moved.set(); });
    co_await moved.wait();
}

HandoffHTTPResponse parseErrorReply(HandoffHTTPParseError error) {
    const auto reply = [](int status, const QString &message) { return HandoffHTTPResponse::error(status, message); };
    switch (error) {
    case HandoffHTTPParseError::malformed: return reply(400, SharingCopy::requestUnreadable());
    case HandoffHTTPParseError::headersTooLarge: return reply(400, SharingCopy::headersTooLarge());
    case HandoffHTTPParseError::bodyTooLarge: return reply(413, SharingCopy::bodyTooLarge());
    case HandoffHTTPParseError::chunkedBodyNotSupported: return reply(411, SharingCopy::chunkedBody());
    case HandoffHTTPParseError::unsupportedVersion: return reply(400, SharingCopy::useHTTP11());
    }
    return reply(400, SharingCopy::requestUnreadable());
}

QString remoteOfDescriptor(qintptr fd) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getpeername(int(fd), reinterpret_cast<sockaddr *>(&storage), &length) != 0) return QStringLiteral("unknown");
    QHostAddress address(reinterpret_cast<const sockaddr *>(&storage));
    if (address.isNull()) return QStringLiteral("unknown");
    return HandoffServer::addressText(address);
}

}  // namespace

// One connection: reads the head, asks the router to admit it, reads the body, serves it and
// writes the one reply. Owned by the listener; lives on its thread.
class HandoffConnection final : public QObject {
public:
    HandoffConnection(QSslSocket *socket, QString remote, qint64 acceptedAtMs, std::shared_ptr<HandoffRequestHandling> router,
                      const HandoffServer::Options &options, std::shared_ptr<std::atomic<qint64>> bytesTaken)
        : m_socket(socket), m_remote(std::move(remote)), m_router(std::move(router)), m_options(options),
          m_bytesTaken(std::move(bytesTaken)) {
        socket->setParent(this);
        // Until the head is admitted no more than a head is taken off the connection.
        socket->setReadBufferSize(headRoom);
        connect(socket, &QSslSocket::readyRead, this, &HandoffConnection::onReadable);
        connect(socket, &QSslSocket::disconnected, this, &HandoffConnection::onClosed);
        m_headTimer.setSingleShot(true);
        m_idleTimer.setSingleShot(true);
        connect(&m_headTimer, &QTimer::timeout, this, &HandoffConnection::abort);
        connect(&m_idleTimer, &QTimer::timeout, this, &HandoffConnection::abort);
        connect(&m_rateTimer, &QTimer::timeout, this, &HandoffConnection::checkBodyRate);
        const qint64 sinceAccept = QDateTime::currentMSecsSinceEpoch() - acceptedAtMs;
        m_headTimer.start(std::max<qint64>(0, options.headTimeout.count() - sinceAccept));
        m_idleTimer.start(options.idleTimeout);
        onReadable();
    }

    bool isClosed() const { return m_closed; }
    void drop() {
        m_running = false;
        abort();
    }
    ~HandoffConnection() override { m_stop.request_stop(); }

private:
    enum class Phase { head, body, serving };

    // One byte past the largest head, so a head that is too large shows as one.
    static constexpr qint64 headRoom = HandoffHTTPParser::maxHeaderBytes + 1;
    static constexpr std::chrono::milliseconds lingerAfterRefusal{2000};

    void onReadable() {
        while (m_phase != Phase::serving && !m_closed) {
            const bool head = m_phase == Phase::head;
            const QByteArray piece = head ? m_socket->read(headRoom - m_buffer.size()) : m_socket->readAll();
            if (piece.isEmpty()) return;
            m_bytesTaken->fetch_add(piece.size(), std::memory_order_relaxed);
            m_buffer += piece;
            m_idleTimer.start(m_options.idleTimeout);
            if (head) readHead();
            if (m_phase == Phase::body) readBody();
            // In the body the socket was read to its end; in the head, what it still holds
            // arrived in the same read and is taken by the next turn.
            if (!head) return;
        }
    }

    void readHead() {
        HandoffHTTPParser::HeadResult result;
        try {
            result = HandoffHTTPParser::parseHead(m_buffer, lan::LANContract::maxRequestBodyBytes);
        } catch (HandoffHTTPParseError error) {
            finishWith(parseErrorReply(error));
            return;
        }
        if (std::holds_alternative<HandoffHTTPParser::NeedMore>(result)) return;
        auto head = std::get<HandoffHTTPParser::Head>(std::move(result));
        m_headTimer.stop();
        m_head = std::move(head.head);
        m_bodyStart = head.bodyStart;
        m_admission = m_router->admit(m_head, m_remote);
        if (m_admission.refusal) {
            // Answered from the head alone: no body byte is waited for.
            finishWith(std::move(*m_admission.refusal));
            return;
        }
        if (m_head.expectsContinue && m_head.contentLength > 0) m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        m_phase = Phase::body;
        m_socket->setReadBufferSize(64 * 1024);
        m_bodyClock.start();
        m_rateTimer.start(1000);
    }

    void readBody() {
        if (m_buffer.size() - m_bodyStart < m_head.contentLength) return;
        m_phase = Phase::serving;
        // The request is read: no read timer runs while the reply is prepared.
        m_idleTimer.stop();
        m_rateTimer.stop();
        HandoffHTTPRequest request(m_head.method, m_head.path, m_head.query, m_head.headers,
                                   m_buffer.mid(m_bodyStart, m_head.contentLength));
        m_buffer.clear();
        serve(std::move(request));
    }

    void checkBodyRate() {
        const qint64 seconds = m_bodyClock.elapsed() / 1000;
        if (seconds < 1) return;
        const qint64 received = m_buffer.size() - m_bodyStart;
        if (received < m_options.minBodyBytesPerSecond * (seconds - 1) + 1 && received < m_head.contentLength) abort();
    }

    void serve(HandoffHTTPRequest request) {
        QPointer<HandoffConnection> self(this);
        m_running = true;
        async::spawnNow([self, request = std::move(request), router = m_router, remote = m_remote,
                         admission = std::move(m_admission), stop = m_stop.get_token()](std::stop_token) mutable -> QCoro::Task<void> {
            auto reply = co_await router->serve(std::move(request), remote, std::move(admission));
            if (self) co_await self->write(std::move(reply), stop);
            if (self) self->finish();
        });
    }

    QCoro::Task<void> write(HandoffHTTPResponse reply, std::stop_token stop) {
        QPointer<QSslSocket> socket(m_socket);
        if (auto *data = std::get_if<QByteArray>(&reply.body)) {
            socket->write(reply.headData(data->size(), false) + *data);
            co_return;
        }
        if (std::holds_alternative<HandoffHTTPResponse::Empty>(reply.body)) {
            socket->write(reply.headData(0, false));
            co_return;
        }
        std::shared_ptr<ChunkStream> stream = std::get<HandoffHTTPResponse::Stream>(reply.body);
        reply.body = HandoffHTTPResponse::Empty{};
        // Each write is sent at once rather than on the socket's next turn: the head while the
        // model starts, then the chunks as they come, those queued together in one record.
        socket->write(reply.headData(0, true));
        socket->flush();
        for (;;) {
            std::optional<QByteArray> chunk;
            bool failed = false;
            try {
                chunk = co_await stream->next(stop);
            } catch (...) {
                failed = true;  // not reported in-band: the body ends as usual
            }
            if (failed || !chunk || stop.stop_requested() || !socket) break;
            if (!chunk->isEmpty()) socket->write(HandoffHTTPResponse::chunkFrame(*chunk));
            for (const QByteArray &queued : stream->drainReady())
                if (!queued.isEmpty()) socket->write(HandoffHTTPResponse::chunkFrame(queued));
            socket->flush();
            while (socket && !stop.stop_requested() && socket->state() == QAbstractSocket::ConnectedState
                   && socket->bytesToWrite() + socket->encryptedBytesToWrite() > writeBacklogBytes) {
                auto moved = backlogMoved(socket.data(), std::chrono::milliseconds(1000));
                co_await std::move(moved);
            }
        }
        stream.reset();  // a reader that went away stops the relay
        if (socket && !stop.stop_requested()) {
            socket->write(HandoffHTTPResponse::lastChunk);
            socket->flush();
        }
    }

    void finishWith(HandoffHTTPResponse reply) {
        m_phase = Phase::serving;
        m_headTimer.stop();
        m_idleTimer.stop();
        m_rateTimer.stop();
        if (auto *data = std::get_if<QByteArray>(&reply.body))
            m_socket->write(reply.headData(data->size(), false) + *data);
        else
            m_socket->write(reply.headData(0, false));
        // Refused before its body was read: closing now, with the body still arriving, would
        // reset the connection and take the answer with it. The connection stays a moment,
        // reading nothing more, so the peer reads the answer first.
        m_running = false;
        if (m_socket->state() == QAbstractSocket::UnconnectedState) {
            onClosed();
            return;
        }
        connect(&m_lingerTimer, &QTimer::timeout, this, &HandoffConnection::abort);
        m_lingerTimer.setSingleShot(true);
        m_lingerTimer.start(lingerAfterRefusal);
    }

    void finish() {
        m_running = false;
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            onClosed();
        else
            m_socket->disconnectFromHost();
    }

    void abort() {
        m_headTimer.stop();
        m_idleTimer.stop();
        m_rateTimer.stop();
        m_stop.request_stop();
        m_socket->abort();
        onClosed();
    }

    void onClosed() {
        m_stop.request_stop();
        m_closed = true;
        // A reply in progress finishes first: its coroutine still refers to the socket.
        if (!m_running) deleteLater();
    }

    QSslSocket *m_socket;
    const QString m_remote;
    const std::shared_ptr<HandoffRequestHandling> m_router;
    const HandoffServer::Options m_options;
    const std::shared_ptr<std::atomic<qint64>> m_bytesTaken;
    Phase m_phase = Phase::head;
    QByteArray m_buffer;
    HandoffHTTPHead m_head;
    qsizetype m_bodyStart = 0;
    HandoffAdmission m_admission;
    QTimer m_headTimer, m_idleTimer, m_rateTimer, m_lingerTimer;
    QElapsedTimer m_bodyClock;
    std::stop_source m_stop;
    bool m_running = false;
    bool m_closed = false;
};

// The QSslServer and its accounting; lives on the server's thread.
class HandoffListener final : public QSslServer {
public:
    HandoffListener(const HandoffIdentity &identity, std::shared_ptr<HandoffRequestHandling> router, HandoffServer::Options options)
        : m_router(std::move(router)), m_options(std::move(options)) {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setProtocol(QSsl::TlsV1_2OrLater);
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        // Peers show no certificates, so no authorities are needed, and each socket's TLS context
        // would otherwise load the whole system store at every handshake.
        config.setCaCertificates({});
        config.setPrivateKey(QSslKey(identity.privateKeyPEM, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey));
        config.setLocalCertificate(QSslCertificate(identity.certificateDER, QSsl::Der));
        setSslConfiguration(config);
        setHandshakeTimeout(int(m_options.handshakeTimeout.count()));
        setMaxPendingConnections(m_options.maxConnections * 2);
        if (!m_options.peerAllowed) m_options.peerAllowed = &HandoffServer::isNotPublic;
        connect(this, &QTcpServer::pendingConnectionAvailable, this, &HandoffListener::takePending);
    }

    // Shared with the sockets' counters, which may go after the listener.
    struct Counts {
        std::mutex lock;
        int open = 0;
        QHash<QString, int> perPeer;
    };
    // Counts one socket, from its acceptance until it is destroyed.
    class SocketCount final : public QObject {
    public:
        SocketCount(std::shared_ptr<Counts> counts, QString remote, QObject *socket)
            : QObject(socket), m_counts(std::move(counts)), m_remote(std::move(remote)) {
            std::lock_guard guard(m_counts->lock);
            ++m_counts->open;
            ++m_counts->perPeer[m_remote];
        }
        ~SocketCount() override {
            std::lock_guard guard(m_counts->lock);
            --m_counts->open;
            if (--m_counts->perPeer[m_remote] <= 0) m_counts->perPeer.remove(m_remote);
        }

    private:
        const std::shared_ptr<Counts> m_counts;
        const QString m_remote;
    };

    int openCount() const {
        std::lock_guard guard(m_counts->lock);
        return m_counts->open;
    }
    qint64 bytesTaken() const { return m_bytesTaken->load(std::memory_order_relaxed); }

    // Sharing stopped: every connection goes, replies in progress included.
    void closeAll() {
        for (const QPointer<HandoffConnection> &connection : std::exchange(m_connections, {}))
            if (connection) connection->drop();
    }

protected:
    void incomingConnection(qintptr fd) override {
        const QString remote = remoteOfDescriptor(fd);
        bool refused = !m_options.peerAllowed(remote);
        {
            std::lock_guard guard(m_counts->lock);
            refused = refused || m_counts->open >= m_options.maxConnections
                      || m_counts->perPeer.value(remote) >= m_options.maxConnectionsPerPeer;
        }
        if (refused) {
            ::close(int(fd));
            return;
        }
        // The count and the address are the socket's from here: a peer that waits before its
        // hello must already hold a slot, and handshakes may end in another order than the
        // peers connected.
        QSslServer::incomingConnection(fd);
        QSslSocket *socket = acceptedSocket(fd);
        if (!socket) return;
        socket->setProperty("handoffRemote", remote);
        socket->setProperty("handoffAcceptedAt", QDateTime::currentMSecsSinceEpoch());
        // Replies and streamed chunks are small writes: without this each waits for the peer's
        // delayed acknowledgement.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // A child of the socket: the server drops its own connections to a socket after the
        // handshake, so the count leaves with the socket itself.
        new SocketCount(m_counts, remote, socket);
        // The TLS context is built now, while the peer's hello is on its way, not after it has
        // arrived. Bytes that are not TLS then fail the handshake, and QSslServer drops the
        // socket on that error as it drops one whose first byte is not a hello; its handshake
        // timer runs from here.
        socket->startServerEncryption();
    }

private:
    // The socket QSslServer just made for the descriptor: a child of the listener that no
    // address has been given to yet.
    QSslSocket *acceptedSocket(qintptr fd) const {
        for (QSslSocket *socket : findChildren<QSslSocket *>(Qt::FindDirectChildrenOnly))
            if (socket->socketDescriptor() == fd && !socket->property("handoffRemote").isValid()) return socket;
        return nullptr;
    }

    void takePending() {
        while (QTcpSocket *next = nextPendingConnection()) {
            auto *socket = qobject_cast<QSslSocket *>(next);
            // Never served without the address and the count taken at acceptance.
            if (!socket || !socket->property("handoffRemote").isValid()) {
                next->abort();
                next->deleteLater();
                continue;
            }
            auto *connection = new HandoffConnection(socket, socket->property("handoffRemote").toString(),
                                                     socket->property("handoffAcceptedAt").toLongLong(), m_router, m_options,
                                                     m_bytesTaken);
            connection->setParent(this);
            m_connections.removeIf([](const QPointer<HandoffConnection> &c) { return c.isNull(); });
            m_connections.append(connection);
        }
    }

    const std::shared_ptr<HandoffRequestHandling> m_router;
    HandoffServer::Options m_options;
    const std::shared_ptr<Counts> m_counts = std::make_shared<Counts>();
    const std::shared_ptr<std::atomic<qint64>> m_bytesTaken = std::make_shared<std::atomic<qint64>>(0);
    QList<QPointer<HandoffConnection>> m_connections;
};

HandoffServer::HandoffServer(HandoffIdentity identity, std::shared_ptr<HandoffRequestHandling> router, Options options)
    : m_address(options.address), m_requestedPort(options.port) {
    m_thread.setObjectName(QStringLiteral("pellix-sharing"));
    m_listener = new HandoffListener(identity, std::move(router), std::move(options));
    m_listener->moveToThread(&m_thread);
    m_thread.start();
}

HandoffServer::~HandoffServer() {
    stop();
    runOnThread([listener = m_listener] { delete listener; });
    m_thread.quit();
    m_thread.wait();
}

void HandoffServer::runOnThread(std::function<void()> fn) {
    // The work and its end are handed over under locks of our own, so a thread sanitizer sees
    // the order that Qt's own queue keeps.
    struct Handover {
        std::mutex lock;
        std::condition_variable ended;
        std::function<void()> work;
        bool done = false;
    };
    auto handover = std::make_shared<Handover>();
    {
        std::lock_guard guard(handover->lock);
        handover->work = std::move(fn);
    }
    QMetaObject::invokeMethod(m_listener, [handover] {
        std::function<void()> work;
        {
            std::lock_guard guard(handover->lock);
            work = std::move(handover->work);
        }
        work();
        std::lock_guard guard(handover->lock);
        handover->done = true;
        handover->ended.notify_all();
    }, Qt::QueuedConnection);
    std::unique_lock guard(handover->lock);
    handover->ended.wait(guard, [&] { return handover->done; });
}

bool HandoffServer::start() {
    bool ok = false;
    quint16 port = 0;
    runOnThread([&] {
        ok = m_listener->isListening() || m_listener->listen(m_address, m_requestedPort);
        port = m_listener->serverPort();
    });
    m_port = port;
    return ok;
}

void HandoffServer::stop() {
    runOnThread([listener = m_listener] {
        listener->close();
        listener->closeAll();
    });
}

quint16 HandoffServer::port() const { return m_port; }

int HandoffServer::openConnections() const { return m_listener->openCount(); }

qint64 HandoffServer::requestBytesTaken() const { return m_listener->bytesTaken(); }

QString HandoffServer::addressText(const QHostAddress &address) {
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped) return QHostAddress(v4).toString();
    QHostAddress bare(address);
    bare.setScopeId({});
    const QString text = bare.toString();
    const qsizetype percent = text.indexOf(u'%');
    return percent < 0 ? text : text.left(percent);
}

bool HandoffServer::isNotPublic(const QString &remote) {
    if (remote == u"unknown") return false;
    return lan::NetworkLocalityClassifier::classify(remote) != lan::NetworkLocality::publicInternet;
}

}  // namespace pellix::sharing
