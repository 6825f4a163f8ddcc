/*
 * Runs two local servers inside the test process, so client code can be tested over real sockets
 * on loopback. The WebSocket peer stores the opening request, connects its recorders and then runs
 * the connect callback; from then on each text frame is recorded before the script sees it, and
 * the script answers through the same peer. The TCP peer never completes a WebSocket handshake by
 * itself: it sends back fixed bytes or stays silent. Both work in slots, so a test must run the
 * event loop for them to make progress.
 */
#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pellix::voicesession::testing {

// A WebSocket server on loopback that plays a realtime speech service: it answers what it
// receives from a script and records every frame, the opening request and how the client closed.
class SocketPeer {
public:
    using Script = std::function<void(SocketPeer &peer, const QString &received)>;

    // With a TLS configuration it serves wss.
    explicit SocketPeer(Script onMessage = {}, std::function<void(SocketPeer &)> onConnect = {},
                        std::optional<QSslConfiguration> tls = std::nullopt)
        : m_server(QStringLiteral("peer"), tls ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode),
          m_onMessage(std::move(onMessage)), m_onConnect(std::move(onConnect)), m_secure(tls.has_value()) {
        if (tls) m_server.setSslConfiguration(*tls);
        m_server.setMaxPendingConnections(4);
        // Port 0 lets the system pick a free port, which url() reads back, so peers that run side
        // by side don't collide.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QWebSocketServer::newConnection, &m_server, [this] {
            while (QWebSocket *s = m_server.nextPendingConnection()) {
                // The server gives up ownership of a socket it hands out, so the peer must keep
                // it. A second connection deletes the first socket and overwrites the stored
                // request, while the recorded frames keep adding up.
                socket.reset(s);
                requestUrl = s->requestUrl();
                request = s->request();
                QObject::connect(s, &QWebSocket::textMessageReceived, s, [this](const QString &m) {
                    frames.push_back(m);
                    if (m_onMessage) m_onMessage(*this, m);
                });
                QObject::connect(s, &QWebSocket::binaryMessageReceived, s, [this](const QByteArray &m) { binaryFrames.push_back(m); });
                QObject::connect(s, &QWebSocket::disconnected, s, [this, s] {
                    closed = true;
                    closeCode = int(s->closeCode());
                });
                // Runs last, so the callback can already read the request and its headers and call
                // send().
                if (m_onConnect) m_onConnect(*this);
            }
        });
    }

    QString url() const { return QStringLiteral("%1://127.0.0.1:%2").arg(m_secure ? "wss" : "ws").arg(m_server.serverPort()); }
    // Needs a connected client: socket is null until the first connection arrives.
    void send(const QString &text) { socket->sendTextMessage(text); }
    void send(const QJsonObject &object) { send(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact))); }
    void sendBinary(const QByteArray &bytes) { socket->sendBinaryMessage(bytes); }
    // The received frames of one type, as JSON objects.
    std::vector<QJsonObject> framesOfType(const QString &type) const {
        std::vector<QJsonObject> out;
        for (const QString &f : frames) {
            // Text that isn't a JSON object parses to an empty object, whose type reads as an
            // empty string, so it is left out for any real type name.
            const QJsonObject o = QJsonDocument::fromJson(f.toUtf8()).object();
            if (o.value(QStringLiteral("type")).toString() == type) out.push_back(o);
        }
        return out;
    }
    QString header(const char *name) const { return QString::fromUtf8(request.rawHeader(name)); }

    std::unique_ptr<QWebSocket> socket;
    QUrl requestUrl;
    QNetworkRequest request;
    std::vector<QString> frames;
    std::vector<QByteArray> binaryFrames;
    bool closed = false;
    int closeCode = -1;

private:
    QWebSocketServer m_server;
    Script m_onMessage;
    std::function<void(SocketPeer &)> m_onConnect;
    bool m_secure = false;
};

// A plain TCP server that answers the opening request with a fixed HTTP reply, or never.
class HttpAnswerPeer {
public:
    explicit HttpAnswerPeer(QByteArray reply) : m_reply(std::move(reply)) {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    s->readAll();
                    // An empty reply leaves the connection open and unanswered. Otherwise
                    // disconnectFromHost() closes it once the written bytes have gone out.
                    if (!m_reply.isEmpty()) {
                        s->write(m_reply);
                        s->disconnectFromHost();
                    }
                });
            }
        });
    }
    QString url() const { return QStringLiteral("ws://127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    QTcpServer m_server;
    QByteArray m_reply;
};

}  // namespace pellix::voicesession::testing
