#pragma once

#include "network/httptransport.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <stop_token>

namespace pellix::lan {

// What a TLS handshake with a paired server showed.
enum class ServerIdentityCheck {
    verified,         // the key matches the pin and the certificate names the install id
    pinMismatch,      // another key
    wrongInstall,     // the pinned key, but a certificate for another install id
    peerRefused,      // the connected address failed the peer check; no TLS byte was sent
    unreachable,      // no connection could be made
    handshakeFailed,  // TLS did not complete
    cancelled,
};

// Connects to host:port, runs a TLS handshake without sending any request byte and checks
// the server's certificate against a pin (base64url SPKI SHA-256) and an install id.
QCoro::Task<ServerIdentityCheck> checkServerIdentity(QString host, int port, QString fingerprint, QString installId,
                                                     network::PeerCheck peerCheck,
                                                     std::chrono::milliseconds timeout, std::stop_token stop);

// What a server presents before it is trusted: the certificate of one TLS handshake to
// host:port, made without sending any request byte.
struct OfferedIdentity {
    ServerIdentityCheck status = ServerIdentityCheck::unreachable;  // verified: a certificate was read
    QString fingerprint;  // base64url SHA-256 of its SubjectPublicKeyInfo
    QByteArray certificateDER;
};
QCoro::Task<OfferedIdentity> offeredIdentity(QString host, int port, network::PeerCheck peerCheck,
                                             std::chrono::milliseconds timeout, std::stop_token stop);

// The transport to one paired sharing server: HTTPS only, every transfer pinned to the
// server's key, and the certificate's install id checked once before the first request.
class LANTransport final : public network::HttpTransport {
public:
    LANTransport(std::shared_ptr<network::HttpTransport> inner, QString fingerprint, QString installId);

    QCoro::Task<network::HttpBodyStreamPtr> bytes(network::HttpRequest request, std::stop_token stop = {}) override;

    struct State;

private:
    std::shared_ptr<network::HttpTransport> m_inner;
    std::shared_ptr<State> m_state;
};

}  // namespace pellix::lan
