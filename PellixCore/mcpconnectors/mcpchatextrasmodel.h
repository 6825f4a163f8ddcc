#pragma once

#include "remotemcp/mcpremotecatalogue.h"
#include "text/json.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::remotemcp {
class MCPRemoteClient;
}
namespace pellix::store {
class MCPServerConfig;
class ModelContext;
}  // namespace pellix::store

namespace pellix::mcpconnectors {

// The prompts and resources the chat's remote servers offer, and fetching a prompt or reading a
// resource for the chat. Lives on the UI thread; never writes to the store.
class MCPChatExtrasModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)

public:
    struct PromptEntry {
        QString serverId;
        QString serverName;
        remotemcp::MCPPromptInfo prompt;
        QString id() const { return serverId + u'/' + prompt.name; }
        bool operator==(const PromptEntry &) const = default;
    };
    struct ResourceEntry {
        QString serverId;
        QString serverName;
        remotemcp::MCPResourceInfo resource;
        QString id() const { return serverId + u'/' + resource.uri; }
        bool operator==(const ResourceEntry &) const = default;
    };

    // One server's connection as the model uses it.
    class Connection {
    public:
        virtual ~Connection() = default;
        // Started, with its protocol era known.
        virtual bool isReady() const = 0;
        // The address check and discovery; throws what failed.
        virtual QCoro::Task<void> connect() = 0;
        virtual text::Json capabilities() const = 0;
        virtual mcp::MCPClientProtocol &protocol() = 0;
    };
    // The server's connection, or none.
    using ConnectionLookup = std::function<std::shared_ptr<Connection>(const store::MCPServerConfig &)>;
    static std::shared_ptr<Connection> remote(std::shared_ptr<remotemcp::MCPRemoteClient> client);

    explicit MCPChatExtrasModel(ConnectionLookup lookup, QObject *parent = nullptr);

    const QList<PromptEntry> &prompts() const { return m_prompts; }
    const QList<ResourceEntry> &resources() const { return m_resources; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString> &error() const { return m_error; }
    QString errorText() const { return m_error.value_or(QString()); }
    void setError(std::optional<QString> error);
    const QStringList &loadedFor() const { return m_loadedFor; }

    // Never fails: a server that cannot be reached or listed contributes nothing. A load that a
    // newer one overtook publishes nothing.
    QCoro::Task<void> load(QStringList serverIds, store::ModelContext *context, bool force);
    QCoro::Task<remotemcp::MCPPromptResult> prompt(PromptEntry entry, QHash<QString, QString> arguments,
                                                   store::ModelContext *context);
    // None when the resource holds no text.
    QCoro::Task<std::optional<remotemcp::AttachedMCPResource>> attach(ResourceEntry entry, store::ModelContext *context);

Q_SIGNALS:
    void promptsChanged();
    void resourcesChanged();
    void isLoadingChanged();
    void errorChanged();

private:
    struct Found {
        std::shared_ptr<Connection> connection;
        QString name;
    };
    std::optional<Found> find(store::ModelContext *context, const QString &serverId) const;
    // Throws MCPRemoteError::notStarted for a deleted server or one without a client.
    QCoro::Task<std::shared_ptr<Connection>> connected(store::ModelContext *context, QString serverId);

    ConnectionLookup m_lookup;
    QList<PromptEntry> m_prompts;
    QList<ResourceEntry> m_resources;
    bool m_isLoading = false;
    std::optional<QString> m_error;
    QStringList m_loadedFor;
    quint64 m_generation = 0;
};

}  // namespace pellix::mcpconnectors
