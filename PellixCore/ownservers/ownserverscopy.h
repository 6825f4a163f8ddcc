#pragma once

#include <QString>

namespace pellix::ownservers {

// What the pairing client says to the user.
struct OwnServersCopy {
    static QString unreachable() { return QStringLiteral("The other computer could not be reached. Check that it is on and sharing."); }
    static QString identityMismatch() {
        return QStringLiteral("The computer that answered is not the one in the pair details, so no code was sent.");
    }
    static QString handshakeFailed() { return QStringLiteral("A secure connection to the other computer could not be made."); }
    static QString badAnswer() { return QStringLiteral("The other computer gave an answer that could not be read."); }
    static QString refused(int status) {
        return QStringLiteral("The other computer refused pairing (HTTP %1).").arg(status);
    }
    static QString keychainFailed() {
        return QStringLiteral("The pairing could not be saved in the keychain, so it was undone. Unlock your keychain and try again.");
    }
    static QString badDetails() { return QStringLiteral("These pair details could not be read."); }
    static QString badCode() { return QStringLiteral("Type the eight-digit code shown on the other computer."); }
    static QString cancelled() { return QStringLiteral("Pairing was stopped."); }
};

}  // namespace pellix::ownservers
