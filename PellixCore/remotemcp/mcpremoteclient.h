/*
 * Talks MCP to one remote server over HTTP and keeps what has been learned about it: the era, the
 * session, the capabilities and the header declarations of its tools. A request is built from a
 * method, params and an id, plus a version, an era and a token passed as arguments; its answer
 * comes back as JSON, read directly or out of an event stream. Bearer tokens come from a separate
 * interface, which is also handed the server's challenge after a refusal. The network methods are
 * coroutines sharing unlocked members, so a member read before a co_await may have changed after
 * it.
 */
#pragma once

#include "mcp/mcpclientprotocol.h"
#include "network/httptransport.h"
#include "remotemcp/mcplegacyssetransport.h"
#include "remotemcp/mcpremoteurlpolicy.h"
#include "remotemcp/mcpsseparser.h"
#include "remotemcp/mcpwwwauthenticate.h"

#include <QHash>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace pellix::remotemcp {

// Where a client's bearer tokens come from (the OAuth manager).
class MCPAccessTokenProviding {
public:
    virtual ~MCPAccessTokenProviding() = default;
    // The optional makes "no token" an ordinary answer. The two recover methods below return a
    // plain QString and have no such state.
    virtual QCoro::Task<std::optional<QString>> currentAccessToken() = 0;
    // rejectedToken is the one the server refused: when it is no longer the current one, another
    // request has already recovered and the current token is the answer.
    virtual QCoro::Task<QString> recoverFromUnauthorized(std::optional<MCPWWWAuthenticate> challenge,
                                                         std::optional<QString> rejectedToken) = 0;
    // The challenge is mandatory here, while recoverFromUnauthorized also accepts a refusal that
    // came without one.
    virtual QCoro::Task<QString> recoverFromInsufficientScope(MCPWWWAuthenticate challenge) = 0;
};

// A remote MCP server over streamable HTTP, in whichever protocol era it speaks: the modern
// one (no handshake, per-request metadata and headers), the legacy one ("initialize" and a
// session), or the old HTTP+SSE transport. Confined to the thread that made it.
class MCPRemoteClient final : public mcp::MCPClientProtocol, public std::enable_shared_from_this<MCPRemoteClient> {
public:
    static constexpr const char *modernVersion = "2026-07-28";
    // Ordered newest first; keep that order when adding a version, since a list search or a "first
    // match" depends on it.
    static inline const QStringList legacyVersions{QStringLiteral("2025-11-25"), QStringLiteral("2025-06-18"),
                                                   QStringLiteral("2025-03-26")};
    static constexpr const char *sseVersion = "2024-11-05";
    // 16 * 1024 * 1024 is 16,777,216 bytes. The product is computed as int before it widens to
    // qint64, so a limit of 2 GiB or more needs a qint64 operand.
    static constexpr qint64 maxJSONBytes = 16 * 1024 * 1024;
    static constexpr int resumeAttempts = 3;

    enum class EraKind { modern, legacy, unknown, httpSSE };
    // Equality covers both fields, so two legacy eras with different versions are not equal. A
    // default Era is unknown with an empty version.
    struct Era {
        EraKind kind = EraKind::unknown;
        QString version;
        bool operator==(const Era &) const = default;
    };

    // Equality includes the order of the path: {"a", "b"} and {"b", "a"} are different
    // declarations.
    struct HeaderParam {
        QString header;
        QStringList path;
        bool operator==(const HeaderParam &) const = default;
    };

    // resumeWait starts as an empty std::function, and calling an empty one throws
    // std::bad_function_call, so it has to be tested before use.
    struct Options {
        std::chrono::milliseconds requestTimeout{std::chrono::seconds(60)};
        // Tests wait less; the real pause is what the stream's "retry" asked for, within 0-5 s.
        std::function<std::chrono::milliseconds(std::chrono::milliseconds)> resumeWait;
        std::optional<MCPRemoteURLPolicy::Origin> delegateOriginForTests;
        HostResolver resolve = mcp::PublicUrlGuard::resolve;
    };

    // The only public way to get a client: the constructor is private because shared_from_this
    // works only on an object that a shared_ptr already owns.
    static std::shared_ptr<MCPRemoteClient> make(QString serverId, QUrl endpoint, QHash<QString, QString> headers,
                                                 MCPRemoteURLPolicy::Origin origin,
                                                 std::shared_ptr<MCPAccessTokenProviding> auth,
                                                 MCPSSEParser::Limits limits,
                                                 std::shared_ptr<network::HttpTransport> transport, Options options);

    QString serverId() const override { return m_serverId; }
    const QUrl &endpoint() const { return m_endpoint; }
    PELLIX_MCP_CLIENT_OPERATIONS

