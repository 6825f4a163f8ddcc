#pragma once

#include <QString>

namespace pellix::lan::LANCopy {

inline QString localityRefused() {
    return QStringLiteral(
        "Pellix did not send this request because the server's address is no longer on your local network. "
        "Check the server address in Settings.");
}

inline QString pinMismatch() {
    return QStringLiteral(
        "The server did not present the certificate this device paired with, so nothing was sent. "
        "Pair with the server again if it was reset.");
}

inline QString wrongInstall() {
    return QStringLiteral(
        "The server's certificate belongs to another installation of Pellix, so nothing was sent.");
}

inline QString pairedServerNeedsHTTPS() {
    return QStringLiteral("A paired server is reached only over HTTPS, so nothing was sent.");
}

}  // namespace pellix::lan::LANCopy
