#pragma once

#include "async/asyncevent.h"
#include "mcp/mcpclientprotocol.h"
#include "network/httptransport.h"
#include "remotemcp/mcpremoteurlpolicy.h"
#include "remotemcp/mcpsseparser.h"

#include <QHash>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace pellix::async {
class Mailbox;
}

namespace pellix::remotemcp {

class MCPAccessTokenProviding;

// The old HTTP+SSE transport of a remote server ("2024-11-05"): one long GET whose "endpoint"
// event names where messages are posted, each reply arriving as a "message" event matched by
// its id. The stream and every POST carry the server's headers and bearer token and go through
// the remote client's session delegate, so redirects and connected peers meet the same policy
// as the streamable transport. Confined to the thread that made it.
class LegacySSETransport final : public std::enable_shared_from_this<LegacySSETransport> {
public:
    static constexpr const char *protocolVersion = "2024-11-05";

    struct Config {
        QUrl sseURL;
        QHash<QString, QString> headers;
        MCPRemoteURLPolicy::Origin origin;
        std::shared_ptr<MCPAccessTokenProviding> auth;
        std::shared_ptr<network::HttpTransport> transport;
        MCPSSEParser::Limits limits{1 << 20, 4 << 20, 64 << 20};
        std::optional<MCPRemoteSessionDelegate> delegate;
        HostResolver resolve = mcp::PublicUrlGuard::resolve;
        // The remote client's check of a reply (errors, result types, the tool list).
        std::function<text::Json(text::Json reply, const QString &method)> checkReply;
        std::chrono::milliseconds endpointTimeout{std::chrono::seconds(10)};
        std::chrono::milliseconds responseTimeout{std::chrono::seconds(120)};
        std::chrono::milliseconds requestTimeout{std::chrono::seconds(60)};
    };

    static std::shared_ptr<LegacySSETransport> make(Config config);
    ~LegacySSETransport();

    // Opens the stream, waits for the endpoint and runs the initialize handshake.
    QCoro::Task<void> start(std::stop_token stop = {});
    // One request; the whole reply after the reply check.
    QCoro::Task<JSONObject> send(QString method, std::optional<JSONObject> params, std::stop_token stop = {});
    // One message to the endpoint; with an id its reply comes on the stream.
    QCoro::Task<void> post(QString method, std::optional<JSONObject> params, std::optional<QString> id,
                           std::stop_token stop = {});
    void stop();

    const text::Json &capabilities() const { return m_capabilities; }
    const std::optional<QUrl> &postURL() const { return m_postURL; }
    int pendingCount() const { return static_cast<int>(m_pending.size()); }

private:
    // One wait (the endpoint, or one request's reply), ended once by whoever comes first.
    struct Waiter {
        async::AsyncEvent done;
        std::optional<text::Json> reply;
        std::exception_ptr error;
        bool settled = false;
        std::stop_source timer;
        void succeed(text::Json value);
        void fail(std::exception_ptr failure);
    };

    explicit LegacySSETransport(Config config);

    QCoro::Task<void> waitForEndpoint(std::stop_token stop);
    void handle(const MCPSSEEvent &event);
    void endOfStream(const network::HttpBodyStreamPtr &body, std::exception_ptr error);
    void fail(std::exception_ptr error);
    void settle(const std::optional<QString> &id, const std::shared_ptr<Waiter> &waiter, std::exception_ptr error);
    void armTimer(std::shared_ptr<Waiter> waiter, std::optional<QString> id, std::chrono::milliseconds after,
                  std::function<std::exception_ptr()> error);
    std::function<void()> cancelOnStop(std::shared_ptr<Waiter> waiter, std::optional<QString> id);
    QCoro::Task<std::optional<QString>> currentToken();
    // A request to url with the given protocol header, then the server's headers, the bearer
    // token and the delegate's policy.
    network::HttpRequest makeRequest(const QUrl &url, const QByteArray &method, const QByteArray &headerName,
                                     const QByteArray &headerValue, const std::optional<QString> &token) const;
    static QCoro::Task<void> readStream(std::weak_ptr<LegacySSETransport> weak, network::HttpBodyStreamPtr body,
                                        MCPSSEParser::Limits limits);

    Config m_config;
    async::Mailbox *m_context;
    std::optional<QUrl> m_postURL;
    network::HttpBodyStreamPtr m_stream;
    bool m_ended = false;
    std::shared_ptr<Waiter> m_endpointWaiter;
    QHash<QString, std::shared_ptr<Waiter>> m_pending;
    qint64 m_counter = 0;
    text::Json m_capabilities = text::Json::object();
};

}  // namespace pellix::remotemcp
