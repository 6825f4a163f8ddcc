#pragma once

#include "syncstore/syncrecordstate.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <expected>
#include <optional>
#include <utility>
#include <vector>

namespace pellix::syncstore {

// Why a read or a save of the sync state failed (SQLite's message).
struct SyncStateStoreError {
    QString message;
    bool operator==(const SyncStateStoreError &) const = default;
};

template <class T>
using SyncChecked = std::expected<T, SyncStateStoreError>;
using SyncDone = SyncChecked<void>;

// The sync-state store. Each operation has two forms: the checked one (`...Checked`) reports a
// failed read or save, so the engine never mistakes a failure for an empty answer; the plain
// one answers nothing, an empty list or 0 instead and drops a failed save (what the screens'
// counts want).
class SyncStateStoring {
public:
    virtual ~SyncStateStoring() = default;

    virtual QCoro::Task<SyncChecked<std::optional<SyncRecordState>>> stateChecked(QString recordId) = 0;
    virtual QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> statesChecked(QString type) = 0;
    // The states of those records that have one, in one read (a pulled page's).
    virtual QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> statesOfChecked(QStringList recordIds);
    virtual QCoro::Task<SyncDone> upsertChecked(SyncRecordState state) = 0;
    virtual QCoro::Task<SyncDone> upsertChecked(std::vector<SyncRecordState> states) = 0;
    // The states, then each meta entry in order, in one visit to the store: the first write that
    // fails ends it and is reported, and nothing after it is written.
    virtual QCoro::Task<SyncDone> upsertThenPutMetaChecked(std::vector<SyncRecordState> states,
                                                           std::vector<std::pair<QString, QString>> meta) = 0;
    virtual QCoro::Task<SyncDone> deleteStateChecked(QString recordId) = 0;
    virtual QCoro::Task<SyncDone> clearStatesChecked() = 0;
    virtual QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> pendingChecked() = 0;
    virtual QCoro::Task<SyncChecked<int>> pendingCountChecked() = 0;
    // The thread's messages with a write waiting to go (one restored here over its deletion too).
    virtual QCoro::Task<SyncChecked<int>> pendingMessageCountChecked(QString threadRecordId) = 0;
    virtual QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> parkedChecked() = 0;
    virtual QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> unappliedChecked(QStringList types) = 0;
    virtual QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> problemsChecked(int limit) = 0;
    virtual QCoro::Task<SyncChecked<int>> rejectedCountChecked() = 0;
    virtual QCoro::Task<SyncChecked<int>> unreadableCountChecked() = 0;
    virtual QCoro::Task<SyncChecked<int>> syncedCountChecked() = 0;
    virtual QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> messageStatesChecked(QString threadRecordId) = 0;
    // The chat's message states that hold a deletion, sent or waiting, whatever form was served since.
    virtual QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> messageDeletionsChecked(QString threadRecordId) = 0;
    // The thread's messages closed under its deletion here, to come back with it: from their plaintext
    // kept, or, one never shown here with none kept, fetched again.
    virtual QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> closedMessagesChecked(QString threadRecordId) = 0;
    virtual QCoro::Task<SyncDone> retireMessagesChecked(QString threadRecordId, qint64 now) = 0;
    virtual QCoro::Task<SyncChecked<QStringList>> syncedRecordIdsChecked() = 0;
    virtual QCoro::Task<SyncDone> resetToUnsyncedChecked(QStringList recordIds, qint64 now) = 0;
    virtual QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> onOlderKeyChecked(QString keyId) = 0;
    virtual QCoro::Task<SyncChecked<std::optional<QString>>> metaChecked(QString key) = 0;
    virtual QCoro::Task<SyncDone> putMetaChecked(QString key, QString value) = 0;
    virtual QCoro::Task<SyncDone> dropMetaChecked(QString key) = 0;
    virtual QCoro::Task<SyncDone> clearMetaChecked() = 0;
    virtual QCoro::Task<SyncDone> addConflictChecked(SyncConflict conflict) = 0;
    virtual QCoro::Task<SyncChecked<std::vector<SyncConflict>>> conflictsChecked() = 0;
    virtual QCoro::Task<SyncDone> dismissConflictChecked(qint64 serial) = 0;
    virtual QCoro::Task<SyncDone> dismissAllConflictsChecked() = 0;
    virtual QCoro::Task<SyncDone> clearConflictsChecked() = 0;
    // Pulled deletions held for restoring: one per record id (a second replaces the first),
    // listed newest first. A holding is synced to disk before it answers; inside a batch it
    // commits what the batch wrote so far with it, and the batch goes on.
    virtual QCoro::Task<SyncDone> holdDeletionChecked(SyncHeldDeletion held) = 0;
    // A holding written in parts, synced by syncHeldChecked: inside a batch each part goes into
    // it unsynced, so the holdings of a whole page take one sync; outside one each part is
    // synced at once. Each answers the room left under the entities' bound.
    virtual QCoro::Task<SyncChecked<qint64>> stageHeldDeletionChecked(SyncHeldDeletion held) = 0;
    // More entities of a staged holding, within the bound.
    virtual QCoro::Task<SyncChecked<qint64>> stageHeldEntitiesChecked(QString recordId, std::vector<SyncHeldEntity> entities) = 0;
    // What was staged, synced to disk: inside a batch the batch so far is committed with it, and
    // the batch goes on.
    virtual QCoro::Task<SyncDone> syncHeldChecked() = 0;
    virtual QCoro::Task<SyncChecked<std::vector<SyncHeldDeletion>>> heldDeletionsChecked() = 0;
    // The whole entities held with those deletions, in the order held.
    virtual QCoro::Task<SyncChecked<std::vector<SyncHeldEntity>>> heldEntitiesChecked(QStringList recordIds) = 0;
    virtual QCoro::Task<SyncDone> dropHeldDeletionsChecked(QStringList recordIds) = 0;
    // Drops those held before the time given.
    virtual QCoro::Task<SyncDone> purgeHeldDeletionsChecked(qint64 before) = 0;
    virtual QCoro::Task<SyncDone> clearHeldDeletionsChecked() = 0;

