#pragma once

#include "mcp/mcpclientprotocol.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace pellix::remotemcp {

struct MCPResourceInfo {
    QString uri;
    QString name;
    std::optional<QString> title;
    std::optional<QString> description;
    std::optional<QString> mimeType;
    std::optional<qint64> size;
    const QString &id() const { return uri; }
    const QString &displayName() const { return title ? *title : name; }
    bool operator==(const MCPResourceInfo &) const = default;
};

struct MCPResourceContent {
    QString uri;
    std::optional<QString> mimeType;
    std::optional<QString> text;
    std::optional<QString> blobBase64;
    bool operator==(const MCPResourceContent &) const = default;
};

struct MCPPromptArgument {
    QString name;
    std::optional<QString> description;
    bool required = false;
    bool operator==(const MCPPromptArgument &) const = default;
};

struct MCPPromptInfo {
    QString name;
    std::optional<QString> title;
    std::optional<QString> description;
    QList<MCPPromptArgument> arguments;
    const QString &id() const { return name; }
    const QString &displayName() const { return title ? *title : name; }
    QString slashCommand() const { return u'/' + name.toLower().replace(u' ', u'-'); }
    bool operator==(const MCPPromptInfo &) const = default;
};

struct MCPPromptMessage {
    QString role;
    QString text;
    bool operator==(const MCPPromptMessage &) const = default;
};

struct MCPPromptResult {
    std::optional<QString> description;
    QList<MCPPromptMessage> messages;
    QString combinedText() const;
    bool operator==(const MCPPromptResult &) const = default;
};

// The resources and prompts of any MCP connection, listed, read and filled in. Texts from the
// server's listings are neutralised and cut before anyone sees them.
namespace MCPRemoteCatalogue {
inline constexpr int maxPages = 10;
inline constexpr int maxItems = 500;
inline constexpr int maxResourceCharacters = 200'000;

bool supportsResources(const text::Json &capabilities);
bool supportsPrompts(const text::Json &capabilities);
QCoro::Task<QList<MCPResourceInfo>> resources(mcp::MCPClientProtocol &client);
QCoro::Task<QList<MCPPromptInfo>> prompts(mcp::MCPClientProtocol &client);
QCoro::Task<QList<MCPResourceContent>> read(mcp::MCPClientProtocol &client, QString uri);
QCoro::Task<MCPPromptResult> prompt(mcp::MCPClientProtocol &client, QString name, QHash<QString, QString> arguments);
QHash<QString, QString> parseArguments(const QString &typed, const MCPPromptInfo &prompt);

QString contentText(const text::Json &content);
// Neutralised, line feeds as spaces, and at most `limit` characters followed by "…".
QString cleaned(const QString &text, int limit);
// The first `limit` characters (grapheme clusters), never splitting one.
QString firstCharacters(const QString &text, int limit);
}  // namespace MCPRemoteCatalogue

// A resource of a connected server attached to a chat message.
struct AttachedMCPResource {
    AttachedMCPResource(QString serverId, QString serverName, QString uri, QString name, const QString &text);

    QUuid id;
    QString serverId;
    QString serverName;
    QString uri;
    QString name;
    QString text;  // at most 200,000 characters
    bool operator==(const AttachedMCPResource &) const = default;
};

// The notification posted when a server's sign-in state changes.
inline constexpr const char *mcpSignInStateChanged = "com.pellix.mcpSignInStateChanged";

}  // namespace pellix::remotemcp
