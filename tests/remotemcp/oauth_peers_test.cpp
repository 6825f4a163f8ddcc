// Sign-in against real OAuth servers: the SDK's demo authorisation server behind its example
// MCP server, and oauth2-mock-server made to rotate refresh tokens (tests/peers/mcp).
#include "network/curltransport.h"
#include "peers/mcp/mcppeer.h"
#include "remotemcp/mcpoauthmanager.h"
#include "remotemcp/mcpremoteerror.h"
#include "support/memorysecrets.h"
#include "support/testsupport.h"
#include "testserver/scriptedserver.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace pellix::remotemcp;
using pellix::JSONObject;
using pellix::test::await;
using pellix::test::McpHttpPeer;
using pellix::test::ReceivedRequest;
using pellix::test::Reply;
using pellix::test::ScriptedServer;
using pellix::text::Json;
namespace network = pellix::network;

namespace {

// The directory macro must expand to a plain string literal, because QStringLiteral joins it to
// "/mcp/" at compile time.
QString peerScript(const char *name) { return QStringLiteral(PELLIX_MCP_PEERS_DIR "/mcp/") + QString::fromLatin1(name); }

// The test's browser: it follows the authorisation server's redirects (no user to log in)
// until one leads to our own scheme, and hands that to the authenticator as the scheme
// handler would.
std::shared_ptr<BrowserWebAuthenticator> followingBrowser(std::shared_ptr<network::HttpTransport> transport, int &opened) {
    // The callback needs the browser it is given to, which does not exist yet, so it captures a
    // shared slot that is filled once the browser is built. The slot is weak: a strong pointer
    // would let the browser's own callback keep it alive.
    auto self = std::make_shared<std::weak_ptr<BrowserWebAuthenticator>>();
    // The counter is captured by reference, so the caller's int must outlive the browser.
    auto browser = std::make_shared<BrowserWebAuthenticator>([transport, self, &opened](const QUrl &url) {
        ++opened;
        // The redirects are followed in a separate task, so the opener itself reports success at
        // once. The task takes its own weak copy and locks it only at the end, so a sign-in
        // dropped meanwhile is simply not answered.
        pellix::async::spawnOnMain([transport, weak = *self, url](std::stop_token) -> QCoro::Task<void> {
            QUrl at = url;
            // At most five addresses are fetched. The fifth reply may still lead to the app's
            // scheme, but a redirect loop ends here instead of running for ever.
            for (int hop = 0; hop < 5; ++hop) {
                network::HttpRequest request;
                request.url = at;
                auto getting = transport->data(request);
                const auto reply = co_await std::move(getting);
                const auto location = reply.response.headers.value("Location");
                // A reply without Location is a page, such as an error or a form, that nobody is
                // there to act on. It ends in the cancel below.
                if (!location) break;
                at = at.resolved(QUrl(QString::fromUtf8(*location)));
                // Tested before the next pass, so the callback address is handed over and never
                // fetched over HTTP.
                if (at.scheme() == QLatin1String(MCPOAuthConfiguration::appScheme)) {
                    if (auto browser = weak.lock()) browser->deliverCallback(at);
                    co_return;
                }
            }
            // Reached when a reply has no Location or the five hops are used up. Without it the
            // authenticator would never hear that no callback is coming.
            if (auto browser = weak.lock()) browser->cancel();
        });
        return true;
    });
    *self = browser;
    return browser;
}

// Only the start of a line has to match, so the token values that follow the prefix in the peer's
// log may vary.
int countLines(const QByteArray &log, const QByteArray &prefix) {
    int n = 0;
    for (const auto &line : log.split('\n'))
        if (line.startsWith(prefix)) ++n;
    return n;
}

// Everything built here shares one store, one transport and the id "server-1". A second manager
// therefore sees the tokens a first one saved, which the test of a moved address relies on.
class OAuthPeers : public ::testing::Test {
protected:
    // stop() ends a legacy session with a DELETE sent on a later turn; let it finish before the
    // transport goes.
    void TearDown() override { pellix::test::spinFor(std::chrono::milliseconds(300)); }
    // A fatal failure in SetUp keeps the test body from running, so absent peers show up as a
    // failure with their reason and not as a silent skip.
    void SetUp() override {
        const QString missing = pellix::test::McpPeers::missing();
        ASSERT_TRUE(missing.isEmpty()) << missing.toStdString();
    }
    // The authenticator may stay null for a manager that only reads stored tokens and never signs
    // in.
    std::shared_ptr<MCPOAuthManager> manager(const QUrl &server, MCPOAuthConfiguration configuration = {},
                                             std::shared_ptr<MCPWebAuthenticating> authenticator = nullptr) {
        const auto origin = MCPRemoteURLPolicy::Origin::userTyped();
        // The cap of 1 << 20 lets an OAuth reply body reach 1 MiB (1,048,576 bytes).
        auto http = std::make_shared<TransportOAuthHTTP>(MCPOAuthManager::oauthOrigin(server, origin), 1 << 20,
                                                         std::chrono::seconds(30), pellix::mcp::PublicUrlGuard::resolve, transport);
        return MCPOAuthManager::make("server-1", server, origin, configuration, store, http, std::move(authenticator), {});
    }
    std::shared_ptr<MCPRemoteClient> client(const QUrl &url, std::shared_ptr<MCPAccessTokenProviding> auth) {
        return MCPRemoteClient::make("server-1", url, {}, MCPRemoteURLPolicy::Origin::userTyped(), std::move(auth),
                                     MCPSSEParser::Limits(1 << 20, 4 << 20, 64 << 20), transport, {});
    }
    std::shared_ptr<pellix::test::MemorySecrets> secrets = std::make_shared<pellix::test::MemorySecrets>();
    // Must stay below secrets: members are initialised in declaration order, and the store is
    // built from that pointer.
    std::shared_ptr<MCPOAuthTokenStore> store = std::make_shared<MCPOAuthTokenStore>(secrets);
    std::shared_ptr<network::CurlTransport> transport = std::make_shared<network::CurlTransport>();
};

}  // namespace

