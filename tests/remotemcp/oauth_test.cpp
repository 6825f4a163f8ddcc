// The OAuth pieces against a scripted authorisation server: stored forms, callback and token
// answer rules, discovery order, a stale dynamic registration, and the HTTP client's caps.
#include "network/curltransport.h"
#include "remotemcp/mcpoauthmanager.h"
#include "remotemcp/mcpremotehub.h"
#include "remotemcp/mcpremoteerror.h"
#include "support/memorysecrets.h"
#include "support/testsupport.h"
#include "testserver/scriptedserver.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace pellix::remotemcp;
using pellix::test::await;
using pellix::test::ReceivedRequest;
using pellix::test::Reply;
using pellix::test::ScriptedServer;
using pellix::text::Json;
using Case = MCPOAuthError::Case;

namespace {
// Only MCPOAuthError is caught. Another exception type passes through and fails the test under its
// own name.
MCPOAuthError::Case failureOf(const std::function<void()> &f) {
    try {
        f();
    } catch (const MCPOAuthError &e) {
        return e.kind();
    }
    // Adds a failure but does not leave the function, so a value must still be returned. No
    // expectation in these tests asks for "cancelled", so the value cannot pass for a match.
    ADD_FAILURE() << "no failure";
    return Case::cancelled;
}

Reply jsonReply(int status, const Json &body) {
    return Reply::text(status, QByteArray::fromStdString(body.dump()), {{"Content-Type", "application/json"}});
}

// Answers each sign-in with the code and state the authorisation URL asked for.
class ScriptedSheet final : public MCPWebAuthenticating {
public:
    QCoro::Task<QUrl> authenticate(QUrl url, QString scheme, std::stop_token) override {
        // Recorded before the answer is built, so the codes count from 1: the first sign-in gets
        // code-1, a retry gets code-2.
        urls.push_back(url);
        const QUrlQuery query(url);
        co_return QUrl(scheme + QStringLiteral(":/callback?code=code-%1&state=%2")
                                    .arg(urls.size())
                                    .arg(query.queryItemValue("state", QUrl::FullyDecoded)));
    }
    // The tests read this to count how often a sign-in page was opened and to inspect what each
    // address asked for.
    std::vector<QUrl> urls;
};
}  // namespace

TEST(MCPOAuthTokenStore, StoresTheFixedJsonForm) {
    auto secrets = std::make_shared<pellix::test::MemorySecrets>();
    MCPOAuthTokenStore store(secrets);
    // The positions are access token, refresh token, expiry, scope, issuer, resource and client
    // id. Only the middle three of these may be absent.
    MCPOAuthTokenSet bare{"at", std::nullopt, std::nullopt, std::nullopt, "https://as", "https://mcp", "c"};
    ASSERT_TRUE(store.save(bare, "a"));
    // Compared as exact text: absent fields are left out rather than written as null, and the keys
    // are in alphabetical order. A change here would affect tokens that users have already stored.
    EXPECT_EQ(secrets->values.at("token:a"), R"({"accessToken":"at","clientId":"c","issuer":"https://as","resource":"https://mcp"})");
    EXPECT_EQ(store.tokens("a"), bare);

    MCPOAuthTokenSet full = bare;
    full.refreshToken = "rt";
    full.scope = "a b";
    // The 750 ms are there to be lost. The stored form holds whole seconds, so 12:00:00.750 is
    // read back as 12:00:00.
    full.expiresAt = QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0, 750), Qt::UTC);
    store.save(full, "b");
    EXPECT_TRUE(secrets->values.at("token:b").contains(R"("expiresAt":"2026-03-01T12:00:00Z")"));
    EXPECT_EQ(store.tokens("b")->expiresAt, QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0), Qt::UTC));
    // Deleting goes by id, so the set saved under "b" has to survive.
    store.deleteTokens("a");
    EXPECT_FALSE(store.tokens("a"));
    EXPECT_TRUE(store.tokens("b"));

    // A record without its required fields reads as no tokens, not as a set with empty strings.
    secrets->values["token:c"] = "{}";
    EXPECT_FALSE(store.tokens("c"));
    // Every required field is present here, but the date has a space, no seconds and no zone. One
    // unreadable date voids the whole record instead of giving tokens without an expiry.
    secrets->values["token:c"] = R"({"accessToken":"at","clientId":"c","issuer":"i","resource":"r","expiresAt":"2026-03-01 12:00"})";
    EXPECT_FALSE(store.tokens("c"));

    MCPOAuthRegistration reg{"I", "R", "client", std::nullopt, "none", "dcr"};
    store.save(reg);
    EXPECT_EQ(store.registration("I", "R"), reg);
    // The redirect URI is part of the key: a client registered for one callback is not offered for
    // another.
    EXPECT_FALSE(store.registration("I", "other"));

    MCPOAuthConfiguration configuration;
    EXPECT_EQ(configuration.callbackScheme(), "com.pellix.oauth");
    // The callback scheme is whatever comes before the colon of the redirect URI, here x-app.
    configuration.redirectURI = "x-app:/cb";
    EXPECT_EQ(configuration.callbackScheme(), "x-app");
    // A string without a scheme falls back to the default, so there is always a scheme to listen
    // for.
    configuration.redirectURI = "not a uri";
    EXPECT_EQ(configuration.callbackScheme(), "com.pellix.oauth");
    EXPECT_EQ(MCPOAuthError(Case::registrationFailed, {}, 403).description(), "The service refused to register Pellix (HTTP 403).");
}

