/*
 * Presents projects, the selection, a delete confirmation and a share switch to QML on top of the
 * runtime, which holds the real state. Runtime signals drive the column: changes to projects or
 * runs rebuild the rows, and the other connected signals are passed on as this object's own.
 * Setters write to the runtime and emit nothing themselves, so the view follows once the runtime
 * signals back. Apart from the rows, the state kept here is the open sheet and the project waiting
 * for a delete decision.
 */
#include "workviews/workprojectscolumn.h"

#include "chatviews/rowsmodel.h"
#include "workviews/worknewprojectsheet.h"
#include "workruntime/workcopy.h"
#include "workruntime/workruntime.h"

namespace pellix::workviews {

using workruntime::WorkCopy;

WorkProjectsColumnModel::WorkProjectsColumnModel(std::shared_ptr<workruntime::WorkRuntime> runtime, QObject *parent)
    : QObject(parent),
      m_runtime(std::move(runtime)),
      m_rows(std::make_unique<chatviews::RowsModel>(QByteArrayList{"projectId", "name", "subtitle"})) {
    // Runs matter to the rows as well as projects, because each subtitle is built from the
    // project's run count.
    connect(m_runtime.get(), &workruntime::WorkRuntime::projectsChanged, this, &WorkProjectsColumnModel::refresh);
    connect(m_runtime.get(), &workruntime::WorkRuntime::runsChanged, this, &WorkProjectsColumnModel::refresh);
    connect(m_runtime.get(), &workruntime::WorkRuntime::selectionChanged, this, &WorkProjectsColumnModel::selectionChanged);
    // One signal serves both shareOn and shareNeedsSync. Availability is in the list because
    // shareNeedsSync reads it.
    for (auto signal : {&workruntime::WorkRuntime::shareChanged, &workruntime::WorkRuntime::remoteChanged,
                        &workruntime::WorkRuntime::availabilityChanged})
        connect(m_runtime.get(), signal, this, &WorkProjectsColumnModel::shareChanged);
    // The connections report later changes, so the first fill has to be made by hand.
    refresh();
}

WorkProjectsColumnModel::~WorkProjectsColumnModel() = default;

QObject *WorkProjectsColumnModel::projectsObject() const { return m_rows.get(); }

// Rebuilds the whole list each time instead of patching rows. A project with 2 folders and 3 runs
// gets the text of projectSubtitle(2, 3).
void WorkProjectsColumnModel::refresh() {
    QList<QVariantMap> rows;
    for (const auto &p : m_runtime->projects())
        rows.append({{QStringLiteral("projectId"), p.id},
                     {QStringLiteral("name"), p.name},
                     {QStringLiteral("subtitle"), WorkCopy::projectSubtitle(int(p.folders.size()),
                                                                            int(m_runtime->runsOf(p.id).size()))}});
    m_rows->setRows(std::move(rows));
}

QString WorkProjectsColumnModel::selectedProjectId() const { return m_runtime->selectedProjectText(); }
void WorkProjectsColumnModel::setSelectedProjectId(const QString &id) { m_runtime->setSelectedProjectText(id); }

QObject *WorkProjectsColumnModel::newProjectSheet() const { return m_sheet.get(); }

// The sheet pointer is itself the open or closed state. Asking for the current state returns
// early, so a second "open" does not replace a sheet that is already being filled in.
void WorkProjectsColumnModel::setShowingNew(bool on) {
    if (on == showingNew()) return;
    if (on) {
        m_sheet = std::make_unique<WorkNewProjectSheetModel>(m_runtime);
        Q_EMIT showingNewChanged();
    } else {
        // The sheet's items go before its input.
        auto closing = std::move(m_sheet);
        // m_sheet is already null here, so handlers of this signal read a closed state, while the
        // object they may still be bound to lives on in the local pointer.
        Q_EMIT showingNewChanged();
        // Deletion waits for the event loop, so a call that began inside the sheet can return
        // before the sheet is gone.
        closing.release()->deleteLater();
    }
}

bool WorkProjectsColumnModel::showsShareCard() const { return m_runtime->hasChannel() || !m_runtime->isLive(); }
bool WorkProjectsColumnModel::shareOn() const { return m_runtime->shareSwitchOn(); }

// The switch has no effect while its card is absent, whichever caller sets it.
void WorkProjectsColumnModel::setShareOn(bool on) {
    if (!showsShareCard()) return;
    m_runtime->setShare(on);
}

bool WorkProjectsColumnModel::shareNeedsSync() const {
    return m_runtime->followNeedsSync() || m_runtime->availability() == workruntime::WorkAvailability::needsSync;
}

// Keeps a copy of the project, so the pending question does not depend on the runtime's list. An
// id the runtime does not find changes nothing, and an earlier pending question stays.
void WorkProjectsColumnModel::askToDelete(const QString &projectId) {
    if (auto p = m_runtime->project(projectId)) {
        m_confirmDelete = *p;
        Q_EMIT confirmDeleteChanged();
    }
}

void WorkProjectsColumnModel::confirmDelete() {
    if (!m_confirmDelete) return;
    const QString id = m_confirmDelete->id;
    // The id is copied out first because reset() destroys the project holding it. Clearing before
    // the delete means a signal raised during deleteProject already finds confirmingDelete false,
    // and a repeated confirm returns early.
    m_confirmDelete.reset();
    m_runtime->deleteProject(id);
    Q_EMIT confirmDeleteChanged();
}

void WorkProjectsColumnModel::cancelDelete() {
    if (!m_confirmDelete) return;
    m_confirmDelete.reset();
    Q_EMIT confirmDeleteChanged();
}

QString WorkProjectsColumnModel::title() { return WorkCopy::projects; }
QString WorkProjectsColumnModel::newProjectTitle() { return WorkCopy::newProject; }
QString WorkProjectsColumnModel::shareToggleTitle() { return WorkCopy::shareToggle; }
QString WorkProjectsColumnModel::shareExplain() { return WorkCopy::shareExplain; }
QString WorkProjectsColumnModel::shareNeedsSyncText() { return WorkCopy::shareNeedsSync; }
QString WorkProjectsColumnModel::deleteProjectTitle() { return WorkCopy::deleteProject; }

}  // namespace pellix::workviews
