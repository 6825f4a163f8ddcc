#pragma once

#include "llm/llmtypes.h"
#include "mcp/mcpcatalog.h"
#include "mcp/mcpclientprotocol.h"
#include "mcp/mcpserverstatuscenter.h"
#include "platform/defaults.h"
#include "platform/mcpsecretstore.h"
#include "store/chatattachment.h"
#include "toolapproval/toolapprovaltypes.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace pellix::network {
class HttpTransport;
}
namespace pellix::store {
class MCPServerConfig;
}

namespace pellix::tools {

using toolapproval::ToolServerInfo;

// The one registry of MCP connections: starts a configured server, lists its tools under names
// unique across servers, caches the list until the server is invalidated, and publishes each
// server's status. Main thread only; made with make() and held in a shared_ptr.
class MCPClientManager : public std::enable_shared_from_this<MCPClientManager> {
public:
    // Makes the client of a configuration with its pairs (environment or headers, already read
    // from the secrets), or nothing when it cannot be reached (no URL).
    using ClientFactory = std::function<std::shared_ptr<mcp::MCPClientProtocol>(const store::MCPServerConfig &,
                                                                                const QHash<QString, QString> &pairs)>;

    struct Dependencies {
        platform::Defaults *defaults = nullptr;
        // Where the servers' pairs (environment, headers) are kept, read on the keychain lane; required.
        std::shared_ptr<const platform::MCPSecretStore> secrets;
        QPointer<mcp::MCPServerStatusCenter> statusCenter;
        ClientFactory makeClient;
        // The discovery time-out per server type; by default the user's setting.
        std::function<std::chrono::milliseconds(const QString &serverType)> timeout;
        // The remote servers' hub: told when a server is forgotten, and when one needs sign-in.
        std::function<void(const QString &serverId)> forgetRemote;
        std::function<bool(const std::exception_ptr &error)> isSignInRequired;
        std::function<void(const QString &serverId)> markSignInNeeded;
        // The curated directory's entries for the trust check (MCPCatalog::trustCheckEntries in the
        // application): a pinned local one starts without an approval on this machine.
        QList<mcp::MCPCatalog::Entry> catalogue;
    };

    // The live transports: stdio processes, SSE, and streamable HTTP for "http" servers.
    static ClientFactory liveClients(std::shared_ptr<network::HttpTransport> transport);

    static std::shared_ptr<MCPClientManager> make(Dependencies dependencies);

    // What a call of an offered name reaches.
    struct Route {
        QString serverId;
        QString originalName;
        std::shared_ptr<mcp::MCPClientProtocol> client;
        QStringList secrets;
    };

    // Never fails: every failure ends in an empty list and a status.
    QCoro::Task<std::vector<llm::LLMTool>> discoverTools(std::shared_ptr<store::MCPServerConfig> config,
                                                         std::stop_token stop = {});
    QCoro::Task<std::vector<llm::LLMTool>> rediscover(std::shared_ptr<store::MCPServerConfig> config,
                                                      std::stop_token stop = {});
    void invalidate(const QString &serverId);

    std::optional<ToolServerInfo> serverInfo(const QString &toolName) const;
    std::optional<Route> route(const QString &toolName) const;
    QStringList secrets(const QString &serverId) const { return m_secretValuesByServerId.value(serverId); }
    bool isActive(const QString &serverId) const { return m_activeClients.contains(serverId); }

    void setPendingGeneratedImage(store::ChatAttachment image) { m_pendingGeneratedImage = std::move(image); }
    std::optional<store::ChatAttachment> consumeGeneratedImage();

    // "letters, digits, _ and -", 1 to 64 of them: what every model provider accepts.
    static bool isValidToolName(const QString &name);
    // The server's name without its spaces.
    static QString prefix(const QString &serverName);

    static constexpr double requestTimeoutSeconds = 90;

private:
    explicit MCPClientManager(Dependencies dependencies);

    struct Listed {
        std::vector<llm::LLMTool> tools;
        QHash<QString, QString> originalNames;  // unique name -> server's own name
        QStringList leftOut;
        QStringList renamed;
    };
    Listed readTools(const QString &serverId, const QString &prefix, const JSONObject &reply) const;
    void forgetNames(const QString &serverId);
    void publish(const mcp::MCPServerStatusCenter::Status &status, const QString &serverId,
                 const QStringList &secrets) const;

    Dependencies m_deps;
    QHash<QString, std::shared_ptr<mcp::MCPClientProtocol>> m_activeClients;
    QHash<QString, std::vector<llm::LLMTool>> m_cachedServerTools;
    QHash<QString, QString> m_toolNameToServerIdMap;
    QHash<QString, QString> m_toolNameToOriginalNameMap;
    QHash<QString, ToolServerInfo> m_serverInfoById;
    QHash<QString, QStringList> m_secretValuesByServerId;
    // Bumped by invalidation, so a discovery that was running then records nothing.
    QHash<QString, quint64> m_generation;
    std::optional<store::ChatAttachment> m_pendingGeneratedImage;
};

}  // namespace pellix::tools
