/*
 * Builds the plain, error-dropping operations on top of the checked ones that a concrete store
 * implements, and gives the optional parts of the interface a default. A plain call moves its
 * arguments into its checked twin, awaits it, and then either unwraps the result or discards it.
 * No state is kept here, so order and atomicity are whatever the store behind the checked calls
 * provides. A caller that must tell a failure from an empty answer, or know that a write landed,
 * has to await the checked form.
 */
#include "syncstore/syncstatestoring.h"

namespace pellix::syncstore {

// Success here means only that there is nothing to open: a store that keeps these defaults writes
// each operation as it comes, and callers can bracket their writes the same way for either kind of
// store.
QCoro::Task<SyncDone> SyncStateStoring::beginBatchChecked() { co_return SyncDone{}; }
QCoro::Task<SyncDone> SyncStateStoring::endBatchChecked() { co_return SyncDone{}; }
QCoro::Task<void> SyncStateStoring::cancelBatch() { co_return; }

// Fallback for a store without a bulk read: one stateChecked per id, awaited in turn. The answer
// follows the order of the ids, leaves out those without a state, and repeats a state whose id is
// given twice. With ids a, b, c and no state for b, it holds a and c.
QCoro::Task<SyncChecked<std::vector<SyncRecordState>>> SyncStateStoring::statesOfChecked(QStringList recordIds) {
    std::vector<SyncRecordState> out;
    for (const QString &id : recordIds) {
        auto one = co_await stateChecked(id);
        // One failed read fails the whole answer and drops what was collected, so a short list
        // means missing states and not a broken read.
        if (!one) co_return std::unexpected(one.error());
        // Two layers: the outer dereference opens the checked result, the inner one the optional,
        // which is empty when the record has no state.
        if (*one) out.push_back(std::move(**one));
    }
    co_return out;
}

// Failed reads answer their empty value; failed saves are dropped.
QCoro::Task<std::optional<SyncRecordState>> SyncStateStoring::state(QString recordId) {
    // Arguments come by value because the coroutine may suspend and outlive the caller's own; its
    // frame holds them until they are moved on.
    auto checked = co_await stateChecked(std::move(recordId));
    // An empty optional comes from a record without a state and from a failed read alike.
    co_return checked ? std::move(*checked) : std::optional<SyncRecordState>{};
}

QCoro::Task<std::vector<SyncRecordState>> SyncStateStoring::states(QString type) {
    auto checked = co_await statesChecked(std::move(type));
    co_return checked ? std::move(*checked) : std::vector<SyncRecordState>{};
}

QCoro::Task<void> SyncStateStoring::upsert(SyncRecordState state) {
    auto checked = co_await upsertChecked(std::move(state));
    (void)checked;
}

QCoro::Task<void> SyncStateStoring::upsert(std::vector<SyncRecordState> states) {
    auto checked = co_await upsertChecked(std::move(states));
    (void)checked;
}

QCoro::Task<void> SyncStateStoring::deleteState(QString recordId) {
    auto checked = co_await deleteStateChecked(std::move(recordId));
    (void)checked;
}

QCoro::Task<void> SyncStateStoring::clearStates() {
    auto checked = co_await clearStatesChecked();
    (void)checked;
}

QCoro::Task<std::vector<SyncRecordState>> SyncStateStoring::pending() {
    auto checked = co_await pendingChecked();
    co_return checked ? std::move(*checked) : std::vector<SyncRecordState>{};
}

QCoro::Task<int> SyncStateStoring::pendingCount() {
    auto checked = co_await pendingCountChecked();
    // A 0 can mean nothing waiting or a failed count, so it does not prove that all was sent.
    co_return checked ? std::move(*checked) : int{};
}

QCoro::Task<int> SyncStateStoring::pendingMessageCount(QString threadRecordId) {
    auto checked = co_await pendingMessageCountChecked(std::move(threadRecordId));
    co_return checked ? std::move(*checked) : int{};
}

QCoro::Task<std::vector<SyncRecordState>> SyncStateStoring::parked() {
    auto checked = co_await parkedChecked();
    co_return checked ? std::move(*checked) : std::vector<SyncRecordState>{};
}

QCoro::Task<std::vector<SyncRecordState>> SyncStateStoring::unapplied(QStringList types) {
    auto checked = co_await unappliedChecked(std::move(types));
    co_return checked ? std::move(*checked) : std::vector<SyncRecordState>{};
}

QCoro::Task<std::vector<SyncRecordState>> SyncStateStoring::problems(int limit) {
    auto checked = co_await problemsChecked(limit);
    co_return checked ? std::move(*checked) : std::vector<SyncRecordState>{};
}

QCoro::Task<int> SyncStateStoring::rejectedCount() {
    auto checked = co_await rejectedCountChecked();
    co_return checked ? std::move(*checked) : int{};
}

QCoro::Task<int> SyncStateStoring::unreadableCount() {
    auto checked = co_await unreadableCountChecked();
    co_return checked ? std::move(*checked) : int{};
}

QCoro::Task<int> SyncStateStoring::syncedCount() {
    auto checked = co_await syncedCountChecked();
    co_return checked ? std::move(*checked) : int{};
}

QCoro::Task<std::vector<SyncRecordState>> SyncStateStoring::messageStates(QString threadRecordId) {
    auto checked = co_await messageStatesChecked(std::move(threadRecordId));
    co_return checked ? std::move(*checked) : std::vector<SyncRecordState>{};
}

QCoro::Task<void> SyncStateStoring::retireMessages(QString threadRecordId, qint64 now) {
    auto checked = co_await retireMessagesChecked(std::move(threadRecordId), now);
    (void)checked;
}

QCoro::Task<QStringList> SyncStateStoring::syncedRecordIds() {
    auto checked = co_await syncedRecordIdsChecked();
    co_return checked ? std::move(*checked) : QStringList{};
}

QCoro::Task<void> SyncStateStoring::resetToUnsynced(QStringList recordIds, qint64 now) {
    auto checked = co_await resetToUnsyncedChecked(std::move(recordIds), now);
    (void)checked;
}

QCoro::Task<std::vector<SyncRecordState>> SyncStateStoring::onOlderKey(QString keyId) {
    auto checked = co_await onOlderKeyChecked(std::move(keyId));
    co_return checked ? std::move(*checked) : std::vector<SyncRecordState>{};
}

QCoro::Task<std::optional<QString>> SyncStateStoring::meta(QString key) {
    auto checked = co_await metaChecked(std::move(key));
    // A key that was never stored and one that could not be read look the same here; taking the
    // answer as proof of absence could overwrite a value still in the store.
    co_return checked ? std::move(*checked) : std::optional<QString>{};
}

QCoro::Task<void> SyncStateStoring::putMeta(QString key, QString value) {
    auto checked = co_await putMetaChecked(std::move(key), std::move(value));
    (void)checked;
}

QCoro::Task<void> SyncStateStoring::dropMeta(QString key) {
    auto checked = co_await dropMetaChecked(std::move(key));
    (void)checked;
}

QCoro::Task<void> SyncStateStoring::clearMeta() {
    auto checked = co_await clearMetaChecked();
    (void)checked;
}

QCoro::Task<void> SyncStateStoring::addConflict(SyncConflict conflict) {
    auto checked = co_await addConflictChecked(std::move(conflict));
    (void)checked;
}

QCoro::Task<std::vector<SyncConflict>> SyncStateStoring::conflicts() {
    auto checked = co_await conflictsChecked();
    co_return checked ? std::move(*checked) : std::vector<SyncConflict>{};
}

QCoro::Task<void> SyncStateStoring::dismissConflict(qint64 serial) {
    auto checked = co_await dismissConflictChecked(serial);
    (void)checked;
}

QCoro::Task<void> SyncStateStoring::dismissAllConflicts() {
    auto checked = co_await dismissAllConflictsChecked();
    (void)checked;
}

// Holding, staging and dropping have no plain form, so their failures cannot be lost this way.
QCoro::Task<std::vector<SyncHeldDeletion>> SyncStateStoring::heldDeletions() {
    auto checked = co_await heldDeletionsChecked();
    co_return checked ? std::move(*checked) : std::vector<SyncHeldDeletion>{};
}

QCoro::Task<void> SyncStateStoring::clearHeldDeletions() {
    auto checked = co_await clearHeldDeletionsChecked();
    (void)checked;
}

QCoro::Task<void> SyncStateStoring::clearConflicts() {
    auto checked = co_await clearConflictsChecked();
    (void)checked;
}

}  // namespace pellix::syncstore
