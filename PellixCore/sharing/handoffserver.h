#pragma once

#include "sharing/handoffidentitystore.h"
#include "sharing/handoffrouter.h"

#include <QHostAddress>
#include <QObject>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>

namespace pellix::sharing {

class HandoffListener;

// The sharing server's TLS listener on a thread of its own: TLS 1.2 and 1.3 with the identity's
// key and certificate, one request and one reply per connection. What a peer may hold is
// bounded before it has authenticated: 32 connections, 8 per address, 10 s for the handshake
// and for the head, a body that keeps a minimum rate, and the router's admission of the head
// before any body byte is read.
class HandoffServer {
public:
    struct Options {
        QHostAddress address = QHostAddress::Any;  // dual-stack
        quint16 port = 11500;
        int maxConnections = 32;
        int maxConnectionsPerPeer = 8;
        std::chrono::milliseconds handshakeTimeout{10'000};
        std::chrono::milliseconds headTimeout{10'000};   // from acceptance
        std::chrono::milliseconds idleTimeout{20'000};   // while the request is read
        qint64 minBodyBytesPerSecond = 16 * 1024;         // after the body's first second
        // Unset: every peer that is not on the public internet.
        std::function<bool(const QString &remote)> peerAllowed;
    };

    HandoffServer(HandoffIdentity identity, std::shared_ptr<HandoffRequestHandling> router, Options options);
    ~HandoffServer();

    // Binds and listens; false when the port cannot be had.
    bool start();
    void stop();
    quint16 port() const;
    int openConnections() const;
    // Request bytes (heads and bodies) the connections have taken off their sockets so far.
    qint64 requestBytesTaken() const;

    // The peer's address text: IPv4-mapped IPv6 read as IPv4, the zone dropped.
    static QString addressText(const QHostAddress &address);
    static bool isNotPublic(const QString &remote);

private:
    void runOnThread(std::function<void()> fn);  // waits for fn to have run on the server's thread

    const QHostAddress m_address;
    const quint16 m_requestedPort;
    QThread m_thread;
    HandoffListener *m_listener = nullptr;  // lives on m_thread
    quint16 m_port = 0;
};

}  // namespace pellix::sharing