    const Era &era() const { return m_era; }
    const text::Json &serverCapabilities() const { return m_capabilities; }
    const std::optional<QString> &serverInstructions() const { return m_instructions; }
    // Returned by reference to the live member, like the accessors around it. Copy the value if it
    // must survive a co_await or outlive the client.
    const std::optional<QString> &sessionId() const { return m_sessionId; }
    bool isStarted() const { return m_started; }
    const QHash<QString, QList<HeaderParam>> &toolHeaderParams() const { return m_toolHeaderParams; }

    // The check of a reply: errors, result types and the screening of "tools/list".
    text::Json checkReply(text::Json reply, const QString &method);

    static QString clientVersion();
    // The static helpers here have no access to a client's state, so their result comes from the
    // arguments alone.
    static std::optional<QString> nameHeaderValue(const QString &method, const text::Json &params);
    static std::optional<QString> headerText(const text::Json &value);
    static QString encodeHeaderValue(const QString &value);
    // The "x-mcp-header" declarations of a tool's input schema, and whether they are valid.
    static std::pair<QList<HeaderParam>, bool> headerParams(const text::Json &inputSchema);

private:
    MCPRemoteClient(QString serverId, QUrl endpoint, QHash<QString, QString> headers, MCPRemoteURLPolicy::Origin origin,
                    std::shared_ptr<MCPAccessTokenProviding> auth, MCPSSEParser::Limits limits,
                    std::shared_ptr<network::HttpTransport> transport, Options options);

    QString nextRequestId();
    QCoro::Task<void> discover(std::stop_token stop);
    std::optional<QString> versionFromDiscoverError(const text::Json &error);
    QCoro::Task<void> initializeLegacy(QString version, std::stop_token stop);
    QCoro::Task<void> fallBackToLegacyTransport(std::stop_token stop);
    // The coroutines take their arguments by value because the frame outlives the calling
    // expression; a reference to a temporary would dangle after the first suspension.
    QCoro::Task<JSONObject> postRequest(QString method, std::optional<JSONObject> params, std::optional<QString> id,
                                        std::stop_token stop);

    // Both the id and the result are optional because a JSON-RPC message without an id is a
    // notification, which gets no reply.
    QCoro::Task<std::optional<text::Json>> authorizedPost(QString method, std::optional<JSONObject> params,
                                                          std::optional<QString> id, QString version, EraKind era,
                                                          std::stop_token stop);
    // Version, era and token are arguments, so a request can be built for values other than those
    // stored in the client, such as a retry with a fresh token.
    network::HttpRequest makeRequest(const QString &method, const std::optional<JSONObject> &params,
                                     const std::optional<QString> &id, const QString &version, EraKind era,
                                     const std::optional<QString> &token) const;
    QCoro::Task<std::optional<text::Json>> perform(network::HttpRequest request, std::optional<QString> id,
                                                   QString version, EraKind era, std::stop_token stop);
    // Unlike perform, this needs an id and must produce a reply or throw: a stream is read for one
    // awaited answer.
    QCoro::Task<text::Json> readEventStream(network::HttpBodyStreamPtr body, QString id, QString version, EraKind era,
                                            std::stop_token stop);
    // An empty result means that this event did not supply the awaited reply.
    std::optional<text::Json> handleEvent(const MCPSSEEvent &event, const QString &awaitedId, EraKind era,
                                          const QString &version);
    void recordToolHeaderParams(const text::Json &tools);
    void addExtraHeaders(network::HttpHeaders &headers) const;

    QString m_serverId;
    QUrl m_endpoint;
    QHash<QString, QString> m_extraHeaders;
    MCPRemoteURLPolicy::Origin m_origin;
    std::shared_ptr<MCPAccessTokenProviding> m_auth;
    MCPSSEParser::Limits m_limits;
    std::shared_ptr<network::HttpTransport> m_transport;
    Options m_options;
    // Members are initialised in declaration order. This one follows m_origin and m_options, so
    // its initialiser may read them; moved above them, it would read unconstructed objects.
    MCPRemoteSessionDelegate m_delegate;
    Era m_era;
    // Starts as an empty object rather than null, so a key lookup before the handshake sees an
    // object without entries.
    text::Json m_capabilities = text::Json::object();
    std::optional<QString> m_instructions;
    std::optional<QString> m_sessionId;
    bool m_started = false;
    QHash<QString, QList<HeaderParam>> m_toolHeaderParams;
    std::shared_ptr<LegacySSETransport> m_legacySSE;
    qint64 m_requestCounter = 0;
};

}  // namespace pellix::remotemcp
