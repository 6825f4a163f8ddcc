/*
 * Puts a SyncStateDatabase behind the SyncStateStoring interface as a set of awaitable operations.
 * A call returns a QCoro task, and its outcome reaches the caller as a SyncChecked value, a
 * SyncDone, or nothing at all for cancelBatch. The database and the thread pool that serves as the
 * lane are the shared state, both held by shared pointers. Work that needs several writes kept
 * together goes through one combined call or through the batch calls.
 */
#pragma once

#include "syncstore/syncstatestoring.h"

#include <QThreadPool>

#include <memory>

namespace pellix::syncstore {

// A forward declaration is enough for the shared pointer member, which fixes its deleter when it
// is created. Code that creates or destroys the unique pointer passed to the constructor needs the
// full type.
class SyncStateDatabase;

// The persistent sync-state store: every operation runs on the store's own thread, one at a
// time and each to its end, awaited by the caller.
class SwiftDataSyncStateStore final : public SyncStateStoring {
public:
    SwiftDataSyncStateStore(std::unique_ptr<SyncStateDatabase> db, bool inMemory = false);
    ~SwiftDataSyncStateStore() override;

    // The file could not be used and this process keeps its sync state in memory.
    bool inMemory() const { return m_inMemory; }

    // Parameters are taken by value here and below: a coroutine keeps its own copy, while a
    // reference could dangle once the caller's temporary is gone and the task is still suspended.
    QCoro::Task<SyncChecked<std::optional<SyncRecordState>>> stateChecked(QString recordId) override;
    QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> statesChecked(QString type) override;
    QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> statesOfChecked(QStringList recordIds) override;
    QCoro::Task<SyncDone> upsertChecked(SyncRecordState state) override;
    QCoro::Task<SyncDone> upsertChecked(std::vector<SyncRecordState> states) override;
    // States and meta travel in one operation, so no other operation of this store can run between
    // the two parts, as it could between two separately awaited calls.
    QCoro::Task<SyncDone> upsertThenPutMetaChecked(std::vector<SyncRecordState> states,
                                                   std::vector<std::pair<QString, QString>> meta) override;
    QCoro::Task<SyncDone> deleteStateChecked(QString recordId) override;
    QCoro::Task<SyncDone> clearStatesChecked() override;
    QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> pendingChecked() override;
    QCoro::Task<SyncChecked<int>> pendingCountChecked() override;
    QCoro::Task<SyncChecked<int>> pendingMessageCountChecked(QString threadRecordId) override;
    QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> parkedChecked() override;
    QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> unappliedChecked(QStringList types) override;
    QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> problemsChecked(int limit) override;
    QCoro::Task<SyncChecked<int>> rejectedCountChecked() override;
    QCoro::Task<SyncChecked<int>> unreadableCountChecked() override;
    QCoro::Task<SyncChecked<int>> syncedCountChecked() override;
    QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> messageStatesChecked(QString threadRecordId) override;
    QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> messageDeletionsChecked(QString threadRecordId) override;
    QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> closedMessagesChecked(QString threadRecordId) override;
    QCoro::Task<SyncDone> retireMessagesChecked(QString threadRecordId, qint64 now) override;
    QCoro::Task<SyncChecked<QStringList>> syncedRecordIdsChecked() override;
    QCoro::Task<SyncDone> resetToUnsyncedChecked(QStringList recordIds, qint64 now) override;
    QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> onOlderKeyChecked(QString keyId) override;
    QCoro::Task<SyncChecked<std::optional<QString>>> metaChecked(QString key) override;
    QCoro::Task<SyncDone> putMetaChecked(QString key, QString value) override;
    QCoro::Task<SyncDone> dropMetaChecked(QString key) override;
    QCoro::Task<SyncDone> clearMetaChecked() override;
    QCoro::Task<SyncDone> addConflictChecked(SyncConflict conflict) override;
    QCoro::Task<SyncChecked<std::vector<SyncConflict>>> conflictsChecked() override;
    QCoro::Task<SyncDone> dismissConflictChecked(qint64 serial) override;
    QCoro::Task<SyncDone> dismissAllConflictsChecked() override;
    QCoro::Task<SyncDone> clearConflictsChecked() override;
    QCoro::Task<SyncDone> holdDeletionChecked(SyncHeldDeletion held) override;
    QCoro::Task<SyncChecked<qint64>> stageHeldDeletionChecked(SyncHeldDeletion held) override;
    QCoro::Task<SyncChecked<qint64>> stageHeldEntitiesChecked(QString recordId, std::vector<SyncHeldEntity> entities) override;
    QCoro::Task<SyncDone> syncHeldChecked() override;
    QCoro::Task<SyncChecked<std::vector<SyncHeldDeletion>>> heldDeletionsChecked() override;
    QCoro::Task<SyncChecked<std::vector<SyncHeldEntity>>> heldEntitiesChecked(QStringList recordIds) override;
    QCoro::Task<SyncDone> dropHeldDeletionsChecked(QStringList recordIds) override;
    QCoro::Task<SyncDone> purgeHeldDeletionsChecked(qint64 before) override;
    QCoro::Task<SyncDone> clearHeldDeletionsChecked() override;
    // A batch spans several awaited calls, so order matters: begin first, then the writes, then
    // either end or cancel.
    QCoro::Task<SyncDone> beginBatchChecked() override;
    QCoro::Task<SyncDone> endBatchChecked() override;
    QCoro::Task<void> cancelBatch() override;

private:
    // Takes over from the constructor's unique pointer. Declared before the lane, it is destroyed
    // after it, so a pool destroyed with the store waits for its tasks while this reference still
    // holds the database.
    std::shared_ptr<SyncStateDatabase> m_db;
    // A QThreadPool runs tasks one at a time only while its maximum thread count is one; the
    // ordering promised for the class depends on that limit.
    std::shared_ptr<QThreadPool> m_lane;
    bool m_inMemory;
};

}  // namespace pellix::syncstore
