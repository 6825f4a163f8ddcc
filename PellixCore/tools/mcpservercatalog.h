#pragma once

#include "mcp/mcpcatalog.h"
#include "platform/defaults.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace pellix::store {
class MCPServerConfig;
}

namespace pellix::tools {

// One server of the curated directory the user can add with one action.
struct MCPCatalogEntry {
    enum class Transport { stdio, sse, http };
    static QString rawValue(Transport t);
    static std::optional<Transport> transportFrom(const QString &raw);

    QString id;
    QString name;
    QString category;
    QString summary;
    QString iconSystemName;
    Transport transport = Transport::stdio;
    std::optional<QString> command;
    QStringList args;
    std::optional<QString> sseURL;
    QStringList requiredEnvKeys;
    QString homepageURL;
    std::optional<QString> maintainerLabel;

    bool requiresDesktop() const { return transport == Transport::stdio; }
    std::optional<QString> packagePin() const;
    bool isPinned() const { return packagePin().has_value(); }
};

namespace MCPCatalog {
const QList<MCPCatalogEntry> &all();
QStringList categories();
const QList<MCPCatalogEntry> &availableOnThisDevice();
QList<MCPCatalogEntry> entries(bool runningOnDesktop);
QStringList categoriesOnThisDevice();
int macOnlyCount();
// A new configuration, not yet inserted; trusted on this machine when it is a local one. Its
// pairs (placeholderPairs) are the caller's to store, so no keychain call is made here.
std::shared_ptr<store::MCPServerConfig> makeConfig(const MCPCatalogEntry &entry, platform::Defaults &defaults);
// An empty value for each key the entry needs, for the user to fill in.
QHash<QString, QString> placeholderPairs(const MCPCatalogEntry &entry);
std::optional<MCPCatalogEntry> entry(const store::MCPServerConfig &config);
std::optional<MCPCatalogEntry> pinnedEntry(const std::optional<QString> &command, const QStringList &args,
                                           const QStringList &envKeys);
QString communityNotFromVendor(const QString &vendor);
// The pinned local entries, as the connection side's trust check reads them.
QList<mcp::MCPCatalog::Entry> trustCheckEntries();
// The first non-flag argument cut before the "@" of its version, or nothing.
std::optional<QString> packageKey(const QStringList &args);
}  // namespace MCPCatalog

}  // namespace pellix::tools
