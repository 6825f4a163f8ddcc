/*
 * Holds the fixed English sentences of the sharing screens and tray as inline functions, with
 * ports and error text filled in by the caller.
 */
#pragma once

#include <QString>

// What the sharing screens say.
namespace pellix::sharingscreens::SharingScreensCopy {

inline QString stateOff() { return QStringLiteral("Sharing is off."); }
inline QString stateStarting() { return QStringLiteral("Starting…"); }
// The port is printed without digit grouping: 11500 gives "on port 11500."
inline QString stateOn(int port) { return QStringLiteral("Sharing on this network on port %1.").arg(port); }
// The error lands inside parentheses in mid-sentence, so a short phrase without a final full stop
// reads best.
inline QString identityFailed(const QString &error) {
    return QStringLiteral("Sharing needs a secure identity for this computer, and it could not be created (") + error +
           QStringLiteral("). Unlock your keychain and try again.");
}
inline QString portUnavailable(int port) {
    return QStringLiteral("Sharing could not listen on port %1. Another program may be using it.").arg(port);
}
inline QString revokeFailed() {
    return QStringLiteral("The device could not be revoked: the list of paired devices could not be saved. Unlock your keychain and try again.");
}
inline QString forgetFailed() {
    return QStringLiteral("The device could not be forgotten: the list of paired devices could not be saved. Unlock your keychain and try again.");
}
// States that the old pairings are already forgotten, so it fits only after they have been
// removed.
inline QString identityRenewed() {
    return QStringLiteral("This computer's sharing identity could not be kept and was renewed, so its fingerprint changed. "
                          "The devices paired before can no longer connect and were forgotten: pair them again.");
}
// Each arg call fills the lowest marker left, so Ollama's port must come first: 11434 and 1234
// give "Ollama (port 11434) and LM Studio (port 1234)".
inline QString nothingToShare(int ollamaPort, int lmStudioPort) {
    return QStringLiteral("Nothing to share yet. Pellix shares the models of Ollama (port %1) and LM Studio (port %2) while "
                          "they run on this computer, and the local models downloaded in Pellix. Start one of them or "
                          "download a local model, and its models show here.")
        .arg(ollamaPort)
        .arg(lmStudioPort);
}
// Shown whenever sharing is not on, which includes starting and failed.
inline QString trayIdle() { return QStringLiteral("Pellix"); }
inline QString traySharing() { return QStringLiteral("Pellix, sharing models on this network"); }

}  // namespace pellix::sharingscreens::SharingScreensCopy