    // Every write from here to `endBatchChecked` lands in one transaction (one sync to disk):
    // a crash keeps all of them or none. `endBatchChecked` commits; a batch the store lost
    // (rolled back under it) reports a failure there and fails every write meant for it.
    // A store that cannot batch writes each at once.
    virtual QCoro::Task<SyncDone> beginBatchChecked();
    virtual QCoro::Task<SyncDone> endBatchChecked();
    // Ends the batch with none of its writes (a store that cannot batch keeps them).
    virtual QCoro::Task<void> cancelBatch();

    QCoro::Task<std::optional<SyncRecordState>> state(QString recordId);
    QCoro::Task<std::vector<SyncRecordState>> states(QString type);
    QCoro::Task<void> upsert(SyncRecordState state);
    QCoro::Task<void> upsert(std::vector<SyncRecordState> states);
    QCoro::Task<void> deleteState(QString recordId);
    QCoro::Task<void> clearStates();
    QCoro::Task<std::vector<SyncRecordState>> pending();
    QCoro::Task<int> pendingCount();
    QCoro::Task<int> pendingMessageCount(QString threadRecordId);
    QCoro::Task<std::vector<SyncRecordState>> parked();
    QCoro::Task<std::vector<SyncRecordState>> unapplied(QStringList types);
    QCoro::Task<std::vector<SyncRecordState>> problems(int limit);
    QCoro::Task<int> rejectedCount();
    QCoro::Task<int> unreadableCount();
    QCoro::Task<int> syncedCount();
    QCoro::Task<std::vector<SyncRecordState>> messageStates(QString threadRecordId);
    QCoro::Task<void> retireMessages(QString threadRecordId, qint64 now);
    QCoro::Task<QStringList> syncedRecordIds();
    QCoro::Task<void> resetToUnsynced(QStringList recordIds, qint64 now);
    QCoro::Task<std::vector<SyncRecordState>> onOlderKey(QString keyId);
    QCoro::Task<std::optional<QString>> meta(QString key);
    QCoro::Task<void> putMeta(QString key, QString value);
    QCoro::Task<void> dropMeta(QString key);
    QCoro::Task<void> clearMeta();
    QCoro::Task<void> addConflict(SyncConflict conflict);
    QCoro::Task<std::vector<SyncConflict>> conflicts();
    QCoro::Task<void> dismissConflict(qint64 serial);
    QCoro::Task<void> dismissAllConflicts();
    QCoro::Task<void> clearConflicts();
    QCoro::Task<std::vector<SyncHeldDeletion>> heldDeletions();
    QCoro::Task<void> clearHeldDeletions();
};

}  // namespace pellix::syncstore
