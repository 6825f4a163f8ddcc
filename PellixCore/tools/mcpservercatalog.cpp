/*
 * Holds the curated directory of MCP servers and links its entries to stored configurations in
 * both directions. The list is built once, on first use; makeConfig turns an entry into a
 * configuration carrying the entry's id, and entry finds it again by that id or, for local
 * servers, by package name. Local entries run an npm package through npx at an exact version, and
 * that pin decides which of them trustCheckEntries hands to the connection side. Remote entries
 * carry an address instead and have no pin.
 */
#include "tools/mcpservercatalog.h"

#include "mcp/mcpcatalog.h"
#include "mcp/mcplocaltrust.h"
#include "store/mcpserverconfig.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace pellix::tools {

// makeConfig writes these strings into configurations and entry compares a configuration's type
// with "stdio", so changing one breaks the match with configurations already stored. The return
// after the switch is reached only by a value outside the enum.
QString MCPCatalogEntry::rawValue(Transport t) {
    switch (t) {
    case Transport::stdio: return QStringLiteral("stdio");
    case Transport::sse: return QStringLiteral("sse");
    case Transport::http: return QStringLiteral("http");
    }
    return {};
}

// Goes through rawValue rather than a second table, so the two directions cannot drift apart. The
// match is exact: "http" is found, "HTTP" gives nothing.
std::optional<MCPCatalogEntry::Transport> MCPCatalogEntry::transportFrom(const QString &raw) {
    for (Transport t : {Transport::stdio, Transport::sse, Transport::http})
        if (rawValue(t) == raw) return t;
    return std::nullopt;
}

namespace {
std::optional<QString> firstOperand(const QStringList &args) {
    for (const QString &arg : args)
        if (!arg.startsWith(QLatin1Char('-'))) return arg;
    return std::nullopt;
}
}  // namespace

// The exact version an npx entry is fixed to, or nothing for a remote entry, another command, a
// missing version, or a tag or range such as "latest" or "^1.2.0".
std::optional<QString> MCPCatalogEntry::packagePin() const {
    if (transport != Transport::stdio || command != QLatin1String("npx")) return std::nullopt;
    const auto operand = firstOperand(args);
    if (!operand) return std::nullopt;
    const qsizetype at = operand->indexOf(QLatin1Char('@'), 1);
    if (at < 0) return std::nullopt;
    static const QRegularExpression exact(QStringLiteral("^\\d+\\.\\d+\\.\\d+(-[0-9A-Za-z.]+)?$"));
    const QString version = operand->mid(at + 1);
    if (!exact.match(version).hasMatch()) return std::nullopt;
    return version;
}

