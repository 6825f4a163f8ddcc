/*
 * Defines the exceptions that report MCP failures: a base class that carries a finished sentence,
 * and one subclass per transport or guard that adds a case. Code that only shows text can catch
 * MCPError and read description(), while code that must branch catches the subclass and compares
 * kind(). The subclass constructors are private, so new errors come from the static factories,
 * which pair a case with its wording.
 */
#pragma once

#include <QString>

#include <stdexcept>

namespace pellix::mcp {

// Every failure of an MCP connection: one sentence for the user, already redacted.
class MCPError : public std::runtime_error {
public:
    // Keeps the sentence twice: as UTF-8 for what(), so a handler that knows only std::exception
    // still gets it, and as a QString for description(). The text is stored as given, so redaction
    // has to happen before this call.
    explicit MCPError(const QString &description)
        : std::runtime_error(description.toStdString()), m_description(description) {}
    // The reference points into the exception object; copy the string if it must outlive the catch
    // block.
    const QString &description() const { return m_description; }

private:
    QString m_description;
};

// Failures of a local process server.
class StdioError : public MCPError {
public:
    enum class Case { launchFailed, rpcError, commandNotFound, exitedEarly, timedOut, notRunning, writeFailed, lineTooLong };

    static StdioError launchFailed(const QString &launchError);
    static StdioError rpcError(const QString &message);
    static StdioError commandNotFound(const QString &command);
    static StdioError exitedEarly(const QString &command, int code, const QString &stderrTail);
    static StdioError timedOut(const QString &method, qint64 seconds);
    static StdioError notRunning();
    static StdioError writeFailed();
    static StdioError lineTooLong(qint64 limitBytes);

    // Needed because all failures of a local process server share one type, so a catch clause
    // alone cannot tell a time-out from an early exit.
    Case kind() const { return m_case; }

private:
    StdioError(Case c, const QString &description) : MCPError(description), m_case(c) {}
    Case m_case;
};

// Failures of the HTTP+SSE transport.
class SSEError : public MCPError {
public:
    enum class Case { rpcError, connectionFailed, noEndpoint, timeout, endpointRefused, streamTooLarge };

    static SSEError rpcError(const QString &message);
    static SSEError connectionFailed();
    static SSEError noEndpoint();
    static SSEError timeout();
    static SSEError endpointRefused();
    static SSEError streamTooLarge();

    Case kind() const { return m_case; }

private:
    SSEError(Case c, const QString &description) : MCPError(description), m_case(c) {}
    Case m_case;
};

// Failures of the streamable HTTP transport.
class StreamableHTTPError : public MCPError {
public:
    enum class Case { badStatus, rpcError, notInitialized, noResponse, replyTooLarge };

    static StreamableHTTPError badStatus(int status, const QString &bodyStart);
    static StreamableHTTPError rpcError(const QString &message);
    static StreamableHTTPError notInitialized();
    static StreamableHTTPError noResponse();
    static StreamableHTTPError replyTooLarge();

    Case kind() const { return m_case; }
    // Stays 0 when the constructor was given no status, so check kind() before reading this as an
    // HTTP code.
    int status() const { return m_status; }

private:
    StreamableHTTPError(Case c, const QString &description, int status = 0)
        : MCPError(description), m_case(c), m_status(status) {}
    Case m_case;
    int m_status;
};

// Refusals of the public-URL guard and the page fetch's own limits.
class PublicUrlGuardError : public MCPError {
public:
    enum class Case { resolutionFailed, responseTooLarge, invalidScheme, localAddress, privateAddress, tooManyRedirects };

    static PublicUrlGuardError resolutionFailed(const QString &host);
    static PublicUrlGuardError responseTooLarge(qint64 limit);
    static PublicUrlGuardError invalidScheme();
    static PublicUrlGuardError localAddress();
    static PublicUrlGuardError privateAddress();
    static PublicUrlGuardError tooManyRedirects();

    Case kind() const { return m_case; }
    // The sentence counts as well as the case: two resolutionFailed errors whose texts name
    // different hosts are unequal.
    bool operator==(const PublicUrlGuardError &other) const { return m_case == other.m_case && description() == other.description(); }

private:
    PublicUrlGuardError(Case c, const QString &description) : MCPError(description), m_case(c) {}
    Case m_case;
};

// A transport's "RPC Error: ..." text, redacted (an empty message is kept as it is).
QString rpcErrorText(const QString &message);

}  // namespace pellix::mcp
