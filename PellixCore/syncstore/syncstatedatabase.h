#pragma once

#include "syncstore/syncstatestoring.h"

#include <functional>
#include <memory>

namespace SQLite {
class Database;
}

namespace pellix::syncstore {

// The sync state's tables on one SQLite connection, used from one thread at a time.
// Every operation runs in one transaction and reports a failed read or write.
class SyncStateDatabase {
public:
    static constexpr int schemaVersion = 4;

    // Takes an open connection whose tables are in place (SyncStoreContainer makes them).
    explicit SyncStateDatabase(std::unique_ptr<SQLite::Database> db);
    ~SyncStateDatabase();

    // Missing tables and indexes made and `user_version` stamped, a file of an earlier version
    // brought up to this one; refuses a file of another schema without touching it.
    enum class Layout { ours, foreign };
    static Layout prepare(SQLite::Database &db);  // throws SQLite::Exception

    SyncChecked<std::optional<SyncRecordState>> state(const QString &recordId);
    SyncChecked<std::vector<SyncRecordState>> states(const QString &type);
    SyncChecked<std::vector<SyncRecordState>> statesOf(const QStringList &recordIds);
    SyncDone upsert(const SyncRecordState &state);
    SyncDone upsert(const std::vector<SyncRecordState> &states);
    SyncDone deleteState(const QString &recordId);
    SyncDone clearStates();
    SyncChecked<std::vector<SyncRecordState>> pending();
    SyncChecked<int> pendingCount();
    SyncChecked<int> pendingMessageCount(const QString &threadRecordId);
    SyncChecked<std::vector<SyncRecordState>> parked();
    SyncChecked<std::vector<SyncRecordState>> unapplied(const QStringList &types);
    SyncChecked<std::vector<SyncRecordState>> problems(int limit);
    SyncChecked<int> rejectedCount();
    SyncChecked<int> unreadableCount();
    SyncChecked<int> syncedCount();
    SyncChecked<std::vector<SyncRecordState>> messageStates(const QString &threadRecordId);
    SyncChecked<std::vector<SyncRecordState>> messageDeletions(const QString &threadRecordId);
    SyncChecked<std::vector<SyncRecordState>> closedMessages(const QString &threadRecordId);
    SyncDone retireMessages(const QString &threadRecordId, qint64 now);
    SyncChecked<QStringList> syncedRecordIds();
    SyncDone resetToUnsynced(const QStringList &recordIds, qint64 now);
    SyncChecked<std::vector<SyncRecordState>> onOlderKey(const QString &keyId);
    SyncChecked<std::optional<QString>> meta(const QString &key);
    SyncDone putMeta(const QString &key, const QString &value);
    SyncDone dropMeta(const QString &key);
    SyncDone clearMeta();
    SyncDone addConflict(const SyncConflict &conflict);
    SyncChecked<std::vector<SyncConflict>> conflicts();
    SyncDone dismissConflict(qint64 serial);
    SyncDone dismissAllConflicts();
    SyncDone clearConflicts();
    // Synced to disk before it returns; inside a batch, with what the batch wrote so far.
    SyncDone holdDeletion(const SyncHeldDeletion &held);
    // Unsynced inside a batch (syncHeld syncs them), synced at once outside one; each answers
    // the room left under the entities' bound.
    SyncChecked<qint64> stageHeldDeletion(const SyncHeldDeletion &held);
    SyncChecked<qint64> stageHeldEntities(const QString &recordId, const std::vector<SyncHeldEntity> &entities);
    // The batch so far committed and on disk: its log synced, or the file where no log is open.
    SyncDone syncHeld();
    SyncChecked<std::vector<SyncHeldDeletion>> heldDeletions();
    SyncChecked<std::vector<SyncHeldEntity>> heldEntities(const QStringList &recordIds);
    SyncDone dropHeldDeletions(const QStringList &recordIds);
    SyncDone purgeHeldDeletions(qint64 before);
    SyncDone clearHeldDeletions();

    // One transaction around every operation until endBatch, each operation a savepoint in it.
    SyncDone beginBatch();
    SyncDone endBatch();
    // Undoes every write since beginBatch.
    void cancelBatch();

    SQLite::Database &connection() { return *m_db; }

private:
    // The work in an operation of its own; outside a batch its commit is synced to disk.
    SyncChecked<qint64> staged(const std::function<qint64()> &work);
    // The entities that fit the bound, the rest counted where they carry attachments; the room left.
    qint64 putHeldEntities(const QString &recordId, const std::vector<SyncHeldEntity> &entities);
    // The held deletions of those records and their entities, inside an operation.
    void dropHeld(const QStringList &recordIds);

    std::unique_ptr<SQLite::Database> m_db;
    bool m_batch = false;
};

}  // namespace pellix::syncstore