namespace MCPCatalog {

namespace {

// Remote addresses are settings of this build; the entries carry them.
constexpr const char *githubURL = "https://api.githubcopilot.com/mcp/";
constexpr const char *deepwikiURL = "https://mcp.deepwiki.com/mcp";
constexpr const char *context7URL = "https://mcp.context7.com/mcp";
// Not an address but the name of the value the Slack entry requires; placeholderPairs uses it as
// the key the user fills in.
constexpr const char *slackTokenKey = "SLACK_MCP_XOXP_TOKEN";

MCPCatalogEntry base(QString id, QString name, QString category, QString icon, MCPCatalogEntry::Transport transport,
                     QStringList keys, QString homepage, QString summary) {
    MCPCatalogEntry e;
    e.id = std::move(id);
    e.name = std::move(name);
    e.category = std::move(category);
    e.summary = std::move(summary);
    e.iconSystemName = std::move(icon);
    e.transport = transport;
    e.requiredEnvKeys = std::move(keys);
    e.homepageURL = std::move(homepage);
    return e;
}

MCPCatalogEntry local(QString id, QString name, QString category, QString icon, const QString &package,
                      const QString &pin, QStringList further, QStringList keys, QString homepage,
                      std::optional<QString> maintainer, QString summary) {
    MCPCatalogEntry e = base(std::move(id), std::move(name), std::move(category), std::move(icon),
                             MCPCatalogEntry::Transport::stdio, std::move(keys), std::move(homepage), std::move(summary));
    e.command = QStringLiteral("npx");
    e.args = QStringList{QStringLiteral("-y"), package + QLatin1Char('@') + pin} + further;
    e.maintainerLabel = std::move(maintainer);
    return e;
}

// The address is kept in sseURL although the transport is http; command stays unset, so packagePin
// gives nothing for these entries.
MCPCatalogEntry remote(QString id, QString name, QString category, QString icon, QString url, QStringList keys,
                       QString homepage, QString summary) {
    MCPCatalogEntry e = base(std::move(id), std::move(name), std::move(category), std::move(icon),
                             MCPCatalogEntry::Transport::http, std::move(keys), std::move(homepage), std::move(summary));
    e.sseURL = std::move(url);
    return e;
}

// An id is stored in the configurations made from its entry, so it should stay the same when the
// name or package changes, as "puppeteer" does for the Playwright server. A local configuration
// whose id is no longer listed can still be found by its package, a remote one cannot. Raising a
// pin also changes the arguments that trustCheckEntries passes on.
QList<MCPCatalogEntry> build() {
    const QString servers = QStringLiteral("https://github.com/modelcontextprotocol/servers/tree/main/src/");
    return {
        local("filesystem", "Filesystem", "Files", "folder", "@modelcontextprotocol/server-filesystem", "2026.8.31",
              {"~/Documents"}, {}, servers + "filesystem", std::nullopt,
              "Read and write files in a folder you choose (starts with your Documents folder; edit the path in the "
              "server settings)."),
        remote("github", "GitHub", "Developer", "chevron.left.forwardslash.chevron.right", githubURL, {"Authorization"},
               "https://github.com/github/github-mcp-server",
               QString::fromUtf8("Search repos, read issues and PRs, and manage GitHub from chat, through GitHub's own "
                                 "hosted server. Set Authorization to \u201cBearer \u201d followed by a personal access "
                                 "token.")),
        local("brave-search", "Brave Search", "Search", "magnifyingglass", "@brave/brave-search-mcp-server", "2.1.4",
              {"--transport", "stdio"}, {"BRAVE_API_KEY"}, "https://github.com/brave/brave-search-mcp-server",
              std::nullopt, "Web, news, image and local search via the Brave Search API."),
        local("memory", "Knowledge Graph Memory", "Memory", "brain", "@modelcontextprotocol/server-memory", "2026.8.31",
              {}, {}, servers + "memory", std::nullopt, "A persistent knowledge graph the model can read and update."),
        local("sequential-thinking", "Sequential Thinking", "Reasoning", "list.number",
              "@modelcontextprotocol/server-sequential-thinking", "2026.8.31", {}, {}, servers + "sequentialthinking",
              std::nullopt, "Structured step-by-step reasoning scratchpad for harder problems."),
        local("puppeteer", "Playwright Browser", "Automation", "globe", "@playwright/mcp", "0.0.83", {}, {},
              "https://github.com/microsoft/playwright-mcp", std::nullopt,
              "Drive a real browser: navigate, click, fill forms and read pages (Microsoft's Playwright MCP). Needs "
              "Google Chrome installed."),
        local("slack", "Slack", "Productivity", "message", "slack-mcp-server", "1.3.0", {"--transport", "stdio"},
              {slackTokenKey}, "https://github.com/korotovsky/slack-mcp-server", communityNotFromVendor("Slack"),
              QString::fromUtf8("Read channels, threads and search messages in your Slack workspace "
                                "(community-maintained server; posting is off by default). Needs a Slack user token "
                                "(xoxp-\u2026).")),
        remote("deepwiki", "DeepWiki", "Developer", "book.closed", deepwikiURL, {}, "https://docs.devin.ai/work-with-devin/deepwiki-mcp",
               "Ask questions about any public GitHub repository, answered from its code and docs. No account needed."),
        remote("context7", "Context7", "Developer", "doc.text.magnifyingglass", context7URL, {},
               "https://github.com/upstash/context7",
               "Up-to-date documentation and code examples for thousands of libraries, straight into the model's "
               "context."),
    };
}

// Each category appears once, in QString order, which is case-sensitive and not locale-aware. The
// nine entries give seven categories, since three of them share "Developer".
QStringList sortedCategories(const QList<MCPCatalogEntry> &entries) {
    QStringList out;
    for (const auto &e : entries)
        if (!out.contains(e.category)) out << e.category;
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

const QList<MCPCatalogEntry> &all() {
    // A function-local static is initialised once, even with concurrent first calls, and lives
    // until the program ends, so callers may keep the reference.
    static const QList<MCPCatalogEntry> entries = build();
    return entries;
}

QStringList categories() { return sortedCategories(all()); }
const QList<MCPCatalogEntry> &availableOnThisDevice() { return all(); }

QList<MCPCatalogEntry> entries(bool runningOnDesktop) {
    // Off the desktop the stdio entries drop out, as they need a local process; GitHub, DeepWiki
    // and Context7 remain.
    if (runningOnDesktop) return all();
    QList<MCPCatalogEntry> out;
    for (const auto &e : all())
        if (!e.requiresDesktop()) out << e;
    return out;
}

QStringList categoriesOnThisDevice() { return sortedCategories(availableOnThisDevice()); }

int macOnlyCount() {
    // Counts the entries that need a local process, whatever the platform; with the present list
    // that is six.
    return int(std::count_if(all().cbegin(), all().cend(), [](const auto &e) { return e.requiresDesktop(); }));
}

std::shared_ptr<store::MCPServerConfig> makeConfig(const MCPCatalogEntry &entry, platform::Defaults &defaults) {
    auto config = store::MCPServerConfig::make(entry.name, MCPCatalogEntry::rawValue(entry.transport), entry.command,
                                               entry.args, entry.sseURL);
    config->setCatalogId(entry.id);
    // Starts enabled only if it needs neither a local process nor a value from the user. DeepWiki
    // is on at once; GitHub waits for its Authorization value, and Filesystem is off because it is
    // a stdio server.
    config->setIsEnabled(entry.transport != MCPCatalogEntry::Transport::stdio && entry.requiredEnvKeys.isEmpty());
    mcp::MCPLocalTrust::trust(defaults, *config);
    return config;
}

QHash<QString, QString> placeholderPairs(const MCPCatalogEntry &entry) {
    QHash<QString, QString> pairs;
    for (const QString &key : entry.requiredEnvKeys) pairs.insert(key, QString());
    return pairs;
}

std::optional<QString> packageKey(const QStringList &args) {
    const auto operand = firstOperand(args);
    if (!operand) return std::nullopt;
    const qsizetype at = operand->indexOf(QLatin1Char('@'), 1);
    return at > 0 ? operand->left(at) : *operand;
}

std::optional<MCPCatalogEntry> entry(const store::MCPServerConfig &config) {
    // The stored id decides first. An id that is no longer in the list does not end the search but
    // falls through to the package comparison.
    if (const auto id = config.catalogId()) {
        for (const auto &e : all())
            if (e.id == *id) return e;
    }
    if (config.serverType() != QLatin1String("stdio")) return std::nullopt;
    const auto key = packageKey(config.args());
    if (!key) return std::nullopt;
    // Only the package name is compared, so a changed folder or version does not matter: a
    // Filesystem configuration pointing at another folder still finds its entry.
    for (const auto &e : all())
        if (e.requiresDesktop() && packageKey(e.args) == key) return e;
    return std::nullopt;
}

namespace {
mcp::MCPCatalog::Entry connectionEntry(const MCPCatalogEntry &e) {
    // The fields are filled by position, so their order must follow mcp::MCPCatalog::Entry. The
    // keys become a set, which makes their order irrelevant to a comparison.
    return {e.id, MCPCatalogEntry::rawValue(e.transport), e.command.value_or(QString()), e.args,
            QSet<QString>(e.requiredEnvKeys.cbegin(), e.requiredEnvKeys.cend())};
}
}  // namespace

QList<mcp::MCPCatalog::Entry> trustCheckEntries() {
    QList<mcp::MCPCatalog::Entry> pinned;
    // Having a pin implies stdio and npx, so remote entries never get in. An entry whose version
    // is not exact would be left out here while still showing in the directory.
    for (const auto &e : all())
        if (e.isPinned()) pinned << connectionEntry(e);
    return pinned;
}

std::optional<MCPCatalogEntry> pinnedEntry(const std::optional<QString> &command, const QStringList &args,
                                           const QStringList &envKeys) {
    // The matching itself is left to the connection side, with the same entries its trust check
    // receives, so both give the same verdict. The id it returns is then used to look up the full
    // directory entry.
    const auto found = mcp::MCPCatalog::pinnedEntry(command, args, QSet<QString>(envKeys.cbegin(), envKeys.cend()),
                                                    trustCheckEntries());
    if (!found) return std::nullopt;
    for (const auto &e : all())
        if (e.id == found->id) return e;
    return std::nullopt;
}

QString communityNotFromVendor(const QString &vendor) {
    return QStringLiteral("Community-maintained (not from ") + vendor + QLatin1Char(')');
}

}  // namespace MCPCatalog
}  // namespace pellix::tools
