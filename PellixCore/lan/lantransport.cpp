#include "lan/lantransport.h"

#include "lan/lancopy.h"
#include "lan/lanlogging.h"
#include "lan/networklocality.h"
#include "lan/servercertificate.h"

#include "async/poolwork.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace pellix::lan {

using network::URLError;
using network::URLErrorCause;
using network::URLErrorKind;

namespace {

using Clock = std::chrono::steady_clock;

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Waits for the socket in slices, so a stop is seen within a tenth of a second.
bool waitFor(int fd, short events, Clock::time_point deadline, const std::stop_token &stop) {
    while (!stop.stop_requested()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
    return false;
}

network::PeerAddress peerOf(int fd) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    network::PeerAddress peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&storage), &length) != 0) return peer;
    char text[INET6_ADDRSTRLEN] = {};
    if (storage.ss_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(&storage);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        peer.port = ntohs(in->sin_port);
    } else if (storage.ss_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&storage);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        peer.port = ntohs(in6->sin6_port);
    }
    peer.ip = QString::fromLatin1(text);
    return peer;
}

// A connected socket to one of the host's addresses that passes the peer check.
ServerIdentityCheck connectTo(const QString &host, int port, const network::PeerCheck &peerCheck,
                              Clock::time_point deadline, const std::stop_token &stop, Fd &out) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *list = nullptr;
    if (::getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &list) != 0)
        return ServerIdentityCheck::unreachable;
    auto result = ServerIdentityCheck::unreachable;
    for (addrinfo *a = list; a && !stop.stop_requested(); a = a->ai_next) {
        Fd fd{::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol)};
        if (fd.fd < 0) continue;
        if (::connect(fd.fd, a->ai_addr, a->ai_addrlen) != 0) {
            if (errno != EINPROGRESS || !waitFor(fd.fd, POLLOUT, deadline, stop)) continue;
            int error = 0;
            socklen_t len = sizeof error;
            if (::getsockopt(fd.fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) continue;
        }
        if (peerCheck && !peerCheck(peerOf(fd.fd))) {
            result = ServerIdentityCheck::peerRefused;
            continue;
        }
        out.fd = std::exchange(fd.fd, -1);
        result = ServerIdentityCheck::verified;
        break;
    }
    ::freeaddrinfo(list);
    if (stop.stop_requested()) return ServerIdentityCheck::cancelled;
    return result;
}

// The server's certificate after a handshake on a non-blocking socket; empty on failure.
QByteArray handshake(int fd, const QString &host, Clock::time_point deadline, const std::stop_token &stop) {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!ctx) return {};
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    // Trust comes from the pin, not from an authority.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
    if (!ssl || SSL_set_fd(ssl.get(), fd) != 1) return {};
    if (!parseIPAddress(host)) SSL_set_tlsext_host_name(ssl.get(), host.toUtf8().constData());
    while (true) {
        const int r = SSL_connect(ssl.get());
        if (r == 1) break;
        const int e = SSL_get_error(ssl.get(), r);
        short events = 0;
        if (e == SSL_ERROR_WANT_READ) events = POLLIN;
        else if (e == SSL_ERROR_WANT_WRITE) events = POLLOUT;
        else {
            ERR_clear_error();
            return {};
        }
        if (!waitFor(fd, events, deadline, stop)) return {};
    }
    X509 *cert = SSL_get1_peer_certificate(ssl.get());
    QByteArray der;
    if (cert) {
        unsigned char *bytes = nullptr;
        const int length = i2d_X509(cert, &bytes);
        if (length > 0) der = QByteArray(reinterpret_cast<const char *>(bytes), length);
        OPENSSL_free(bytes);
        X509_free(cert);
    }
    SSL_shutdown(ssl.get());  // one close_notify; nothing else is written
    ERR_clear_error();
    return der;
}

// A write to a peer that hung up raises SIGPIPE, which would end the program: keep it blocked
// on this thread while the handshake runs and swallow one that arrived.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_previous);
    }
    ~SigpipeBlock() {
        const timespec zero{0, 0};
        while (sigtimedwait(&m_pipe, nullptr, &zero) == SIGPIPE) {}
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }

private:
    sigset_t m_pipe;
    sigset_t m_previous;
};

OfferedIdentity offeredBlocking(const QString &host, int port, const network::PeerCheck &peerCheck,
                                std::chrono::milliseconds timeout, const std::stop_token &stop) {
    SigpipeBlock sigpipe;
    const auto deadline = Clock::now() + timeout;
    OfferedIdentity offered;
    Fd fd;
    offered.status = connectTo(host, port, peerCheck, deadline, stop, fd);
    if (offered.status != ServerIdentityCheck::verified) return offered;
    offered.certificateDER = handshake(fd.fd, host, deadline, stop);
    const auto fingerprint = ServerCertificate::fingerprint(offered.certificateDER);
    if (stop.stop_requested()) offered.status = ServerIdentityCheck::cancelled;
    else if (!fingerprint) offered.status = ServerIdentityCheck::handshakeFailed;
    else offered.fingerprint = *fingerprint;
    return offered;
}

