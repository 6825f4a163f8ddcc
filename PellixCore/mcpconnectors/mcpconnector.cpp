/*
 * Holds the table of ready-made remote servers, matches stored server records against it, and adds
 * a new record for an entry. A record counts as coming from an entry only when both its catalogue
 * id and its address agree, and the lookups here share that rule. Adding first looks for a record
 * that already matches. For entries with a personal token it then writes the secret to the
 * keychain, and only afterwards inserts the record into the store.
 */
#include "mcpconnectors/mcpconnector.h"

#include "platform/keychainlane.h"
#include "platform/mcpsecretstore.h"
#include "remotemcp/mcpremoteurlpolicy.h"
#include "store/mcpserverconfig.h"
#include "store/modelcontext.h"
#include "store/predicate.h"
#include "tools/mcpservercatalog.h"

#include <QThread>
#include <QCoreApplication>

namespace pellix::mcpconnectors {

namespace {

// The directory's address of the same server, so both lists agree.
QUrl directoryURL(const QString &directoryId) {
    // An id that is not listed, or one listed without an address, gives an empty QUrl. Renaming a
    // directory entry therefore leaves the connector that refers to it without an endpoint.
    for (const auto &entry : tools::MCPCatalog::all())
        if (entry.id == directoryId && entry.sseURL) return QUrl(*entry.sseURL);
    return {};
}

MCPConnector make(QString id, QString name, QString summary, QUrl url, MCPConnector::Auth auth, QString docs,
                  QString image) {
    return MCPConnector{std::move(id), std::move(name), std::move(summary), std::move(url), std::move(auth),
                        QUrl(docs), std::move(image)};
}

// An entry's URL is also half of its identity: connectorOf compares it with the address saved in
// the record. Changing a URL here means that records saved with the old address no longer match
// their entry, so they stop being seen as sign-in connectors and adding the entry again creates a
// second record.
std::vector<MCPConnector> builtIn() {
    using Auth = MCPConnector::Auth;
    return {
        make(QStringLiteral("deepwiki"), QStringLiteral("DeepWiki"),
             QStringLiteral("Ask questions about public GitHub repositories. Free, no account."),
             directoryURL(QStringLiteral("deepwiki")), Auth::none(),
             QStringLiteral("https://docs.devin.ai/work-with-devin/deepwiki-mcp"), QStringLiteral("book")),
        make(QStringLiteral("context7"), QStringLiteral("Context7"),
             QStringLiteral("Up-to-date library documentation and code examples. No account needed."),
             directoryURL(QStringLiteral("context7")), Auth::none(), QStringLiteral("https://github.com/upstash/context7"),
             QStringLiteral("text.book.closed")),
        make(QStringLiteral("cloudflare-docs"), QStringLiteral("Cloudflare Docs"),
             QStringLiteral("Search Cloudflare's developer documentation."),
             QUrl(QStringLiteral("https://docs.mcp.cloudflare.com/mcp")), Auth::none(),
             QStringLiteral("https://developers.cloudflare.com/agents/model-context-protocol/cloudflare/servers-for-cloudflare/"),
             QStringLiteral("cloud")),
        make(QStringLiteral("huggingface"), QStringLiteral("Hugging Face"),
             QStringLiteral("Search models, datasets, Spaces and papers on the Hub."),
             QUrl(QStringLiteral("https://huggingface.co/mcp")), Auth::none(),
             QStringLiteral("https://huggingface.co/docs/hub/agents-mcp"), QStringLiteral("face.smiling")),
        make(QStringLiteral("linear"), QStringLiteral("Linear"),
             QStringLiteral("Read and update your Linear issues and projects. Sign in with Linear."),
             QUrl(QStringLiteral("https://mcp.linear.app/mcp")), Auth::oauth(), QStringLiteral("https://linear.app/docs/mcp"),
             QStringLiteral("checklist")),
        make(QStringLiteral("notion"), QStringLiteral("Notion"),
             QStringLiteral("Search and edit your Notion pages. Sign in with Notion."),
             QUrl(QStringLiteral("https://mcp.notion.com/mcp")), Auth::oauth(),
             QStringLiteral("https://developers.notion.com/guides/mcp/get-started-with-mcp"), QStringLiteral("doc.text")),
        make(QStringLiteral("sentry"), QStringLiteral("Sentry"),
             QStringLiteral("Look into errors and performance in Sentry. Sign in with Sentry."),
             QUrl(QStringLiteral("https://mcp.sentry.dev/mcp")), Auth::oauth(), QStringLiteral("https://mcp.sentry.dev/"),
             QStringLiteral("ladybug")),
        make(QStringLiteral("vercel"), QStringLiteral("Vercel"),
             QStringLiteral("Manage projects and read deployment logs on Vercel. Sign in with Vercel."),
             QUrl(QStringLiteral("https://mcp.vercel.com")), Auth::oauth(),
             QStringLiteral("https://vercel.com/docs/agent-resources/vercel-mcp"), QStringLiteral("triangle")),
        make(QStringLiteral("github"), QStringLiteral("GitHub"),
             QStringLiteral("Search repositories, read issues and pull requests. Uses your own personal access token."),
             directoryURL(QStringLiteral("github")),
             Auth::personalToken(QStringLiteral("https://github.com/settings/personal-access-tokens")),
             QStringLiteral("https://github.com/github/github-mcp-server"),
             QStringLiteral("chevron.left.forwardslash.chevron.right")),
    };
}

// Compares canonical forms, not raw text, so both sides go through the same policy and spellings
// it treats as equal match.
bool sameAddress(const QUrl &endpoint, const std::optional<QString> &address) {
    if (!address) return false;
    const QUrl url(*address, QUrl::StrictMode);
    // Text without a scheme, such as "host/mcp", parses as a valid relative URL, so validity alone
    // is not enough to reject it.
    if (!url.isValid() || url.scheme().isEmpty()) return false;
    return remotemcp::MCPRemoteURLPolicy::canonical(url) == remotemcp::MCPRemoteURLPolicy::canonical(endpoint);
}

}  // namespace

// Looks the server up by id and returns null when the fetch fails, finds nothing, or finds an
// object marked as deleted. Callers can treat all three as a server that is gone.
std::shared_ptr<store::MCPServerConfig> liveMCPServer(store::ModelContext &context, const QString &id) {
    const auto &entity = store::MCPServerConfig::description();
    store::FetchSpec spec;
    // The name of the id field comes from the entity description, so this query follows the schema
    // instead of repeating the name.
    spec.predicate = store::Predicate::equal(entity.fields[size_t(entity.idField)].name, id);
    spec.fetchLimit = 1;
    spec.includePendingChanges = false;
    auto found = context.fetch(entity, spec);
    // The order matters: the fetch result is tested before it is dereferenced, and for emptiness
    // before front() is called.
    if (!found || found->empty() || found->front()->isDeleted()) return nullptr;
    return std::static_pointer_cast<store::MCPServerConfig>(found->front());
}

const std::vector<MCPConnector> &MCPConnectors::all() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Directory addresses are read at that moment and not looked up again.
    static const std::vector<MCPConnector> entries = builtIn();
    return entries;
}

