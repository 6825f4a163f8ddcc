/*
 * Shapes the runtime's conflicts and problems into rows for two list screens and hands the user's
 * dismissals back. Rows are built anew on each read and no list is kept here, so what shows is
 * what the runtime holds at that moment. Without a runtime the lists are empty and the actions do
 * nothing.
 */
#include "syncviews/synclistsmodel.h"

#include "syncservice/synccopy.h"
#include "syncviews/syncformat.h"

namespace pellix::syncviews {

namespace Copy = syncservice::SyncCopy;

SyncListsModel::SyncListsModel(syncservice::SyncRuntime *runtime, QObject *parent) : QObject(parent), m_runtime(runtime) {
    // The two signals stay separate so that a change in one list does not make the other one
    // rebuild.
    connect(runtime, &syncservice::SyncRuntime::conflictsChanged, this, &SyncListsModel::conflictsChanged);
    connect(runtime, &syncservice::SyncRuntime::problemsChanged, this, &SyncListsModel::problemsChanged);
}

QVariantMap SyncListsModel::texts() const {
    return {
        {QStringLiteral("conflictsTitle"), Copy::conflictsTitle},
        {QStringLiteral("conflictsIntro"), Copy::conflictsIntro},
        {QStringLiteral("conflictsNone"), Copy::conflictsNone},
        {QStringLiteral("dismiss"), Copy::dismiss},
        {QStringLiteral("dismissAll"), Copy::dismissAll},
        {QStringLiteral("notSyncedTitle"), Copy::notSyncedTitle},
        {QStringLiteral("notSyncedIntro"), Copy::notSyncedIntro},
        {QStringLiteral("notSyncedNone"), QStringLiteral("Not synced: 0")},
    };
}

QVariantList SyncListsModel::conflicts() const {
    QVariantList rows;
    if (!m_runtime) return rows;
    for (const auto &c : m_runtime->conflicts()) {
        // The object name carries the conflict's id and not its place: id 42 is "sync.conflict.42"
        // and stays so when rows above it go.
        rows.append(QVariantMap{{QStringLiteral("id"), c.id},
                                {QStringLiteral("text"), Copy::conflict(c.kind, c.label)},
                                {QStringLiteral("from"), Copy::conflictFrom(c.loserPlatform)},
                                {QStringLiteral("date"), formatWhen(c.createdAt)},
                                {QStringLiteral("objectName"), QStringLiteral("sync.conflict.") + QString::number(c.id)}});
    }
    return rows;
}

// A missing runtime counts as empty, in step with conflicts(), which then has no rows.
bool SyncListsModel::conflictsEmpty() const { return !m_runtime || m_runtime->conflicts().empty(); }

QVariantList SyncListsModel::problems() const {
    QVariantList rows;
    if (!m_runtime) return rows;
    for (const auto &p : m_runtime->problems())
        rows.append(QVariantMap{{QStringLiteral("recordId"), p.recordId}, {QStringLiteral("text"), Copy::problem(p.status, p.type)}});
    return rows;
}

bool SyncListsModel::problemsEmpty() const { return !m_runtime || m_runtime->problems().empty(); }

void SyncListsModel::appeared() {
    if (m_runtime) m_runtime->reloadLists();
}

// No row is removed here; the list is read again once the runtime emits conflictsChanged.
void SyncListsModel::dismiss(qint64 id) {
    if (m_runtime) m_runtime->dismissConflict(id);
}

void SyncListsModel::dismissAll() {
    if (m_runtime) m_runtime->dismissAllConflicts();
}

}  // namespace pellix::syncviews