TEST_F(OAuthPeers, AWholeSignInAgainstTheSdkExampleServer) {
    // The script starts the SDK example with its OAuth option. The test then goes through one
    // account's life: refused, signed in, used, looked up from another address and signed out.
    McpHttpPeer peer(peerScript("sdk-oauth-example.mjs"),
                     {pellix::test::McpPeers::sdkExample("server/simpleStreamableHttp"), "--oauth"});
    ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
    // The example names itself "localhost" in its documents, so that is the address typed.
    const QUrl url(QStringLiteral("http://localhost:%1/mcp").arg(peer.port()));
    // Declared before the manager, since the browser holds a reference to it and locals are
    // destroyed in reverse order.
    int opened = 0;
    auto oauth = manager(url, {}, followingBrowser(transport, opened));

    // Before sign-in the server's 401 comes back as the sentence that sends the user to sign in.
    try {
        // await rethrows what the coroutine threw, so a refused start arrives here as an
        // exception.
        await(client(url, oauth)->start());
        FAIL() << "started without a token";
    } catch (const MCPRemoteError &e) {
        EXPECT_EQ(e.kind(), MCPRemoteError::Case::signInRequired);
        EXPECT_EQ(e.description(), "Sign in to use this server.");
    }

    await(oauth->signIn(std::nullopt, {}));
    EXPECT_EQ(opened, 1);
    // Leave to open the browser ends with the sign-in that was asked for.
    EXPECT_FALSE(oauth->interactiveAllowed());
    // Fatal, because the next line dereferences the stored tokens without a check.
    ASSERT_TRUE(oauth->isSignedIn());
    const auto tokens = *store->tokens("server-1");
    // The tokens are bound to the full address, path included. The check against /other further
    // down depends on this.
    EXPECT_EQ(tokens.resource, url.toString());
    EXPECT_TRUE(tokens.issuer.startsWith("http://localhost:"));
    EXPECT_TRUE(tokens.expiresAt.has_value());
    // Dynamic registration was used and kept for the next sign-in.
    const auto registration = store->registration(tokens.issuer, MCPOAuthConfiguration::defaultRedirectURI());
    // Registrations are looked up by issuer and redirect URI together. The pointer is dereferenced
    // below, so a miss has to stop the test.
    ASSERT_TRUE(registration);
    EXPECT_EQ(registration->source, "dcr");
    EXPECT_EQ(registration->clientId, tokens.clientId);

    auto signedIn = client(url, oauth);
    await(signedIn->start());
    // A legacy session is the kind that stop() ends with a request of its own, which is why
    // TearDown waits.
    EXPECT_EQ(signedIn->era().kind, MCPRemoteClient::EraKind::legacy);
    const auto reply = await(signedIn->sendRequest("tools/call", JSONObject{{{"name", "greet"}, {"arguments", {{"name", "Ada"}}}}}));
    EXPECT_EQ(reply.value["result"]["content"][0]["text"], "Hello, Ada!");
    signedIn->stop();

    // The tokens belong to that address: the same server id at another address is signed out.
    auto moved = manager(QUrl(QStringLiteral("http://localhost:%1/other").arg(peer.port())));
    // The store still holds tokens for "server-1", but their resource ends in /mcp while this
    // manager's address ends in /other.
    EXPECT_FALSE(moved->isSignedIn());
    // The caller gets no token at all, so one issued for /mcp is not sent to /other.
    EXPECT_FALSE(await(moved->currentAccessToken()));

    await(oauth->signOut());
    EXPECT_FALSE(oauth->isSignedIn());
}

