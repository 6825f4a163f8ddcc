#pragma once

#include "account/pluskeyvaluestore.h"
#include "platform/clock.h"
#include "sync/hlc.h"
#include "sync/syncapi.h"
#include "sync/synckeyring.h"
#include "worksync/workrunview.h"
#include "worksync/worksyncstate.h"
#include "worksync/workviewstore.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>

namespace pellix::async {
class AsyncEvent;
}

namespace pellix::worksync {

struct WorkSyncCycleResult {
    enum class Kind { failed, done, skipped };
    Kind kind = Kind::done;
    QString message;  // with failed
    static WorkSyncCycleResult failed(QString m) { return {Kind::failed, std::move(m)}; }
    static WorkSyncCycleResult done() { return {Kind::done, {}}; }
    static WorkSyncCycleResult skipped() { return {Kind::skipped, {}}; }
    bool operator==(const WorkSyncCycleResult &) const = default;
};

enum class WorkDecisionSendResult { sent, alreadyAnswered, queued, notWaiting, notAllowed };

// The encrypted exchange of run views and approval decisions with the user's other devices.
// Confined to the thread of context(): every member is called there (callers use async::runOn),
// and the closures are called there too. One channel serves both roles: it publishes this
// computer's runs while sharing() holds and follows the runs another computer shares.
class WorkSyncChannel : public std::enable_shared_from_this<WorkSyncChannel> {
public:
    using KeyringProvider = std::function<std::optional<sync::SyncKeyring>()>;
    using Gate = std::function<bool()>;
    using DecisionHandler = std::function<QCoro::Task<void>(WorkDecisionRecord)>;
    using OwnedRunIds = std::function<QCoro::Task<QSet<QString>>()>;
    using RunProvider = std::function<QCoro::Task<std::optional<work::WorkRun>>(QString)>;

    static inline const QString stateKey = QStringLiteral("work.sync.state.v1");
    static inline const QString clockKey = QStringLiteral("work.sync.clock.v1");
    static inline const QString ownerKey = QStringLiteral("work.sync.owner.v1");
    static inline const QString platformTag = QStringLiteral("linux");
    static inline const QString noClockNode = QStringLiteral("ios-000000000000");
    static inline const QString notFinishedText = QStringLiteral("The Work sync could not finish.");
    static constexpr int pageLimit = 200;
    static constexpr int givenUpAfter = 3;
    static constexpr std::size_t keptViews = 50;
    static constexpr qsizetype keptAnswers = 100;
    static constexpr std::size_t keptOwnRecords = 50;
    static constexpr std::int64_t terminalRecordAgeMs = 2'592'000'000;
    static constexpr std::int64_t unforcedIntervalMs = 2000;
    static constexpr qsizetype maxDecisionPlaintext = 1'048'535;

    // When the saved state and views are read: while it is made (on the channel's thread), or
    // at load(), for a channel made on one thread to live on another.
    enum class Loading { now, atLoad };

    WorkSyncChannel(std::shared_ptr<sync::SyncAPI> api, KeyringProvider keyring, Gate enabled, Gate sharing, Gate canWrite,
                    std::shared_ptr<account::PlusKeyValueStore> kv, std::shared_ptr<WorkViewStoring> viewStore,
                    QString platform, std::shared_ptr<const platform::Clock> clock, Loading loading = Loading::now);
    // Reads the saved state and views; the first call on the channel's thread of a channel made
    // with Loading::atLoad.
    void load();
    ~WorkSyncChannel();

    // The object whose thread the channel lives on.
    QObject *context() { return &m_anchor; }

