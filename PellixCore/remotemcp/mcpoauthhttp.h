#pragma once

#include "network/httptransport.h"
#include "remotemcp/mcpremoteurlpolicy.h"
#include "text/json.h"

#include <QHash>

#include <QCoro/QCoroTask>

namespace pellix::remotemcp {

struct MCPHTTPResult {
    int status = 0;
    QHash<QString, QString> headers;  // lower-cased names
    QByteArray body;
};

// The three exchanges of sign-in. An HTTP error status is an answer, not a failure.
class MCPOAuthHTTP {
public:
    virtual ~MCPOAuthHTTP() = default;
    virtual QCoro::Task<MCPHTTPResult> get(QUrl url) = 0;
    virtual QCoro::Task<MCPHTTPResult> postForm(QUrl url, QList<std::pair<QString, QString>> fields,
                                                std::optional<std::pair<QString, QString>> basicAuth) = 0;
    virtual QCoro::Task<MCPHTTPResult> postJSON(QUrl url, text::Json json) = 0;
};

// Every URL passes the remote URL policy before a byte is sent; redirects are followed only
// where the policy allows, otherwise the 3xx itself is the answer; bodies are capped.
class TransportOAuthHTTP final : public MCPOAuthHTTP {
public:
    TransportOAuthHTTP(MCPRemoteURLPolicy::Origin origin, qint64 maxBytes, std::chrono::milliseconds resourceTimeout,
                       HostResolver resolve, std::shared_ptr<network::HttpTransport> transport)
        : m_origin(std::move(origin)), m_maxBytes(maxBytes), m_resourceTimeout(resourceTimeout),
          m_resolve(std::move(resolve)), m_transport(std::move(transport)) {}

    QCoro::Task<MCPHTTPResult> get(QUrl url) override;
    QCoro::Task<MCPHTTPResult> postForm(QUrl url, QList<std::pair<QString, QString>> fields,
                                        std::optional<std::pair<QString, QString>> basicAuth) override;
    QCoro::Task<MCPHTTPResult> postJSON(QUrl url, text::Json json) override;

private:
    QCoro::Task<MCPHTTPResult> send(network::HttpRequest request);

    MCPRemoteURLPolicy::Origin m_origin;
    qint64 m_maxBytes;
    std::chrono::milliseconds m_resourceTimeout;
    HostResolver m_resolve;
    std::shared_ptr<network::HttpTransport> m_transport;
};

}  // namespace pellix::remotemcp
