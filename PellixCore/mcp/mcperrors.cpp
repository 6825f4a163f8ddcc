/*
 * Builds the errors of the stdio, SSE and streamable HTTP connections and of the public URL check.
 * Each factory pairs a Case, which code can branch on, with a finished sentence for the user.
 * Messages from servers, launch errors, process output and reply bodies go through redacted()
 * before they enter a sentence, so a new factory that quotes such text has to do the same.
 */
#include "mcp/mcperrors.h"

#include "toolsafety/secretredactor.h"

namespace pellix::mcp {

namespace {
// The redactor gets an empty list here, so values that only a caller knows to be secret must be
// masked before the text arrives.
QString redacted(const QString &text) {
    if (text.isEmpty()) return text;
    return SecretRedactor::redact(text, QStringList{});
}
const QString kNodeDownload = QStringLiteral("https://nodejs.org/en/download");
}  // namespace

// Shared by the three connection kinds, so a server's error reads the same over each of them.
QString rpcErrorText(const QString &message) { return QStringLiteral("RPC Error: ") + redacted(message); }

StdioError StdioError::launchFailed(const QString &launchError) {
    return {Case::launchFailed, QStringLiteral("Failed to launch process: ") + redacted(launchError)};
}
StdioError StdioError::rpcError(const QString &message) { return {Case::rpcError, rpcErrorText(message)}; }
StdioError StdioError::commandNotFound(const QString &command) {
    QString text = QStringLiteral("Couldn't find “") + command + QStringLiteral("”.");
    // Only the bare names get the Node.js advice; a full path such as "/opt/node/bin/npx" gets the
    // general hint.
    if (command == QLatin1String("npx") || command == QLatin1String("node") || command == QLatin1String("npm"))
        text += QStringLiteral(" Node.js is not installed or not on your PATH. Install it (") + kNodeDownload +
                QStringLiteral(" or your distribution’s nodejs package), then press Retry.");
    else
        text += QStringLiteral(" Check the command in the server settings, or use its full path.");
    return {Case::commandNotFound, text};
}
// The tail is trimmed before it is cut, so blank lines at the end do not use up the 400
// characters, and the last ones are kept because a failing program tends to name the cause at its
// end. If nothing but white space was written, the sentence about what it said is left out.
StdioError StdioError::exitedEarly(const QString &command, int code, const QString &stderrTail) {
    QString text = QStringLiteral("“") + command + QStringLiteral("” quit straight away (exit code ") +
                   QString::number(code) + QStringLiteral(").");
    // The caller has already masked the server's own secrets in the tail.
    const QString cleaned = stderrTail.trimmed().right(400);
    if (!cleaned.isEmpty()) text += QStringLiteral(" It said: ") + redacted(cleaned);
    return {Case::exitedEarly, text};
}
// Takes whole seconds; a caller that keeps its limit in milliseconds has to convert it first.
StdioError StdioError::timedOut(const QString &method, qint64 seconds) {
    return {Case::timedOut, QStringLiteral("The server did not answer “") + method + QStringLiteral("” within ") +
                                QString::number(seconds) + QStringLiteral(" seconds.")};
}
StdioError StdioError::notRunning() { return {Case::notRunning, QStringLiteral("Subprocess is not running.")}; }
StdioError StdioError::writeFailed() { return {Case::writeFailed, QStringLiteral("Failed to write to standard input.")}; }
// The division drops the remainder: 16777216 bytes show as 16, and a limit of one and a half
// megabytes would show as 1. Limits in whole megabytes are therefore named exactly.
StdioError StdioError::lineTooLong(qint64 limitBytes) {
    return {Case::lineTooLong, QStringLiteral("The server wrote a message longer than ") +
                                   QString::number(limitBytes / (1024 * 1024)) +
                                   QStringLiteral(" MB, so it was stopped.")};
}

SSEError SSEError::rpcError(const QString &message) { return {Case::rpcError, rpcErrorText(message)}; }
SSEError SSEError::connectionFailed() { return {Case::connectionFailed, QStringLiteral("Failed to establish SSE connection.")}; }
SSEError SSEError::noEndpoint() { return {Case::noEndpoint, QStringLiteral("Server did not provide a POST endpoint.")}; }
SSEError SSEError::timeout() { return {Case::timeout, QStringLiteral("Connection timed out.")}; }
// Differs from noEndpoint, where the server named no address at all; here it named one that was
// turned down.
SSEError SSEError::endpointRefused() {
    return {Case::endpointRefused,
            QStringLiteral("The server named a message address on another site, so it was not used.")};
}
SSEError SSEError::streamTooLarge() {
    return {Case::streamTooLarge, QStringLiteral("The server sent an event larger than the limit, so the connection was closed.")};
}

// Passes the status number along beside the text, so a caller can act on a 401 or 404 without
// reading the sentence. At most the first 200 characters of the body are quoted; with an empty
// body the text ends after the number, as in "MCP server returned HTTP 503".
StreamableHTTPError StreamableHTTPError::badStatus(int status, const QString &bodyStart) {
    QString text = QStringLiteral("MCP server returned HTTP ") + QString::number(status);
    const QString shown = redacted(bodyStart.left(200));
    if (!shown.isEmpty()) text += QStringLiteral(": ") + shown;
    return {Case::badStatus, text, status};
}
StreamableHTTPError StreamableHTTPError::rpcError(const QString &message) { return {Case::rpcError, rpcErrorText(message)}; }
StreamableHTTPError StreamableHTTPError::notInitialized() {
    return {Case::notInitialized, QStringLiteral("MCP session is not initialized.")};
}
// Stands for a request that went unanswered, whereas notInitialized concerns the state of the
// session.
StreamableHTTPError StreamableHTTPError::noResponse() {
    return {Case::noResponse, QStringLiteral("MCP server sent no response for the request.")};
}
StreamableHTTPError StreamableHTTPError::replyTooLarge() {
    return {Case::replyTooLarge, QStringLiteral("The MCP server’s reply was larger than the limit, so it was not read.")};
}

// The host appears in the sentence as given, without redaction.
PublicUrlGuardError PublicUrlGuardError::resolutionFailed(const QString &host) {
    return {Case::resolutionFailed, QStringLiteral("Could not resolve ") + host + QStringLiteral(".")};
}
// Whole megabytes again, rounded down: a limit of 5242880 bytes shows as 5.
PublicUrlGuardError PublicUrlGuardError::responseTooLarge(qint64 limit) {
    return {Case::responseTooLarge, QStringLiteral("The page is larger than the ") + QString::number(limit / 1048576) +
                                        QStringLiteral(" MB limit, so it was not read.")};
}
PublicUrlGuardError PublicUrlGuardError::invalidScheme() {
    return {Case::invalidScheme, QStringLiteral("Only http and https URLs can be fetched.")};
}
// Kept apart from privateAddress by its Case as well as its wording, so a caller can tell the two
// refusals from each other.
PublicUrlGuardError PublicUrlGuardError::localAddress() {
    return {Case::localAddress, QStringLiteral("Fetching local addresses is not allowed.")};
}
PublicUrlGuardError PublicUrlGuardError::privateAddress() {
    return {Case::privateAddress, QStringLiteral("Fetching local or private network addresses is not allowed.")};
}
PublicUrlGuardError PublicUrlGuardError::tooManyRedirects() { return {Case::tooManyRedirects, QStringLiteral("Too many redirects.")}; }

}  // namespace pellix::mcp
