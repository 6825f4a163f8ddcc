/*
 * Holds what MCP connections have in common whatever carries them: the opening handshake and the
 * building and reading of JSON-RPC messages. A request goes out through encode() with an id;
 * responseId() takes the id from an incoming message so that it can be matched, and outcome()
 * turns the matched message into a result or an error text.
 */
#include "mcp/mcpclientprotocol.h"

#include "text/json.h"
#include "text/textutil.h"

#include <QCoreApplication>

namespace pellix::mcp {

QCoro::Task<void> performInitializeHandshake(MCPClientProtocol &client, QString protocolVersion, std::stop_token stop) {
    // Tasks are named before they are awaited: g++ 12 may destroy temporaries of an awaited call early.
    auto initialize = client.sendRequest(QStringLiteral("initialize"), jsonrpc::initializeParams(protocolVersion), stop);
    // The notification may go out only after the server has answered. If the request throws, the
    // exception leaves here and no notification is sent.
    co_await std::move(initialize);
    auto initialized = client.sendNotification(QStringLiteral("notifications/initialized"), std::nullopt, stop);
    co_await std::move(initialized);
}

namespace jsonrpc {

JSONObject clientInfo() {
    const QString version = QCoreApplication::applicationVersion();
    JSONObject info;
    info.value["name"] = "Pellix";
    info.value["version"] = version.isEmpty() ? std::string("0") : version.toStdString();
    return info;
}

JSONObject initializeParams(const QString &protocolVersion) {
    JSONObject params;
    params.value["protocolVersion"] = protocolVersion.toStdString();
    params.value["capabilities"] = text::Json::object();
    params.value["clientInfo"] = clientInfo().value;
    return params;
}

QString newRequestId() { return text::makeUUIDString().toUpper(); }

// Missing parts are left out, not written as null: without an id the message is a notification,
// which gets no answer.
QByteArray encode(const QString &method, const std::optional<JSONObject> &params, const std::optional<QString> &id) {
    text::Json message = text::Json::object();
    message["jsonrpc"] = "2.0";
    if (id) message["id"] = id->toStdString();
    message["method"] = method.toStdString();
    if (params) message["params"] = params->value;
    return QByteArray::fromStdString(text::writeCompactJson(message, {.escapeSlashes = false}));
}

std::optional<QString> responseId(const text::Json &message) {
    if (!message.is_object()) return std::nullopt;
    const auto it = message.find("id");
    if (it == message.end()) return std::nullopt;
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    // Integers become text so that 7 and "7" match the same request. Unsigned values are read as
    // such, because the largest do not fit a signed 64-bit number. Fractions and null give no id.
    if (it->is_number_integer()) {
        if (it->is_number_unsigned()) return QString::number(it->get<quint64>());
        return QString::number(it->get<qint64>());
    }
    return std::nullopt;
}

// Exactly one of the two fields is filled. An error object wins even when the message also carries
// a result.
Outcome outcome(const text::Json &message) {
    const auto error = message.find("error");
    if (error != message.end() && error->is_object()) {
        const auto text = error->find("message");
        if (text != error->end() && text->is_string()) return {std::nullopt, QString::fromStdString(text->get<std::string>())};
        return {std::nullopt, QStringLiteral("Unknown RPC error")};
    }
    return {JSONObject{message}, std::nullopt};
}

}  // namespace jsonrpc
}  // namespace pellix::mcp
