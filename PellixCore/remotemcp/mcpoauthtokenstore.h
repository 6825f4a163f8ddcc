/*
 * Models the data of an OAuth sign-in to a remote MCP server and the interface that keeps it in a
 * secret store. A configuration supplies the redirect and the client's identity, a registration
 * records the client as one issuer knows it, and a token set records what was issued to that
 * client. Tokens are looked up by server id but registrations by issuer and redirect URI together,
 * so two servers behind one issuer can share a registration. Failures travel as one error type
 * that pairs a case with a detail text and a status number.
 */
#pragma once

#include "mcp/mcperrors.h"
#include "platform/secretstorage.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace pellix::remotemcp {

// The optional fields keep "not given" apart from an empty string or date; the plain ones have no
// such distinction.
struct MCPOAuthTokenSet {
    QString accessToken;
    std::optional<QString> refreshToken;
    std::optional<QDateTime> expiresAt;
    std::optional<QString> scope;
    QString issuer;
    QString resource;  // the resource indicator the tokens were issued for
    QString clientId;
    bool operator==(const MCPOAuthTokenSet &) const = default;
};

struct MCPOAuthRegistration {
    QString issuer;
    QString redirectURI;
    QString clientId;
    std::optional<QString> clientSecret;
    QString authMethod;  // "none", "client_secret_basic", "client_secret_post"
    QString source;      // "pre-registered", "metadata-document", "dcr"
    bool operator==(const MCPOAuthRegistration &) const = default;
};

struct MCPOAuthConfiguration {
    struct PreRegistered {
        QString clientId;
        std::optional<QString> clientSecret;
    };
    // The private-use scheme the desktop entry registers for the redirect.
    static constexpr const char *appScheme = "com.pellix.oauth";
    // Gives "com.pellix.oauth:/callback"; with a single slash after the colon the URI has no host
    // part.
    static QString defaultRedirectURI() { return QString::fromLatin1(appScheme) + QStringLiteral(":/callback"); }

    QString redirectURI = defaultRedirectURI();
    QString clientName = QStringLiteral("Pellix");
    std::optional<QString> clientURI;
    std::optional<QUrl> clientIdMetadataURL;
    QHash<QString, PreRegistered> preRegistered;

    QString callbackScheme() const;
};

// Sign-in failures, each with its sentence.
class MCPOAuthError : public mcp::MCPError {
public:
    enum class Case {
        metadataInvalid, registrationFailed, accessDenied, tokenRequestFailed, noResourceMetadata, resourceMismatch,
        noAuthorizationServer, issuerMismatch, pkceNotSupported, registrationUnavailable, stateMismatch,
        issuerParameterMismatch, missingIssuerParameter, noAuthenticator, cancelled, invalidCallback
    };
    MCPOAuthError(Case c, QString detail = {}, int status = 0);
    Case kind() const { return m_case; }
    const QString &detail() const { return m_detail; }
    int status() const { return m_status; }
    // Compares case, detail and status only; whatever the base class holds does not count.
    bool operator==(const MCPOAuthError &o) const { return m_case == o.m_case && m_detail == o.m_detail && m_status == o.m_status; }

private:
    Case m_case;
    QString m_detail;
    int m_status;
};

// Token sets and client registrations as JSON text in a secret store: "token:<server id>" and
// "reg:<issuer>|<redirect URI>". Unreadable items read as absent; nothing throws.
class MCPOAuthTokenStore {
public:
    // Shares ownership of the storage, which therefore lives at least as long as this store.
    explicit MCPOAuthTokenStore(std::shared_ptr<platform::SecretStorage> storage) : m_storage(std::move(storage)) {}

    std::optional<MCPOAuthTokenSet> tokens(const QString &serverId) const;
    bool save(const MCPOAuthTokenSet &tokens, const QString &serverId);
    void deleteTokens(const QString &serverId);
    std::optional<MCPOAuthRegistration> registration(const QString &issuer, const QString &redirectURI) const;
    // Takes no separate key, because the issuer and redirect URI that form it are fields of the
    // registration.
    bool save(const MCPOAuthRegistration &registration);
    void deleteRegistration(const QString &issuer, const QString &redirectURI);

    static QByteArray encode(const MCPOAuthTokenSet &tokens);
    static std::optional<MCPOAuthTokenSet> decodeTokens(const QByteArray &json);

private:
    std::shared_ptr<platform::SecretStorage> m_storage;
};

}  // namespace pellix::remotemcp
