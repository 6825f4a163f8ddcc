/*
 * Turns token sets and client registrations into compact JSON text and keeps them in one key-value
 * storage, under separate key prefixes. Saving encodes a record and writes it under a key built
 * from its identity; loading reads the same key and checks each known member's type, giving
 * nothing if one is wrong. Writer and reader must agree on member names, on the date format and on
 * leaving absent optionals out. The file also builds the user-facing text of the sign-in errors.
 */
#include "remotemcp/mcpoauthtokenstore.h"

#include "text/json.h"

namespace pellix::remotemcp {

using text::Json;

// An address without a scheme still counts as valid to QUrl, hence the second test. With
// "myapp:/done" the result is "myapp"; with "done" or an empty string it is appScheme.
QString MCPOAuthConfiguration::callbackScheme() const {
    const QUrl url(redirectURI);
    if (url.isValid() && !url.scheme().isEmpty()) return url.scheme();
    return QString::fromLatin1(appScheme);
}

namespace {
// Only three cases append detail and only registrationFailed shows the status; for the others the
// text is fixed and the values remain available on the error object. The switch has no default, so
// compilers can warn when a new case lacks a message.
QString describe(MCPOAuthError::Case c, const QString &detail, int status) {
    using C = MCPOAuthError::Case;
    switch (c) {
    case C::metadataInvalid: return QStringLiteral("The sign-in service's description was not usable: ") + detail;
    case C::registrationFailed: return QStringLiteral("The service refused to register Pellix (HTTP %1).").arg(status);
    case C::accessDenied: return QStringLiteral("Sign-in was not completed: ") + detail;
    case C::tokenRequestFailed: return QStringLiteral("The service did not give out a token: ") + detail;
    case C::noResourceMetadata:
        return QStringLiteral("The server asks for sign-in but does not say how. It may not support the standard MCP sign-in.");
    case C::resourceMismatch:
        return QStringLiteral("The sign-in information on that server is for a different address, so it was not used.");
    case C::noAuthorizationServer: return QStringLiteral("The server does not name a sign-in service.");
    case C::issuerMismatch:
        return QStringLiteral("The sign-in service's description names a different issuer than the one it was fetched for, so it was not used.");
    case C::pkceNotSupported:
        return QStringLiteral("The sign-in service does not support PKCE, which Pellix requires, so sign-in stopped.");
    case C::registrationUnavailable:
        return QStringLiteral("This service does not allow apps to register themselves, and Pellix has no pre-registered sign-in for it.");
    case C::stateMismatch: return QStringLiteral("The sign-in response did not match this sign-in, so it was ignored.");
    case C::issuerParameterMismatch:
        return QStringLiteral("The sign-in response came from a different service than the one asked, so it was ignored.");
    case C::missingIssuerParameter:
        return QStringLiteral("The sign-in service did not identify itself in its response, so it was ignored.");
    case C::noAuthenticator: return QStringLiteral("Signing in needs the browser sheet, which is not available here.");
    case C::cancelled: return QStringLiteral("Sign-in was cancelled.");
    case C::invalidCallback: return QStringLiteral("The sign-in response was not in the expected form.");
    }
    return {};
}

// Stores whole seconds, so a fraction is dropped: 12:00:00.900 is written as 12:00:00Z. The quoted
// Z is literal text, which makes the conversion to UTC beforehand necessary.
QString isoDate(const QDateTime &date) { return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'")); }
std::optional<QDateTime> parseIsoDate(const QString &text) {
    QDateTime date = QDateTime::fromString(text, QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"));
    if (!date.isValid()) return std::nullopt;
    // The quoted Z carries no zone for the parser, so the date comes back as local time. This
    // relabels it as UTC without moving the clock: 03:04:05 stays 03:04:05, whereas toUTC() on a
    // machine two hours ahead would give 01:04:05.
    date.setTimeSpec(Qt::UTC);
    return date;
}

// Missing, null and non-string members all give false and leave out untouched. An empty string is
// accepted.
bool readString(const Json &j, const char *key, QString &out) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return false;
    out = QString::fromStdString(it->get<std::string>());
    return true;
}
// An optional member: absent is fine, a wrong type is not.
bool readOptional(const Json &j, const char *key, std::optional<QString> &out) {
    const auto it = j.find(key);
    if (it == j.end()) return true;
    // An explicit null is a wrong type here too, so writers must omit the key rather than store
    // null.
    if (!it->is_string()) return false;
    out = QString::fromStdString(it->get<std::string>());
    return true;
}
QByteArray write(const Json &j) { return QByteArray::fromStdString(text::writeCompactJson(j, {.escapeSlashes = false})); }
}  // namespace

// The base class is initialised before the members, so describe() reads detail before it is moved
// into m_detail. The message would lose its detail if that were reversed.
MCPOAuthError::MCPOAuthError(Case c, QString detail, int status)
    : mcp::MCPError(describe(c, detail, status)), m_case(c), m_detail(std::move(detail)), m_status(status) {}

QByteArray MCPOAuthTokenStore::encode(const MCPOAuthTokenSet &t) {
    Json j{{"accessToken", t.accessToken}, {"issuer", t.issuer}, {"resource", t.resource}, {"clientId", t.clientId}};
    if (t.refreshToken) j["refreshToken"] = *t.refreshToken;
    if (t.expiresAt) j["expiresAt"] = isoDate(*t.expiresAt);
    if (t.scope) j["scope"] = *t.scope;
    return write(j);
}

// All or nothing: one missing or mistyped required member discards the whole set, so callers don't
// get a token without the issuer, resource and client it belongs to. Unknown members are ignored.
std::optional<MCPOAuthTokenSet> MCPOAuthTokenStore::decodeTokens(const QByteArray &json) {
    const auto j = text::parseJson(json);
    if (!j || !j->is_object()) return std::nullopt;
    MCPOAuthTokenSet t;
    if (!readString(*j, "accessToken", t.accessToken) || !readString(*j, "issuer", t.issuer) ||
        !readString(*j, "resource", t.resource) || !readString(*j, "clientId", t.clientId) ||
        !readOptional(*j, "refreshToken", t.refreshToken) || !readOptional(*j, "scope", t.scope))
        return std::nullopt;
    std::optional<QString> expires;
    if (!readOptional(*j, "expiresAt", expires)) return std::nullopt;
    if (expires) {
        t.expiresAt = parseIsoDate(*expires);
        // An unreadable expiry rejects the set, because an empty expiresAt would look the same as
        // a token stored without one.
        if (!t.expiresAt) return std::nullopt;
    }
    return t;
}

// An empty result covers both no entry and an entry that fails to decode; the latter stays in
// storage until it is overwritten or deleted.
std::optional<MCPOAuthTokenSet> MCPOAuthTokenStore::tokens(const QString &serverId) const {
    const auto text = m_storage->getKey(QStringLiteral("token:") + serverId);
    if (!text) return std::nullopt;
    return decodeTokens(text->toUtf8());
}

// One set per server: saving again under the same id targets the same key. The result is the
// storage's own, so check it before relying on the tokens being kept.
bool MCPOAuthTokenStore::save(const MCPOAuthTokenSet &tokens, const QString &serverId) {
    return m_storage->saveKey(QString::fromUtf8(encode(tokens)), QStringLiteral("token:") + serverId);
}

// Registrations live under other keys and survive this, so the client can be found again at the
// next sign-in.
void MCPOAuthTokenStore::deleteTokens(const QString &serverId) { m_storage->deleteKey(QStringLiteral("token:") + serverId); }

namespace {
// Issuer "I" with redirect "R" gives "reg:I|R". The strings are used exactly as passed, so a
// differing trailing slash makes a different key.
QString registrationKey(const QString &issuer, const QString &redirectURI) {
    return QStringLiteral("reg:") + issuer + u'|' + redirectURI;
}
}  // namespace

std::optional<MCPOAuthRegistration> MCPOAuthTokenStore::registration(const QString &issuer, const QString &redirectURI) const {
    const auto text = m_storage->getKey(registrationKey(issuer, redirectURI));
    if (!text) return std::nullopt;
    const auto j = text::parseJson(text->toUtf8());
    if (!j || !j->is_object()) return std::nullopt;
    MCPOAuthRegistration r;
    if (!readString(*j, "issuer", r.issuer) || !readString(*j, "redirectURI", r.redirectURI) ||
        !readString(*j, "clientId", r.clientId) || !readString(*j, "authMethod", r.authMethod) ||
        !readString(*j, "source", r.source) || !readOptional(*j, "clientSecret", r.clientSecret))
        return std::nullopt;
    return r;
}

bool MCPOAuthTokenStore::save(const MCPOAuthRegistration &r) {
    Json j{{"issuer", r.issuer}, {"redirectURI", r.redirectURI}, {"clientId", r.clientId}, {"authMethod", r.authMethod},
           {"source", r.source}};
    // Left out when there is no secret, which registration() reads back as an empty optional.
    if (r.clientSecret) j["clientSecret"] = *r.clientSecret;
    // The key comes from the record's own members, so a lookup must pass the same issuer and
    // redirect strings that were saved in it.
    return m_storage->saveKey(QString::fromUtf8(write(j)), registrationKey(r.issuer, r.redirectURI));
}

void MCPOAuthTokenStore::deleteRegistration(const QString &issuer, const QString &redirectURI) {
    m_storage->deleteKey(registrationKey(issuer, redirectURI));
}

}  // namespace pellix::remotemcp
