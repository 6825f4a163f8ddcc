#pragma once

#include "remotemcp/mcpoauthmanager.h"
#include "remotemcp/mcpremoteclient.h"

#include <QHash>
#include <QObject>
#include <QSet>

#include <functional>
#include <memory>

namespace pellix::remotemcp {

// What the hub reads of a configured remote server.
struct MCPRemoteServerEntry {
    QString id;
    std::optional<QString> sseURL;
    std::optional<QString> catalogId;
    QHash<QString, QString> headers;  // the server's name-value pairs
};

// One client and one sign-in manager per remote server, the set of servers that need the user
// to sign in, and the interactive sign-in itself. Lives on the main thread; the composition
// root makes the one instance.
class MCPRemoteHub final : public QObject {
    Q_OBJECT
public:
    struct Services {
        std::shared_ptr<network::HttpTransport> transport;
        std::shared_ptr<MCPOAuthTokenStore> tokenStore;
        std::shared_ptr<MCPRemoteTrust> trust;
        // Whether a server with this catalogue id and address is a built-in connector.
        std::function<bool(const QString &catalogId, const std::optional<QString> &address)> isBuiltInConnector =
            [](const QString &, const std::optional<QString> &) { return false; };
        HostResolver resolve = mcp::PublicUrlGuard::resolve;
    };

    explicit MCPRemoteHub(Services services, QObject *parent = nullptr);

    MCPOAuthConfiguration configuration;

    std::shared_ptr<MCPRemoteClient> client(const MCPRemoteServerEntry &server);
    std::shared_ptr<MCPRemoteClient> existingClient(const QString &serverId) const { return m_clients.value(serverId); }
    std::shared_ptr<MCPOAuthManager> oauth(const MCPRemoteServerEntry &server);
    void invalidate(const QString &serverId);

    const QSet<QString> &needsSignIn() const { return m_needsSignIn; }
    void markSignInNeeded(const QString &serverId);
    void clearSignInNeeded(const QString &serverId);

    QCoro::Task<void> signIn(MCPRemoteServerEntry server, std::shared_ptr<MCPWebAuthenticating> authenticator);
    QCoro::Task<void> signOut(MCPRemoteServerEntry server);

    // The probe's challenge: a POST of "server/discover" without credentials. Never fails.
    QCoro::Task<std::optional<MCPWWWAuthenticate>> probe(MCPRemoteServerEntry server);

    // Where the server's address came from: the catalogue, typed here, or discovered.
    MCPRemoteURLPolicy::Origin originOf(const MCPRemoteServerEntry &server) const;

Q_SIGNALS:
    void signInStateChanged(const QString &serverId);

private:
    std::optional<QUrl> address(const MCPRemoteServerEntry &server) const;
    void dropClient(const QString &serverId);

    Services m_services;
    QHash<QString, std::shared_ptr<MCPRemoteClient>> m_clients;
    QHash<QString, std::shared_ptr<MCPOAuthManager>> m_managers;
    QSet<QString> m_needsSignIn;
};

}  // namespace pellix::remotemcp
