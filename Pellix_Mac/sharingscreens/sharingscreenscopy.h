#pragma once

#include <QString>

// What the sharing screens say.
namespace pellix::sharingscreens::SharingScreensCopy {

inline QString stateOff() { return QStringLiteral("Sharing is off."); }
inline QString stateStarting() { return QStringLiteral("Starting…"); }
inline QString stateOn(int port) { return QStringLiteral("Sharing on this network on port %1.").arg(port); }
inline QString identityFailed(const QString &error) {
    return QStringLiteral("Sharing needs a secure identity for this computer, and it could not be created (") + error +
           QStringLiteral("). Unlock your keychain and try again.");
}
inline QString portUnavailable(int port) {
    return QStringLiteral("Sharing could not listen on port %1. Another program may be using it.").arg(port);
}
inline QString deviceListNotSaved() {
    return QStringLiteral("The list of paired devices could not be saved. Unlock your keychain and try again.");
}
inline QString trayIdle() { return QStringLiteral("Pellix"); }
inline QString traySharing() { return QStringLiteral("Pellix, sharing models on this network"); }

}  // namespace pellix::sharingscreens::SharingScreensCopy