ServerIdentityCheck checkBlocking(const QString &host, int port, const QString &fingerprint, const QString &installId,
                                  const network::PeerCheck &peerCheck, std::chrono::milliseconds timeout,
                                  const std::stop_token &stop) {
    const OfferedIdentity offered = offeredBlocking(host, port, peerCheck, timeout, stop);
    if (offered.status != ServerIdentityCheck::verified) return offered.status;
    if (offered.fingerprint != fingerprint) return ServerIdentityCheck::pinMismatch;
    if (!ServerCertificate::namesInstallId(offered.certificateDER, installId)) return ServerIdentityCheck::wrongInstall;
    return ServerIdentityCheck::verified;
}

}  // namespace

QCoro::Task<ServerIdentityCheck> checkServerIdentity(QString host, int port, QString fingerprint, QString installId,
                                                     network::PeerCheck peerCheck,
                                                     std::chrono::milliseconds timeout, std::stop_token stop) {
    // Named, not a temporary inside co_await: g++ 12 destroys such temporaries twice.
    std::function<ServerIdentityCheck()> work = [=] {
        return checkBlocking(host, port, fingerprint, installId, peerCheck, timeout, stop);
    };
    auto running = async::onPool(std::move(work));
    const ServerIdentityCheck result = co_await std::move(running);
    co_return result;
}

QCoro::Task<OfferedIdentity> offeredIdentity(QString host, int port, network::PeerCheck peerCheck,
                                             std::chrono::milliseconds timeout, std::stop_token stop) {
    std::function<OfferedIdentity()> work = [=] { return offeredBlocking(host, port, peerCheck, timeout, stop); };
    auto running = async::onPool(std::move(work));
    OfferedIdentity result = co_await std::move(running);
    co_return result;
}

struct LANTransport::State {
    QString fingerprint;
    QByteArray transportPin;
    QString installId;
    std::atomic<bool> identityVerified{false};
};

LANTransport::LANTransport(std::shared_ptr<network::HttpTransport> inner, QString fingerprint, QString installId)
    : m_inner(std::move(inner)), m_state(std::make_shared<State>()) {
    m_state->transportPin = ServerCertificate::transportPin(fingerprint);
    m_state->fingerprint = std::move(fingerprint);
    m_state->installId = std::move(installId);
}

QCoro::Task<network::HttpBodyStreamPtr> LANTransport::bytes(network::HttpRequest request, std::stop_token stop) {
    auto inner = m_inner;
    auto state = m_state;
    if (request.url.scheme() != u"https" || request.url.host().isEmpty())
        throw URLError(URLErrorKind::secureConnectionFailed, URLErrorCause::pinMismatch, LANCopy::pairedServerNeedsHTTPS());
    if (state->transportPin.isEmpty())
        throw URLError(URLErrorKind::secureConnectionFailed, URLErrorCause::pinMismatch, LANCopy::pinMismatch());

    if (!state->identityVerified.load()) {
        const auto timeout = request.idleTimeout.count() > 0 ? std::min(request.idleTimeout, std::chrono::milliseconds(15000))
                                                             : std::chrono::milliseconds(15000);
        QString host = request.url.host();
        auto identity = checkServerIdentity(std::move(host), request.url.port(443), state->fingerprint,
                                            state->installId, request.peerCheck, timeout, stop);
        const auto check = co_await std::move(identity);
        switch (check) {
        case ServerIdentityCheck::verified: state->identityVerified.store(true); break;
        case ServerIdentityCheck::pinMismatch:
            qCWarning(lcLan) << "A paired server presented another key";
            throw URLError(URLErrorKind::secureConnectionFailed, URLErrorCause::pinMismatch, LANCopy::pinMismatch());
        case ServerIdentityCheck::wrongInstall:
            qCWarning(lcLan) << "A paired server's certificate names another install";
            throw URLError(URLErrorKind::secureConnectionFailed, URLErrorCause::pinMismatch, LANCopy::wrongInstall());
        case ServerIdentityCheck::peerRefused:
            throw URLError(URLErrorKind::cancelled, URLErrorCause::peerRefused);
        case ServerIdentityCheck::cancelled: throw URLError(URLErrorKind::cancelled);
        case ServerIdentityCheck::unreachable: throw URLError(URLErrorKind::cannotConnectToHost);
        case ServerIdentityCheck::handshakeFailed: throw URLError(URLErrorKind::secureConnectionFailed);
        }
    }
    // The pin stands on every transfer, so a key swapped after the check is still refused.
    request.pinnedPublicKeys = {state->transportPin};
    co_return co_await inner->bytes(std::move(request), std::move(stop));
}

}  // namespace pellix::lan
