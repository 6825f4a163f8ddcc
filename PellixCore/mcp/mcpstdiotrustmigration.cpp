/*
 * Runs one pass over the stored stdio servers and approves those whose recorded origin shows that
 * they were inserted here and not changed by a later sync. seedOnce() obtains the origins from a
 * reader, passes each server's origin to verdict(), then either calls MCPLocalTrust::trust() or
 * reports the reason. A flag in the defaults makes later calls return at once.
 */
#include "mcp/mcpstdiotrustmigration.h"

#include "mcp/mcplocaltrust.h"
#include "store/mcpserverconfig.h"
#include "store/modelcontext.h"

namespace pellix::mcp::MCPStdioTrustMigration {

QString rawValue(Reason reason) {
    switch (reason) {
    case Reason::noRecord: return QStringLiteral("noRecord");
    case Reason::arrivedBySync: return QStringLiteral("arrivedBySync");
    case Reason::changedBySyncAfterLocal: return QStringLiteral("changedBySyncAfterLocal");
    case Reason::insertNotInHistory: return QStringLiteral("insertNotInHistory");
    }
    return {};
}

namespace {
// A missing time loses to a present one, and the result is empty only when both are missing.
std::optional<QDateTime> latest(const std::optional<QDateTime> &a, const std::optional<QDateTime> &b) {
    if (!a) return b;
    if (!b) return a;
    return std::max(*a, *b);
}
}  // namespace

// A local insert is the one route to approval; a local change alone does not prove where the
// server came from.
Verdict verdict(const std::optional<Origin> &origin) {
    if (!origin) return Verdict::notProven(Reason::noRecord);
    const auto local = latest(origin->localInsert, origin->localChange);
    const auto synced = latest(origin->syncedInsert, origin->syncedChange);
    if (origin->localInsert) {
        // local holds a value here because localInsert does. Equal times count in favour of this
        // machine. With a local insert at 10:00 and a local change at 12:00, a sync change at
        // 11:00 is still proven, but one at 13:00 is not.
        if (!synced || *synced <= *local) return Verdict::proven();
        return Verdict::notProven(Reason::changedBySyncAfterLocal);
    }
    if (origin->syncedInsert) return Verdict::notProven(Reason::arrivedBySync);
    if (!origin->localChange && !origin->syncedChange) return Verdict::notProven(Reason::noRecord);
    if (origin->syncedChange) return Verdict::notProven(Reason::arrivedBySync);
    // Reached only when a local change is the sole evidence: neither an insert nor a synced change
    // is recorded.
    return Verdict::notProven(Reason::insertNotInHistory);
}

std::optional<QHash<QString, Origin>> readOriginsFromStoreHistory(const Servers &, store::ModelContext &) {
    return std::nullopt;
}

Report seedOnce(store::ModelContext &context, platform::Defaults &defaults, OriginReader originReader) {
    if (defaults.boolValue(QLatin1String(onceKey))) return Report{true, false, {}, {}};
    if (!originReader) originReader = readOriginsFromStoreHistory;

    Servers stdio;
    if (auto fetched = context.fetch(store::FetchDescriptor<store::MCPServerConfig>{})) {
        for (auto &server : *fetched)
            if (server->serverType() == QLatin1String("stdio")) stdio.push_back(server);
    }
    const auto origins = originReader(stdio, context);
    Report report;
    report.historyAvailable = origins.has_value();
    for (const auto &server : stdio) {
        std::optional<Origin> origin;
        if (origins)
            if (auto it = origins->constFind(server->id()); it != origins->cend()) origin = *it;
        // Without origins, or without an entry for this id, origin is empty and the verdict is
        // noRecord. The built-in reader therefore leads to no approvals.
        const Verdict v = verdict(origin);
        if (v.ranHere) {
            MCPLocalTrust::trust(defaults, *server);
            report.trusted.append(server->id());
        } else {
            report.untrusted.insert(server->id(), v.reason);
        }
    }
    // Set after the loop, so a run cut short is repeated; approving the same command line again
    // writes the same fingerprint.
    defaults.setValue(QLatin1String(onceKey), true);
    return report;
}

}  // namespace pellix::mcp::MCPStdioTrustMigration
