#pragma once

#include "mcp/mcpclientprotocol.h"
#include "mcp/pendingrequests.h"
#include "mcp/sseeventparser.h"
#include "network/httptransport.h"

#include <QHash>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace pellix::mcp {

struct SSEClientOptions {
    std::chrono::milliseconds requestTimeout{std::chrono::seconds(90)};
    std::chrono::milliseconds endpointPoll{100};
    int endpointPolls = 50;
    SSELimits limits{};
};

// An MCP server over HTTP with server-sent events: one long GET whose "endpoint" event names
// where messages are posted, replies arriving as "message" events on that stream. The endpoint
// must have the stream's origin.
class SSEClient final : public QObject, public MCPClientProtocol, public std::enable_shared_from_this<SSEClient> {
    Q_OBJECT
public:
    using Options = SSEClientOptions;

    static std::shared_ptr<SSEClient> make(QString serverId, QUrl sseURL,
                                           std::shared_ptr<network::HttpTransport> transport, Options options = {});
    ~SSEClient() override;

    QString serverId() const override { return m_serverId; }
    const QUrl &sseURL() const { return m_sseURL; }
    PELLIX_MCP_CLIENT_OPERATIONS

    const std::optional<QUrl> &postEndpoint() const { return m_postEndpoint; }
    int pendingRequestCount() const { return m_pending->size(); }

    static bool sameOrigin(const QUrl &a, const QUrl &b);

private:
    SSEClient(QString serverId, QUrl sseURL, std::shared_ptr<network::HttpTransport> transport, Options options);

    static QCoro::Task<void> readLoop(std::weak_ptr<SSEClient> weak, quint64 generation, network::HttpBodyStreamPtr body);
    void handleEvent(const SSEEvent &event);
    void endOfStream(quint64 generation, std::exception_ptr error);
    network::HttpRequest postRequest(const QByteArray &body) const;

    QString m_serverId;
    QUrl m_sseURL;
    std::shared_ptr<network::HttpTransport> m_transport;
    Options m_options;
    std::optional<QUrl> m_postEndpoint;
    bool m_endpointRefused = false;
    quint64 m_generation = 0;
    std::shared_ptr<std::stop_source> m_connection;  // the stream and every post of one start()
    std::shared_ptr<PendingRequests> m_pending;
};

}  // namespace pellix::mcp