// A resource server in front of oauth2-mock-server: it takes any bearer token except the ones
// the test has marked as rejected.
TEST_F(OAuthPeers, ConcurrentUnauthorisedRequestsShareOneRefreshAndSignOutRevokes) {
    // The mock issues, rotates and revokes tokens and logs each step, while the scripted server
    // below plays the protected resource. The log is how the test counts refreshes and
    // revocations.
    McpHttpPeer mock(peerScript("oauth-mock.mjs"));
    ASSERT_TRUE(mock.start()) << mock.errorString().toStdString();
    const QString issuer = QStringLiteral("http://localhost:%1").arg(mock.port());

    ScriptedServer resource;
    const QUrl url(QStringLiteral("http://localhost:%1/mcp").arg(resource.port()));
    // The handler and the test body both touch the rejected set while requests are running, so
    // both take this lock.
    std::mutex mutex;
    QSet<QByteArray> rejected;
    QList<QByteArray> listedWith;  // the token each accepted tools/list carried
    resource.setHandler([&](const ReceivedRequest &request) {
        // Served without a token, because a client has to learn the issuer from it before it can
        // have one. The prefix match covers the address with and without a path suffix.
        if (request.target.startsWith("/.well-known/oauth-protected-resource"))
            return Reply::text(200, QByteArray::fromStdString(Json{{"resource", url.toString()},
                                                                   {"authorization_servers", {issuer}}}.dump()),
                               {{"Content-Type", "application/json"}});
        const auto auth = request.header("Authorization").value_or(QByteArray());
        {
            // The lock is confined to this block. The same call may lock again below for
            // tools/list, and std::mutex is not recursive, so holding it on would deadlock.
            std::lock_guard lock(mutex);
            if (auth.isEmpty() || rejected.contains(auth)) return Reply::text(401, "", {{"WWW-Authenticate", "Bearer"}});
        }
        const Json body = Json::parse(request.body.toStdString(), nullptr, false);
        if (body["method"] == "tools/list") {
            std::lock_guard lock(mutex);
            listedWith << auth;
        }
        // Only server/discover gets a version list. The other methods, tools/list among them, get
        // {"ok": true}, which is the value checked in the three replies.
        Json result = body["method"] == "server/discover" ? Json{{"supportedVersions", {"2026-07-28"}}} : Json{{"ok", true}};
        return Reply::text(200, QByteArray::fromStdString(Json{{"jsonrpc", "2.0"}, {"id", body["id"]}, {"result", result}}.dump()),
                           {{"Content-Type", "application/json"}});
    });

    MCPOAuthConfiguration configuration;
    // Keyed by the same issuer string that the resource metadata above advertises. With a known
    // client id there is no need for dynamic registration.
    configuration.preRegistered.insert(issuer, {QStringLiteral("pellix-test"), std::nullopt});
    int opened = 0;
    auto oauth = manager(url, configuration, followingBrowser(transport, opened));
    await(oauth->signIn(std::nullopt, {}));
    const auto first = *store->tokens("server-1");
    ASSERT_TRUE(first.refreshToken);

    auto remote = client(url, oauth);
    await(remote->start());
    {
        // The token is rejected only after start() has succeeded with it, so the next requests are
        // the first to meet a 401. The handler compares whole header values, hence the "Bearer "
        // prefix.
        std::lock_guard lock(mutex);
        rejected.insert("Bearer " + first.accessToken.toUtf8());
    }
    // Sized in advance so that each task writes its own slot and no vector is reallocated while
    // tasks refer to it.
    std::vector<std::optional<JSONObject>> replies(3);
    std::vector<std::exception_ptr> errors(3);
    std::vector<bool> done(3, false);
    // All three are started before any is waited for, so their 401s can overlap. The index is
    // captured by value because the loop variable is gone by the time a task resumes.
    for (int i = 0; i < 3; ++i)
        pellix::async::spawnNow([&, i](std::stop_token) -> QCoro::Task<void> {
            try {
                auto sending = remote->sendRequest("tools/list", std::nullopt);
                replies[i] = co_await std::move(sending);
            } catch (...) {
                // Kept so that the done flag is set on failure too. Otherwise a failed request
                // would show only as a 30-second timeout.
                errors[i] = std::current_exception();
            }
            done[i] = true;
        });
    ASSERT_TRUE(pellix::test::runUntil([&] { return done[0] && done[1] && done[2]; }, std::chrono::seconds(30)));
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(errors[i]) << i;
        EXPECT_TRUE(replies[i] && replies[i]->value["result"]["ok"] == true) << i;
    }
    // Three refusals, one refresh: with rotation, a second refresh using the same old token would
    // be refused.
    EXPECT_EQ(countLines(mock.log(), "PELLIX_OAUTH refresh"), 1) << mock.log().toStdString();
    const auto second = *store->tokens("server-1");
    ASSERT_TRUE(second.refreshToken);
    EXPECT_NE(second.refreshToken, first.refreshToken);  // rotated
    EXPECT_NE(second.accessToken, first.accessToken);
    // Every caller that shared the refresh sent its token, not an emptied copy.
    EXPECT_EQ(listedWith, QList<QByteArray>(3, "Bearer " + second.accessToken.toUtf8()));

    // Refreshing again with the spent token is refused by the server: the user must sign in again.
    MCPOAuthTokenSet spent = second;
    spent.refreshToken = first.refreshToken;
    // Expiring the set now forces a refresh. With a later expiry the stored access token could be
    // returned and the spent refresh token would never be tried.
    spent.expiresAt = QDateTime::currentDateTimeUtc();
    store->save(spent, "server-1");
    EXPECT_FALSE(await(oauth->currentAccessToken()));
    EXPECT_FALSE(store->tokens("server-1"));  // deleted after invalid_grant

    // The refusal deleted the stored set, so the live one is put back to give signOut() a token to
    // revoke.
    store->save(second, "server-1");
    await(oauth->signOut());
    EXPECT_FALSE(store->tokens("server-1"));
    // The mock's log line may appear after signOut() has returned, so it is polled for.
    ASSERT_TRUE(pellix::test::runUntil([&] { return countLines(mock.log(), "PELLIX_OAUTH revoke") == 1; }));
    // What is revoked is the current refresh token, not the spent one, and it is sent with its
    // type as a hint.
    EXPECT_TRUE(mock.log().contains("PELLIX_OAUTH revoke " + second.refreshToken->toUtf8() + " refresh_token"))
        << mock.log().toStdString();
}
