#include "network/urlerror.h"

namespace pellix::network {

QString urlErrorDescription(URLErrorKind kind) {
    switch (kind) {
    case URLErrorKind::timedOut: return QStringLiteral("The request timed out.");
    case URLErrorKind::cannotFindHost: return QStringLiteral("A server with the specified hostname could not be found.");
    case URLErrorKind::cannotConnectToHost: return QStringLiteral("Could not connect to the server.");
    case URLErrorKind::networkConnectionLost: return QStringLiteral("The network connection was lost.");
    case URLErrorKind::dnsLookupFailed: return QStringLiteral("The DNS lookup failed.");
    case URLErrorKind::notConnectedToInternet: return QStringLiteral("The Internet connection appears to be offline.");
    case URLErrorKind::badURL: return QStringLiteral("The URL is not valid.");
    case URLErrorKind::badServerResponse: return QStringLiteral("The server returned a response that could not be read.");
    case URLErrorKind::secureConnectionFailed:
        return QStringLiteral("A TLS error occurred and a secure connection to the server cannot be made.");
    case URLErrorKind::cancelled: return QStringLiteral("The request was cancelled.");
    }
    return QStringLiteral("The network request failed.");
}

URLError::URLError(URLErrorKind kind, URLErrorCause cause, QString detail)
    : std::runtime_error(urlErrorDescription(kind).toStdString()), m_kind(kind), m_cause(cause),
      m_detail(std::move(detail)) {}

}  // namespace pellix::network
