#pragma once

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace pellix::mcp {

// The curated server catalogue's rules that the connection side needs.
namespace MCPCatalog {

struct Entry {
    QString id;
    QString serverType;  // "stdio" for a local process
    QString command;
    QStringList args;
    QSet<QString> requiredEnvKeys;
};

// A local entry of `entries` (the curated directory's, which its owner hands in) whose npx package
// is pinned to an exact version and whose command line equals the given one, started with no
// environment keys beyond the ones it requires.
std::optional<Entry> pinnedEntry(const std::optional<QString> &command, const QStringList &args,
                                 const QSet<QString> &envKeys, const QList<Entry> &entries);

// npm packages that are no longer maintained, with the text naming their replacement.
const QMap<QString, QString> &deprecatedPackages();
std::optional<QString> deprecationNotice(const QStringList &args);

}  // namespace MCPCatalog
}  // namespace pellix::mcp
