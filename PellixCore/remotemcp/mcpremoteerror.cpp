/*
 * Builds the errors of the remote client, each pairing a case that code can test with a sentence
 * for the user. Some factories also store the raw detail in a field, so callers need not parse the
 * sentence. Which fields are filled depends on the case, so check the case before reading them.
 */
#include "remotemcp/mcpremoteerror.h"

#include "toolsafety/secretredactor.h"

namespace pellix::remotemcp {

MCPRemoteError MCPRemoteError::httpStatus(int status, const QByteArray &body) {
    // Decoding comes before the cut, so 200 counts UTF-16 units and no multi-byte UTF-8 sequence
    // is split. An ASCII page of 5000 bytes contributes its first 200 characters.
    const QString start = QString::fromUtf8(body).left(200);
    QString text = QStringLiteral("The server answered HTTP %1").arg(status);
    // The body is appended after arg() has run, so a "%1" inside it stays literal text. With
    // status 502 and an empty body the sentence is just "The server answered HTTP 502".
    if (!start.isEmpty()) text += QStringLiteral(": ") + SecretRedactor::redact(start, QStringList{});
    MCPRemoteError e(Case::httpStatus, text);
    e.m_status = status;
    return e;
}

MCPRemoteError MCPRemoteError::rpc(qint64 code, const QString &message) {
    // The code is left out of the sentence and is kept only in m_code.
    MCPRemoteError e(Case::rpc, SecretRedactor::redact(message, QStringList{}));
    e.m_code = code;
    return e;
}

MCPRemoteError MCPRemoteError::noCommonProtocolVersion(const QStringList &server) {
    MCPRemoteError e(Case::noCommonProtocolVersion,
                     QStringLiteral("This server and Pellix have no MCP version in common (the server supports: ") +
                         server.join(QStringLiteral(", ")) + QStringLiteral(")."));
    // m_values holds versions here but scopes in insufficientScope; only the case tells them
    // apart.
    e.m_values = server;
    return e;
}

MCPRemoteError MCPRemoteError::signInRequired(const QString &text) { return MCPRemoteError(Case::signInRequired, text); }

MCPRemoteError MCPRemoteError::insufficientScope(const QStringList &scopes) {
    // Scopes "read" and "write" appear as "(read, write)", while m_values keeps them as separate
    // entries.
    MCPRemoteError e(Case::insufficientScope, QStringLiteral("The server needs more permission (") +
                                                  scopes.join(QStringLiteral(", ")) +
                                                  QStringLiteral("). Sign in again to grant it."));
    e.m_values = scopes;
    return e;
}

MCPRemoteError MCPRemoteError::connectionLost(bool toolMayHaveRun) {
    MCPRemoteError e(Case::connectionLost,
                     toolMayHaveRun ? QStringLiteral("The connection dropped while the tool was running. It may or may "
                                                     "not have finished; check before trying again.")
                                    : QStringLiteral("The connection dropped."));
    // Kept beside the wording so a caller can decide about a retry: repeating a call whose tool
    // may have finished could apply its effects twice.
    e.m_toolMayHaveRun = toolMayHaveRun;
    return e;
}

MCPRemoteError MCPRemoteError::legacyTransportFailed(const QString &reason) {
    // The reason survives only inside the sentence, as no field is set for it.
    return MCPRemoteError(Case::legacyTransportFailed,
                          QStringLiteral("The server could not be reached with any MCP transport: ") + reason);
}

MCPRemoteError MCPRemoteError::notStarted() {
    return MCPRemoteError(Case::notStarted, QStringLiteral("The connection to the server was not started."));
}
MCPRemoteError MCPRemoteError::inputRequired() {
    return MCPRemoteError(Case::inputRequired, QStringLiteral("The server asked for extra input that Pellix does not "
                                                              "provide, so the request was stopped."));
}
MCPRemoteError MCPRemoteError::noResponse() { return MCPRemoteError(Case::noResponse, QStringLiteral("The server sent no answer.")); }
MCPRemoteError MCPRemoteError::streamEnded() {
    return MCPRemoteError(Case::streamEnded, QStringLiteral("The connection ended before the server answered."));
}
MCPRemoteError MCPRemoteError::eventTooLarge() {
    return MCPRemoteError(Case::eventTooLarge,
                          QStringLiteral("The server sent a message larger than Pellix accepts, so it was dropped."));
}

}  // namespace pellix::remotemcp
