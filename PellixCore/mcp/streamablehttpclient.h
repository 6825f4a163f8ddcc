#pragma once

#include "mcp/mcpclientprotocol.h"
#include "mcp/sseeventparser.h"
#include "network/httptransport.h"

#include <QHash>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace pellix::mcp {

struct StreamableHTTPClientOptions {
    // What "initialize" asks for; later revisions let a server prime its streams for resuming.
    QString requestedProtocolVersion = QStringLiteral("2025-06-18");
    qint64 maxJsonReplyBytes = 16 * 1024 * 1024;
    SSELimits streamLimits{16 * 1024 * 1024, 16 * 1024 * 1024, 64 * 1024 * 1024};
    int maxResumptions = 3;
};

// An MCP server over streamable HTTP: every message is one POST to the endpoint, answered in
// that POST's own reply (JSON or an event stream). A session id the server hands out is sent
// back on every message and ended with a DELETE. start() runs the handshake itself.
class StreamableHTTPClient final : public MCPClientProtocol, public std::enable_shared_from_this<StreamableHTTPClient> {
public:
    static constexpr const char *protocolVersion = "2025-06-18";

    using Options = StreamableHTTPClientOptions;

    static std::shared_ptr<StreamableHTTPClient> make(QString serverId, QUrl endpoint, QHash<QString, QString> headers,
                                                      std::shared_ptr<network::HttpTransport> transport,
                                                      Options options = {});

    QString serverId() const override { return m_serverId; }
    const QUrl &endpoint() const { return m_endpoint; }
    PELLIX_MCP_CLIENT_OPERATIONS

    const std::optional<QString> &sessionId() const { return m_sessionId; }
    const QString &negotiatedProtocolVersion() const { return m_negotiated; }
    bool isInitialized() const { return m_initialized; }
    int resumptions() const { return m_resumptions; }

private:
    StreamableHTTPClient(QString serverId, QUrl endpoint, QHash<QString, QString> headers,
                         std::shared_ptr<network::HttpTransport> transport, Options options);

    QCoro::Task<JSONObject> post(QString method, std::optional<JSONObject> params, std::optional<QString> id,
                                 bool expectsResponse, std::stop_token stop);
    QCoro::Task<JSONObject> readEventStream(network::HttpBodyStreamPtr body, QString id, std::stop_token stop);
    void addExtraHeaders(network::HttpHeaders &headers) const;
    void adoptSession(const network::HttpResponse &response);

    QString m_serverId;
    QUrl m_endpoint;
    QHash<QString, QString> m_extraHeaders;
    std::shared_ptr<network::HttpTransport> m_transport;
    Options m_options;
    std::optional<QString> m_sessionId;
    QString m_negotiated;
    bool m_initialized = false;
    int m_resumptions = 0;
};

}  // namespace pellix::mcp
