/*
 * Feeds the changes column from the runtime's selected run and passes its actions back to the
 * runtime. Rows are built anew at each read, and one changed signal, raised by the runtime's
 * signals or by a local edit, tells the view to read again. Besides the open diff, the model holds
 * the id of a run waiting for its delete to be confirmed. Both deleteRun and saveAside depend on
 * hasAside, which asks the store whether a version of the person's file was kept.
 */
#include "workviews/workchanges.h"

#include "work/workstore.h"
#include "workruntime/workcopy.h"
#include "workruntime/workruntime.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QVariantMap>

namespace pellix::workviews {

using workruntime::WorkCopy;

WorkChangesColumnModel::WorkChangesColumnModel(std::shared_ptr<workruntime::WorkRuntime> runtime, QObject *parent)
    : QObject(parent), m_runtime(std::move(runtime)) {
    // The three signals are forwarded to one, so any of them makes the view read all properties
    // again.
    for (auto signal : {&workruntime::WorkRuntime::projectsChanged, &workruntime::WorkRuntime::runsChanged,
                        &workruntime::WorkRuntime::selectionChanged})
        connect(m_runtime.get(), signal, this, &WorkChangesColumnModel::changed);
}

// The runtime's selected run, whichever project it belongs to.
std::optional<work::WorkRun> WorkChangesColumnModel::selectedRun() const { return m_runtime->run(m_runtime->selectedRunId()); }

// The undone flag comes first because it is cheap and spares the snapshot lookup for changes still
// in place. Without a store the answer is no.
bool WorkChangesColumnModel::hasAside(const QString &runId, const work::WorkChange &change) const {
    const auto &store = m_runtime->store();
    return change.undone && store && store->hasSnapshot(runId, work::WorkStore::asideCopyId(change.id));
}

// Looks the run up by id and not by selection, since a run can be deleted from the history while
// another one is selected.
bool WorkChangesColumnModel::keepsAside(const QString &runId) const {
    const auto run = m_runtime->run(runId);
    if (!run) return false;
    return std::any_of(run->changes.begin(), run->changes.end(), [&](const auto &c) { return hasAside(runId, c); });
}

QVariantList WorkChangesColumnModel::changes() const {
    QVariantList out;
    const auto run = selectedRun();
    if (!run) return out;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    for (const auto &c : run->changes) {
        // With no diff open, m_expanded is empty and equals no id, so no row is open. The diff is
        // fetched from the runtime for the open row alone, as this list is rebuilt on each changed
        // signal.
        const bool open = m_expanded == c.id;
        const QString symbol = c.kind == work::WorkChangeKind::delete_ ? QStringLiteral("trash")
                               : c.kind == work::WorkChangeKind::move  ? QStringLiteral("arrow.right.circle")
                                                                       : QStringLiteral("doc.text");
        out.append(QVariantMap{
            {QStringLiteral("changeId"), c.id},
            {QStringLiteral("label"), c.label},
            {QStringLiteral("symbol"), symbol},
            {QStringLiteral("kindLine"), WorkCopy::changeKind(work::rawValue(c.kind)) +
                                             (c.undone ? QStringLiteral(" \u00B7 undone") : QString())},
            {QStringLiteral("hasDiff"), c.hasDiff},
            {QStringLiteral("expanded"), open},
            {QStringLiteral("diff"), open && c.hasDiff ? m_runtime->diff(run->id, c) : QString()},
            {QStringLiteral("undone"), c.undone},
            {QStringLiteral("hasAside"), hasAside(run->id, c)},
            {QStringLiteral("suggestedFile"), QUrl::fromLocalFile(QDir(documents).filePath(QFileInfo(c.relPath).fileName()))},
        });
    }
    return out;
}

// Tells two empty columns apart: no run selected, and a selected run without changes.
QString WorkChangesColumnModel::emptyText() const {
    const auto run = selectedRun();
    if (!run) return WorkCopy::noRunSelected;
    return run->changes.empty() ? noChanges : QString();
}

void WorkChangesColumnModel::setExpanded(const QString &id) {
    // An empty id means closed and is stored as no value, so that closing twice compares equal and
    // sends no second signal.
    std::optional<QString> next = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
    if (next == m_expanded) return;
    m_expanded = std::move(next);
    Q_EMIT changed();
}

// Clicking the open change closes it. Clicking another moves the one open diff there, so two are
// never open together.
void WorkChangesColumnModel::toggleDiff(const QString &changeId) {
    setExpanded(m_expanded == changeId ? QString() : changeId);
}

// Lists the selected project's runs in the order the runtime gives them. A run with one step and
// no changes reads "1 steps · 0 changes" after its state.
QVariantList WorkChangesColumnModel::history() const {
    QVariantList out;
    const auto selected = m_runtime->selectedRunId();
    for (const auto &r : m_runtime->runsOf(m_runtime->selectedProjectId())) {
        // Plural for every count, as the history has always read.
        const QString status = WorkCopy::stateLine(r.state) + QStringLiteral(" \u00B7 ") + QString::number(r.steps.size()) +
                               QStringLiteral(" steps \u00B7 ") + QString::number(r.changes.size()) + QStringLiteral(" changes");
        out.append(QVariantMap{{QStringLiteral("runId"), r.id},
                               {QStringLiteral("goal"), r.goal},
                               {QStringLiteral("statusLine"), status},
                               {QStringLiteral("selected"), selected == r.id}});
    }
    return out;
}

// The inputs stay hidden until the run has a step or an answered approval, so a run that has
// neither shows none.
bool WorkChangesColumnModel::showsInputs() const {
    const auto run = selectedRun();
    return run && (!run->steps.empty() || !run->approvalHistory.empty());
}

QStringList WorkChangesColumnModel::inputLines() const {
    const auto run = selectedRun();
    if (!run || !showsInputs()) return {};
    return {QStringLiteral("Goal: ") + run->goal, QStringLiteral("Folders: ") + run->folderNames.join(QStringLiteral(", ")),
            QStringLiteral("Assistant: ") + run->model};
}

// The false leaves the undo unforced; restoreAnyway makes the same call with true.
void WorkChangesColumnModel::undo(const QString &changeId) {
    if (const auto run = selectedRun()) m_runtime->undo(run->id, changeId, false);
}

void WorkChangesColumnModel::restoreAnyway(const QString &changeId) {
    if (const auto run = selectedRun()) m_runtime->undo(run->id, changeId, true);
}

void WorkChangesColumnModel::selectRun(const QString &runId) { m_runtime->setSelectedRunId(runId); }

void WorkChangesColumnModel::deleteRun(const QString &runId) {
    // Nothing is deleted on this path. The id is stored, confirmingDelete turns true, and
    // confirmDelete or cancelDelete finishes the matter. A second request before then replaces the
    // stored id.
    if (keepsAside(runId)) {
        m_confirmDelete = runId;
        Q_EMIT changed();
        return;
    }
    m_runtime->deleteRun(runId);
}

void WorkChangesColumnModel::confirmDelete() {
    if (!m_confirmDelete) return;
    // The id is copied out because reset destroys the stored one. Clearing it before the delete
    // means that a view reading the model during the delete no longer sees the question open.
    const QString id = *m_confirmDelete;
    m_confirmDelete.reset();
    m_runtime->deleteRun(id);
    Q_EMIT changed();
}

void WorkChangesColumnModel::cancelDelete() {
    if (!m_confirmDelete) return;
    m_confirmDelete.reset();
    Q_EMIT changed();
}

// Returns false without a banner when there is nothing to save or the target is not a local file.
// The banner is kept for a copy that exists but could not be read or written.
bool WorkChangesColumnModel::saveAside(const QString &changeId, const QUrl &target) {
    const auto run = selectedRun();
    const auto &store = m_runtime->store();
    if (!run || !store || !target.isLocalFile()) return false;
    const auto change = std::find_if(run->changes.begin(), run->changes.end(), [&](const auto &c) { return c.id == changeId; });
    if (change == run->changes.end() || !hasAside(run->id, *change)) return false;
    const auto bytes = store->readSnapshot(run->id, work::WorkStore::asideCopyId(changeId));
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
    // leaves an existing target as it was.
    QSaveFile file(target.toLocalFile());
    // The order matters: bytes must be known to exist before it is dereferenced, and a short write
    // must stop the chain before commit.
    const bool saved = bytes && file.open(QIODevice::WriteOnly) && file.write(*bytes) == bytes->size() && file.commit();
    if (!saved) m_runtime->setBanner(saveFailed);
    return saved;
}

}  // namespace pellix::workviews
