#pragma once

#include <QString>

#include <stdexcept>

namespace pellix::network {

// The one kind enumeration every transport failure maps to.
enum class URLErrorKind {
    timedOut,
    cannotFindHost,
    cannotConnectToHost,
    networkConnectionLost,
    dnsLookupFailed,
    notConnectedToInternet,
    badURL,
    badServerResponse,
    secureConnectionFailed,
    cancelled,
};

// Fixed English description of a kind (never carries request data).
QString urlErrorDescription(URLErrorKind kind);

// Why the transport itself ended a transfer, where the kind alone does not tell.
enum class URLErrorCause {
    transport,       // the network or the peer
    peerRefused,     // the peer-address hook said no (kind cancelled)
    pinMismatch,     // the server key matched no pin (kind secureConnectionFailed)
    lineTooLong,     // a body line passed the line cap (kind badServerResponse)
    bodyTooLarge,    // the body passed the size cap (kind badServerResponse)
    tooManyRedirects // kind badServerResponse
};

class URLError : public std::runtime_error {
public:
    explicit URLError(URLErrorKind kind, URLErrorCause cause = URLErrorCause::transport, QString detail = {});

    URLErrorKind kind() const { return m_kind; }
    URLErrorCause cause() const { return m_cause; }
    // Low-level text for logs (libcurl's message); no URL, header or body in it.
    const QString &detail() const { return m_detail; }
    QString description() const { return urlErrorDescription(m_kind); }

private:
    URLErrorKind m_kind;
    URLErrorCause m_cause;
    QString m_detail;
};

}  // namespace pellix::network