TEST(MCPOAuthManager, CallbacksAreCheckedInOrder) {
    const QString redirect = "com.pellix.oauth:/callback";
    auto parse = [&](const QString &url, bool issRequired = false) {
        return MCPOAuthManager::parseCallback(QUrl(url), "S", redirect, "https://as", issRequired);
    };
    EXPECT_EQ(parse("com.pellix.oauth:/callback?code=abc&state=S"), "abc");
    // With two slashes a URL parser takes "callback" as the host and leaves the path empty. Both
    // spellings have to be accepted.
    EXPECT_EQ(parse("com.pellix.oauth://callback?code=abc&state=S"), "abc");
    // When state is repeated the first value counts, so the later T does no harm.
    EXPECT_EQ(parse("com.pellix.oauth:/callback?code=abc&state=S&state=T"), "abc");
    EXPECT_EQ(failureOf([&] { parse("other:/callback?code=abc&state=S"); }), Case::invalidCallback);
    // The right scheme is not enough; the path has to match the redirect URI as well.
    EXPECT_EQ(failureOf([&] { parse("com.pellix.oauth:/elsewhere?code=abc&state=S"); }), Case::invalidCallback);
    EXPECT_EQ(failureOf([&] { parse("com.pellix.oauth:/callback?code=abc&state=X"); }), Case::stateMismatch);
    // An iss that is present is compared even when it was not required.
    EXPECT_EQ(failureOf([&] { parse("com.pellix.oauth:/callback?code=abc&state=S&iss=https://evil"); }), Case::issuerParameterMismatch);
    // The same address passed above. Only the promise of an iss turns its absence into an error.
    EXPECT_EQ(failureOf([&] { parse("com.pellix.oauth:/callback?code=abc&state=S", true); }), Case::missingIssuerParameter);
    EXPECT_EQ(parse("com.pellix.oauth:/callback?code=abc&state=S&iss=https://as", true), "abc");
    // State is checked before the error parameter, so an error that belongs to another sign-in
    // does not end this one as a denial.
    EXPECT_EQ(failureOf([&] { parse("com.pellix.oauth:/callback?error=access_denied&state=X"); }), Case::stateMismatch);
    try {
        parse("com.pellix.oauth:/callback?error=access_denied&state=S");
    } catch (const MCPOAuthError &e) {
        // The known code access_denied is put into words instead of being shown raw.
        EXPECT_EQ(e.description(), "Sign-in was not completed: access was denied");
    }
    // The state matches, but there is neither a code nor an error to act on.
    EXPECT_EQ(failureOf([&] { parse("com.pellix.oauth:/callback?state=S"); }), Case::invalidCallback);
    // Code and state are both absent, and the mismatch is what gets reported, which shows that
    // state is looked at first.
    EXPECT_EQ(failureOf([&] { parse("com.pellix.oauth:/callback"); }), Case::stateMismatch);
}