MCPConnectors::MCPConnectors(std::vector<MCPConnector> entries) : m_entries(std::move(entries)) {}

std::optional<MCPConnector> MCPConnectors::connector(const std::optional<QString> &catalogId) const {
    // Ids without the connector prefix belong to other sources and are turned away before the
    // table is searched.
    if (!catalogId || !catalogId->startsWith(MCPConnector::catalogPrefix)) return std::nullopt;
    for (const auto &entry : m_entries)
        if (entry.catalogId() == *catalogId) return entry;
    return std::nullopt;
}

// The id alone does not decide. A record that keeps an entry's catalogue id but points to another
// address gets no connector, and so none of the entry's sign-in behaviour.
std::optional<MCPConnector> MCPConnectors::connectorOf(const std::optional<QString> &catalogId,
                                                       const std::optional<QString> &address) const {
    auto entry = connector(catalogId);
    if (!entry || !sameAddress(entry->url, address)) return std::nullopt;
    return entry;
}

std::optional<MCPConnector> MCPConnectors::connectorOf(const store::MCPServerConfig &server) const {
    return connectorOf(server.catalogId(), server.sseURL());
}

bool MCPConnectors::usesOAuthConnector(const store::MCPServerConfig &server) const {
    const auto entry = connectorOf(server);
    return entry && entry->usesSignIn();
}

