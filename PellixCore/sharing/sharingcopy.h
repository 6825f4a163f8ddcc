/*
 * Supplies the fixed English texts for refusals and failures as inline functions, so several
 * source files can include them without clashing definitions. Two of them fill in a value, a
 * number of seconds or a model name; the others return the same sentence each time. The texts are
 * not escaped for JSON or any other format.
 */
#pragma once

#include <QString>

// What the sharing server tells the person at a client device.
namespace pellix::sharing::SharingCopy {

inline QString requestUnreadable() { return QStringLiteral("The request could not be read."); }
inline QString headersTooLarge() { return QStringLiteral("The request headers are too large."); }
inline QString bodyTooLarge() { return QStringLiteral("The request is larger than the computer accepts."); }
inline QString chunkedBody() { return QStringLiteral("Send a Content-Length instead of chunked encoding."); }
inline QString useHTTP11() { return QStringLiteral("Use HTTP/1.1."); }

inline QString hostRefused() { return QStringLiteral("This address is not accepted. Use the computer's IP address or its .local name."); }
inline QString browsersRefused() { return QStringLiteral("Browsers are not allowed to use this endpoint."); }
inline QString notFound() { return QStringLiteral("Not found."); }
inline QString methodNotAllowed() { return QStringLiteral("Method not allowed."); }
inline QString tooManyRequests(qint64 seconds) {
    return QStringLiteral("Too many requests. Try again in %1 seconds.").arg(seconds);
}
// The quotes and braces belong to the sentence, so it needs escaping when it is placed inside a
// JSON string.
inline QString pairBodyUnusable() { return QStringLiteral("Send the code as JSON: {\"code\":\"12345678\"}."); }
inline QString codeLockedOut() { return QStringLiteral("Too many wrong codes. Show a new code on the computer and try again."); }
// One text covers three cases, so the answer does not tell which of them applied.
inline QString codeWrong() { return QStringLiteral("That code is wrong, has expired or was already used."); }
inline QString pairingOff() { return QStringLiteral("Pairing is not enabled on this computer."); }
inline QString pairingNotSaved() { return QStringLiteral("The computer could not save the pairing. Try again."); }
inline QString validTokenRequired() { return QStringLiteral("A valid token is required."); }
inline QString tokenRequired() { return QStringLiteral("A token is required."); }
inline QString bearerRequired() { return QStringLiteral("A bearer token is required."); }
inline QString deviceRevoked() { return QStringLiteral("This device was revoked on the computer. Pair it again."); }
inline QString tokenUnknown() { return QStringLiteral("That token is not recognised. Pair this device again."); }
inline QString chatBodyUnusable() { return QStringLiteral("The request needs a model and messages."); }
inline QString modelNotShared(const QString &model) {
    // The name is cut to 80 UTF-16 units, which bounds the message: a name of 200 appears as its
    // first 80.
    return QStringLiteral("The model '%1' is not shared by this computer.").arg(model.left(80));
}
inline QString busy() { return QStringLiteral("The computer is already busy with other requests. Try again in a few seconds."); }
// Ten minutes is the same span as InAppLLMBackend::generationLimit, 600,000 ms; a change to that
// limit has to change this text too.
inline QString generationTooLong() { return QStringLiteral("The model on the computer took longer than ten minutes."); }
inline QString backendFailed() { return QStringLiteral("The model on the computer did not answer. Check that it is running."); }

}  // namespace pellix::sharing::SharingCopy
