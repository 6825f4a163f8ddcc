/*
 * Holds the OAuth state for one server and declares the sign-in steps as coroutines over a store,
 * an HTTP client, an authenticator and a clock handed in from outside. The types fix the order of
 * the data: discover() yields a Discovery, registration() takes one to give a client, and
 * parseCallback() and parseTokenResponse() turn the later responses into a code and a token set.
 * Request code sees the manager through MCPAccessTokenProviding, asking for a token and coming
 * back with the server's challenge after a refusal.
 */
#pragma once

#include "async/taskhandle.h"
#include "remotemcp/mcpoauthhttp.h"
#include "remotemcp/mcpoauthtokenstore.h"
#include "remotemcp/mcpremoteclient.h"
#include "remotemcp/mcpwebauthenticator.h"

#include <QDateTime>
#include <QSet>

#include <functional>
#include <memory>

namespace pellix::remotemcp {

// OAuth 2.1 (authorisation code with PKCE) for one remote MCP server: discovery, client
// registration, sign-in, tokens with at most one refresh in flight, and sign-out. Tokens are
// bound to the server's address: a set issued for another resource is never handed out.
class MCPOAuthManager final : public MCPAccessTokenProviding, public std::enable_shared_from_this<MCPOAuthManager> {
public:
    // The optional endpoints are ones a service may leave out, so test them before use. Both flags
    // start false, so support has to be set explicitly and silence counts as unsupported.
    struct ServerMetadata {
        QString issuer;
        QUrl authorizationEndpoint;
        QUrl tokenEndpoint;
        std::optional<QUrl> registrationEndpoint;
        std::optional<QUrl> revocationEndpoint;
        QStringList pkceMethods;
        bool cimdSupported = false;
        bool issParameterSupported = false;
        QStringList tokenAuthMethods;
    };
    struct ResourceInfo {
        QString identifier;
        QStringList authorizationServers;
        QStringList scopesSupported;
    };
    struct Discovery {
        ResourceInfo resource;
        ServerMetadata server;
    };
    using Clock = std::function<QDateTime()>;

    // The way to get a manager, since the constructor is private. Ownership through shared_ptr is
    // what makes shared_from_this() usable inside the class. Without a resolver argument, host
    // lookups use the one from PublicUrlGuard.
    static std::shared_ptr<MCPOAuthManager> make(QString serverId, QUrl serverURL, MCPRemoteURLPolicy::Origin policyOrigin,
                                                 MCPOAuthConfiguration configuration,
                                                 std::shared_ptr<MCPOAuthTokenStore> store,
                                                 std::shared_ptr<MCPOAuthHTTP> http,
                                                 std::shared_ptr<MCPWebAuthenticating> authenticator, Clock now,
                                                 HostResolver resolve = mcp::PublicUrlGuard::resolve);
    // The origin every OAuth URL of this server is judged under.
    static MCPRemoteURLPolicy::Origin oauthOrigin(const QUrl &serverURL, const MCPRemoteURLPolicy::Origin &policyOrigin);

    const QString &serverId() const { return m_serverId; }
    const QUrl &serverURL() const { return m_serverURL; }
    bool interactiveAllowed() const { return m_interactiveAllowed; }
    void setAuthenticator(std::shared_ptr<MCPWebAuthenticating> authenticator) { m_authenticator = std::move(authenticator); }

    // Coroutine parameters here are taken by value: the call may suspend and outlive the caller's
    // temporaries, so a reference could dangle on resume.
    QCoro::Task<void> signIn(std::optional<MCPWWWAuthenticate> challenge, QSet<QString> extraScopes);
    QCoro::Task<void> signOut();
    bool isSignedIn() const;
    std::optional<std::pair<QString, std::optional<QString>>> signedInSummary() const;

    QCoro::Task<std::optional<QString>> currentAccessToken() override;
    // The result type has no empty state, unlike that of currentAccessToken(), so failing to get a
    // token has to surface as an exception.
    QCoro::Task<QString> recoverFromUnauthorized(std::optional<MCPWWWAuthenticate> challenge,
                                                 std::optional<QString> rejectedToken) override;
    QCoro::Task<QString> recoverFromInsufficientScope(MCPWWWAuthenticate challenge) override;

    QCoro::Task<Discovery> discover(std::optional<MCPWWWAuthenticate> challenge);
    QCoro::Task<ServerMetadata> serverMetadata(QString issuer);
    QCoro::Task<MCPOAuthRegistration> registration(Discovery discovery);

    // The code of an authorisation response, or the sign-in error it stands for.
    static QString parseCallback(const QUrl &callback, const QString &expectedState, const QString &redirectURI,
                                 const QString &issuer, bool issRequired);
    // Being static, it sees no manager state, so the previous set and the time are arguments. An
    // OAuth response gives a lifetime in seconds while the set holds a point in time, which is why
    // now is needed.
    static MCPOAuthTokenSet parseTokenResponse(int status, const QByteArray &body, const QString &issuer,
                                               const QString &resource, const QString &clientId,
                                               const std::optional<MCPOAuthTokenSet> &previous, const QDateTime &now);

private:
    MCPOAuthManager() = default;

    // The stored set, when it was issued for this very server address.
    std::optional<MCPOAuthTokenSet> boundTokens() const;
    QCoro::Task<MCPOAuthTokenSet> refresh(MCPOAuthTokenSet tokens);
    QCoro::Task<MCPOAuthTokenSet> performRefresh(MCPOAuthTokenSet tokens);
    std::optional<MCPOAuthRegistration> knownClient(const QString &issuer, const QString &clientId) const;
    void check(const QUrl &url) const;
    QCoro::Task<MCPHTTPResult> checkedGet(QUrl url);
    std::optional<MCPOAuthRegistration> preRegisteredClient(const QString &issuer) const;

    // Outcome of one refresh, kept behind a shared_ptr so that a holder can still read it after
    // m_refresh has been reset or replaced. Both result and error start empty.
    struct RefreshFlight {
        async::TaskHandle handle;
        std::optional<MCPOAuthTokenSet> result;
        std::exception_ptr error;
    };

    QString m_serverId;
    QUrl m_serverURL;
    MCPRemoteURLPolicy::Origin m_policyOrigin;
    MCPRemoteURLPolicy::Origin m_oauthOrigin;
    MCPOAuthConfiguration m_configuration;
    std::shared_ptr<MCPOAuthTokenStore> m_store;
    std::shared_ptr<MCPOAuthHTTP> m_http;
    std::shared_ptr<MCPWebAuthenticating> m_authenticator;
    Clock m_now;
    HostResolver m_resolve;
    std::shared_ptr<RefreshFlight> m_refresh;
    QSet<QString> m_scopesRequested;
    bool m_interactiveAllowed = false;
};

}  // namespace pellix::remotemcp
