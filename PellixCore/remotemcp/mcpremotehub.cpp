/*
 * Keeps one client and one sign-in manager per server id and runs sign-in and sign-out with them.
 * client() builds on oauth(), and both need a usable address, so a server without one gets
 * neither. Cached objects are not compared with the entry passed in, so after an edit to the
 * address or headers invalidate() must run before they are rebuilt. Sign-in goes from an anonymous
 * probe to the manager, then clears the flag and drops the client, so that the next client() call
 * makes a new one.
 */
#include "remotemcp/mcpremotehub.h"

#include "async/taskhandle.h"

#include <QPointer>

namespace pellix::remotemcp {

using text::Json;

MCPRemoteHub::MCPRemoteHub(Services services, QObject *parent) : QObject(parent), m_services(std::move(services)) {}

std::optional<QUrl> MCPRemoteHub::address(const MCPRemoteServerEntry &server) const {
    if (!server.sseURL) return std::nullopt;
    // Strict mode rejects malformed text instead of repairing it. A relative text such as
    // "example.com/mcp" still parses as valid, which is why the scheme is tested as well.
    const QUrl url(*server.sseURL, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
    return url;
}

MCPRemoteURLPolicy::Origin MCPRemoteHub::originOf(const MCPRemoteServerEntry &server) const {
    // The address goes to the callback along with the catalogue id, so a known id with a different
    // address can be turned down there.
    const bool builtIn = server.catalogId && m_services.isBuiltInConnector(*server.catalogId, server.sseURL);
    return m_services.trust->origin(server.id, builtIn, server.sseURL);
}

std::shared_ptr<MCPOAuthManager> MCPRemoteHub::oauth(const MCPRemoteServerEntry &server) {
    const auto url = address(server);
    if (!url) return nullptr;
    // A cached manager is returned as it was made; the entry's current address only has to exist.
    if (auto existing = m_managers.value(server.id)) return existing;
    const auto origin = originOf(server);
    auto http = std::make_shared<TransportOAuthHTTP>(MCPOAuthManager::oauthOrigin(*url, origin), 1 << 20,
                                                     std::chrono::seconds(30), m_services.resolve, m_services.transport);
    auto manager = MCPOAuthManager::make(server.id, *url, origin, configuration, m_services.tokenStore, http, nullptr, {},
                                         m_services.resolve);
    m_managers.insert(server.id, manager);
    return manager;
}

std::shared_ptr<MCPRemoteClient> MCPRemoteHub::client(const MCPRemoteServerEntry &server) {
    // The cache is consulted before the address here, so a client already made is returned even
    // when the entry no longer has a usable address.
    if (auto existing = m_clients.value(server.id)) return existing;
    const auto url = address(server);
    if (!url) return nullptr;
    auto manager = oauth(server);
    if (!manager) return nullptr;
    MCPRemoteClient::Options options;
    options.requestTimeout = std::chrono::seconds(120);
    options.resolve = m_services.resolve;
    auto made = MCPRemoteClient::make(server.id, *url, server.headers, originOf(server), manager,
                                      MCPSSEParser::Limits(1'048'576, 4'194'304, 67'108'864), m_services.transport,
                                      std::move(options));
    m_clients.insert(server.id, made);
    return made;
}

void MCPRemoteHub::dropClient(const QString &serverId) {
    // Leaves the map at once, so a client() call right after this builds a new one while the old
    // one still waits to be stopped.
    auto dropped = m_clients.take(serverId);
    if (!dropped) return;
    // Stopped on a later turn, so a new client for the server can be made first.
    async::spawnOnMain([dropped](std::stop_token) -> QCoro::Task<void> {
        dropped->stop();
        co_return;
    });
}

// Drops the manager as well as the client, since both were built from the old address and origin.
// The sign-in flag is left as it was.
void MCPRemoteHub::invalidate(const QString &serverId) {
    dropClient(serverId);
    m_managers.remove(serverId);
}

void MCPRemoteHub::markSignInNeeded(const QString &serverId) {
    m_needsSignIn.insert(serverId);
    // Emitted even when the id was already in the set, so listeners must cope with repeats.
    Q_EMIT signInStateChanged(serverId);
}

void MCPRemoteHub::clearSignInNeeded(const QString &serverId) {
    m_needsSignIn.remove(serverId);
    Q_EMIT signInStateChanged(serverId);
}

// The entry is taken by value because the coroutine's own copy has to outlive the suspension
// below.
QCoro::Task<std::optional<MCPWWWAuthenticate>> MCPRemoteHub::probe(MCPRemoteServerEntry server) {
    const auto url = address(server);
    if (!url) co_return std::nullopt;
    const auto origin = originOf(server);
    try {
        MCPRemoteURLPolicy::check(*url, origin, m_services.resolve);
    } catch (...) {
        co_return std::nullopt;
    }
    network::HttpRequest request;
    request.url = *url;
    request.method = "POST";
    request.totalTimeout = std::chrono::seconds(15);
    request.headers.set("Content-Type", "application/json");
    request.headers.set("Accept", "application/json, text/event-stream");
    request.headers.set("MCP-Protocol-Version", MCPRemoteClient::modernVersion);
    request.headers.set("Mcp-Method", "server/discover");
    const Json body{{"jsonrpc", "2.0"},
                    {"id", "probe"},
                    {"method", "server/discover"},
                    {"params", {{"_meta", {{"io.modelcontextprotocol/protocolVersion", MCPRemoteClient::modernVersion},
                                           {"io.modelcontextprotocol/clientCapabilities", Json::object()}}}}}};
    request.body = QByteArray::fromStdString(text::writeCompactJson(body, {.escapeSlashes = false}));
    // Passing false says that no credentials are sent, so a redirect to another origin is not
    // refused for that reason, but its target still has to pass the policy.
    MCPRemoteSessionDelegate(origin, false, m_services.resolve).apply(request);
    std::optional<MCPWWWAuthenticate> challenge;
    try {
        // A local copy keeps the transport alive if the hub is destroyed during the wait; nothing
        // after the co_await touches a member.
        auto transport = m_services.transport;
        auto sending = transport->bytes(std::move(request));
        auto answer = co_await std::move(sending);
        if (answer->response().status == 401)
            if (const auto header = answer->response().headers.value("WWW-Authenticate"))
                challenge = MCPWWWAuthenticate::parse(QString::fromUtf8(*header));
        // Status and headers are all the probe needs, so the body is given up unread.
        answer->cancel();
    } catch (...) {
        // An unreachable server still goes on to sign-in, without a challenge.
    }
    co_return challenge;
}

QCoro::Task<void> MCPRemoteHub::signIn(MCPRemoteServerEntry server, std::shared_ptr<MCPWebAuthenticating> authenticator) {
    // The hub can be destroyed during either wait, so self is tested after each one before a
    // member is used. The manager is held by its own shared pointer.
    QPointer<MCPRemoteHub> self(this);
    auto manager = oauth(server);
    if (!manager) throw MCPRemoteURLPolicy::Refusal(MCPRemoteURLPolicy::Refusal::Case::invalidURL);
    manager->setAuthenticator(std::move(authenticator));
    auto probing = probe(server);
    const auto challenge = co_await std::move(probing);
    if (!self) co_return;
    auto signingIn = manager->signIn(challenge, {});
    co_await std::move(signingIn);
    if (!self) co_return;
    // Reached only when the sign-in did not throw; a failed one leaves both the flag and the
    // current client in place.
    clearSignInNeeded(server.id);
    dropClient(server.id);
}

QCoro::Task<void> MCPRemoteHub::signOut(MCPRemoteServerEntry server) {
    QPointer<MCPRemoteHub> self(this);
    if (auto manager = oauth(server)) {
        auto signingOut = manager->signOut();
        co_await std::move(signingOut);
    }
    // Also runs when the server has no usable address, where there is no manager to sign out. If
    // signOut() throws, the client is kept.
    if (self) dropClient(server.id);
}

}  // namespace pellix::remotemcp
