/*
 * Gathers the prompts and resources that a chat's remote servers offer, and fetches a single
 * prompt or resource on request. Both paths start at find, which takes the server from the store
 * and its connection from the injected lookup. The bulk load skips whatever fails, while prompt
 * and attach go through connected and let the error reach their caller. A generation counter
 * decides which load may publish, so the lists, their change signals and the end of the loading
 * state belong to the newest one.
 */
#include "mcpconnectors/mcpchatextrasmodel.h"

#include "mcpconnectors/mcpconnector.h"
#include "remotemcp/mcpremoteclient.h"
#include "remotemcp/mcpremoteerror.h"
#include "store/mcpserverconfig.h"

#include <QPointer>

namespace pellix::mcpconnectors {

namespace {
// Adapts a shared client to the interface the model works with. It is only built by remote(),
// which turns a null client away, so the methods here dereference m_client without a check.
class RemoteConnection final : public MCPChatExtrasModel::Connection {
public:
    explicit RemoteConnection(std::shared_ptr<remotemcp::MCPRemoteClient> client) : m_client(std::move(client)) {}
    bool isReady() const override {
        // A client that has started but whose era is still unknown counts as not ready, so callers
        // run connect before they read its capabilities.
        return m_client->isStarted() && m_client->era().kind != remotemcp::MCPRemoteClient::EraKind::unknown;
    }
    QCoro::Task<void> connect() override {
        // The local copy sits in the coroutine frame and keeps the client alive if this connection
        // is destroyed while the start is suspended.
        auto client = m_client;
        auto starting = client->start();
        co_await std::move(starting);
    }
    text::Json capabilities() const override { return m_client->serverCapabilities(); }
    mcp::MCPClientProtocol &protocol() override { return *m_client; }

private:
    std::shared_ptr<remotemcp::MCPRemoteClient> m_client;
};
}  // namespace

std::shared_ptr<MCPChatExtrasModel::Connection> MCPChatExtrasModel::remote(std::shared_ptr<remotemcp::MCPRemoteClient> client) {
    if (!client) return nullptr;
    return std::make_shared<RemoteConnection>(std::move(client));
}

MCPChatExtrasModel::MCPChatExtrasModel(ConnectionLookup lookup, QObject *parent)
    : QObject(parent), m_lookup(std::move(lookup)) {}

void MCPChatExtrasModel::setError(std::optional<QString> error) {
    if (m_error == error) return;
    m_error = std::move(error);
    Q_EMIT errorChanged();
}

// Gives nothing for a null context, a server that is no longer live, or a server without a
// connection. An empty lookup is treated as the last case, because calling an empty std::function
// would throw.
std::optional<MCPChatExtrasModel::Found> MCPChatExtrasModel::find(store::ModelContext *context, const QString &serverId) const {
    if (!context) return std::nullopt;
    const auto server = liveMCPServer(*context, serverId);
    if (!server) return std::nullopt;
    auto connection = m_lookup ? m_lookup(*server) : nullptr;
    if (!connection) return std::nullopt;
    return Found{std::move(connection), server->name()};
}

QCoro::Task<std::shared_ptr<MCPChatExtrasModel::Connection>> MCPChatExtrasModel::connected(store::ModelContext *context,
                                                                                         QString serverId) {
    // Unlike load, which skips a missing server, this throws, and a failing connect passes its own
    // error on to prompt or attach.
    auto found = find(context, serverId);
    if (!found) throw remotemcp::MCPRemoteError::notStarted();
    std::shared_ptr<Connection> connection = found->connection;
    if (!connection->isReady()) {
        auto connecting = connection->connect();
        co_await std::move(connecting);
    }
    co_return connection;
}

QCoro::Task<void> MCPChatExtrasModel::load(QStringList serverIds, store::ModelContext *context, bool force) {
    // The list is recorded when a load starts, not when it ends. A second unforced call with the
    // same ids therefore returns at once, even if the first is still running or some server
    // failed; retrying needs force. Order counts: a list of a, b differs from b, a and loads
    // again.
    if (!force && serverIds == m_loadedFor) co_return;
    // The model can be deleted while a server is being awaited, so code after a suspension goes
    // through this guarded pointer instead of this.
    QPointer<MCPChatExtrasModel> self(this);
    // If load 1 is waiting on a server when load 2 starts, the counter becomes 2; load 1 later
    // compares its own 1 with 2 and leaves without publishing.
    const quint64 generation = ++m_generation;
    m_loadedFor = serverIds;
    // An overtaking load finds the flag already set, so the start of loading is signalled once for
    // the whole overlapping run.
    if (!m_isLoading) {
        m_isLoading = true;
        Q_EMIT isLoadingChanged();
    }
    QList<PromptEntry> prompts;
    QList<ResourceEntry> resources;
    for (const QString &id : serverIds) {
        // The previous round may have suspended, so the model is checked again before find uses
        // it.
        if (!self) co_return;
        auto found = self->find(context, id);
        if (!found) continue;
        std::shared_ptr<Connection> connection = found->connection;
        const QString name = found->name;
        if (!connection->isReady()) {
            try {
                auto connecting = connection->connect();
                co_await std::move(connecting);
            } catch (...) {
                continue;  // an unreachable server offers nothing
            }
        }
        // Read only once the connection is ready. A listing is requested only for a kind the
        // server declares, so a server without prompts gets no prompts request.
        const text::Json capabilities = connection->capabilities();
        if (capabilities.is_object() && capabilities.contains("prompts")) {
            // Prompts and resources have separate try blocks, so a failed prompts listing still
            // lets the resources be asked for. Entries are appended only after the full listing
            // has arrived.
            try {
                auto listing = remotemcp::MCPRemoteCatalogue::prompts(connection->protocol());
                const QList<remotemcp::MCPPromptInfo> listed = co_await std::move(listing);
                for (const auto &p : listed) prompts.append(PromptEntry{id, name, p});
            } catch (...) {
            }
        }
        if (capabilities.is_object() && capabilities.contains("resources")) {
            try {
                auto listing = remotemcp::MCPRemoteCatalogue::resources(connection->protocol());
                const QList<remotemcp::MCPResourceInfo> listed = co_await std::move(listing);
                for (const auto &r : listed) resources.append(ResourceEntry{id, name, r});
            } catch (...) {
            }
        }
    }
    // Overtaken by a newer load: publishing would bring back a removed server's offers.
    if (!self || generation != self->m_generation) co_return;
    // Comparing first keeps an unchanged reload from signalling. An empty id list reaches this
    // point with empty results and so clears what was shown before.
    if (self->m_prompts != prompts) {
        self->m_prompts = std::move(prompts);
        Q_EMIT self->promptsChanged();
    }
    if (self->m_resources != resources) {
        self->m_resources = std::move(resources);
        Q_EMIT self->resourcesChanged();
    }
    // Only the newest load gets here; an overtaken one returns earlier and leaves the flag set for
    // its successor to clear.
    self->m_isLoading = false;
    Q_EMIT self->isLoadingChanged();
}

QCoro::Task<remotemcp::MCPPromptResult> MCPChatExtrasModel::prompt(PromptEntry entry, QHash<QString, QString> arguments,
                                                                   store::ModelContext *context) {
    auto connecting = connected(context, entry.serverId);
    // protocol() returns a reference into the connection, so this local must hold the connection
    // until the request has finished.
    std::shared_ptr<Connection> connection = co_await std::move(connecting);
    auto asking = remotemcp::MCPRemoteCatalogue::prompt(connection->protocol(), entry.prompt.name, std::move(arguments));
    co_return co_await std::move(asking);
}

QCoro::Task<std::optional<remotemcp::AttachedMCPResource>> MCPChatExtrasModel::attach(ResourceEntry entry,
                                                                                     store::ModelContext *context) {
    auto connecting = connected(context, entry.serverId);
    std::shared_ptr<Connection> connection = co_await std::move(connecting);
    auto reading = remotemcp::MCPRemoteCatalogue::read(connection->protocol(), entry.resource.uri);
    const QList<remotemcp::MCPResourceContent> contents = co_await std::move(reading);
    QStringList texts;
    // Contents without text are skipped: text "a", an item without text and text "b" join to "a",
    // a blank line, then "b".
    for (const auto &content : contents)
        if (content.text) texts.append(*content.text);
    const QString joined = texts.join(QStringLiteral("\n\n"));
    if (joined.isEmpty()) co_return std::nullopt;
    co_return remotemcp::AttachedMCPResource(entry.serverId, entry.serverName, entry.resource.uri,
                                             entry.resource.displayName(), joined);
}

}  // namespace pellix::mcpconnectors
