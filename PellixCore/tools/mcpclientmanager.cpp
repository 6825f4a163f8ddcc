/*
 * Connects to configured tool servers, asks them for their tools and keeps the tables that lead
 * from an offered tool name back to the server and its own name for that tool. discoverTools does
 * the connecting and fills the tables, readTools checks and renames what a server lists, and route
 * and serverInfo look names up afterwards. Results, including failed ones, stay cached until
 * invalidate clears that server. A generation counter per server lets a discovery that was
 * overtaken by an invalidation notice it and record nothing.
 */
#include "tools/mcpclientmanager.h"

#include "async/racetimeout.h"
#include "async/taskhandle.h"
#include "mcp/loginshellenvironment.h"
#include "mcp/mcptoolsanitizer.h"
#include "mcp/sseclient.h"
#include "mcp/stdioclient.h"
#include "mcp/mcplocaltrust.h"
#include "mcp/streamablehttpclient.h"
#include "network/urlerror.h"
#include "store/mcpserverconfig.h"
#include "toolapproval/toolcatalog.h"
#include "platform/keychainlane.h"
#include "toolsafety/secretredactor.h"
#include "tools/mcpservercatalog.h"

#include <QRegularExpression>
#include <QUrl>

#include <cstdio>

namespace pellix::tools {

using mcp::MCPServerStatusCenter;

namespace {
constexpr const char *protocolVersion = "2025-06-18";

// SecretRedactor takes an ordered map, while the pairs arrive in a hash.
QMap<QString, QString> asMap(const QHash<QString, QString> &h) {
    QMap<QString, QString> m;
    for (auto it = h.cbegin(); it != h.cend(); ++it) m.insert(it.key(), it.value());
    return m;
}

// Both a scheme and a host are required. "localhost:8080" is refused, for instance, because it
// parses as the scheme "localhost" with no host.
std::optional<QUrl> remoteURL(const store::MCPServerConfig &config) {
    const auto raw = config.sseURL();
    if (!raw || raw->isEmpty()) return std::nullopt;
    const QUrl url(*raw, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return std::nullopt;
    return url;
}

QString errorText(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        // The kind only: a server's message can carry its secrets, and this line is a log.
        return QString::fromUtf8(typeid(e).name());
    } catch (...) {
        // Something not derived from std::exception was thrown, so there is no type to name
        // through e.
        return QStringLiteral("unknown 0");
    }
}
}  // namespace

MCPClientManager::ClientFactory MCPClientManager::liveClients(std::shared_ptr<network::HttpTransport> transport) {
    // The login shell is asked for its search path once, for every local server.
    auto paths = std::make_shared<mcp::LoginShellPathCache>(&mcp::LoginShellEnvironment::discover);
    // The lambda shares ownership of the transport and the path cache, so both last as long as the
    // factory does. A null result means the configuration has no usable address, and discoverTools
    // then returns an empty list without publishing a status.
    return [transport, paths](const store::MCPServerConfig &config,
                              const QHash<QString, QString> &pairs) -> std::shared_ptr<mcp::MCPClientProtocol> {
        const QString type = config.serverType();
        if (type == QLatin1String("stdio")) {
            mcp::StdioClientOptions options;
            // Handed over as a callback, so building the client does not itself ask for the path.
            options.searchPath = [paths] { return paths->path(); };
            return mcp::StdioClient::make(config.id(), config.command().value_or(QString()), config.args(), pairs,
                                          requestTimeoutSeconds, std::move(options));
        }
        const auto url = remoteURL(config);
        if (!url) return nullptr;
        // A remote server's pairs are its request headers (an "Authorization" above all).
        if (type == QLatin1String("http"))
            return mcp::StreamableHTTPClient::make(config.id(), *url, pairs, transport);
        // Any type other than "stdio" and "http" ends up here.
        return mcp::SSEClient::make(config.id(), *url, transport);
    };
}

// Shared ownership matters here: discoverTools calls weak_from_this, which gives a usable pointer
// only when a shared_ptr owns the manager.
std::shared_ptr<MCPClientManager> MCPClientManager::make(Dependencies dependencies) {
    return std::shared_ptr<MCPClientManager>(new MCPClientManager(std::move(dependencies)));
}

MCPClientManager::MCPClientManager(Dependencies dependencies) : m_deps(std::move(dependencies)) {
    // The default limit is worked out again for each discovery, with 30 seconds becoming 30000 ms.
    // It holds a plain pointer, so when no timeout is supplied, defaults must be non-null and
    // outlive the manager.
    if (!m_deps.timeout) {
        platform::Defaults *defaults = m_deps.defaults;
        m_deps.timeout = [defaults](const QString &type) {
            return std::chrono::milliseconds(qint64(mcp::MCPDiscoveryTimeout::seconds(*defaults, type)) * 1000);
        };
    }
}

// Applied to the full offered name, so the server prefix and the underscore count towards the 64
// characters.
bool MCPClientManager::isValidToolName(const QString &name) {
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return valid.match(name).hasMatch();
}

// Only plain spaces go: "My Server" becomes "MyServer". Other characters stay, so the tools of a
// server called "My.Server" later fail isValidToolName and are left out.
QString MCPClientManager::prefix(const QString &serverName) {
    QString p = serverName;
    p.remove(QLatin1Char(' '));
    return p;
}

void MCPClientManager::publish(const MCPServerStatusCenter::Status &status, const QString &serverId,
                               const QStringList &secrets) const {
    if (m_deps.statusCenter) m_deps.statusCenter->set(status, serverId, secrets);
}

// Works out names without changing the manager; discoverTools stores the outcome. It must run
// while the name table still holds the other servers' entries, since clashes are judged against
// them.
MCPClientManager::Listed MCPClientManager::readTools(const QString &serverId, const QString &prefix,
                                                     const JSONObject &reply) const {
    Listed out;
    const text::Json &result = reply.value.is_object() && reply.value.contains("result") ? reply.value["result"]
                                                                                        : text::Json();
    // A reply without a tools array gives an empty listing and not an error, so the server is then
    // published as ready with 0 tools.
    if (!result.is_object() || !result.contains("tools") || !result["tools"].is_array()) return out;
    QSet<QString> taken;
    for (const text::Json &entry : result["tools"]) {
        // Malformed entries are skipped one by one and not mentioned in the status note; the rest
        // of the listing still counts.
        if (!entry.is_object()) continue;
        const auto name = entry.find("name");
        const auto description = entry.find("description");
        const auto schema = entry.find("inputSchema");
        if (name == entry.end() || !name->is_string() || description == entry.end() || !description->is_string() ||
            schema == entry.end() || !schema->is_object())
            continue;
        const QString original = QString::fromStdString(name->get<std::string>());
        const QString wanted = prefix + QLatin1Char('_') + original;
        // A tool whose prefixed name equals a built-in one is dropped without a number and without
        // a note.
        if (toolapproval::ToolCatalog::isBuiltIn(wanted)) continue;
        if (!isValidToolName(wanted)) {
            out.leftOut << wanted;
            continue;
        }
        // A name another server (or this one, twice) already offers gets a number, so no call
        // can reach the wrong server.
        auto takenElsewhere = [&](const QString &n) {
            // A name this server already owns from an earlier listing does not count as taken, so
            // listing again does not turn "Files_read" into "Files_read_2".
            const auto owner = m_toolNameToServerIdMap.constFind(n);
            return taken.contains(n) || toolapproval::ToolCatalog::isBuiltIn(n) ||
                   (owner != m_toolNameToServerIdMap.cend() && *owner != serverId);
        };
        QString unique = wanted;
        // Tries the suffixes _2 to _9 in turn. If all are taken, the check below leaves the tool
        // out. It also tests the length again, because the suffix adds two characters: a
        // 63-character name would grow to 65.
        for (int n = 2; takenElsewhere(unique) && n <= 9; ++n) unique = wanted + QStringLiteral("_%1").arg(n);
        if (takenElsewhere(unique) || !isValidToolName(unique)) {
            out.leftOut << wanted;
            continue;
        }
        if (unique != wanted) out.renamed << wanted + QStringLiteral(" as ") + unique;
        taken.insert(unique);

        // If the sanitizer returns something other than an object, the server's own schema is
        // used, which was checked to be an object above.
        text::Json parameters = mcp::MCPToolSanitizer::schema(*schema);
        if (!parameters.is_object()) parameters = *schema;
        llm::LLMTool tool;
        tool.function.name = unique;
        tool.function.description =
            mcp::MCPToolSanitizer::description(QString::fromStdString(description->get<std::string>()));
        // Goes through text because the tool's parameters are a different JSON type from the
        // parsed reply.
        tool.function.parameters = llm::AnyValue::parse(parameters.dump());
        out.tools.push_back(std::move(tool));
        // The server knows the tool only by its original name, so route needs this pair to
        // translate a call back.
        out.originalNames.insert(unique, original);
    }
    return out;
}

// The owner table is searched by value, and the matching key is removed from both tables so that
// they keep the same keys. The key has to be read before erase, which ends the iterator's
// validity.
void MCPClientManager::forgetNames(const QString &serverId) {
    for (auto it = m_toolNameToServerIdMap.begin(); it != m_toolNameToServerIdMap.end();) {
        if (*it == serverId) {
            m_toolNameToOriginalNameMap.remove(it.key());
            it = m_toolNameToServerIdMap.erase(it);
        } else {
            ++it;
        }
    }
}

// A failed connection or listing is published and returned as an empty list, not thrown. After
// each wait, the manager may be gone or the server invalidated, so the code checks again before it
// touches members.
QCoro::Task<std::vector<llm::LLMTool>> MCPClientManager::discoverTools(std::shared_ptr<store::MCPServerConfig> config,
                                                                       std::stop_token stop) {
    const QString id = config->id();
    // An empty list counts as a hit too, so a server that failed is not tried again until
    // invalidate has run.
    if (const auto cached = m_cachedServerTools.constFind(id); cached != m_cachedServerTools.cend()) co_return *cached;

    const QString type = config->serverType();
    const auto command = config->command();
    if (type == QLatin1String("stdio")) {
        if (!command || command->isEmpty()) co_return {};
    } else if (type != QLatin1String("http") && !remoteURL(*config)) {
        co_return {};
    }
    // Taken before the first wait, so that later code can tell whether the manager still exists
    // without keeping it alive.
    std::weak_ptr<MCPClientManager> weak = weak_from_this();
    // The pairs are read on the keychain lane: a Secret Service slow to answer holds no window.
    std::optional<QHash<QString, QString>> stored;
    if (m_deps.secrets) {
        auto loading = platform::onKeychainLane<std::optional<QHash<QString, QString>>>(
            m_deps.secrets, [id](const platform::MCPSecretStore &secrets) { return secrets.load(id); });
        stored = co_await std::move(loading);
        if (weak.expired() || stop.stop_requested()) co_return {};
        // Listed meanwhile by another caller.
        if (const auto cached = m_cachedServerTools.constFind(id); cached != m_cachedServerTools.cend()) co_return *cached;
    }
    // With no secret store, stored is still empty here and the configuration resolves its pairs
    // without it.
    const QHash<QString, QString> pairs = config->resolvedEnv(stored);
    if (type == QLatin1String("stdio")) {
        // Only the names of the variables go into the check below, not their values.
        QSet<QString> envKeys;
        for (auto it = pairs.cbegin(); it != pairs.cend(); ++it) envKeys.insert(it.key());
        // Must come before makeClient, so that a refused local command never gets a client.
        // Without defaults the answer is no. The refusal is not cached, so the next call checks
        // again.
        if (!m_deps.defaults || !mcp::MCPLocalTrust::isTrusted(*m_deps.defaults, id, type, command, config->args(), envKeys,
                                                               m_deps.catalogue)) {
            publish(MCPServerStatusCenter::Failed{mcp::MCPLocalTrust::untrustedMessage()}, id, {});
            co_return {};
        }
    }
    std::shared_ptr<mcp::MCPClientProtocol> client = m_deps.makeClient ? m_deps.makeClient(*config, pairs) : nullptr;
    if (!client) co_return {};

    const bool handshake = type != QLatin1String("http");
    const auto limit = m_deps.timeout(type);
    // Whole seconds for the status texts; the race below uses the exact limit. A limit of 1500 ms
    // would be shown as 1.
    const int timeoutSeconds = int(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    const QString serverName = config->name();
    const QString toolPrefix = prefix(serverName);
    const auto catalogueEntry = MCPCatalog::entry(*config);
    const std::optional<QString> maintainer = catalogueEntry ? catalogueEntry->maintainerLabel : std::nullopt;
    const QStringList secrets = SecretRedactor::secrets(asMap(pairs));
    // Stored before connecting and handed out later by route; invalidate removes the entry.
    m_secretValuesByServerId.insert(id, secrets);
    // Remembers which round this discovery belongs to. If it starts at 0 and invalidate raises the
    // counter to 1 during the wait, the comparison after the race fails and the result is
    // discarded.
    const quint64 generation = m_generation.value(id);

    const QString detail = type == QLatin1String("stdio") ? QStringLiteral("Starting ") + *command + QChar(0x2026)
                                                          : QStringLiteral("Connecting") + QChar(0x2026);
    publish(MCPServerStatusCenter::Discovering{detail, timeoutSeconds}, id, secrets);

    std::exception_ptr error;
    std::optional<JSONObject> reply;
    try {
        std::function<QCoro::Task<JSONObject>(std::stop_token)> listing =
            [client, handshake](std::stop_token token) -> QCoro::Task<JSONObject> {
            // Registered before start, so a stop that arrives while the client is still starting
            // also reaches it. If the token is already stopped, the callback runs at once.
            std::stop_callback onStop(token, [client] { client->stop(); });
            auto starting = client->start(token);
            co_await std::move(starting);
            if (handshake) {
                auto handshaking = mcp::performInitializeHandshake(*client, QString::fromLatin1(protocolVersion), token);
                co_await std::move(handshaking);
            }
            auto listing = client->sendRequest(QStringLiteral("tools/list"), std::nullopt, token);
            co_return co_await std::move(listing);
        };
        auto race = async::raceTimeout<JSONObject>(limit, std::move(listing), stop);
        reply = co_await std::move(race);
        // No reply and no stop from the caller means the limit ran out. Throwing sends this
        // through the same failure path as other errors. If the caller did stop, the check after
        // the race returns first, so *reply is not read while empty.
        if (!reply && !stop.stop_requested()) throw network::URLError(network::URLErrorKind::timedOut);
    } catch (...) {
        error = std::current_exception();
    }

    // Holds the manager for the rest of the function, which has no further waits, so the tables
    // cannot change between the steps below.
    auto self = weak.lock();
    // Gone, stopped by the caller, or invalidated meanwhile: nothing is recorded.
    if (!self || stop.stop_requested() || m_generation.value(id) != generation) {
        // The client is not yet in m_activeClients, so invalidate could not have stopped it; it
        // has to be done here.
        client->stop();
        co_return {};
    }

    if (error) {
        std::fprintf(stdout, "Failed to initialize server %s: %s\n", qPrintable(serverName), qPrintable(errorText(error)));
        std::fflush(stdout);
        publish(MCPServerStatusCenter::Failed{MCPServerStatusCenter::failureMessage(serverName, type, command,
                                                                                    timeoutSeconds, error, secrets)},
                id, secrets);
        client->stop();
        if (m_deps.isSignInRequired && m_deps.markSignInNeeded && m_deps.isSignInRequired(error))
            m_deps.markSignInNeeded(id);
        // Caches the failure, so later calls return at once instead of waiting for the time limit
        // again.
        m_cachedServerTools.insert(id, {});
        co_return {};
    }

    Listed listed = readTools(id, toolPrefix, *reply);
    // Two discoveries of one server can overlap when neither finds a cached list. The later one to
    // finish takes over, and the earlier client is stopped so that it does not keep running
    // unused.
    if (auto replaced = m_activeClients.value(id); replaced && replaced != client) replaced->stop();
    m_activeClients.insert(id, client);
    m_serverInfoById.insert(id, ToolServerInfo{id, serverName, maintainer});
    // Comes after readTools and before the inserts, so tools the server no longer lists lose their
    // route while the new names are kept.
    forgetNames(id);
    for (auto it = listed.originalNames.cbegin(); it != listed.originalNames.cend(); ++it) {
        m_toolNameToServerIdMap.insert(it.key(), id);
        m_toolNameToOriginalNameMap.insert(it.key(), it.value());
    }
    m_cachedServerTools.insert(id, listed.tools);
    QStringList note;
    if (!listed.leftOut.isEmpty())
        note << QStringLiteral("Left out (invalid or taken name): ") + listed.leftOut.join(QStringLiteral(", ")) +
                    QLatin1Char('.');
    if (!listed.renamed.isEmpty())
        note << QStringLiteral("Offered under another name: ") + listed.renamed.join(QStringLiteral(", ")) +
                    QLatin1Char('.');
    publish(MCPServerStatusCenter::Ready{int(listed.tools.size()), note.join(QLatin1Char(' '))}, id, secrets);
    co_return listed.tools;
}

// Dropping the cached list first is what forces a new connection; otherwise discoverTools would
// return the old list.
QCoro::Task<std::vector<llm::LLMTool>> MCPClientManager::rediscover(std::shared_ptr<store::MCPServerConfig> config,
                                                                    std::stop_token stop) {
    invalidate(config->id());
    auto discovery = discoverTools(std::move(config), stop);
    co_return co_await std::move(discovery);
}

void MCPClientManager::invalidate(const QString &serverId) {
    // The counter is raised even when no client is active, because a discovery may still be
    // waiting. It is never removed with the other entries: resetting it to 0 could make an
    // outdated discovery look current.
    m_generation[serverId] += 1;
    // take removes the client from the table at once, so route stops offering it before the
    // delayed stop has run. The lambda's copy keeps the client alive until then.
    if (auto client = m_activeClients.take(serverId)) {
        // Stopped on a later turn; nothing waits for it.
        async::spawnOnMain([client](std::stop_token) -> QCoro::Task<void> {
            client->stop();
            co_return;
        });
    }
    m_cachedServerTools.remove(serverId);
    if (m_deps.forgetRemote) m_deps.forgetRemote(serverId);
    if (m_deps.statusCenter) m_deps.statusCenter->clear(serverId);
    forgetNames(serverId);
    m_serverInfoById.remove(serverId);
    m_secretValuesByServerId.remove(serverId);
}

// Expects the name as offered, with prefix and any number, not the server's own name for the tool.
std::optional<ToolServerInfo> MCPClientManager::serverInfo(const QString &toolName) const {
    const auto id = m_toolNameToServerIdMap.constFind(toolName);
    if (id == m_toolNameToServerIdMap.cend()) return std::nullopt;
    const auto info = m_serverInfoById.constFind(*id);
    if (info == m_serverInfoById.cend()) return std::nullopt;
    return *info;
}

// Translates an offered name for a call: "Files_read_2" gives the owning server, its client and
// the original name "read". The returned Route shares ownership of the client, so the object
// outlives an invalidate during the call, although it will have been stopped.
std::optional<MCPClientManager::Route> MCPClientManager::route(const QString &toolName) const {
    const auto id = m_toolNameToServerIdMap.constFind(toolName);
    if (id == m_toolNameToServerIdMap.cend()) return std::nullopt;
    auto client = m_activeClients.value(*id);
    if (!client) return std::nullopt;
    return Route{*id, m_toolNameToOriginalNameMap.value(toolName), std::move(client), m_secretValuesByServerId.value(*id)};
}

// Hands the image over once. The reset is needed because a moved-from optional still counts as
// holding a value, so a second call would otherwise return an emptied attachment instead of none.
std::optional<store::ChatAttachment> MCPClientManager::consumeGeneratedImage() {
    auto image = std::move(m_pendingGeneratedImage);
    m_pendingGeneratedImage.reset();
    return image;
}

}  // namespace pellix::tools
