#pragma once

#include "account/plusclock.h"
#include "account/pluskeyvaluestore.h"
#include "cloudagents/agentsapirecords.h"

#include <QList>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace pellix::cloudagents {

struct AgentStoredResult {
    QString runId;
    QString jobId;
    QString envelope;
    AgentRunStatus status = AgentRunStatus::unknown;
    qint64 startedAtMs = 0;
    std::optional<qint64> finishedAtMs;
    qint64 storedAtMs = 0;
    bool operator==(const AgentStoredResult &) const = default;
};

struct AgentStoredProposal {
    QString itemId;
    QString jobId;
    QString runId;
    QString envelope;
    AgentInboxStatus serverStatus = AgentInboxStatus::unknown;
    qint64 createdAtMs = 0;
    qint64 expiresAtMs = 0;
    qint64 storedAtMs = 0;
    bool operator==(const AgentStoredProposal &) const = default;
};

enum class AgentLedgerState { decidingApprove, decidingDeny, approved, denied };
QString rawValue(AgentLedgerState state);

struct AgentLedgerEntry {
    AgentLedgerState state = AgentLedgerState::denied;
    bool performed = false;
    qint64 atMs = 0;
    bool operator==(const AgentLedgerEntry &) const = default;
};

// Sealed results and proposals as files (never opened here), the decision ledger and the owner
// of the local data. Ledger and owner reads that fail are told apart from "nothing stored":
// writing back after a failed read would erase every decision.
class AgentLocalStore {
public:
    static constexpr const char *ledgerKey = "agents.ledger.v1";
    static constexpr const char *ownerKey = "agents.owner.v1";
    static constexpr int resultKeepDays = 90;
    static constexpr int ledgerKeepDays = 100;

    static QString defaultDirectory();
    // Whether the folder holds a sealed result or proposal, which only a device registered with
    // the service is sent.
    static bool holdsSealed(const QString &directory);
    // The keychain service of the ledger, owner, consent and the service's small records.
    static QString serviceName();

    AgentLocalStore(QString directory, std::shared_ptr<account::PlusKeyValueStore> kv,
                    std::shared_ptr<const account::PlusClock> clock);

    const QString &directory() const { return m_dir; }
    bool hasResult(const QString &runId) const;
    bool hasProposal(const QString &itemId) const;
    bool saveResult(const AgentStoredResult &result);
    bool saveProposal(const AgentStoredProposal &proposal);
    QList<AgentStoredResult> results();
    QList<AgentStoredProposal> proposals();
    std::optional<AgentStoredResult> result(const QString &runId);
    std::optional<AgentStoredProposal> proposal(const QString &itemId);
    void deleteResult(const QString &runId);

    std::optional<AgentLedgerEntry> ledger(const QString &itemId);
    // False when nothing was stored (no canonical id, the ledger could not be read or written).
    bool setLedger(const QString &itemId, AgentLedgerState state, std::optional<bool> performed = std::nullopt);
    bool claimPerform(const QString &itemId);

    // `unreadable` when the keychain could not answer.
    account::PlusStoreRead ownerUid() const;
    bool setOwnerUid(const std::optional<QString> &uid);

    int prune();
    void wipe();

private:
    QString resultPath(const QString &canonicalId) const;
    QString proposalPath(const QString &canonicalId) const;
    bool writeFile(const QString &folder, const QString &path, const QByteArray &bytes);
    struct Ledger;
    std::optional<Ledger> readLedger();
    bool writeLedger(const Ledger &ledger);

    QString m_dir;
    std::shared_ptr<account::PlusKeyValueStore> m_kv;
    std::shared_ptr<const account::PlusClock> m_clock;
    std::recursive_mutex m_lock;
};

}  // namespace pellix::cloudagents
