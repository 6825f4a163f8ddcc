#pragma once

#include "toolsafety/toolresultjson.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <optional>
#include <stop_token>

namespace pellix::mcp {

using pellix::JSONObject;

// One connection to an MCP server, whatever carries it. Operations run on the thread that
// made the connection; any number of requests may wait at once, answered by id.
class MCPClientProtocol {
public:
    virtual ~MCPClientProtocol() = default;

    virtual QString serverId() const = 0;
    virtual QCoro::Task<void> start(std::stop_token stop = {}) = 0;
    // Closes the connection; waiting requests end with the transport's error.
    virtual void stop() = 0;
    // The whole response object ("jsonrpc", "id", "result").
    virtual QCoro::Task<JSONObject> sendRequest(QString method, std::optional<JSONObject> params,
                                                std::stop_token stop = {}) = 0;
    virtual QCoro::Task<void> sendNotification(QString method, std::optional<JSONObject> params,
                                               std::stop_token stop = {}) = 0;
};

// The operations each connection declares alike, with the same defaults, after its serverId().
#define PELLIX_MCP_CLIENT_OPERATIONS                                                                \
    QCoro::Task<void> start(std::stop_token stop = {}) override;                                    \
    void stop() override;                                                                           \
    QCoro::Task<JSONObject> sendRequest(QString method, std::optional<JSONObject> params,           \
                                        std::stop_token stop = {}) override;                        \
    QCoro::Task<void> sendNotification(QString method, std::optional<JSONObject> params,            \
                                       std::stop_token stop = {}) override;

// "initialize" with the version, an empty capability set and our client information, the
// answer unread, then "notifications/initialized". Errors pass through unchanged.
QCoro::Task<void> performInitializeHandshake(MCPClientProtocol &client, QString protocolVersion,
                                             std::stop_token stop = {});

inline constexpr const char *localProtocolVersion = "2025-06-18";

namespace jsonrpc {

// "clientInfo" of the handshake: "Pellix" and the application's version, else "0".
JSONObject clientInfo();
JSONObject initializeParams(const QString &protocolVersion);

// A fresh upper-case UUID.
QString newRequestId();
// Compact JSON text of a request (with id) or a notification (without).
QByteArray encode(const QString &method, const std::optional<JSONObject> &params, const std::optional<QString> &id);

// The id a message answers: a string as it is, an integer as its decimal text.
std::optional<QString> responseId(const text::Json &message);

// How a matched response ends its request: the whole message, or the server's error message
// ("Unknown RPC error" when it has none). An "error" that is not an object is ignored.
struct Outcome {
    std::optional<JSONObject> response;
    std::optional<QString> errorMessage;
};
Outcome outcome(const text::Json &message);

}  // namespace jsonrpc
}  // namespace pellix::mcp
