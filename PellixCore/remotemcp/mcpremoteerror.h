/*
 * Defines the exceptions raised around a remote MCP client. One error class can be built from
 * outside only through named factories, and a separate struct carries a raw HTTP answer outside
 * 200-299 with its status, body and headers. A catcher branches on kind() first and then reads the
 * detail that belongs to that case. RawFailure does not derive from MCPRemoteError, so a handler
 * for the latter does not catch it.
 */
#pragma once

#include "mcp/mcperrors.h"

#include <QByteArray>
#include <QHash>
#include <QStringList>

#include <stdexcept>

namespace pellix::remotemcp {

// Every failure of a remote MCP client, with its sentence for the user (already redacted).
class MCPRemoteError : public mcp::MCPError {
public:
    enum class Case {
        httpStatus, rpc, noCommonProtocolVersion, signInRequired, insufficientScope, connectionLost,
        legacyTransportFailed, notStarted, inputRequired, noResponse, streamEnded, eventTooLarge
    };

    static MCPRemoteError httpStatus(int status, const QByteArray &body);
    static MCPRemoteError rpc(qint64 code, const QString &message);
    static MCPRemoteError noCommonProtocolVersion(const QStringList &server);
    static MCPRemoteError signInRequired(const QString &text);
    static MCPRemoteError insufficientScope(const QStringList &scopes);
    static MCPRemoteError connectionLost(bool toolMayHaveRun);
    static MCPRemoteError legacyTransportFailed(const QString &reason);
    static MCPRemoteError notStarted();
    static MCPRemoteError inputRequired();
    static MCPRemoteError noResponse();
    static MCPRemoteError streamEnded();
    static MCPRemoteError eventTooLarge();

    Case kind() const { return m_case; }
    int status() const { return m_status; }
    qint64 code() const { return m_code; }
    bool toolMayHaveRun() const { return m_toolMayHaveRun; }
    const QStringList &values() const { return m_values; }  // versions or scopes

private:
    // Private, so outside code has to go through a factory and an error cannot exist without a
    // case and a sentence.
    MCPRemoteError(Case c, const QString &description) : MCPError(description), m_case(c) {}
    Case m_case;
    // The details start at zero, false or empty, so a factory must set the ones its case carries,
    // and a reader must not take a 0 here for a real status.
    int m_status = 0;
    qint64 m_code = 0;
    bool m_toolMayHaveRun = false;
    QStringList m_values;
};

namespace RemoteCopy {
inline QString signInOrHeaders() { return QStringLiteral("This server needs you to sign in or add a key in its headers."); }
inline QString signIn() { return QStringLiteral("Sign in to use this server."); }
inline QString signInAgain() { return QStringLiteral("Sign in again to use this server."); }
inline QString signInExpired() { return QStringLiteral("Your sign-in expired. Sign in again to use this server."); }
}  // namespace RemoteCopy

// An HTTP answer outside 200-299, as the sender read it.
struct RawFailure : std::runtime_error {
    // In each initialiser the outer name is the member and the inner one the parameter. what() is
    // a fixed text, so the status has to be read from its field.
    RawFailure(int status, QByteArray body, QHash<QString, QString> headers)
        : std::runtime_error("http status"), status(status), body(std::move(body)), headers(std::move(headers)) {}
    int status;
    QByteArray body;                  // at most 8,192 bytes
    QHash<QString, QString> headers;  // lower-cased names
};

}  // namespace pellix::remotemcp
