/*
 * Puts an asynchronous face on a synchronous state database: each call packs its arguments into a
 * job, queues it on a private one-thread pool and hands the job's result back to the awaiting
 * caller. The shared state is the database and that pool, and jobs hold their own reference to the
 * database. With a single worker, a job has the database to itself among this store's calls, but
 * nothing ties two calls together. Work that must not be interleaved with other callers therefore
 * has to go into a single job.
 */
#include "syncstore/swiftdatasyncstatestore.h"

#include "async/poolwork.h"
#include "syncstore/syncstatedatabase.h"

namespace pellix::syncstore {

// Takes over an already built database. The unique_ptr becomes the shared member that jobs copy,
// so the database lives until the store and the last job holding it are gone. inMemory is kept as
// given and changes nothing in how the lane is set up here.
SwiftDataSyncStateStore::SwiftDataSyncStateStore(std::unique_ptr<SyncStateDatabase> db, bool inMemory)
    : m_db(std::move(db)), m_lane(std::make_shared<QThreadPool>()), m_inMemory(inMemory) {
    // One thread is what serializes access, since this store takes no lock around the database.
    // With two, a read could enter the database in the middle of a write, and jobs queued one
    // after the other could overlap or finish out of order.
    m_lane->setMaxThreadCount(1);
    // A negative timeout turns off thread expiry. By default an idle pool thread exits after a
    // while and a new one is started for the next job; here the same worker stays for the life of
    // the pool, so the database isn't handed from thread to thread between jobs.
    m_lane->setExpiryTimeout(-1);
}

// Blocks the destroying thread until queued and running jobs have finished, so writes already on
// the lane still reach the database. A job must therefore never wait for the thread that destroys
// the store, or neither would move again. Callers may still be waiting to resume after this
// returns.
SwiftDataSyncStateStore::~SwiftDataSyncStateStore() { m_lane->waitForDone(); }

// The pattern the other methods follow. Members are read before the first suspension and not
// touched after it, so a resumed coroutine doesn't depend on the store still existing. The result
// has two levels: the checked wrapper carries a failed read, while an empty optional inside a
// successful one is a different answer and mustn't be treated as an error.
QCoro::Task<SyncChecked<std::optional<SyncRecordState>>> SwiftDataSyncStateStore::stateChecked(QString recordId) {
    // The pool is passed on by reference, so the coroutine frame keeps its own shared pointer to
    // it. Without this copy, destroying the store while a caller is suspended could leave that
    // reference dangling.
    auto lane = m_lane;
    // The job captures the database pointer and the arguments by value, never `this` or references
    // to the parameters, because it runs on another thread and may outlive the call's frame.
    std::function<SyncChecked<std::optional<SyncRecordState>>()> work = [db = m_db, recordId] { return db->state(recordId); };
    auto running = async::onPool<SyncChecked<std::optional<SyncRecordState>>>(*lane, std::move(work));
    // A QCoro task can be moved but not copied, and awaiting it as an rvalue lets the result be
    // moved out instead of copied, which matters for the methods that return whole vectors.
    co_return co_await std::move(running);
}

QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> SwiftDataSyncStateStore::statesChecked(QString type) {
    auto lane = m_lane;
    std::function<SyncChecked<std::vector<SyncRecordState>>()> work = [db = m_db, type] { return db->states(type); };
    auto running = async::onPool<SyncChecked<std::vector<SyncRecordState>>>(*lane, std::move(work));
    co_return co_await std::move(running);
}

QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> SwiftDataSyncStateStore::statesOfChecked(QStringList recordIds) {
    auto lane = m_lane;
    // Copying the list into the job is cheap: Qt strings and string lists are implicitly shared
    // with atomic reference counts, so the copy can also cross to the lane's thread while the
    // caller keeps its own.
    std::function<SyncChecked<std::vector<SyncRecordState>>()> work = [db = m_db, recordIds] { return db->statesOf(recordIds); };
    auto running = async::onPool<SyncChecked<std::vector<SyncRecordState>>>(*lane, std::move(work));
    co_return co_await std::move(running);
}

QCoro::Task<SyncDone> SwiftDataSyncStateStore::upsertChecked(SyncRecordState state) {
    auto lane = m_lane;
    std::function<SyncDone()> work = [db = m_db, state] { return db->upsert(state); };
    auto running = async::onPool<SyncDone>(*lane, std::move(work));
    co_return co_await std::move(running);
}

// Hands the whole vector to the database in one job, so no other call of this store can run
// between two of its records, unlike a loop over the single-record overload, where each record is
// a job of its own.
QCoro::Task<SyncDone> SwiftDataSyncStateStore::upsertChecked(std::vector<SyncRecordState> states) {
    auto lane = m_lane;
    // The vector is moved into the closure to avoid copying the records. The lambda isn't mutable,
    // so the database sees the captured vector as const.
    std::function<SyncDone()> work = [db = m_db, states = std::move(states)] { return db->upsert(states); };
    auto running = async::onPool<SyncDone>(*lane, std::move(work));
    co_return co_await std::move(running);
}

// Writes records and then metadata in one job, so no other call on this store can see or change
// the database between the two steps. The order is a promise to callers: metadata is written only
// once the records have been accepted, so a stored key can't run ahead of the records it goes
// with.
QCoro::Task<SyncDone> SwiftDataSyncStateStore::upsertThenPutMetaChecked(std::vector<SyncRecordState> states,
                                                                        std::vector<std::pair<QString, QString>> meta) {
    auto lane = m_lane;
    // The return type is spelled out because the final `return {}` gives the compiler nothing to
    // deduce from.
    std::function<SyncDone()> work = [db = m_db, states = std::move(states), meta = std::move(meta)]() -> SyncDone {
        // An empty record list skips the database call and goes straight to the metadata. If the
        // upsert fails, its error is returned and no key is written.
        if (!states.empty())
            if (auto upserted = db->upsert(states); !upserted) return upserted;
        // Pairs are written in the order given, so for a repeated key the last put comes last. The
        // first failure ends the loop: with three pairs where the second fails, the first has been
        // put, the third is never tried, and the caller gets the second's error. Nothing here
        // undoes the earlier puts or the upsert.
        for (const auto &[key, value] : meta)
            if (auto put = db->putMeta(key, value); !put) return put;
        // Reached when no step failed, which includes the case where both lists are empty and the
        // database wasn't touched.
        return {};
    };
    auto running = async::onPool<SyncDone>(*lane, std::move(work));
    co_return co_await std::move(running);
}

QCoro::Task<SyncDone> SwiftDataSyncStateStore::deleteStateChecked(QString recordId) {
    auto lane = m_lane;
    std::function<SyncDone()> work = [db = m_db, recordId] { return db->deleteState(recordId); };
    auto running = async::onPool<SyncDone>(*lane, std::move(work));
    co_return co_await std::move(running);
}

// Clearing states, metadata, conflicts and held deletions are four separate jobs. A caller that
// needs several of them must await and check each one, as a failure in one doesn't stop or undo
// the others.
QCoro::Task<SyncDone> SwiftDataSyncStateStore::clearStatesChecked() {
    auto lane = m_lane;
    std::function<SyncDone()> work = [db = m_db] { return db->clearStates(); };
    auto running = async::onPool<SyncDone>(*lane, std::move(work));
    co_return co_await std::move(running);
}

QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> SwiftDataSyncStateStore::pendingChecked() {
    auto lane = m_lane;
    std::function<SyncChecked<std::vector<SyncRecordState>>()> work = [db = m_db] { return db->pending(); };
    auto running = async::onPool<SyncChecked<std::vector<SyncRecordState>>>(*lane, std::move(work));
    co_return co_await std::move(running);
}

// Counted by the database in a job of its own. A write queued between this call and pendingChecked
// can make the count differ from the length of that list, so don't use one to index the other.
QCoro::Task<SyncChecked<int>> SwiftDataSyncStateStore::pendingCountChecked() {
    auto lane = m_lane;
    std::function<SyncChecked<int>()> work = [db = m_db] { return db->pendingCount(); };
    auto running = async::onPool<SyncChecked<int>>(*lane, std::move(work));
    co_return co_await std::move(running);
}

QCoro::Task<SyncChecked<int>> SwiftDataSyncStateStore::pendingMessageCountChecked(QString threadRecordId) {
    auto lane = m_lane;
    std::function<SyncChecked<int>()> work = [db = m_db, threadRecordId] { return db->pendingMessageCount(threadRecordId); };
    auto running = async::onPool<SyncChecked<int>>(*lane, std::move(work));
    co_return co_await std::move(running);
}

QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> SwiftDataSyncStateStore::parkedChecked() {
    auto lane = m_lane;
    std::function<SyncChecked<std::vector<SyncRecordState>>()> work = [db = m_db] { return db->parked(); };
    auto running = async::onPool<SyncChecked<std::vector<SyncRecordState>>>(*lane, std::move(work));
    co_return co_await std::move(running);
}

QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> SwiftDataSyncStateStore::unappliedChecked(QStringList types) {
    auto lane = m_lane;
    std::function<SyncChecked<std::vector<SyncRecordState>>()> work = [db = m_db, types] { return db->unapplied(types); };
    auto running = async::onPool<SyncChecked<std::vector<SyncRecordState>>>(*lane, std::move(work));
    co_return co_await std::move(running);
}

QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> SwiftDataSyncStateStore::problemsChecked(int limit) {
    auto lane = m_lane;
    std::function<SyncChecked<std::vector<SyncRecordState>>()> work = [db = m_db, limit] { return db->problems(limit); };
    auto running = async::onPool<SyncChecked<std::vector<SyncRecordState>>>(*lane, std::move(work));
    co_return co_await std::move(running);
}

QCoro::Task<SyncChecked<int>> SwiftDataSyncStateStore::rejectedCountChecked() {
    auto lane = m_lane;
    std::function<SyncChecked<int>()> work = [db = m_db] { return db->rejectedCount(); };
    auto running = async::onPool<SyncChecked<int>>(*lane, std::move(work));
    co_return co_await std::move(running);
}

QCoro::Task<SyncChecked<int>> SwiftDataSyncStateStore::unreadableCountChecked() {
    auto lane = m_lane;
    std::function<SyncChecked<int>()> work = [db = m_db] { return db->unreadableCount(); };
    auto running = async::onPool<SyncChecked<int>>(*lane, std::move(work));
    co_return co_await std::move(running);
}

QCoro::Task<SyncChecked<int>> SwiftDataSyncStateStore::syncedCountChecked() {
    auto lane = m_lane;
    std::function<SyncChecked<int>()> work = [db = m_db] { return db->syncedCount(); };
    auto running = async::onPool<SyncChecked<int>>(*lane, std::move(work));
    co_return co_await std::move(running);
}

QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> SwiftDataSyncStateStore::messageStatesChecked(QString threadRecordId) {
    auto lane = m_lane;
    std::function<SyncChecked<std::vector<SyncRecordState>>()> work = [db = m_db, threadRecordId] { return db->messageStates(threadRecordId); };
    auto running = async::onPool<SyncChecked<std::vector<SyncRecordState>>>(*lane, std::move(work));
    co_return co_await std::move(running);
}

QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> SwiftDataSyncStateStore::messageDeletionsChecked(QString threadRecordId) {
    auto lane = m_lane;
    std::function<SyncChecked<std::vector<SyncRecordState>>()> work = [db = m_db, threadRecordId] { return db->messageDeletions(threadRecordId); };
    auto running = async::onPool<SyncChecked<std::vector<SyncRecordState>>>(*lane, std::move(work));
    co_return co_await std::move(running);
}

QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> SwiftDataSyncStateStore::closedMessagesChecked(QString threadRecordId) {
    auto lane = m_lane;
    std::function<SyncChecked<std::vector<SyncRecordState>>()> work = [db = m_db, threadRecordId] { return db->closedMessages(threadRecordId); };
    auto running = async::onPool<SyncChecked<std::vector<SyncRecordState>>>(*lane, std::move(work));
    co_return co_await std::move(running);
}

// The time comes from the caller and is fixed when the call is made, not when the job gets its
// turn; this layer reads no clock. A long queue therefore doesn't shift the value the database
// receives.
QCoro::Task<SyncDone> SwiftDataSyncStateStore::retireMessagesChecked(QString threadRecordId, qint64 now) {
    auto lane = m_lane;
    std::function<SyncDone()> work = [db = m_db, threadRecordId, now] { return db->retireMessages(threadRecordId, now); };
    auto running = async::onPool<SyncDone>(*lane, std::move(work));
    co_return co_await std::move(running);
}

QCoro::Task<SyncChecked<QStringList>> SwiftDataSyncStateStore::syncedRecordIdsChecked() {
    auto lane = m_lane;
    std::function<SyncChecked<QStringList>()> work = [db = m_db] { return db->syncedRecordIds(); };
    auto running = async::onPool<SyncChecked<QStringList>>(*lane, std::move(work));
    co_return co_await std::move(running);
}

QCoro::Task<SyncDone> SwiftDataSyncStateStore::resetToUnsyncedChecked(QStringList recordIds, qint64 now) {
    auto lane = m_lane;
    std::function<SyncDone()> work = [db = m_db, recordIds, now] { return db->resetToUnsynced(recordIds, now); };
    auto running = async::onPool<SyncDone>(*lane, std::move(work));
    co_return co_await std::move(running);
}

QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> SwiftDataSyncStateStore::onOlderKeyChecked(QString keyId) {
    auto lane = m_lane;
    std::function<SyncChecked<std::vector<SyncRecordState>>()> work = [db = m_db, keyId] { return db->onOlderKey(keyId); };
    auto running = async::onPool<SyncChecked<std::vector<SyncRecordState>>>(*lane, std::move(work));
    co_return co_await std::move(running);
}

QCoro::Task<SyncChecked<std::optional<QString>>> SwiftDataSyncStateStore::metaChecked(QString key) {
    auto lane = m_lane;
    std::function<SyncChecked<std::optional<QString>>()> work = [db = m_db, key] { return db->meta(key); };
    auto running = async::onPool<SyncChecked<std::optional<QString>>>(*lane, std::move(work));
    co_return co_await std::move(running);
}

QCoro::Task<SyncDone> SwiftDataSyncStateStore::putMetaChecked(QString key, QString value) {
    auto lane = m_lane;
    std::function<SyncDone()> work = [db = m_db, key, value] { return db->putMeta(key, value); };
    auto running = async::onPool<SyncDone>(*lane, std::move(work));
    co_return co_await std::move(running);
}

QCoro::Task<SyncDone> SwiftDataSyncStateStore::dropMetaChecked(QString key) {
    auto lane = m_lane;
    std::function<SyncDone()> work = [db = m_db, key] { return db->dropMeta(key); };
    auto running = async::onPool<SyncDone>(*lane, std::move(work));
    co_return co_await std::move(running);
}

QCoro::Task<SyncDone> SwiftDataSyncStateStore::clearMetaChecked() {
    auto lane = m_lane;
    std::function<SyncDone()> work = [db = m_db] { return db->clearMeta(); };
    auto running = async::onPool<SyncDone>(*lane, std::move(work));
    co_return co_await std::move(running);
}

QCoro::Task<SyncDone> SwiftDataSyncStateStore::addConflictChecked(SyncConflict conflict) {
    auto lane = m_lane;
    std::function<SyncDone()> work = [db = m_db, conflict] { return db->addConflict(conflict); };
    auto running = async::onPool<SyncDone>(*lane, std::move(work));
    co_return co_await std::move(running);
}

QCoro::Task<SyncChecked<std::vector<SyncConflict>>> SwiftDataSyncStateStore::conflictsChecked() {
    auto lane = m_lane;
    std::function<SyncChecked<std::vector<SyncConflict>>()> work = [db = m_db] { return db->conflicts(); };
    auto running = async::onPool<SyncChecked<std::vector<SyncConflict>>>(*lane, std::move(work));
    co_return co_await std::move(running);
}

QCoro::Task<SyncDone> SwiftDataSyncStateStore::dismissConflictChecked(qint64 serial) {
    auto lane = m_lane;
    std::function<SyncDone()> work = [db = m_db, serial] { return db->dismissConflict(serial); };
    auto running = async::onPool<SyncDone>(*lane, std::move(work));
    co_return co_await std::move(running);
}

QCoro::Task<SyncDone> SwiftDataSyncStateStore::dismissAllConflictsChecked() {
    auto lane = m_lane;
    std::function<SyncDone()> work = [db = m_db] { return db->dismissAllConflicts(); };
    auto running = async::onPool<SyncDone>(*lane, std::move(work));
    co_return co_await std::move(running);
}

// Goes to a different database call than dismissAllConflictsChecked, so the two aren't
// interchangeable.
QCoro::Task<SyncDone> SwiftDataSyncStateStore::clearConflictsChecked() {
    auto lane = m_lane;
    std::function<SyncDone()> work = [db = m_db] { return db->clearConflicts(); };
    auto running = async::onPool<SyncDone>(*lane, std::move(work));
    co_return co_await std::move(running);
}

QCoro::Task<SyncDone> SwiftDataSyncStateStore::holdDeletionChecked(SyncHeldDeletion held) {
    auto lane = m_lane;
    std::function<SyncDone()> work = [db = m_db, held = std::move(held)] { return db->holdDeletion(held); };
    auto running = async::onPool<SyncDone>(*lane, std::move(work));
    co_return co_await std::move(running);
}

// Unlike holdDeletionChecked, this returns a number from the database along with success, so a
// caller must check the result before using the value. Staging doesn't call syncHeld; that is a
// separate job the caller has to request.
QCoro::Task<SyncChecked<qint64>> SwiftDataSyncStateStore::stageHeldDeletionChecked(SyncHeldDeletion held) {
    auto lane = m_lane;
    std::function<SyncChecked<qint64>()> work = [db = m_db, held = std::move(held)] { return db->stageHeldDeletion(held); };
    auto running = async::onPool<SyncChecked<qint64>>(*lane, std::move(work));
    co_return co_await std::move(running);
}

QCoro::Task<SyncChecked<qint64>> SwiftDataSyncStateStore::stageHeldEntitiesChecked(QString recordId,
                                                                                  std::vector<SyncHeldEntity> entities) {
    auto lane = m_lane;
    // Both arguments are moved in, so the parameters are empty from here on and only the job's
    // copies may be used.
    std::function<SyncChecked<qint64>()> work = [db = m_db, recordId = std::move(recordId), entities = std::move(entities)] {
        return db->stageHeldEntities(recordId, entities);
    };
    auto running = async::onPool<SyncChecked<qint64>>(*lane, std::move(work));
    co_return co_await std::move(running);
}

QCoro::Task<SyncDone> SwiftDataSyncStateStore::syncHeldChecked() {
    auto lane = m_lane;
    std::function<SyncDone()> work = [db = m_db] { return db->syncHeld(); };
    auto running = async::onPool<SyncDone>(*lane, std::move(work));
    co_return co_await std::move(running);
}

QCoro::Task<SyncChecked<std::vector<SyncHeldDeletion>>> SwiftDataSyncStateStore::heldDeletionsChecked() {
    auto lane = m_lane;
    std::function<SyncChecked<std::vector<SyncHeldDeletion>>()> work = [db = m_db] { return db->heldDeletions(); };
    auto running = async::onPool<SyncChecked<std::vector<SyncHeldDeletion>>>(*lane, std::move(work));
    co_return co_await std::move(running);
}

QCoro::Task<SyncChecked<std::vector<SyncHeldEntity>>> SwiftDataSyncStateStore::heldEntitiesChecked(QStringList recordIds) {
    auto lane = m_lane;
    std::function<SyncChecked<std::vector<SyncHeldEntity>>()> work = [db = m_db, recordIds = std::move(recordIds)] {
        return db->heldEntities(recordIds);
    };
    auto running = async::onPool<SyncChecked<std::vector<SyncHeldEntity>>>(*lane, std::move(work));
    co_return co_await std::move(running);
}

QCoro::Task<SyncDone> SwiftDataSyncStateStore::dropHeldDeletionsChecked(QStringList recordIds) {
    auto lane = m_lane;
    std::function<SyncDone()> work = [db = m_db, recordIds = std::move(recordIds)] { return db->dropHeldDeletions(recordIds); };
    auto running = async::onPool<SyncDone>(*lane, std::move(work));
    co_return co_await std::move(running);
}

// The cut-off is handed through unchanged, so it has to be in the same unit as the times stored
// with the held deletions.
QCoro::Task<SyncDone> SwiftDataSyncStateStore::purgeHeldDeletionsChecked(qint64 before) {
    auto lane = m_lane;
    std::function<SyncDone()> work = [db = m_db, before] { return db->purgeHeldDeletions(before); };
    auto running = async::onPool<SyncDone>(*lane, std::move(work));
    co_return co_await std::move(running);
}

QCoro::Task<SyncDone> SwiftDataSyncStateStore::clearHeldDeletionsChecked() {
    auto lane = m_lane;
    std::function<SyncDone()> work = [db = m_db] { return db->clearHeldDeletions(); };
    auto running = async::onPool<SyncDone>(*lane, std::move(work));
    co_return co_await std::move(running);
}

// The batch spans several jobs: begin, the writes and the end each take their own turn on the
// lane. The lane orders jobs but doesn't reserve itself for one caller, so calls queued by others
// in the meantime run between begin and end. Await and check this result before relying on a batch
// being open.
QCoro::Task<SyncDone> SwiftDataSyncStateStore::beginBatchChecked() {
    auto lane = m_lane;
    std::function<SyncDone()> work = [db = m_db] { return db->beginBatch(); };
    auto running = async::onPool<SyncDone>(*lane, std::move(work));
    co_return co_await std::move(running);
}

// Queue this after the batch's writes have been awaited, so that their errors are known while
// cancelBatch is still an option.
QCoro::Task<SyncDone> SwiftDataSyncStateStore::endBatchChecked() {
    auto lane = m_lane;
    std::function<SyncDone()> work = [db = m_db] { return db->endBatch(); };
    auto running = async::onPool<SyncDone>(*lane, std::move(work));
    co_return co_await std::move(running);
}

// The one operation here that reports no outcome: its caller learns that the cancel has run, not
// how it went.
QCoro::Task<void> SwiftDataSyncStateStore::cancelBatch() {
    auto lane = m_lane;
    // The database's cancel yields nothing to pass on, so the job returns a fixed true to give the
    // pool call a value to carry. It says nothing about whether a batch was open.
    std::function<bool()> work = [db = m_db] {
        db->cancelBatch();
        return true;
    };
    auto running = async::onPool<bool>(*lane, std::move(work));
    // Awaiting still matters though the value is dropped: the task completes only after the cancel
    // has run on the lane, so work the caller starts afterwards comes behind it.
    const bool cancelled = co_await std::move(running);
    (void)cancelled;
}

}  // namespace pellix::syncstore
