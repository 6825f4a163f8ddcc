#pragma once

#include "mcp/mcpcatalog.h"
#include "platform/defaults.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace pellix::platform {
class MCPSecretStore;
}
namespace pellix::store {
class MCPServerConfig;
}

namespace pellix::mcp {

// Whether this machine approved a local server's command line. Approvals live in this
// machine's defaults, never in the synced store, keyed by server id, holding a SHA-256 over the
// command and its arguments.
namespace MCPLocalTrust {

inline constexpr const char *defaultsKey = "mcp.localTrust.stdioFingerprints";

const QString &untrustedMessage();

QString fingerprint(const std::optional<QString> &command, const QStringList &args);

// `catalogue`: the curated directory's entries; a pinned local one's command line needs no approval.
bool isTrusted(const platform::Defaults &defaults, const QString &serverId, const QString &serverType,
               const std::optional<QString> &command, const QStringList &args, const QSet<QString> &envKeys,
               const QList<MCPCatalog::Entry> &catalogue);
// The secrets give a local server's environment names, which a pinned catalogue entry matches.
bool isTrusted(const platform::Defaults &defaults, const store::MCPServerConfig &config,
               const platform::MCPSecretStore &secrets, const QList<MCPCatalog::Entry> &catalogue);
void trust(platform::Defaults &defaults, const store::MCPServerConfig &config);
void forget(platform::Defaults &defaults, const QString &serverId);

// The command line as the approval card shows it: every element quoted the way a POSIX shell
// would need it, so "a b" and "a" "b" never look alike.
QString commandLine(const store::MCPServerConfig &config);
QString shellQuoted(const QString &word);

}  // namespace MCPLocalTrust
}  // namespace pellix::mcp