// Returns the first record that matches on both id and address. Null means either that there is
// none or that the fetch failed; add treats both as not yet stored.
std::shared_ptr<store::MCPServerConfig> MCPConnectors::stored(const MCPConnector &connector,
                                                              store::ModelContext &context) const {
    auto servers = context.fetch(store::FetchDescriptor<store::MCPServerConfig>{});
    if (!servers) return nullptr;
    for (const auto &server : *servers)
        if (server->catalogId() == connector.catalogId() && sameAddress(connector.url, server->sseURL())) return server;
    return nullptr;
}

// Turns a pasted token into the header value. Surrounding white space goes first, so " abc " with
// a trailing line break becomes "Bearer abc", while a token of blanks only gives nothing.
std::optional<QString> MCPConnectors::authorizationValue(const std::optional<QString> &token) {
    if (!token) return std::nullopt;
    const QString trimmed = token->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    QString value = QStringLiteral("Bearer ") + trimmed;
    // A value the header filter would drop later leaves a connector that sends no token.
    if (!store::MCPHeaderPolicy::isValidValue(value)) return std::nullopt;
    return value;
}

// Returns the existing record if the entry was already added, the new one otherwise, or null when
// the token is unusable, there is no secret store, or the keychain write fails. In those null
// cases nothing has been inserted.
QCoro::Task<std::shared_ptr<store::MCPServerConfig>> MCPConnectors::add(
    MCPConnector connector, std::optional<QString> token, store::ModelContext &context,
    std::shared_ptr<const platform::MCPSecretStore> secrets) const {
    // The store context is used on both sides of the suspension below, and this asserts that the
    // call starts on the application's main thread.
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    // When a record already exists the given token is ignored: this path neither checks it nor
    // replaces the saved secret.
    if (auto existing = stored(connector, context)) co_return existing;
    auto record = store::MCPServerConfig::make(connector.name, QStringLiteral("http"), std::nullopt,
                                                           QStringList{}, connector.url.toString(QUrl::FullyEncoded));
    // Set before the insert, because stored() needs the catalogue id to recognise this record when
    // the entry is added again.
    record->setCatalogId(connector.catalogId());
    if (connector.auth.kind == MCPConnector::Auth::Kind::personalToken) {
        const auto value = authorizationValue(token);
        if (!value || !secrets) co_return std::shared_ptr<store::MCPServerConfig>{};
        const QHash<QString, QString> pairs{{QStringLiteral("Authorization"), *value}};
        // The record has its id before it is inserted, so the secret can be filed under it first.
        // The id is copied into a local for the lambdas to capture by value, as they run on the
        // keychain lane.
        const QString serverId = record->id();
        auto saving = platform::onKeychainLane<bool, const platform::MCPSecretStore>(
            secrets, [pairs, serverId](const platform::MCPSecretStore &store) { return store.save(pairs, serverId); });
        // The only suspension in this method. Entries without a personal token never reach it, so
        // for them nothing can run between the first stored() check and the insert.
        const bool saved = co_await std::move(saving);
        if (!saved) co_return std::shared_ptr<store::MCPServerConfig>{};
        record->forgetLegacyEnv();
        // Another add of the same entry may have finished while the keychain answered.
        if (auto existing = stored(connector, context)) {
            // Removes the secret just written under this call's own record id, since that record
            // is dropped and nothing would refer to it. The record that won has a different id, so
            // its secret stays.
            platform::onKeychainLaneDetached<const platform::MCPSecretStore>(
                secrets, [serverId](const platform::MCPSecretStore &store) { store.remove(serverId); });
            co_return existing;
        }
    }
    // Reached only once a required token is in the keychain, so the store does not show a token
    // connector whose secret is still being written or failed to save.
    context.insert(record);
    (void)context.save();
    co_return record;
}

}  // namespace pellix::mcpconnectors
