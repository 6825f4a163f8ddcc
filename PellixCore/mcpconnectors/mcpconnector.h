#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

namespace pellix::platform {
class MCPSecretStore;
}
namespace pellix::store {
class MCPServerConfig;
class ModelContext;
}  // namespace pellix::store

namespace pellix::mcpconnectors {

// The MCP server with this id among the saved records (an unsaved insertion does not count),
// unless this context has deleted it.
std::shared_ptr<store::MCPServerConfig> liveMCPServer(store::ModelContext &context, const QString &id);

// One hosted MCP server of the built-in catalogue.
struct MCPConnector {
    struct Auth {
        enum class Kind { none, oauth, personalToken };
        Kind kind = Kind::none;
        QString helpURL;  // personalToken: where the vendor makes such tokens
        static Auth none() { return {}; }
        static Auth oauth() { return {Kind::oauth, {}}; }
        static Auth personalToken(QString helpURL) { return {Kind::personalToken, std::move(helpURL)}; }
        bool operator==(const Auth &) const = default;
    };

    QString id;
    QString name;
    QString summary;
    QUrl url;
    Auth auth;
    QUrl docsURL;
    QString systemImage;

    static inline const QString catalogPrefix = QStringLiteral("connector:");
    QString catalogId() const { return catalogPrefix + id; }
    bool usesSignIn() const { return auth.kind == Auth::Kind::oauth; }
    bool operator==(const MCPConnector &) const = default;
};

// A catalogue of connectors: the built-in nine, or a test's own entries handed in the same way.
class MCPConnectors {
public:
    static const std::vector<MCPConnector> &all();
    static QString verifiedOn() { return QStringLiteral("2026-10-03"); }

    explicit MCPConnectors(std::vector<MCPConnector> entries = all());
    const std::vector<MCPConnector> &entries() const { return m_entries; }

    // The entry whose catalogue id is exactly this text. Any thread.
    std::optional<MCPConnector> connector(const std::optional<QString> &catalogId) const;
    // The entry a stored server stands for: its catalogue id names the entry and its address
    // is the entry's endpoint. A record edited to another address is an ordinary server.
    std::optional<MCPConnector> connectorOf(const std::optional<QString> &catalogId,
                                            const std::optional<QString> &address) const;
    std::optional<MCPConnector> connectorOf(const store::MCPServerConfig &server) const;
    bool isBuiltInConnector(const std::optional<QString> &catalogId, const std::optional<QString> &address) const {
        return connectorOf(catalogId, address).has_value();
    }
    bool usesOAuthConnector(const store::MCPServerConfig &server) const;

    // The stored record standing for the entry (the first one), if any.
    std::shared_ptr<store::MCPServerConfig> stored(const MCPConnector &connector, store::ModelContext &context) const;

    // The record that stands for the entry: the stored one, else a new one, its token (for a
    // personal-token entry) saved on the keychain lane. Nothing, with nothing stored, when the
    // token is missing, blank, not usable as a header value, or refused by the keychain.
    // UI thread; the context must outlive the call.
    QCoro::Task<std::shared_ptr<store::MCPServerConfig>> add(MCPConnector connector, std::optional<QString> token,
                                                             store::ModelContext &context,
                                                             std::shared_ptr<const platform::MCPSecretStore> secrets) const;

    // The "Authorization" value a token gives, or nothing when it is blank or would be dropped
    // as a header value (an inner line break or another control character).
    static std::optional<QString> authorizationValue(const std::optional<QString> &token);

private:
    std::vector<MCPConnector> m_entries;
};

}  // namespace pellix::mcpconnectors