    void setHandlers(DecisionHandler decision, OwnedRunIds owned, RunProvider provider);
    std::vector<WorkRunView> views() const;
    std::optional<WorkRunView> view(const QString &id) const;
    int unverifiedCount() const { return m_skippedUnverified; }
    void hideLocally(const QString &id);
    void forgetEverythingLocal();
    // The account now signed in: what was kept for another one (whose sign-in ended without a
    // sign-out) is forgotten first, so none of it is shown or sent under this one. Kept state of
    // no recorded account (an earlier build's) is taken as this one's.
    void bindOwner(const QString &uid);
    bool hasAnswered(const QString &approvalId) const;
    // No key ring for the signed-in account: nothing can be followed until Sync is on here.
    bool keyringMissing() const { return !m_keyring || !m_keyring().has_value(); }
    void noteRun(const work::WorkRun &run);
    QCoro::Task<void> flush(bool force);
    QCoro::Task<void> deleteRun(QString runId);
    QCoro::Task<void> removeAllOwnRecords();
    QCoro::Task<WorkSyncCycleResult> runCycle(std::stop_token stop = {});
    QCoro::Task<WorkDecisionSendResult> sendDecision(QString runId, bool approve, std::stop_token stop = {});

    // For tests and the host's diagnostics.
    const WorkSyncState &state() const { return m_state; }
    bool isDirty(const QString &runId) const { return m_dirty.contains(runId); }
    const sync::HlcClock *clock() const { return m_clock.get(); }

private:
    struct PageNotSettled {};

    QCoro::Task<bool> publish(work::WorkRun run, sync::SyncKeyring keyring);
    // Sends one withdrawal; true when the server confirmed it.
    QCoro::Task<bool> withdraw(QString recordId);
    QCoro::Task<void> withdrawStale();
    QCoro::Task<WorkSyncCycleResult> cycleBody(std::stop_token stop);
    QCoro::Task<void> pullChanges(sync::SyncKeyring keys, std::stop_token stop);
    QCoro::Task<bool> applyRunRecord(sync::SyncRemoteRecord record, sync::SyncKeyring keys, QSet<QString> owned,
                                     std::stop_token stop);
    QCoro::Task<bool> applyDecisionRecord(sync::SyncRemoteRecord record, sync::SyncKeyring keys, QSet<QString> owned,
                                          std::stop_token stop);
    // A record fetched for a Work record of the feed; a failed fetch is settled once given up.
    struct Fetched {
        bool failed = false;
        bool settled = true;
        std::optional<sync::SyncRemoteRecord> record;
    };
    QCoro::Task<Fetched> fetchRecord(QString id, std::stop_token stop);
    bool noteTransientFailure(const QString &id);
    QCoro::Task<void> pruneOwnRecords();
    void markAnswered(const QString &id);
    QCoro::Task<WorkDecisionSendResult> sealAndSendDecision(WorkSyncPendingDecision decision, sync::SyncKeyring keyring);
    QCoro::Task<void> retryPendingDecisions();
    QCoro::Task<void> rekeyOwnRecords(QString currentKeyId);
    QCoro::Task<QSet<QString>> ownedIds();

    void ensureClock();
    void restartClock();
    QString stamp();
    void saveState();
    void storeViews();
    void trimViews();
    std::optional<QByteArray> openEnvelope(const sync::SyncRemoteRecord &record, const QString &id, const sync::SyncKeyring &keys);

    QObject m_anchor;
    std::shared_ptr<sync::SyncAPI> m_api;
    KeyringProvider m_keyring;
    Gate m_enabled;
    Gate m_sharing;
    Gate m_canWrite;
    std::shared_ptr<account::PlusKeyValueStore> m_kv;
    std::shared_ptr<WorkViewStoring> m_viewStore;
    QString m_platform;
    std::shared_ptr<const platform::Clock> m_wallClock;

    WorkSyncState m_state;
    std::unique_ptr<sync::HlcClock> m_clock;
    std::map<QString, work::WorkRun> m_dirty;
    std::map<QString, WorkRunView> m_viewsByRun;
    int m_skippedUnverified = 0;
    std::map<QString, int> m_transientFailures;
    DecisionHandler m_decisionHandler;
    OwnedRunIds m_ownedRunIds;
    RunProvider m_runProvider;

    // Cycles run one at a time; a second waits for the first.
    bool m_cycleRunning = false;
    std::deque<std::shared_ptr<async::AsyncEvent>> m_cycleWaiters;
};

}  // namespace pellix::worksync
