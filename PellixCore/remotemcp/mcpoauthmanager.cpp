/*
 * Runs OAuth sign-in for one remote server and keeps its tokens usable. Sign-in goes from the
 * server's resource metadata to an authorization server, then to a client registration, the
 * browser step and the code exchange, and ends with tokens in the store. Later calls read those
 * tokens back, refresh them when they are near expiry or refused, and share one running refresh
 * between callers. The store is the common state: a token counts only while its resource still
 * matches the server URL. Discovered URLs are checked against a policy origin derived from how the
 * server was added.
 */
#include "remotemcp/mcpoauthmanager.h"

#include "platform/keychainlane.h"

#include "async/exceptions.h"
#include "lan/networklocality.h"
#include "remotemcp/mcpremoteerror.h"

#include <QUrlQuery>

#include <algorithm>
#include <cmath>

namespace pellix::remotemcp {

using text::Json;
using text::stringMember;

namespace {
// Reads a list of strings all or nothing: ["S256", 1] gives an empty result with isList false, the
// same as a missing key. An empty array also gives an empty result but sets isList true, which
// lets a caller tell "none" from "not stated".
QStringList stringsOf(const Json &object, const char *key, bool *isList = nullptr) {
    QStringList out;
    const auto it = object.find(key);
    if (isList) *isList = false;
    if (it == object.end() || !it->is_array()) return out;
    for (const auto &v : *it) {
        if (!v.is_string()) return {};
        out << QString::fromStdString(v.get<std::string>());
    }
    if (isList) *isList = true;
    return out;
}
// A body that does not parse, or parses to something other than an object, becomes an empty
// object, so member lookups simply find nothing and callers need no separate error path.
Json jsonObject(const QByteArray &body) {
    const auto parsed = text::parseJson(body);
    return parsed && parsed->is_object() ? *parsed : Json::object();
}
// Keeps scheme, host and port and replaces the rest, since well-known documents live on the same
// authority as the URL they describe.
QUrl withPath(const QUrl &base, const QString &path) {
    QUrl url = base;
    url.setQuery(QString());
    url.setFragment(QString());
    url.setPath(path);
    return url;
}
// The server's "expires_in" is outside text: a lifetime past ten years is taken as ten years
// (no sum with the clock can overflow then), a negative one as already over, and one that is
// not a number as none named.
std::optional<QDateTime> expiryAfter(const QDateTime &now, double seconds) {
    constexpr double maxSeconds = 10.0 * 365 * 24 * 3600;
    // NaN has to be caught before the clamp: it compares false with both bounds, would come
    // through unchanged, and casting it to an integer is undefined.
    if (std::isnan(seconds)) return std::nullopt;
    const double clamped = std::clamp(seconds, 0.0, maxSeconds);
    // The clock counts in milliseconds: 3600 seconds adds 3,600,000. The upper bound of
    // 315,360,000 seconds still fits a qint64 easily after the multiplication.
    return now.addMSecs(static_cast<qint64>(clamped * 1000));
}
// A cancellation can arrive as a network error or as an OAuth error; both count, and any other
// type does not.
bool isCancellation(const std::exception_ptr &error) {
    if (const auto e = async::exceptionAs<network::URLError>(error)) return e->kind() == network::URLErrorKind::cancelled;
    if (const auto e = async::exceptionAs<MCPOAuthError>(error)) return e->kind() == MCPOAuthError::Case::cancelled;
    return false;
}
}  // namespace

std::shared_ptr<MCPOAuthManager> MCPOAuthManager::make(QString serverId, QUrl serverURL, MCPRemoteURLPolicy::Origin policyOrigin,
                                                       MCPOAuthConfiguration configuration,
                                                       std::shared_ptr<MCPOAuthTokenStore> store,
                                                       std::shared_ptr<MCPOAuthHTTP> http,
                                                       std::shared_ptr<MCPWebAuthenticating> authenticator, Clock now,
                                                       HostResolver resolve) {
    // The object must be owned by a shared_ptr from the start, because the coroutines call
    // shared_from_this.
    std::shared_ptr<MCPOAuthManager> m(new MCPOAuthManager());
    m->m_serverId = std::move(serverId);
    m->m_serverURL = std::move(serverURL);
    m->m_policyOrigin = policyOrigin;
    // Derived from the member, not the parameter, which has already been moved from. policyOrigin
    // is copied above because it is still needed here.
    m->m_oauthOrigin = oauthOrigin(m->m_serverURL, policyOrigin);
    m->m_configuration = std::move(configuration);
    m->m_store = std::move(store);
    m->m_http = std::move(http);
    m->m_authenticator = std::move(authenticator);
    m->m_now = now ? std::move(now) : Clock([] { return QDateTime::currentDateTimeUtc(); });
    m->m_resolve = std::move(resolve);
    return m;
}

// Addresses named by metadata are treated as discovered, not as typed by the user. The one
// allowance is for a server the user typed whose host is on the local network: its own host is
// passed along, so an authorization service on that same host can be accepted. A discovered
// server, or a typed public one, gets no such host.
MCPRemoteURLPolicy::Origin MCPOAuthManager::oauthOrigin(const QUrl &serverURL, const MCPRemoteURLPolicy::Origin &policyOrigin) {
    const QString host = serverURL.host().toLower();
    if (policyOrigin.kind == MCPRemoteURLPolicy::Origin::Kind::userTyped && !host.isEmpty() &&
        lan::NetworkLocalityClassifier::classify(host) == lan::NetworkLocality::localNetwork)
        return MCPRemoteURLPolicy::Origin::discovered(host);
    return MCPRemoteURLPolicy::Origin::discovered();
}

void MCPOAuthManager::check(const QUrl &url) const { MCPRemoteURLPolicy::check(url, m_oauthOrigin, m_resolve); }

QCoro::Task<MCPHTTPResult> MCPOAuthManager::checkedGet(QUrl url) {
    // The check is made here as well because m_http is an interface, and the rule must hold
    // whichever implementation is behind it.
    check(url);
    auto getting = m_http->get(url);
    co_return co_await std::move(getting);
}

std::optional<MCPOAuthRegistration> MCPOAuthManager::preRegisteredClient(const QString &issuer) const {
    // The lookup is by the exact issuer string. With a secret the client uses client_secret_post,
    // which addClientAuthentication turns into a form field; without one it is a public client.
    const auto it = m_configuration.preRegistered.constFind(issuer);
    if (it == m_configuration.preRegistered.constEnd()) return std::nullopt;
    return MCPOAuthRegistration{issuer, m_configuration.redirectURI, it->clientId, it->clientSecret,
                                it->clientSecret ? QStringLiteral("client_secret_post") : QStringLiteral("none"),
                                QStringLiteral("pre-registered")};
}

// ---- discovery and registration ----------------------------------------------------------

QCoro::Task<MCPOAuthManager::Discovery> MCPOAuthManager::discover(std::optional<MCPWWWAuthenticate> challenge) {
    // Holding a strong reference in the coroutine frame keeps the manager alive while the call is
    // suspended, even if its owner lets go. The other coroutines here do the same.
    auto self = shared_from_this();
    QList<QUrl> candidates;
    if (challenge && challenge->resourceMetadata) candidates << *challenge->resourceMetadata;
    const QString path = m_serverURL.path();
    // Candidates run from most to least specific: the URL named in the challenge, then the path
    // form, then the root form. For a server at /mcp the path form is
    // /.well-known/oauth-protected-resource/mcp. A server at the root has only the last one.
    if (!path.isEmpty() && path != u"/") candidates << withPath(m_serverURL, QStringLiteral("/.well-known/oauth-protected-resource") + path);
    candidates << withPath(m_serverURL, QStringLiteral("/.well-known/oauth-protected-resource"));

    // Holds the most recent failure so that the caller learns why discovery ended. An answer that
    // merely lacks a usable server list does not replace it, so if nothing else went wrong the
    // error stays noResourceMetadata.
    std::exception_ptr last = std::make_exception_ptr(MCPOAuthError(MCPOAuthError::Case::noResourceMetadata));
    for (const auto &candidate : candidates) {
        if (!candidate.isValid()) continue;
        std::optional<MCPHTTPResult> answer;
        try {
            auto getting = checkedGet(candidate);
            answer = co_await std::move(getting);
        } catch (...) {
            last = std::current_exception();
            continue;
        }
        const Json doc = jsonObject(answer->body);
        bool isList = false;
        const QStringList servers = stringsOf(doc, "authorization_servers", &isList);
        if (answer->status != 200 || !isList || servers.isEmpty()) continue;
        // A document without "resource" is taken to describe this server, so the comparison below
        // then passes.
        const QString identifier = stringMember(doc, "resource").value_or(MCPRemoteURLPolicy::canonical(m_serverURL));
        const QUrl identifierURL(identifier, QUrl::StrictMode);
        // The document must speak for this very server; otherwise the tokens would be requested
        // for some other resource. Both sides are compared in canonical form, so spelling
        // differences that it removes do not count.
        if (!identifierURL.isValid() || identifierURL.scheme().isEmpty() ||
            MCPRemoteURLPolicy::canonical(identifierURL) != MCPRemoteURLPolicy::canonical(m_serverURL)) {
            last = std::make_exception_ptr(MCPOAuthError(MCPOAuthError::Case::resourceMismatch));
            continue;
        }
        const ResourceInfo resource{identifier, servers, stringsOf(doc, "scopes_supported")};
        for (const auto &issuer : servers) {
            std::optional<ServerMetadata> metadata;
            try {
                auto fetching = serverMetadata(issuer);
                metadata = co_await std::move(fetching);
            } catch (...) {
                last = std::current_exception();
                continue;
            }
            // PKCE with S256 is required. A server that does not list its methods yields an empty
            // list and is passed over like one that lacks S256.
            if (!metadata->pkceMethods.contains(QStringLiteral("S256"))) {
                last = std::make_exception_ptr(MCPOAuthError(MCPOAuthError::Case::pkceNotSupported));
                continue;
            }
            co_return Discovery{resource, *metadata};
        }
        // Once a document has matched this server its issuer list is final: later candidates are
        // not tried. The list is not empty and each failed issuer sets last, so the error thrown
        // is that of the last issuer.
        std::rethrow_exception(last);
    }
    std::rethrow_exception(last);
}

QCoro::Task<MCPOAuthManager::ServerMetadata> MCPOAuthManager::serverMetadata(QString issuer) {
    auto self = shared_from_this();
    const QUrl issuerURL(issuer, QUrl::StrictMode);
    if (!issuerURL.isValid() || issuerURL.host().isEmpty()) throw MCPOAuthError(MCPOAuthError::Case::metadataInvalid, "issuer");
    // The issuer comes from a remote document or from stored tokens, so it meets the policy before
    // any address is built from it.
    check(issuerURL);
    QString path = issuerURL.path();
    // A lone "/" means no path; without this the root issuer would take the path branch and get
    // addresses ending in a stray slash.
    if (path == u"/") path.clear();
    QList<QUrl> candidates;
    if (!path.isEmpty()) {
        // An issuer with the path /tenant is tried as
        // /.well-known/oauth-authorization-server/tenant, then
        // /.well-known/openid-configuration/tenant, then /tenant/.well-known/openid-configuration,
        // since services differ in where they put the path.
        candidates << withPath(issuerURL, QStringLiteral("/.well-known/oauth-authorization-server") + path)
                   << withPath(issuerURL, QStringLiteral("/.well-known/openid-configuration") + path)
                   << withPath(issuerURL, path + QStringLiteral("/.well-known/openid-configuration"));
    } else {
        candidates << withPath(issuerURL, QStringLiteral("/.well-known/oauth-authorization-server"))
                   << withPath(issuerURL, QStringLiteral("/.well-known/openid-configuration"));
    }
    std::exception_ptr last = std::make_exception_ptr(MCPOAuthError(MCPOAuthError::Case::metadataInvalid, "not found"));
    for (const auto &candidate : candidates) {
        std::optional<MCPHTTPResult> answer;
        try {
            auto getting = checkedGet(candidate);
            answer = co_await std::move(getting);
        } catch (...) {
            last = std::current_exception();
            continue;
        }
        if (answer->status != 200) continue;
        const auto parsed = text::parseJson(answer->body);
        if (!parsed || !parsed->is_object()) continue;
        const Json &doc = *parsed;
        // The issuer is compared as plain text, with no normalising: a difference of one trailing
        // slash is a mismatch. A document without an issuer fails too. This binds the endpoints
        // below to the issuer that was asked for.
        if (stringMember(doc, "issuer") != issuer) {
            last = std::make_exception_ptr(MCPOAuthError(MCPOAuthError::Case::issuerMismatch));
            continue;
        }
        try {
            // An absent endpoint gives nullopt, while one that is present but malformed or refused
            // by the policy throws. The throw lands in the catch below, so even a bad optional
            // endpoint discards this document and moves on to the next candidate.
            auto endpoint = [&](const char *key) -> std::optional<QUrl> {
                const auto text = stringMember(doc, key);
                if (!text) return std::nullopt;
                const QUrl url(*text, QUrl::StrictMode);
                if (!url.isValid() || url.scheme().isEmpty()) throw MCPOAuthError(MCPOAuthError::Case::metadataInvalid, key);
                check(url);
                return url;
            };
            ServerMetadata m;
            const auto authorization = endpoint("authorization_endpoint");
            const auto token = endpoint("token_endpoint");
            m.registrationEndpoint = endpoint("registration_endpoint");
            m.revocationEndpoint = endpoint("revocation_endpoint");
            if (!authorization || !token) throw MCPOAuthError(MCPOAuthError::Case::metadataInvalid, "endpoints");
            m.issuer = issuer;
            m.authorizationEndpoint = *authorization;
            m.tokenEndpoint = *token;
            m.pkceMethods = stringsOf(doc, "code_challenge_methods_supported");
            const auto cimd = doc.find("client_id_metadata_document_supported");
            // The type is tested first because get<bool> throws on another JSON type; anything but
            // a literal true counts as unsupported.
            m.cimdSupported = cimd != doc.end() && cimd->is_boolean() && cimd->get<bool>();
            const auto iss = doc.find("authorization_response_iss_parameter_supported");
            m.issParameterSupported = iss != doc.end() && iss->is_boolean() && iss->get<bool>();
            bool isList = false;
            m.tokenAuthMethods = stringsOf(doc, "token_endpoint_auth_methods_supported", &isList);
            // Basic authentication is the standard default when the metadata does not state its
            // methods. A list that is present but empty stays empty.
            if (!isList) m.tokenAuthMethods = {QStringLiteral("client_secret_basic")};
            co_return m;
        } catch (...) {
            last = std::current_exception();
        }
    }
    std::rethrow_exception(last);
}

QCoro::Task<MCPOAuthRegistration> MCPOAuthManager::registration(Discovery discovery) {
    auto self = shared_from_this();
    const QString issuer = discovery.server.issuer;
    const QString redirect = m_configuration.redirectURI;
    // The store's reads and writes go through the keychain lane: the sign-in waits, the window does not.
    auto lookingUp = platform::onKeychainLane<std::optional<MCPOAuthRegistration>>(
        m_store, [issuer, redirect](MCPOAuthTokenStore &store) { return store.registration(issuer, redirect); });
    std::optional<MCPOAuthRegistration> stored = co_await std::move(lookingUp);
    // The order of sources matters: a stored registration wins, then a pre-registered client, then
    // the metadata document, and only then is a new client registered, so repeated sign-ins reuse
    // one identity.
    if (stored) co_return std::move(*stored);
    if (auto pre = preRegisteredClient(issuer)) co_return std::move(*pre);
    // Here the client id is the document's own URL. It must be https and have a path beyond "/",
    // hence at least two characters, and the server must have said that it supports such ids.
    if (const auto &doc = m_configuration.clientIdMetadataURL;
        discovery.server.cimdSupported && doc && doc->scheme() == u"https" && doc->path().size() >= 2)
        co_return MCPOAuthRegistration{issuer, redirect, doc->toString(QUrl::FullyEncoded), std::nullopt,
                                       QStringLiteral("none"), QStringLiteral("metadata-document")};
    if (!discovery.server.registrationEndpoint) throw MCPOAuthError(MCPOAuthError::Case::registrationUnavailable);
    // Asks for a public native client: no secret, and the grants for both the first code exchange
    // and later refreshes.
    Json request{{"client_name", m_configuration.clientName},
                 {"redirect_uris", Json::array({redirect})},
                 {"grant_types", Json::array({"authorization_code", "refresh_token"})},
                 {"response_types", Json::array({"code"})},
                 {"token_endpoint_auth_method", "none"},
                 {"application_type", "native"}};
    if (m_configuration.clientURI) request["client_uri"] = *m_configuration.clientURI;
    auto posting = m_http->postJSON(*discovery.server.registrationEndpoint, request);
    const auto answer = co_await std::move(posting);
    const auto parsed = text::parseJson(answer.body);
    const auto clientId = parsed && parsed->is_object() ? stringMember(*parsed, "client_id") : std::nullopt;
    // Any 2xx status is accepted, but only with a non-empty client_id. Passing this test also
    // proves that parsed holds an object, which the reads below depend on.
    if (answer.status < 200 || answer.status > 299 || !clientId || clientId->isEmpty())
        throw MCPOAuthError(MCPOAuthError::Case::registrationFailed, {}, answer.status);
    const auto secret = stringMember(*parsed, "client_secret");
    // A service may issue a secret although none was requested. If it then names no method, the
    // secret is used with Basic; with no secret either, the client stays public.
    const auto method = stringMember(*parsed, "token_endpoint_auth_method")
                            .value_or(secret ? QStringLiteral("client_secret_basic") : QStringLiteral("none"));
    MCPOAuthRegistration made{issuer, redirect, *clientId, secret, method, QStringLiteral("dcr")};
    auto saving = platform::onKeychainLane<bool>(m_store, [made](MCPOAuthTokenStore &store) { return store.save(made); });
    co_await std::move(saving);
    co_return made;
}

// ---- sign-in ----------------------------------------------------------------------------

namespace {
// Fills exactly one of the two places a secret can travel: the pair that postForm turns into a
// Basic header, or a form field for any other method. A client without a secret adds nothing and
// is known by the client_id its caller has already put in the fields.
void addClientAuthentication(const MCPOAuthRegistration &client, QList<std::pair<QString, QString>> &fields,
                             std::optional<std::pair<QString, QString>> &basic) {
    if (!client.clientSecret) return;
    if (client.authMethod == u"client_secret_basic") basic = std::pair(client.clientId, *client.clientSecret);
    else fields.append({QStringLiteral("client_secret"), *client.clientSecret});
}

// Services answer this error with either status, so both are accepted, but the body must name it;
// a bare 401 is not enough to drop a registration.
bool isInvalidClient(const MCPHTTPResult &answer) {
    return (answer.status == 400 || answer.status == 401) &&
           stringMember(jsonObject(answer.body), "error") == QStringLiteral("invalid_client");
}
}  // namespace

QCoro::Task<void> MCPOAuthManager::signIn(std::optional<MCPWWWAuthenticate> challenge, QSet<QString> extraScopes) {
    auto self = shared_from_this();
    if (!m_authenticator) throw MCPOAuthError(MCPOAuthError::Case::noAuthenticator);
    // While this is true recoverFromInsufficientScope may start another sign-in. The failure is
    // caught and kept, not thrown at once, so that the flag is cleared below on both the good and
    // the bad path.
    m_interactiveAllowed = true;
    std::exception_ptr failure;
    try {
        auto discovering = discover(challenge);
        const Discovery discovery = co_await std::move(discovering);
        // A stored dynamic registration the service no longer knows is dropped and made again, once.
        for (int attempt = 0;; ++attempt) {
            // This has to be asked before registration() runs, because that call may save a new
            // client, after which an old one and a fresh one look alike.
            auto checking = platform::onKeychainLane<bool>(
                m_store, [issuer = discovery.server.issuer, redirect = m_configuration.redirectURI](MCPOAuthTokenStore &store) {
                    return store.registration(issuer, redirect).has_value();
                });
            const bool storedBefore = co_await std::move(checking);
            auto registering = registration(discovery);
            const MCPOAuthRegistration client = co_await std::move(registering);

            QSet<QString> wanted = extraScopes;
            if (challenge)
                for (const auto &s : challenge->scopes()) wanted.insert(s);
            // Remembered so that a later request for more scope can add to this set. The fallback
            // to the server's advertised scopes below is not recorded here.
            m_scopesRequested = wanted;
            QStringList scope = wanted.values();
            // A QSet has no fixed order; sorting gives the same scope text for the same set.
            std::sort(scope.begin(), scope.end());
            if (scope.isEmpty()) scope = discovery.resource.scopesSupported;

            // Both values are new for each attempt. The authorization request shows only the
            // verifier's hash, and the verifier itself goes out with the code exchange, so a code
            // alone cannot be redeemed. The state ties the callback to this request.
            const QString verifier = MCPPKCE::randomURLSafe(32);
            const QString state = MCPPKCE::randomURLSafe(16);
            QUrl authorize = discovery.server.authorizationEndpoint;
            // Starting from the endpoint's own query keeps any parameters it already carries.
            QUrlQuery query(authorize);
            query.addQueryItem("response_type", "code");
            query.addQueryItem("client_id", client.clientId);
            query.addQueryItem("redirect_uri", client.redirectURI);
            query.addQueryItem("code_challenge", MCPPKCE::challenge(verifier));
            query.addQueryItem("code_challenge_method", "S256");
            query.addQueryItem("state", state);
            query.addQueryItem("resource", discovery.resource.identifier);
            if (!scope.isEmpty()) query.addQueryItem("scope", scope.join(u' '));
            // Fully encoded so that '+', '&' and '=' inside values survive.
            QStringList parts;
            for (const auto &[k, v] : query.queryItems(QUrl::FullyDecoded))
                parts << MCPOAuthForm::encodeComponent(k) + u'=' + MCPOAuthForm::encodeComponent(v);
            authorize.setQuery(parts.join(u'&'), QUrl::StrictMode);
            if (!authorize.isValid()) throw MCPOAuthError(MCPOAuthError::Case::invalidCallback);

            auto authenticator = m_authenticator;
            std::optional<QUrl> callback;
            std::exception_ptr sheetFailure;
            try {
                auto showing = authenticator->authenticate(authorize, m_configuration.callbackScheme());
                callback = co_await std::move(showing);
            } catch (...) {
                sheetFailure = std::current_exception();
            }
            if (sheetFailure) {
                // A cancelled browser step leaves as one error kind, whichever type reported it;
                // other failures pass through unchanged.
                if (isCancellation(sheetFailure)) throw MCPOAuthError(MCPOAuthError::Case::cancelled);
                std::rethrow_exception(sheetFailure);
            }
            const QString code = parseCallback(*callback, state, client.redirectURI, discovery.server.issuer,
                                               discovery.server.issParameterSupported);

            // The redirect URI, client id and resource repeat what the authorization request sent;
            // the server compares them with what it tied to the code.
            QList<std::pair<QString, QString>> fields{{"grant_type", "authorization_code"},
                                                      {"code", code},
                                                      {"redirect_uri", client.redirectURI},
                                                      {"client_id", client.clientId},
                                                      {"code_verifier", verifier},
                                                      {"resource", discovery.resource.identifier}};
            std::optional<std::pair<QString, QString>> basic;
            addClientAuthentication(client, fields, basic);
            auto exchanging = m_http->postForm(discovery.server.tokenEndpoint, fields, basic);
            const auto answer = co_await std::move(exchanging);
            // Starting over is allowed only when the refused client was dynamically registered and
            // already in the store. One made moments ago would fail the same way again, and the
            // attempt count limits this to one repeat. The browser step runs again too, because
            // the code was issued to the old client id.
            if (attempt == 0 && storedBefore && client.source == u"dcr" && isInvalidClient(answer)) {
                auto dropping = platform::onKeychainLane<bool>(m_store, [client](MCPOAuthTokenStore &store) {
                    store.deleteRegistration(client.issuer, client.redirectURI);
                    return true;
                });
                co_await std::move(dropping);
                continue;
            }
            // Throws on a refusal before anything is saved, so a failed sign-in leaves the tokens
            // already in the store as they were.
            const auto tokens = parseTokenResponse(answer.status, answer.body, discovery.server.issuer,
                                                   discovery.resource.identifier, client.clientId, std::nullopt, m_now());
            auto keeping = platform::onKeychainLane<bool>(
                m_store, [tokens, id = m_serverId](MCPOAuthTokenStore &store) { return store.save(tokens, id); });
            co_await std::move(keeping);
            break;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    m_interactiveAllowed = false;
    if (failure) std::rethrow_exception(failure);
}

QString MCPOAuthManager::parseCallback(const QUrl &callback, const QString &expectedState, const QString &redirectURI,
                                       const QString &issuer, bool issRequired) {
    using C = MCPOAuthError::Case;
    const QUrl redirect(redirectURI);
    if (!redirect.isValid()) throw MCPOAuthError(C::invalidCallback);
    if (callback.scheme().toLower() != redirect.scheme().toLower()) throw MCPOAuthError(C::invalidCallback);
    const bool pathMatches = callback.path() == redirect.path() || (callback.path().isEmpty() && redirect.path() == u"/") ||
                             (!callback.host().isEmpty() && u'/' + callback.host() == redirect.path());
    if (!pathMatches) throw MCPOAuthError(C::invalidCallback);
    QHash<QString, QString> items;
    for (const auto &[name, value] : QUrlQuery(callback).queryItems(QUrl::FullyDecoded))
        if (!items.contains(name)) items.insert(name, value);
    if (items.isEmpty()) throw MCPOAuthError(issRequired ? C::missingIssuerParameter : C::stateMismatch);
    // An issuer that is present must match even if the server never promised to send one; this
    // catches an answer from a different authorization server. Its absence matters only when the
    // metadata announced the parameter.
    if (items.contains("iss")) {
        if (items.value("iss") != issuer) throw MCPOAuthError(C::issuerParameterMismatch);
    } else if (issRequired) {
        throw MCPOAuthError(C::missingIssuerParameter);
    }
    // Comes before "error" and "code" are read, so neither is acted on unless the callback belongs
    // to this request.
    if (!items.contains("state") || items.value("state") != expectedState) throw MCPOAuthError(C::stateMismatch);
    if (items.contains("error")) {
        const QString error = items.value("error");
        throw MCPOAuthError(C::accessDenied, error == u"access_denied" ? QStringLiteral("access was denied") : error);
    }
    const QString code = items.value("code");
    if (code.isEmpty()) throw MCPOAuthError(C::invalidCallback);
    return code;
}

MCPOAuthTokenSet MCPOAuthManager::parseTokenResponse(int status, const QByteArray &body, const QString &issuer,
                                                     const QString &resource, const QString &clientId,
                                                     const std::optional<MCPOAuthTokenSet> &previous, const QDateTime &now) {
    // Serves both the code exchange, with no previous set, and a refresh, which passes the old set
    // so that omitted members can be carried over.
    const Json doc = jsonObject(body);
    const auto access = stringMember(doc, "access_token");
    if (status >= 200 && status <= 299 && access && !access->isEmpty()) {
        // A missing type is accepted; a stated one must be bearer in any letter case, as the token
        // is used in no other way.
        if (const auto type = stringMember(doc, "token_type"); type && type->compare(u"bearer", Qt::CaseInsensitive) != 0)
            throw MCPOAuthError(MCPOAuthError::Case::tokenRequestFailed, QStringLiteral("token type ") + *type);
        MCPOAuthTokenSet set;
        set.accessToken = *access;
        // Only a JSON number sets an expiry. Without one, expiresAt stays empty and
        // currentAccessToken hands the token out with no time check.
        if (const auto it = doc.find("expires_in"); it != doc.end() && it->is_number())
            set.expiresAt = expiryAfter(now, it->get<double>());
        set.refreshToken = stringMember(doc, "refresh_token");
        // A refresh answer may leave out the refresh token, meaning that the old one stays valid;
        // dropping it here would force a new sign-in at the next expiry.
        if (!set.refreshToken && previous) set.refreshToken = previous->refreshToken;
        set.scope = stringMember(doc, "scope");
        if (!set.scope && previous) set.scope = previous->scope;
        set.issuer = issuer;
        set.resource = resource;
        set.clientId = clientId;
        return set;
    }
    if (const auto error = stringMember(doc, "error")) throw MCPOAuthError(MCPOAuthError::Case::tokenRequestFailed, *error);
    // Also reached by a 2xx answer that has neither a token nor an error, which then reads "HTTP
    // 200".
    throw MCPOAuthError(MCPOAuthError::Case::tokenRequestFailed, QStringLiteral("HTTP %1").arg(status));
}

// ---- tokens -----------------------------------------------------------------------------

std::optional<MCPOAuthTokenSet> MCPOAuthManager::boundTokens() const {
    auto tokens = m_store->tokens(m_serverId);
    if (!tokens) return std::nullopt;
    const QUrl resource(tokens->resource);
    // Tokens belong to the resource they were issued for. If the server's URL has since changed to
    // another canonical form they are ignored, not deleted, and the server counts as signed out.
    if (!resource.isValid() || MCPRemoteURLPolicy::canonical(resource) != MCPRemoteURLPolicy::canonical(m_serverURL))
        return std::nullopt;
    return tokens;
}

// Looks only for bound tokens and not at their expiry, so an expired set still counts as signed
// in.
bool MCPOAuthManager::isSignedIn() const { return boundTokens().has_value(); }

std::optional<std::pair<QString, std::optional<QString>>> MCPOAuthManager::signedInSummary() const {
    const auto tokens = boundTokens();
    if (!tokens) return std::nullopt;
    return std::pair(tokens->issuer, tokens->scope);
}

QCoro::Task<std::optional<QString>> MCPOAuthManager::currentAccessToken() {
    auto self = shared_from_this();
    const auto tokens = boundTokens();
    if (!tokens) co_return std::nullopt;
    if (!tokens->expiresAt) co_return tokens->accessToken;
    // A token with less than a minute left is replaced early so that it does not run out on the
    // way: 59,999 ms refreshes, 60,000 ms does not. One already expired gives a negative number
    // and refreshes too.
    if (m_now().msecsTo(*tokens->expiresAt) < 60'000) {
        if (!tokens->refreshToken) co_return std::nullopt;
        std::optional<QString> fresh;
        try {
            auto refreshing = refresh(*tokens);
            auto refreshed = co_await std::move(refreshing);
            fresh = std::move(refreshed.accessToken);
        } catch (...) {
        }
        co_return fresh;
    }
    co_return tokens->accessToken;
}

QCoro::Task<QString> MCPOAuthManager::recoverFromUnauthorized(std::optional<MCPWWWAuthenticate>,
                                                              std::optional<QString> rejectedToken) {
    auto self = shared_from_this();
    const auto tokens = boundTokens();
    // A refresh that finished after this request was sent already replaced the refused token;
    // refreshing again would spend the rotated refresh token for nothing.
    if (tokens && rejectedToken && tokens->accessToken != *rejectedToken) co_return tokens->accessToken;
    if (!tokens || !tokens->refreshToken) throw MCPRemoteError::signInRequired(RemoteCopy::signIn());
    std::optional<QString> fresh;
    try {
        auto refreshing = refresh(*tokens);
        auto refreshed = co_await std::move(refreshing);
        fresh = std::move(refreshed.accessToken);
    } catch (...) {
    }
    if (!fresh) throw MCPRemoteError::signInRequired(RemoteCopy::signIn());
    co_return std::move(*fresh);
}

QCoro::Task<QString> MCPOAuthManager::recoverFromInsufficientScope(MCPWWWAuthenticate challenge) {
    auto self = shared_from_this();
    // Outside a running sign-in no browser step may be started, so the missing scopes are reported
    // instead.
    if (!m_interactiveAllowed) throw MCPRemoteError::insufficientScope(challenge.scopes());
    // The new request covers what was asked before, what was granted and what is now missing. With
    // "read" granted and "write" demanded it asks for both, so gaining one does not lose the
    // other.
    QSet<QString> wanted = m_scopesRequested;
    if (const auto tokens = boundTokens(); tokens && tokens->scope)
        for (const auto &s : tokens->scope->split(u' ', Qt::SkipEmptyParts)) wanted.insert(s);
    for (const auto &s : challenge.scopes()) wanted.insert(s);
    auto signingIn = signIn(challenge, wanted);
    co_await std::move(signingIn);
    const auto tokens = boundTokens();
    if (!tokens) throw MCPRemoteError::insufficientScope(challenge.scopes());
    co_return tokens->accessToken;
}

QCoro::Task<MCPOAuthTokenSet> MCPOAuthManager::refresh(MCPOAuthTokenSet tokens) {
    auto self = shared_from_this();
    // One refresh serves all who ask while it runs. A caller who joins waits for the same result,
    // and its own tokens argument is not used.
    auto flight = m_refresh;
    if (!flight) {
        flight = std::make_shared<RefreshFlight>();
        // Set before the task is spawned, so that even a body that finishes at once finds its
        // flight here and can clear it.
        m_refresh = flight;
        flight->handle = async::spawnNow([self, flight, tokens](std::stop_token) -> QCoro::Task<void> {
            try {
                auto performing = self->performRefresh(tokens);
                flight->result = co_await std::move(performing);
            } catch (...) {
                // Kept in the flight instead of escaping the task, so each waiting caller can
                // rethrow it.
                flight->error = std::current_exception();
            }
            if (self->m_refresh == flight) self->m_refresh.reset();
        });
    }
    co_await flight->handle.waitUntilDone();
    if (flight->error) std::rethrow_exception(flight->error);
    MCPOAuthTokenSet result = *flight->result;  // a copy: every caller sharing the flight reads it
    co_return result;
}

// Follows the order of registration() but never registers a client: a refresh token is tied to the
// client it was issued to, so a new one would be of no use. An https client id is itself the
// metadata document's URL and needs no stored record.
std::optional<MCPOAuthRegistration> MCPOAuthManager::knownClient(const QString &issuer, const QString &clientId) const {
    if (auto stored = m_store->registration(issuer, m_configuration.redirectURI)) return stored;
    if (auto pre = preRegisteredClient(issuer)) return pre;
    if (clientId.startsWith(u"https://"))
        return MCPOAuthRegistration{issuer, m_configuration.redirectURI, clientId, std::nullopt, QStringLiteral("none"),
                                    QStringLiteral("metadata-document")};
    return std::nullopt;
}

QCoro::Task<MCPOAuthTokenSet> MCPOAuthManager::performRefresh(MCPOAuthTokenSet tokens) {
    auto self = shared_from_this();
    if (!tokens.refreshToken) throw MCPRemoteError::signInRequired(RemoteCopy::signIn());
    // The token set holds only the issuer, so the token endpoint is looked up anew. If that lookup
    // fails the stored tokens are left alone.
    auto fetching = serverMetadata(tokens.issuer);
    const ServerMetadata metadata = co_await std::move(fetching);
    const auto client = knownClient(tokens.issuer, tokens.clientId);
    if (!client) {
        m_store->deleteTokens(m_serverId);
        throw MCPRemoteError::signInRequired(RemoteCopy::signInAgain());
    }
    QList<std::pair<QString, QString>> fields{{"grant_type", "refresh_token"},
                                              {"refresh_token", *tokens.refreshToken},
                                              {"client_id", client->clientId},
                                              {"resource", tokens.resource}};
    std::optional<std::pair<QString, QString>> basic;
    addClientAuthentication(*client, fields, basic);
    auto posting = m_http->postForm(metadata.tokenEndpoint, fields, basic);
    const auto answer = co_await std::move(posting);
    std::optional<MCPOAuthTokenSet> fresh;
    try {
        fresh = parseTokenResponse(answer.status, answer.body, tokens.issuer, tokens.resource, client->clientId, tokens, m_now());
    } catch (const MCPOAuthError &) {
        // A 400 or 401 is taken as the service's final word on this refresh token, so the tokens
        // go and the user must sign in again. Another status, such as 503, keeps them, and a later
        // refresh can still succeed.
        if (answer.status == 400 || answer.status == 401) {
            // A dynamic registration the service has forgotten is not offered again.
            if (isInvalidClient(answer) && client->source == u"dcr")
                m_store->deleteRegistration(client->issuer, client->redirectURI);
            m_store->deleteTokens(m_serverId);
            throw MCPRemoteError::signInRequired(RemoteCopy::signInExpired());
        }
        throw MCPOAuthError(MCPOAuthError::Case::tokenRequestFailed, QStringLiteral("HTTP %1").arg(answer.status));
    }
    // Saved before the flight ends, so callers that read the store afterwards see the new pair and
    // not a refresh token that may already be spent.
    m_store->save(*fresh, m_serverId);
    co_return std::move(*fresh);
}

// ---- sign-out ---------------------------------------------------------------------------

QCoro::Task<void> MCPOAuthManager::signOut() {
    auto self = shared_from_this();
    // Read straight from the store, without the resource check, so tokens left from an earlier
    // server URL are removed as well.
    const auto tokens = m_store->tokens(m_serverId);
    if (!tokens) co_return;
    // Deleted before any network call: a slow or failing service cannot keep the user signed in
    // here.
    m_store->deleteTokens(m_serverId);
    try {
        auto fetching = serverMetadata(tokens->issuer);
        const ServerMetadata metadata = co_await std::move(fetching);
        if (!metadata.revocationEndpoint) co_return;
        QList<std::pair<QString, QString>> fields;
        // The refresh token is the one to revoke when there is one, as it could otherwise go on
        // producing access tokens.
        if (tokens->refreshToken)
            fields = {{"token", *tokens->refreshToken}, {"client_id", tokens->clientId}, {"token_type_hint", "refresh_token"}};
        else
            fields = {{"token", tokens->accessToken}, {"client_id", tokens->clientId}};
        auto revoking = m_http->postForm(*metadata.revocationEndpoint, fields, std::nullopt);
        co_await std::move(revoking);
    } catch (...) {
        // Signed out here whatever the service says.
    }
}

}  // namespace pellix::remotemcp
