/*
 * Answers two questions about a server's command line: whether it is exactly a catalogue entry
 * whose npx package is fixed to one version, and whether it names a package that has a known
 * replacement. Both work on the arguments as text and start nothing.
 */
#include "mcp/mcpcatalog.h"

#include <QRegularExpression>

namespace pellix::mcp::MCPCatalog {

namespace {
bool isPinned(const Entry &entry) {
    if (entry.command != QLatin1String("npx")) return false;
    static const QRegularExpression exact(QStringLiteral("^\\d+\\.\\d+\\.\\d+(-[0-9A-Za-z.]+)?$"));
    for (const QString &arg : entry.args) {
        if (arg.startsWith(QLatin1Char('-'))) continue;
        const qsizetype at = arg.lastIndexOf(QLatin1Char('@'));
        return at > 0 && exact.match(arg.mid(at + 1)).hasMatch();
    }
    return false;
}
}  // namespace

std::optional<Entry> pinnedEntry(const std::optional<QString> &command, const QStringList &args,
                                 const QSet<QString> &envKeys, const QList<Entry> &entries) {
    if (!command || command->isEmpty()) return std::nullopt;
    for (const Entry &entry : entries) {
        if (entry.serverType != QLatin1String("stdio") || !isPinned(entry)) continue;
        if (entry.command != *command || entry.args != args) continue;
        // The given keys must be a subset of the required ones. A missing required key does not
        // rule the entry out, and an empty set passes.
        if (!entry.requiredEnvKeys.contains(envKeys)) continue;
        return entry;
    }
    return std::nullopt;
}

const QMap<QString, QString> &deprecatedPackages() {
    static const QMap<QString, QString> packages = {
        {QStringLiteral("@modelcontextprotocol/server-github"),
         QStringLiteral("the hosted GitHub MCP server (https://api.githubcopilot.com/mcp/)")},
        {QStringLiteral("@modelcontextprotocol/server-brave-search"), QStringLiteral("@brave/brave-search-mcp-server")},
        {QStringLiteral("@modelcontextprotocol/server-puppeteer"), QStringLiteral("@playwright/mcp")},
        {QStringLiteral("@modelcontextprotocol/server-slack"), QStringLiteral("slack-mcp-server")},
    };
    return packages;
}

std::optional<QString> deprecationNotice(const QStringList &args) {
    for (const QString &arg : args) {
        const qsizetype at = arg.indexOf(QLatin1Char('@'), 1);
        const QString name = at > 0 ? arg.left(at) : arg;
        const auto it = deprecatedPackages().constFind(name);
        if (it == deprecatedPackages().cend()) continue;
        return name + QStringLiteral(" is no longer maintained on npm. Replace it with ") + *it +
               QStringLiteral(" from the Directory.");
    }
    return std::nullopt;
}

}  // namespace pellix::mcp::MCPCatalog
