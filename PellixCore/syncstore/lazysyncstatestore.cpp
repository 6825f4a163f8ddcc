/*
 * Puts off opening the sync state store until a call needs it, then forwards each call to it. A
 * store operation first awaits opened, which checks for the file and opens it on a pool of one
 * thread, then calls the method of the same name on the real store and awaits its answer. Calls
 * that add data, and the start of a batch, open with create set; the others leave a missing file
 * alone and answer as an empty store would. The opened store sits in a block shared by all calls,
 * so later ones reuse it.
 */
#include "syncstore/lazysyncstatestore.h"

#include "async/poolwork.h"
#include "syncstore/swiftdatasyncstatestore.h"

#include <QFileInfo>

namespace pellix::syncstore {

// Opening steps capture this block by shared pointer instead of the object itself, so a step on
// the lane keeps the url, the maker and the store alive on its own.
struct LazySyncStateStore::Shared {
    QString url;
    Make make;
    std::shared_ptr<SwiftDataSyncStateStore> store;  // touched on the lane only
};

// Constructing touches no file: the store pointer starts null and make is merely kept here until
// opened runs it.
LazySyncStateStore::LazySyncStateStore(QString url, Make make)
    : m_shared(std::make_shared<Shared>(Shared{std::move(url), std::move(make), nullptr})), m_lane(std::make_shared<QThreadPool>()) {
    // One thread turns the pool into a queue. With two, a pair of first calls could both find the
    // store null and both run make on the same url.
    m_lane->setMaxThreadCount(1);
    // A negative timeout stops the idle thread from expiring, so the steps keep running on the
    // same thread instead of a new one after each pause.
    m_lane->setExpiryTimeout(-1);
}

// Waits for the opening steps that were posted to the lane. Calls already forwarded to the real
// store are not posted there, so this wait does not cover them.
LazySyncStateStore::~LazySyncStateStore() { m_lane->waitForDone(); }

// Readable from other threads without the lane, since nothing here changes the url after
// construction.
const QString &LazySyncStateStore::url() const { return m_shared->url; }

// Gives the store, opening it on the lane if needed. With create false the result is null while no
// file exists, and callers must test for it; with create true they use the result unchecked, so
// make must not return null.
QCoro::Task<std::shared_ptr<SwiftDataSyncStateStore>> LazySyncStateStore::opened(bool create) {
    // Keeps the pool alive in this coroutine's frame for as long as the step is awaited.
    auto lane = m_lane;
    std::function<std::shared_ptr<SwiftDataSyncStateStore>()> step = [shared = m_shared, create]() -> std::shared_ptr<SwiftDataSyncStateStore> {
        // Once open, the store is handed out whatever create says and without looking at the file
        // again.
        if (shared->store) return shared->store;
        // The absence is not remembered: each such call looks again, so a file made later, by a
        // write or otherwise, is found by the next read.
        if (!create && !QFileInfo::exists(shared->url)) return nullptr;
        // Stored before the step ends, so the next step on the lane already sees it.
        shared->store = shared->make(shared->url);
        return shared->store;
    };
    // The named task lives in the frame until it has finished, and the step moves into it because
    // nothing here uses it afterwards.
    auto opening = async::onPool<std::shared_ptr<SwiftDataSyncStateStore>>(*lane, std::move(step));
    co_return co_await std::move(opening);
}

// The pattern of the reads below: open without creating, answer an empty value when there is no
// file, otherwise forward. A missing file is thus an ordinary empty answer and not an error.
QCoro::Task<SyncChecked<std::optional<SyncRecordState>>> LazySyncStateStore::stateChecked(QString recordId) {
    auto store = co_await opened(false);
    // The answer holds an empty optional, the same as for a record the store does not know.
    if (!store) co_return SyncChecked<std::optional<SyncRecordState>>{std::optional<SyncRecordState>{}};
    // The local store pointer stays in the frame across the await, so the store outlives the call
    // it is running.
    auto forwarded = store->stateChecked(std::move(recordId));
    co_return co_await std::move(forwarded);
}

// No file means no states of this type, so the caller gets an empty list.
QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> LazySyncStateStore::statesChecked(QString type) {
    auto store = co_await opened(false);
    if (!store) co_return SyncChecked<std::vector<SyncRecordState>>{std::vector<SyncRecordState>{}};
    auto forwarded = store->statesChecked(std::move(type));
    co_return co_await std::move(forwarded);
}

// Without a file the answer is an empty list, not one blank entry for each id asked.
QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> LazySyncStateStore::statesOfChecked(QStringList recordIds) {
    auto store = co_await opened(false);
    if (!store) co_return SyncChecked<std::vector<SyncRecordState>>{std::vector<SyncRecordState>{}};
    auto forwarded = store->statesOfChecked(std::move(recordIds));
    co_return co_await std::move(forwarded);
}

// The pattern of the writes that add data: open with create set, then forward with no null test.
// The first such call is what brings the store into being.
QCoro::Task<SyncDone> LazySyncStateStore::upsertChecked(SyncRecordState state) {
    auto store = co_await opened(true);
    auto forwarded = store->upsertChecked(std::move(state));
    co_return co_await std::move(forwarded);
}

// Opens with create set even when the list is empty, so an empty upsert can still make the file.
QCoro::Task<SyncDone> LazySyncStateStore::upsertChecked(std::vector<SyncRecordState> states) {
    auto store = co_await opened(true);
    auto forwarded = store->upsertChecked(std::move(states));
    co_return co_await std::move(forwarded);
}

// A state cannot exist without a file, so there is nothing to delete, and creating a store just to
// delete from it is avoided.
QCoro::Task<SyncDone> LazySyncStateStore::deleteStateChecked(QString recordId) {
    auto store = co_await opened(false);
    if (!store) co_return SyncDone{};
    auto forwarded = store->deleteStateChecked(std::move(recordId));
    co_return co_await std::move(forwarded);
}

// Clearing a store that was never made leaves it unmade.
QCoro::Task<SyncDone> LazySyncStateStore::clearStatesChecked() {
    auto store = co_await opened(false);
    if (!store) co_return SyncDone{};
    auto forwarded = store->clearStatesChecked();
    co_return co_await std::move(forwarded);
}

// Before the first write nothing can be pending, hence the empty list.
QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> LazySyncStateStore::pendingChecked() {
    auto store = co_await opened(false);
    if (!store) co_return SyncChecked<std::vector<SyncRecordState>>{std::vector<SyncRecordState>{}};
    auto forwarded = store->pendingChecked();
    co_return co_await std::move(forwarded);
}

// Without a file int{} gives 0, so a caller can show the count before sync has ever written
// anything.
QCoro::Task<SyncChecked<int>> LazySyncStateStore::pendingCountChecked() {
    auto store = co_await opened(false);
    if (!store) co_return SyncChecked<int>{int{}};
    auto forwarded = store->pendingCountChecked();
    co_return co_await std::move(forwarded);
}

// The thread id is not checked here; without a file the count is 0 for whatever id is given.
QCoro::Task<SyncChecked<int>> LazySyncStateStore::pendingMessageCountChecked(QString threadRecordId) {
    auto store = co_await opened(false);
    if (!store) co_return SyncChecked<int>{int{}};
    auto forwarded = store->pendingMessageCountChecked(std::move(threadRecordId));
    co_return co_await std::move(forwarded);
}

QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> LazySyncStateStore::parkedChecked() {
    auto store = co_await opened(false);
    if (!store) co_return SyncChecked<std::vector<SyncRecordState>>{std::vector<SyncRecordState>{}};
    auto forwarded = store->parkedChecked();
    co_return co_await std::move(forwarded);
}

// The list of types moves into the forwarded call and is dropped unused when there is no file.
QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> LazySyncStateStore::unappliedChecked(QStringList types) {
    auto store = co_await opened(false);
    if (!store) co_return SyncChecked<std::vector<SyncRecordState>>{std::vector<SyncRecordState>{}};
    auto forwarded = store->unappliedChecked(std::move(types));
    co_return co_await std::move(forwarded);
}

// The limit reaches the real store as given; with no file it plays no part.
QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> LazySyncStateStore::problemsChecked(int limit) {
    auto store = co_await opened(false);
    if (!store) co_return SyncChecked<std::vector<SyncRecordState>>{std::vector<SyncRecordState>{}};
    auto forwarded = store->problemsChecked(std::move(limit));
    co_return co_await std::move(forwarded);
}

QCoro::Task<SyncChecked<int>> LazySyncStateStore::rejectedCountChecked() {
    auto store = co_await opened(false);
    if (!store) co_return SyncChecked<int>{int{}};
    auto forwarded = store->rejectedCountChecked();
    co_return co_await std::move(forwarded);
}

QCoro::Task<SyncChecked<int>> LazySyncStateStore::unreadableCountChecked() {
    auto store = co_await opened(false);
    if (!store) co_return SyncChecked<int>{int{}};
    auto forwarded = store->unreadableCountChecked();
    co_return co_await std::move(forwarded);
}

QCoro::Task<SyncChecked<int>> LazySyncStateStore::syncedCountChecked() {
    auto store = co_await opened(false);
    if (!store) co_return SyncChecked<int>{int{}};
    auto forwarded = store->syncedCountChecked();
    co_return co_await std::move(forwarded);
}

QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> LazySyncStateStore::messageStatesChecked(QString threadRecordId) {
    auto store = co_await opened(false);
    if (!store) co_return SyncChecked<std::vector<SyncRecordState>>{std::vector<SyncRecordState>{}};
    auto forwarded = store->messageStatesChecked(std::move(threadRecordId));
    co_return co_await std::move(forwarded);
}

QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> LazySyncStateStore::messageDeletionsChecked(QString threadRecordId) {
    auto store = co_await opened(false);
    if (!store) co_return SyncChecked<std::vector<SyncRecordState>>{std::vector<SyncRecordState>{}};
    auto forwarded = store->messageDeletionsChecked(std::move(threadRecordId));
    co_return co_await std::move(forwarded);
}

QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> LazySyncStateStore::closedMessagesChecked(QString threadRecordId) {
    auto store = co_await opened(false);
    if (!store) co_return SyncChecked<std::vector<SyncRecordState>>{std::vector<SyncRecordState>{}};
    auto forwarded = store->closedMessagesChecked(std::move(threadRecordId));
    co_return co_await std::move(forwarded);
}

// Changes states that exist, so without a file it is done at once and the time in now is not used.
QCoro::Task<SyncDone> LazySyncStateStore::retireMessagesChecked(QString threadRecordId, qint64 now) {
    auto store = co_await opened(false);
    if (!store) co_return SyncDone{};
    auto forwarded = store->retireMessagesChecked(std::move(threadRecordId), std::move(now));
    co_return co_await std::move(forwarded);
}

QCoro::Task<SyncChecked<QStringList>> LazySyncStateStore::syncedRecordIdsChecked() {
    auto store = co_await opened(false);
    if (!store) co_return SyncChecked<QStringList>{QStringList{}};
    auto forwarded = store->syncedRecordIdsChecked();
    co_return co_await std::move(forwarded);
}

// Resetting needs earlier states to reset. With no file the ids are ignored and none are recorded
// as new.
QCoro::Task<SyncDone> LazySyncStateStore::resetToUnsyncedChecked(QStringList recordIds, qint64 now) {
    auto store = co_await opened(false);
    if (!store) co_return SyncDone{};
    auto forwarded = store->resetToUnsyncedChecked(std::move(recordIds), std::move(now));
    co_return co_await std::move(forwarded);
}

// No file means no record was written under another key, so the list is empty.
QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> LazySyncStateStore::onOlderKeyChecked(QString keyId) {
    auto store = co_await opened(false);
    if (!store) co_return SyncChecked<std::vector<SyncRecordState>>{std::vector<SyncRecordState>{}};
    auto forwarded = store->onOlderKeyChecked(std::move(keyId));
    co_return co_await std::move(forwarded);
}

// An empty optional stands both for a key that was not set and for a store that was not made;
// callers cannot tell the two apart here.
QCoro::Task<SyncChecked<std::optional<QString>>> LazySyncStateStore::metaChecked(QString key) {
    auto store = co_await opened(false);
    if (!store) co_return SyncChecked<std::optional<QString>>{std::optional<QString>{}};
    auto forwarded = store->metaChecked(std::move(key));
    co_return co_await std::move(forwarded);
}

// Metadata counts as data to keep, so this creates the store even when no record state has been
// written.
QCoro::Task<SyncDone> LazySyncStateStore::putMetaChecked(QString key, QString value) {
    auto store = co_await opened(true);
    auto forwarded = store->putMetaChecked(std::move(key), std::move(value));
    co_return co_await std::move(forwarded);
}

// Both parts go to the real store in one call, not as an upsert followed by separate puts, so how
// they are ordered and committed together is decided there.
QCoro::Task<SyncDone> LazySyncStateStore::upsertThenPutMetaChecked(std::vector<SyncRecordState> states,
                                                                   std::vector<std::pair<QString, QString>> meta) {
    auto store = co_await opened(true);
    auto forwarded = store->upsertThenPutMetaChecked(std::move(states), std::move(meta));
    co_return co_await std::move(forwarded);
}

// Dropping a key from a store that does not exist is already done.
QCoro::Task<SyncDone> LazySyncStateStore::dropMetaChecked(QString key) {
    auto store = co_await opened(false);
    if (!store) co_return SyncDone{};
    auto forwarded = store->dropMetaChecked(std::move(key));
    co_return co_await std::move(forwarded);
}

QCoro::Task<SyncDone> LazySyncStateStore::clearMetaChecked() {
    auto store = co_await opened(false);
    if (!store) co_return SyncDone{};
    auto forwarded = store->clearMetaChecked();
    co_return co_await std::move(forwarded);
}

// Creates the store if needed, since a conflict has to be kept until it is dismissed or cleared.
QCoro::Task<SyncDone> LazySyncStateStore::addConflictChecked(SyncConflict conflict) {
    auto store = co_await opened(true);
    auto forwarded = store->addConflictChecked(std::move(conflict));
    co_return co_await std::move(forwarded);
}

QCoro::Task<SyncChecked<std::vector<SyncConflict>>> LazySyncStateStore::conflictsChecked() {
    auto store = co_await opened(false);
    if (!store) co_return SyncChecked<std::vector<SyncConflict>>{std::vector<SyncConflict>{}};
    auto forwarded = store->conflictsChecked();
    co_return co_await std::move(forwarded);
}

// A serial comes from a stored conflict, so without a file there is none to dismiss.
QCoro::Task<SyncDone> LazySyncStateStore::dismissConflictChecked(qint64 serial) {
    auto store = co_await opened(false);
    if (!store) co_return SyncDone{};
    auto forwarded = store->dismissConflictChecked(std::move(serial));
    co_return co_await std::move(forwarded);
}

QCoro::Task<SyncDone> LazySyncStateStore::dismissAllConflictsChecked() {
    auto store = co_await opened(false);
    if (!store) co_return SyncDone{};
    auto forwarded = store->dismissAllConflictsChecked();
    co_return co_await std::move(forwarded);
}

QCoro::Task<SyncDone> LazySyncStateStore::clearConflictsChecked() {
    auto store = co_await opened(false);
    if (!store) co_return SyncDone{};
    auto forwarded = store->clearConflictsChecked();
    co_return co_await std::move(forwarded);
}

// Has to keep the deletion, so it creates the store where the other held-deletion calls that read
// or drop do not.
QCoro::Task<SyncDone> LazySyncStateStore::holdDeletionChecked(SyncHeldDeletion held) {
    auto store = co_await opened(true);
    auto forwarded = store->holdDeletionChecked(std::move(held));
    co_return co_await std::move(forwarded);
}

// Needs a real store even on the first call, because the number it returns comes from there.
QCoro::Task<SyncChecked<qint64>> LazySyncStateStore::stageHeldDeletionChecked(SyncHeldDeletion held) {
    auto store = co_await opened(true);
    auto forwarded = store->stageHeldDeletionChecked(std::move(held));
    co_return co_await std::move(forwarded);
}

QCoro::Task<SyncChecked<qint64>> LazySyncStateStore::stageHeldEntitiesChecked(QString recordId, std::vector<SyncHeldEntity> entities) {
    auto store = co_await opened(true);
    auto forwarded = store->stageHeldEntitiesChecked(std::move(recordId), std::move(entities));
    co_return co_await std::move(forwarded);
}

// With no store open and no file, nothing has been staged, so there is nothing to sync.
QCoro::Task<SyncDone> LazySyncStateStore::syncHeldChecked() {
    auto store = co_await opened(false);
    if (!store) co_return SyncDone{};
    auto forwarded = store->syncHeldChecked();
    co_return co_await std::move(forwarded);
}

QCoro::Task<SyncChecked<std::vector<SyncHeldDeletion>>> LazySyncStateStore::heldDeletionsChecked() {
    auto store = co_await opened(false);
    if (!store) co_return SyncChecked<std::vector<SyncHeldDeletion>>{std::vector<SyncHeldDeletion>{}};
    auto forwarded = store->heldDeletionsChecked();
    co_return co_await std::move(forwarded);
}

QCoro::Task<SyncChecked<std::vector<SyncHeldEntity>>> LazySyncStateStore::heldEntitiesChecked(QStringList recordIds) {
    auto store = co_await opened(false);
    if (!store) co_return SyncChecked<std::vector<SyncHeldEntity>>{std::vector<SyncHeldEntity>{}};
    auto forwarded = store->heldEntitiesChecked(std::move(recordIds));
    co_return co_await std::move(forwarded);
}

QCoro::Task<SyncDone> LazySyncStateStore::dropHeldDeletionsChecked(QStringList recordIds) {
    auto store = co_await opened(false);
    if (!store) co_return SyncDone{};
    auto forwarded = store->dropHeldDeletionsChecked(std::move(recordIds));
    co_return co_await std::move(forwarded);
}

// Without a file the cut-off in before is not looked at.
QCoro::Task<SyncDone> LazySyncStateStore::purgeHeldDeletionsChecked(qint64 before) {
    auto store = co_await opened(false);
    if (!store) co_return SyncDone{};
    auto forwarded = store->purgeHeldDeletionsChecked(before);
    co_return co_await std::move(forwarded);
}

QCoro::Task<SyncDone> LazySyncStateStore::clearHeldDeletionsChecked() {
    auto store = co_await opened(false);
    if (!store) co_return SyncDone{};
    auto forwarded = store->clearHeldDeletionsChecked();
    co_return co_await std::move(forwarded);
}

// Opens with create set, so the batch begins on a real store and the writes that follow meet the
// same one.
QCoro::Task<SyncDone> LazySyncStateStore::beginBatchChecked() {
    auto store = co_await opened(true);
    auto forwarded = store->beginBatchChecked();
    co_return co_await std::move(forwarded);
}

// Does not create: a batch that was begun here has already opened the store, so a null store means
// there is none to end.
QCoro::Task<SyncDone> LazySyncStateStore::endBatchChecked() {
    auto store = co_await opened(false);
    if (!store) co_return SyncDone{};
    auto forwarded = store->endBatchChecked();
    co_return co_await std::move(forwarded);
}

// Returns nothing, so a caller learns no outcome; with no store there is no batch to cancel.
QCoro::Task<void> LazySyncStateStore::cancelBatch() {
    auto store = co_await opened(false);
    if (!store) co_return;
    auto forwarded = store->cancelBatch();
    co_await std::move(forwarded);
}

}  // namespace pellix::syncstore
