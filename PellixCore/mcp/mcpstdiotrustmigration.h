#pragma once

#include "platform/defaults.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pellix::store {
class MCPServerConfig;
class ModelContext;
}  // namespace pellix::store

namespace pellix::mcp {

// Seeds local trust once from what the store's history proves about each local server: one
// this machine inserted, and no sync import changed afterwards, is approved.
namespace MCPStdioTrustMigration {

inline constexpr const char *onceKey = "mcp.localTrust.seededFromEvidence.v1";

struct Origin {
    std::optional<QDateTime> localInsert;
    std::optional<QDateTime> localChange;
    std::optional<QDateTime> syncedInsert;
    std::optional<QDateTime> syncedChange;
    bool operator==(const Origin &) const = default;
};

enum class Reason { noRecord, arrivedBySync, changedBySyncAfterLocal, insertNotInHistory };
QString rawValue(Reason reason);

struct Verdict {
    bool ranHere = false;
    Reason reason = Reason::noRecord;  // when not ranHere
    bool operator==(const Verdict &) const = default;
    static Verdict proven() { return {true, Reason::noRecord}; }
    static Verdict notProven(Reason r) { return {false, r}; }
};

struct Report {
    bool alreadyDone = false;
    bool historyAvailable = false;
    QStringList trusted;
    QHash<QString, Reason> untrusted;
    bool operator==(const Report &) const = default;
};

using Servers = std::vector<std::shared_ptr<store::MCPServerConfig>>;
// Nothing when the store keeps no history.
using OriginReader = std::function<std::optional<QHash<QString, Origin>>(const Servers &, store::ModelContext &)>;

Verdict verdict(const std::optional<Origin> &origin);
// This store keeps no transaction history, so it proves nothing.
std::optional<QHash<QString, Origin>> readOriginsFromStoreHistory(const Servers &servers, store::ModelContext &context);
Report seedOnce(store::ModelContext &context, platform::Defaults &defaults, OriginReader originReader = {});

}  // namespace MCPStdioTrustMigration
}  // namespace pellix::mcp