TEST(MCPOAuthManager, TokenAnswersAreChecked) {
    // A fixed clock makes the computed expiry dates exact.
    const QDateTime now(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    auto parse = [&](int status, const Json &body, std::optional<MCPOAuthTokenSet> previous = std::nullopt) {
        return MCPOAuthManager::parseTokenResponse(status, QByteArray::fromStdString(body.dump()), "I", "R", "C", previous, now);
    };
    // The token type is compared without regard to case, and a fractional lifetime keeps its
    // fraction: 90.5 seconds becomes 90,500 ms.
    const auto set = parse(200, {{"access_token", "a"}, {"token_type", "BeArEr"}, {"expires_in", 90.5}});
    EXPECT_EQ(set.expiresAt, now.addMSecs(90500));
    EXPECT_FALSE(set.refreshToken);
    const MCPOAuthTokenSet previous{"old", "rt", std::nullopt, "s1", "I", "R", "C"};
    // A refresh answer may leave out the refresh token and the scope, and the previous values are
    // then carried over. Losing the old refresh token here would force a new sign-in at the next
    // expiry. The token type may be absent too.
    const auto kept = parse(200, {{"access_token", "b"}}, previous);
    EXPECT_EQ(kept.refreshToken, "rt");
    EXPECT_EQ(kept.scope, "s1");
    try {
        // Tokens are sent as bearer tokens, so an answer naming another type is refused although
        // it has an access token.
        parse(200, {{"access_token", "a"}, {"token_type", "mac"}});
        ADD_FAILURE();
    } catch (const MCPOAuthError &e) {
        EXPECT_EQ(e.detail(), "token type mac");
    }
    try {
        // Status 200 without an access token is still a failure. With no error code in the body,
        // the detail falls back to the HTTP status.
        parse(200, Json::object());
        ADD_FAILURE();
    } catch (const MCPOAuthError &e) {
        EXPECT_EQ(e.detail(), "HTTP 200");
    }
    try {
        // The detail is the machine-readable code, not the description "no", so callers can
        // compare it with values such as invalid_grant.
        parse(400, {{"error", "invalid_grant"}, {"error_description", "no"}});
        ADD_FAILURE();
    } catch (const MCPOAuthError &e) {
        EXPECT_EQ(e.detail(), "invalid_grant");
    }
}

// A lifetime out of range must still give a date that is valid, after now and stored intact.
TEST(MCPOAuthManager, AServersTokenLifetimeIsClampedToTenYears) {
    const QDateTime now(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    // Ten years of 365 days are 315,360,000 seconds. Leap days are not counted, so the limit falls
    // on 30 December 2035.
    const QDateTime tenYears = now.addSecs(qint64(10) * 365 * 24 * 3600);
    // The large rows overflow at different points: 1e300 fits no integer, 9223372036854775807 is
    // the largest 64-bit one, and 9.3e15 seconds fits until it is multiplied by 1000 for
    // milliseconds. Negative lifetimes become "now", that is, already expired.
    const struct {
        // Kept as text so that the number reaches the parser exactly as written, without passing
        // through a C++ type first.
        const char *expiresIn;
        QDateTime expected;
    } rows[] = {{"1e300", tenYears}, {"9.3e15", tenYears}, {"9223372036854775807", tenYears},
                {"-5", now}, {"-1e300", now}, {"3600", now.addSecs(3600)}};
    for (const auto &row : rows) {
        const QByteArray body = QByteArray(R"({"access_token":"a","expires_in":)") + row.expiresIn + "}";
        const auto set = MCPOAuthManager::parseTokenResponse(200, body, "I", "R", "C", std::nullopt, now);
        ASSERT_TRUE(set.expiresAt) << row.expiresIn;
        EXPECT_EQ(*set.expiresAt, row.expected) << row.expiresIn;
        // The expected dates fall on whole seconds, so encoding and decoding must give them back
        // unchanged. A date beyond the range of the stored format would fail here.
        const auto stored = MCPOAuthTokenStore::decodeTokens(MCPOAuthTokenStore::encode(set));
        ASSERT_TRUE(stored) << row.expiresIn;
        EXPECT_EQ(stored->expiresAt, row.expected) << row.expiresIn;
    }
}

// One scripted server plays both the MCP resource at /mcp and the authorisation server at /as.
// Tests alter its answers through the fields below and read the recorded requests from the same
// place.
class OAuthScripted : public ::testing::Test {
protected:
    // Set in the constructor body, when every member the handler uses has been initialised.
    OAuthScripted() {
        server.setHandler([this](const ReceivedRequest &r) { return handle(r); });
    }
    Reply handle(const ReceivedRequest &r) {
        std::lock_guard lock(mutex);
        // The query is cut off so that the comparisons below see the path alone.
        const QByteArray path = r.target.split('?').front();
        // The scopes are listed as y, x on purpose, so that a client that sorted them would be
        // noticed.
        if (path == "/.well-known/oauth-protected-resource/mcp")
            return jsonReply(prmStatus, {{"resource", mcpURL().toString()}, {"authorization_servers", {issuer()}},
                                         {"scopes_supported", {"y", "x"}}});
        // The address without a path suffix has nothing, so a client that falls back to it after a
        // bad first answer finds no metadata there either.
        if (path == "/.well-known/oauth-protected-resource") return Reply::text(404, "");
        if (path == "/mcp") {
            // Kept so that a test can check which headers a request without a token carried.
            probes.push_back(r);
            return Reply::text(401, "", {{"WWW-Authenticate", "Bearer resource_metadata=\"" +
                                                                 server.url("/.well-known/oauth-protected-resource/mcp").toUtf8() + "\""}});
        }
        // For an issuer with a path, the well-known part goes between host and path, so /as comes
        // last. The authorisation endpoint has a query of its own, tenant=1, which the client must
        // keep when it adds its parameters.
        if (path == "/.well-known/oauth-authorization-server/as")
            return jsonReply(200, {{"issuer", issuer()},
                                   {"authorization_endpoint", issuer() + "/authorize?tenant=1"},
                                   {"token_endpoint", issuer() + "/token"},
                                   {"registration_endpoint", issuer() + "/register"},
                                   {"revocation_endpoint", issuer() + "/revoke"},
                                   {"code_challenge_methods_supported", pkce}});
        if (path == "/as/register") {
            // The counter also names the client: the first registration yields client-1, so a test
            // can tell a fresh registration from a stored one.
            ++registrations;
            return jsonReply(201, {{"client_id", QStringLiteral("client-%1").arg(registrations).toStdString()}});
        }
        if (path == "/as/token") {
            const QUrlQuery form(QString::fromUtf8(r.body));
            tokenForms.push_back(form);
            // The grant type is not looked at, so "stale" is refused both when a code is exchanged
            // and when a token is refreshed.
            if (form.queryItemValue("client_id") == "stale") return jsonReply(401, {{"error", "invalid_client"}});
            return jsonReply(200, {{"access_token", "at"}, {"refresh_token", "rt"}, {"expires_in", 3600}});
        }
        return Reply::text(404, "");
    }
    std::string issuer() const { return server.url("/as").toStdString(); }
    QUrl mcpURL() const { return QUrl(server.url("/mcp")); }
    // Managers get the default configuration and the id "s", so records that a test puts into the
    // store beforehand must use the default redirect URI and that id.
    std::shared_ptr<MCPOAuthManager> manager(std::shared_ptr<MCPWebAuthenticating> sheet) {
        auto origin = MCPRemoteURLPolicy::Origin::userTyped();
        auto http = std::make_shared<TransportOAuthHTTP>(MCPOAuthManager::oauthOrigin(mcpURL(), origin), 1 << 20,
                                                         std::chrono::seconds(30), pellix::mcp::PublicUrlGuard::resolve, transport);
        return MCPOAuthManager::make("s", mcpURL(), origin, {}, store, http, std::move(sheet), {});
    }

    std::mutex mutex;
    int prmStatus = 200;
    Json pkce = Json::array({"S256"});
    int registrations = 0;
    std::vector<QUrlQuery> tokenForms;
    std::vector<ReceivedRequest> probes;
    // Declared after the state its handler uses, so it is destroyed first and no late request can
    // reach members that are gone.
    ScriptedServer server;
    std::shared_ptr<pellix::test::MemorySecrets> secrets = std::make_shared<pellix::test::MemorySecrets>();
    std::shared_ptr<MCPOAuthTokenStore> store = std::make_shared<MCPOAuthTokenStore>(secrets);
    std::shared_ptr<pellix::network::CurlTransport> transport = std::make_shared<pellix::network::CurlTransport>();
};

TEST_F(OAuthScripted, SignInBuildsTheAuthorisationRequestAndStoresBoundTokens) {
    auto sheet = std::make_shared<ScriptedSheet>();
    auto oauth = manager(sheet);
    MCPWWWAuthenticate challenge;
    // The challenge asks for c and the caller for b and a. The request below must carry the union,
    // sorted: "a b c".
    challenge.scope = "c";
    await(oauth->signIn(challenge, {"b", "a"}));
    // The registration and the tokens were written through the keychain lane.
    EXPECT_GE(secrets->writes, 2);
    // Keychain access can block, so neither reads nor writes may happen on the main thread.
    EXPECT_EQ(secrets->mainThreadReads, 0);
    EXPECT_EQ(secrets->mainThreadWrites, 0);
    // Fatal, because the next lines index the first address.
    ASSERT_EQ(sheet->urls.size(), 1u);
    const QUrlQuery query(sheet->urls[0]);
    EXPECT_EQ(sheet->urls[0].query().split('&').front(), "tenant=1");  // the endpoint's own items stay first
    EXPECT_EQ(query.queryItemValue("scope", QUrl::FullyDecoded), "a b c");
    EXPECT_EQ(query.queryItemValue("code_challenge_method"), "S256");
    EXPECT_EQ(query.queryItemValue("client_id"), "client-1");
    EXPECT_EQ(query.queryItemValue("resource", QUrl::FullyDecoded), mcpURL().toString());
    ASSERT_EQ(tokenForms.size(), 1u);
    const QString verifier = tokenForms[0].queryItemValue("code_verifier");
    // The verifier goes only to the token endpoint, while the browser carries its hash. Hashing
    // the one must give the other, or the server could not match the code to this client.
    EXPECT_EQ(MCPPKCE::challenge(verifier), query.queryItemValue("code_challenge"));
    EXPECT_EQ(store->tokens("s")->resource, mcpURL().toString());
    EXPECT_EQ(await(oauth->currentAccessToken()), QStringLiteral("at"));

    // Without requested scopes, the resource's own list in its order.
    await(oauth->signIn(std::nullopt, {}));
    // A list taken from the metadata keeps its order, unlike the merged scopes above, which were
    // sorted.
    EXPECT_EQ(QUrlQuery(sheet->urls[1]).queryItemValue("scope", QUrl::FullyDecoded), "y x");
    EXPECT_EQ(registrations, 1);  // the stored registration is reused
}

TEST_F(OAuthScripted, AStaleDynamicRegistrationIsReplacedOnce) {
    // Filed under the very issuer and redirect URI that the sign-in will look up, so the stale
    // client is found and used.
    store->save(MCPOAuthRegistration{QString::fromStdString(issuer()), MCPOAuthConfiguration::defaultRedirectURI(), "stale",
                                     std::nullopt, "none", "dcr"});
    auto sheet = std::make_shared<ScriptedSheet>();
    // The save above ran on this thread and was counted, so the counters start again from zero
    // before the sign-in.
    secrets->mainThreadReads = secrets->mainThreadWrites = 0;
    // The first round uses "stale", and the token endpoint answers invalid_client. The manager
    // then registers client-1 and goes through the browser again.
    await(manager(sheet)->signIn(std::nullopt, {}));
    EXPECT_EQ(secrets->mainThreadReads, 0) << "the stored registration is read on the keychain lane";
    EXPECT_EQ(secrets->mainThreadWrites, 0);
    EXPECT_EQ(registrations, 1);
    // Two pages are opened because an authorisation code belongs to the client it was issued to.
    // The code from the first round is of no use to the new one.
    EXPECT_EQ(sheet->urls.size(), 2u);
    EXPECT_EQ(store->registration(QString::fromStdString(issuer()), MCPOAuthConfiguration::defaultRedirectURI())->clientId, "client-1");
    EXPECT_EQ(store->tokens("s")->clientId, "client-1");
}

TEST_F(OAuthScripted, DiscoveryFailuresKeepTheirReason) {
    auto sheet = std::make_shared<ScriptedSheet>();
    // Offering only the plain method counts as no PKCE support, since the client sends S256.
    pkce = Json::array({"plain"});
    EXPECT_EQ(failureOf([&] { await(manager(sheet)->signIn(std::nullopt, {})); }), Case::pkceNotSupported);
    // The body stays the same and only the status changes: 201 is not accepted as metadata.
    prmStatus = 201;
    EXPECT_EQ(failureOf([&] { await(manager(sheet)->signIn(std::nullopt, {})); }), Case::noResourceMetadata);
    // Both failures came during discovery, before a page was opened for the user.
    EXPECT_TRUE(sheet->urls.empty());
    // prmStatus is still 201, yet the missing authenticator is what gets reported, so it is
    // checked before discovery.
    EXPECT_EQ(failureOf([&] { await(manager(nullptr)->signIn(std::nullopt, {})); }), Case::noAuthenticator);
}

TEST_F(OAuthScripted, ARequestRefusedWithAnAlreadyReplacedTokenTakesTheCurrentOneWithoutRefreshing) {
    const QString iss = QString::fromStdString(issuer());
    // The stored set is one that another request has already renewed: its access token is "new"
    // while the refused request carried "old".
    store->save(MCPOAuthTokenSet{"new", "rt", QDateTime::currentDateTimeUtc().addSecs(3600), std::nullopt, iss,
                                 mcpURL().toString(), "client"},
                "s");
    auto oauth = manager(nullptr);
    // The refused token differs from the stored one, so the stored one is handed out. Refreshing
    // here would spend a good refresh token for nothing.
    EXPECT_EQ(await(oauth->recoverFromUnauthorized(std::nullopt, QStringLiteral("old"))), "new");
    ASSERT_TRUE(store->tokens("s"));
    EXPECT_EQ(store->tokens("s")->refreshToken, "rt");  // not spent
}

TEST_F(OAuthScripted, ARefreshRejectedWithInvalidClientForgetsTheRegistration) {
    const QString iss = QString::fromStdString(issuer());
    store->save(MCPOAuthRegistration{iss, MCPOAuthConfiguration::defaultRedirectURI(), "stale", std::nullopt, "none", "dcr"});
    // Here the stored access token is the one that was refused, so nothing newer can be handed out
    // and a refresh has to be tried.
    store->save(MCPOAuthTokenSet{"old", "rt", QDateTime::currentDateTimeUtc(), std::nullopt, iss, mcpURL().toString(), "stale"}, "s");
    auto oauth = manager(nullptr);
    try {
        // The refresh goes out with the client id "stale" and gets invalid_client. There is no
        // authenticator, so the call can only end by asking for a sign-in.
        await(oauth->recoverFromUnauthorized(std::nullopt, QStringLiteral("old")));
        ADD_FAILURE();
    } catch (const MCPRemoteError &e) {
        EXPECT_EQ(e.description(), "Sign in to use this server.");
    }
    EXPECT_FALSE(store->tokens("s"));
    // Had the registration stayed, the next sign-in would start with the same refused client id.
    EXPECT_FALSE(store->registration(iss, MCPOAuthConfiguration::defaultRedirectURI()));
}

TEST(TransportOAuthHTTP, CapsBodiesAndDoesNotFollowRefusedRedirects) {
    ScriptedServer server;
    server.setHandler([&](const ReceivedRequest &r) {
        // The cap passed below is 10 bytes: ten characters are exactly allowed and eleven are one
        // too many.
        if (r.target == "/ten") return Reply::text(200, "0123456789");
        if (r.target == "/eleven") return Reply::text(200, "0123456789A");
        if (r.target == "/away") return Reply::text(302, "", {{"Location", "https://mcp.example.com/x"}});
        return Reply::text(401, R"({"e":1})");
    });
    auto transport = std::make_shared<pellix::network::CurlTransport>();
    TransportOAuthHTTP http(MCPRemoteURLPolicy::Origin::discovered(QStringLiteral("127.0.0.1")), 10, std::chrono::seconds(5),
                            pellix::mcp::PublicUrlGuard::resolve, transport);
    EXPECT_EQ(await(http.get(QUrl(server.url("/ten")))).body, "0123456789");
    // A body over the cap is an error, not a shortened reply that might still be parsed.
    EXPECT_THROW(await(http.get(QUrl(server.url("/eleven")))), pellix::network::URLError);
    // A redirect that may not be followed comes back as the reply itself, so the caller sees the
    // 302.
    EXPECT_EQ(await(http.get(QUrl(server.url("/away")))).status, 302);
    // HTTP error statuses are returned and not thrown, which lets callers read the error body.
    EXPECT_EQ(await(http.get(QUrl(server.url("/other")))).status, 401);
    // Refused before anything is sent.
    TransportOAuthHTTP strict(MCPRemoteURLPolicy::Origin::discovered(), 10, std::chrono::seconds(5),
                              pellix::mcp::PublicUrlGuard::resolve, transport);
    // Comparing the count before and after shows that the refusal came before a request reached
    // the server.
    const auto before = server.requests().size();
    EXPECT_THROW(await(strict.get(QUrl(server.url("/ten")))), MCPRemoteURLPolicy::Refusal);
    EXPECT_EQ(server.requests().size(), before);
}

TEST_F(OAuthScripted, TheHubKeepsOneClientPerServerAndRunsTheSignIn) {
    auto defaults = std::make_shared<pellix::platform::InMemoryDefaults>();
    auto trust = std::make_shared<MCPRemoteTrust>(*defaults);
    // The hub shares the fixture's store, so the tokens it writes and deletes can be checked there
    // directly.
    MCPRemoteHub hub({transport, store, trust});
    QStringList notices;
    QObject::connect(&hub, &MCPRemoteHub::signInStateChanged, [&](const QString &id) { notices << id; });

    MCPRemoteServerEntry entry{"s", mcpURL().toString(), std::nullopt, {{"X-Team", "blue"}}};
    trust->recordTyped("s", entry.sseURL);
    auto first = hub.client(entry);
    ASSERT_TRUE(first);
    // The copy has the same id and another address. Clients are kept by id, so a changed address
    // has no effect until the old client is dropped.
    MCPRemoteServerEntry moved = entry;
    moved.sseURL = server.url("/elsewhere");
    EXPECT_EQ(hub.client(moved), first);  // the same client until it is invalidated
    EXPECT_EQ(hub.existingClient("s"), first);

    MCPRemoteServerEntry none{"n", std::nullopt, std::nullopt, {}};
    // Without an address there is nothing to connect to, and both lookups answer with null.
    // signIn() cannot do that, so it throws the refusal checked below.
    EXPECT_FALSE(hub.client(none));
    EXPECT_FALSE(hub.oauth(none));
    try {
        await(hub.signIn(none, std::make_shared<ScriptedSheet>()));
        ADD_FAILURE();
    } catch (const MCPRemoteURLPolicy::Refusal &r) {
        EXPECT_EQ(r.description(), "That is not a valid server address.");
    }

    // Marking the same server twice sends two notices, as the hub does not drop repeats. Listeners
    // must cope with that.
    hub.markSignInNeeded("s");
    hub.markSignInNeeded("s");
    EXPECT_EQ(notices, (QStringList{"s", "s"}));
    EXPECT_TRUE(hub.needsSignIn().contains("s"));

    auto sheet = std::make_shared<ScriptedSheet>();
    // The sign-in first sends one request without a token to draw the server's 401 and read its
    // challenge. That probe is what the checks below examine.
    await(hub.signIn(entry, sheet));
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_FALSE(probes[0].header("Authorization"));
    EXPECT_FALSE(probes[0].header("X-Team"));  // the server's own headers stay out of the probe
    EXPECT_EQ(probes[0].header("Mcp-Method"), "server/discover");
    EXPECT_FALSE(hub.needsSignIn().contains("s"));
    // Clearing the mark is announced as well, which makes the third notice.
    EXPECT_EQ(notices.size(), 3);
    EXPECT_TRUE(hub.oauth(entry)->isSignedIn());
    auto second = hub.client(entry);
    // The comparison is sound because "first" is still held here, so a new client cannot reuse its
    // memory address.
    EXPECT_NE(second, first);  // connects afresh with the new tokens

    await(hub.signOut(entry));
    EXPECT_FALSE(store->tokens("s"));
    // Signing out drops the cached client too, so a connection made with the old tokens is not
    // handed out again.
    EXPECT_NE(hub.client(entry), second);
    hub.invalidate("s");
    // existingClient() only looks and does not create, so after invalidation it finds nothing.
    EXPECT_FALSE(hub.existingClient("s"));
}
