/*
 * Runs the export of all chats as notes, either straight into a chosen folder or into a ZIP built
 * in a working folder. chooseFolder() and makeZip() differ only in the destination and label they
 * pass to start(), which saves, spawns the task and records the outcome. A finished ZIP raises
 * m_showZipExporter so that the screen can ask where to save it, and saveTo() writes it there. The
 * working folders live until cleanUp(), called by close() and the destructor.
 */
#include "Pellix_Mac/dataportability/obsidianexportviewmodel.h"

#include "Pellix_Mac/dataportability/backupfiledocument.h"
#include "Pellix_Mac/dataportability/dataportabilitycopy.h"
#include "Pellix_Mac/dataportability/portabilitysupport.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace pellix::dataportability {

ObsidianExportViewModel::ObsidianExportViewModel(DataPortabilityServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services)) {}

// close() may already have cleaned up; the folder list is then empty and a second pass deletes
// nothing.
ObsidianExportViewModel::~ObsidianExportViewModel() { cleanUp(); }

void ObsidianExportViewModel::setIncludeAttachments(bool on) {
    if (m_includeAttachments == on) return;
    m_includeAttachments = on;
    Q_EMIT changed();
}

void ObsidianExportViewModel::setIncludeReasoning(bool on) {
    if (m_includeReasoning == on) return;
    m_includeReasoning = on;
    Q_EMIT changed();
}

QString ObsidianExportViewModel::phaseName() const {
    switch (m_phase) {
    case Phase::options: break;
    case Phase::working: return QStringLiteral("working");
    case Phase::done: return QStringLiteral("done");
    case Phase::failed: return QStringLiteral("failed");
    }
    return QStringLiteral("options");
}

void ObsidianExportViewModel::setPhase(Phase phase) {
    m_phase = phase;
    Q_EMIT changed();
}

QString ObsidianExportViewModel::resultText() const {
    if (!m_result) return {};
    QString text = QString::number(m_result->notes) + QStringLiteral(" notes");
    if (m_result->attachments > 0) text += QStringLiteral(" and ") + QString::number(m_result->attachments) + QStringLiteral(" attachments");
    return text + QStringLiteral(" written to ") + m_label + QStringLiteral(".");
}

void ObsidianExportViewModel::chooseFolder(const QString &path) {
    if (m_phase != Phase::options || path.isEmpty()) return;
    const QUrl asUrl(path);
    const QString folder = asUrl.isLocalFile() ? asUrl.toLocalFile() : path;
    // cleanPath() drops a trailing slash, without which fileName() would be empty: "/a/Notes/"
    // becomes "/a/Notes" and the label "Notes", which resultText() shows.
    start(vaultexport::ObsidianDestination::folder(folder), QFileInfo(QDir::cleanPath(folder)).fileName(), false);
}

void ObsidianExportViewModel::makeZip() {
    if (m_phase != Phase::options) return;
    const QString folder = makeWorkingFolder(m_services.workingParent, DataPortabilityCopy::obsidianFolderPrefix);
    // Recorded before the run starts, so the folder is removed at the end even if the export
    // fails. Each new attempt adds another folder.
    m_workingFolders.append(folder);
    m_zipPath = QDir(folder).filePath(DataPortabilityCopy::obsidianZipName);
    start(vaultexport::ObsidianDestination::zip(m_zipPath), QStringLiteral("a ZIP file"), true);
}

void ObsidianExportViewModel::start(vaultexport::ObsidianDestination to, QString label, bool zip) {
    if (!m_services.exportVault) return;
    if (m_services.saveContext) m_services.saveContext();
    m_count = 0;
    m_result.reset();
    const int run = ++m_run;
    setPhase(Phase::working);
    vaultexport::ObsidianExportOptions options;
    // The switches are copied when the run starts, so flipping one during the export affects only
    // a later run.
    options.includeAttachments = m_includeAttachments;
    options.includeReasoning = m_includeReasoning;
    auto sink = progressTo(this, [this, run](const backup::BackupProgress &p) {
        // A queued report can outlive its run; it must not touch the count after the phase has
        // left working.
        if (m_run != run || m_phase != Phase::working) return;
        m_count = p.completed;
        Q_EMIT changed();
    });
    QPointer<ObsidianExportViewModel> self(this);
    m_task = async::spawnOnMain([self, exporting = m_services.exportVault, to = std::move(to), options, sink, run,
                                 label = std::move(label), zip](std::stop_token stop) mutable -> QCoro::Task<void> {
        auto running = exporting(std::move(to), options, sink, stop);
        auto outcome = co_await std::move(running);
        // The screen may be gone by the time the export returns, so self is tested before anything
        // is read through it.
        if (!self || self->m_run != run || self->m_phase != Phase::working) co_return;
        if (!outcome) {
            self->m_failedMessage = outcome.error().message();
            self->setPhase(Phase::failed);
            co_return;
        }
        self->m_result = *outcome;
        self->m_label = label;
        // These fields are set before setPhase(), because its changed() makes QML read zipDone,
        // showZipExporter and resultText together.
        self->m_zipRun = zip;
        self->m_showZipExporter = zip;
        self->setPhase(Phase::done);
    });
}

void ObsidianExportViewModel::cancel() {
    if (busy() && m_task) m_task->cancel();
}

void ObsidianExportViewModel::tryAgain() {
    // Only a failure leads back to the options; done has no way back, so a successful screen
    // exports once.
    if (m_phase != Phase::failed) return;
    setPhase(Phase::options);
}

void ObsidianExportViewModel::saveTo(const QString &destination) {
    // The ZIP sits in a working folder that cleanUp() deletes, so it has to be saved before the
    // screen closes.
    if (!zipDone() || m_zipPath.isEmpty()) return;
    const QUrl asUrl(destination);
    (void)BackupFileDocument{m_zipPath}.writeTo(asUrl.isLocalFile() ? asUrl.toLocalFile() : destination, false);
}

void ObsidianExportViewModel::zipExporterClosed() {
    if (!m_showZipExporter) return;
    m_showZipExporter = false;
    Q_EMIT changed();
}

bool ObsidianExportViewModel::close() {
    if (busy()) return false;
    cleanUp();
    Q_EMIT dismissed();
    return true;
}

void ObsidianExportViewModel::cleanUp() {
    if (m_task) m_task->cancel();
    // A run still writing is stopped; its folder goes with the others.
    for (const QString &folder : std::as_const(m_workingFolders)) QDir(folder).removeRecursively();
    m_workingFolders.clear();
}

}  // namespace pellix::dataportability
