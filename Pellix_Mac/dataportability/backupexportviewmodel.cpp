/*
 * Runs one backup export from the user's choices, through an asynchronous task writing into a
 * working folder, to a finished file or an error message. The setters feed canStart and
 * exportOptions; start hands the options to the exporter, and a coroutine stores the outcome and
 * moves the phase to done or failed. The phase gates the calls: start needs options, saveTo needs
 * done, tryAgain needs failed, and close refuses during working. Closing or destroying the object
 * deletes the exported file, so a copy has to be saved before that.
 */
#include "Pellix_Mac/dataportability/backupexportviewmodel.h"

#include "Pellix_Mac/dataportability/backupfiledocument.h"
#include "Pellix_Mac/dataportability/dataportabilitycopy.h"
#include "Pellix_Mac/dataportability/portabilitysupport.h"
#include "backup/backupformat.h"
#include "text/counted.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace pellix::dataportability {

BackupExportViewModel::BackupExportViewModel(DataPortabilityServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_assessment(backup::PassphraseStrength::assess({})) {}

// A sheet that goes away in any way cleans up as "Close" does.
BackupExportViewModel::~BackupExportViewModel() { cleanUp(); }

// Turning encryption off keeps the typed passphrase and the keys choice; exportOptions leaves them
// out instead. An equal value returns without a signal, so a two-way QML binding settles.
void BackupExportViewModel::setEncrypt(bool on) {
    if (m_encrypt == on) return;
    m_encrypt = on;
    Q_EMIT changed();
}

void BackupExportViewModel::setPassphrase(const QString &text) {
    if (m_passphrase == text) return;
    m_passphrase = text;
    // Renewed before the signal, because canStart and the meter read the stored assessment when
    // QML asks again.
    m_assessment = backup::PassphraseStrength::assess(text);
    Q_EMIT changed();
}

void BackupExportViewModel::setConfirm(const QString &text) {
    if (m_confirm == text) return;
    m_confirm = text;
    Q_EMIT changed();
}

void BackupExportViewModel::setIncludeKeys(bool on) {
    if (m_includeKeys == on) return;
    m_includeKeys = on;
    Q_EMIT changed();
}

void BackupExportViewModel::setIncludeImages(bool on) {
    if (m_includeImages == on) return;
    m_includeImages = on;
    Q_EMIT changed();
}

QString BackupExportViewModel::phaseName() const {
    switch (m_phase) {
    case Phase::working: return QStringLiteral("working");
    case Phase::done: return QStringLiteral("done");
    case Phase::failed: return QStringLiteral("failed");
    case Phase::options: break;
    }
    return QStringLiteral("options");
}

bool BackupExportViewModel::canStart() const {
    if (!m_encrypt) return true;
    // An empty confirmation raises no mismatch, yet it still blocks the start once a passphrase is
    // typed.
    return m_assessment.meetsMinimum() && m_passphrase == m_confirm;
}

QString BackupExportViewModel::meterWarning() const { return DataPortabilityCopy::meterLine(m_assessment); }

QString BackupExportViewModel::progressText() const {
    if (m_progress.stage.isEmpty()) return QStringLiteral("Preparing…");
    return QStringLiteral("Writing ") + m_progress.stage + QStringLiteral("…");
}

QString BackupExportViewModel::doneSummary() const {
    if (!m_result) return {};
    // Plain digits, and "1 chat" for one: the counts as the file holds them.
    auto count = [&](backup::BackupTable table) {
        // A table without an entry in the counts is reported as 0.
        const auto found = m_result->counts.find(table);
        return backup::counted(table, found == m_result->counts.end() ? 0 : found->second, QLocale::c());
    };
    return count(backup::BackupTable::threads) + QStringLiteral(", ") + count(backup::BackupTable::messages) +
           QStringLiteral(", ") + count(backup::BackupTable::agents) + QStringLiteral(", ") +
           count(backup::BackupTable::memories) + QStringLiteral(". ") + DataPortabilityCopy::fileSize(m_result->bytes) +
           QStringLiteral(", ") +
           (m_result->encrypted ? QStringLiteral("protected with your passphrase") : QStringLiteral("not protected")) +
           QStringLiteral(".");
}

QString BackupExportViewModel::keysInsideLine() const {
    if (!m_result || m_result->includedAPIKeys < 1) return {};
    const qint64 n = m_result->includedAPIKeys;
    return text::counted(n, QStringLiteral("API key"), QLocale::c()) +
           (n == 1 ? QStringLiteral(" is inside the encrypted file.") : QStringLiteral(" are inside the encrypted file."));
}

QString BackupExportViewModel::defaultFileName() const {
    if (!m_result) return {};
    return QFileInfo(m_result->url).completeBaseName();
}

backup::BackupExportOptions BackupExportViewModel::exportOptions() const {
    backup::BackupExportOptions options;
    if (m_encrypt) options.passphrase = m_passphrase;
    // A keys choice still ticked after encryption was turned off gives false here, so keys are
    // asked for only together with encryption.
    options.includeAPIKeys = m_encrypt && m_includeKeys;
    options.includeSettings = true;
    options.includeImages = m_includeImages;
    return options;
}

// QML reads the other fields in response to the signal, so callers store the result, message or
// progress before they call this.
void BackupExportViewModel::setPhase(Phase phase) {
    m_phase = phase;
    Q_EMIT changed();
}

void BackupExportViewModel::start() {
    if (m_phase != Phase::options || !canStart() || !m_services.exportBackup) return;
    // Comes before the export, which may read through another context and would miss unsaved
    // changes.
    if (m_services.saveContext) m_services.saveContext();
    auto options = exportOptions();
    m_progress = backup::BackupProgress{QString(), 0, 1};
    m_result.reset();
    m_workingFolder = makeWorkingFolder(m_services.workingParent, DataPortabilityCopy::backupFolderPrefix);
    // Tells this run from earlier ones: a late report from run 1 that arrives after a retry finds
    // m_run at 2 and is dropped.
    const int run = ++m_run;
    setPhase(Phase::working);
    auto sink = progressTo(this, [this, run](const backup::BackupProgress &p) {
        if (m_run != run || m_phase != Phase::working) return;
        m_progress = p;
        Q_EMIT changed();
    });
    // The coroutine can outlive the sheet, so it takes a guarded pointer and its own copies of the
    // exporter and the folder path.
    QPointer<BackupExportViewModel> self(this);
    auto exporter = m_services.exportBackup;
    const QString folder = m_workingFolder;
    m_task = async::spawnOnMain([self, exporter, options = std::move(options), folder, sink, run](std::stop_token stop) mutable
                                -> QCoro::Task<void> {
        auto running = exporter(std::move(options), folder, sink, stop);
        auto outcome = co_await std::move(running);
        // The pointer is tested first, as it is null if the view model was destroyed during the
        // wait.
        const bool wanted = self && self->m_run == run && self->m_phase == Phase::working;
        // A failed or cancelled run, or one whose sheet went away, leaves nothing behind.
        if (!outcome || !wanted) QDir(folder).removeRecursively();
        if (!wanted) co_return;
        if (outcome) {
            self->m_result = *outcome;
            self->setPhase(Phase::done);
            co_return;
        }
        self->m_failedMessage = outcome.error().message();
        self->setPhase(Phase::failed);
    });
}

void BackupExportViewModel::cancel() {
    // The phase stays working until the coroutine resumes with the exporter's outcome, and close
    // refuses until then.
    if (m_task) m_task->cancel();
}

void BackupExportViewModel::tryAgain() {
    if (m_phase != Phase::failed) return;
    setPhase(Phase::options);
}

void BackupExportViewModel::saveTo(const QString &destination) {
    if (m_phase != Phase::done || !m_result) return;
    const QUrl asUrl(destination);
    const QString path = asUrl.isLocalFile() ? asUrl.toLocalFile() : destination;
    const auto written = BackupFileDocument{m_result->url}.writeTo(path, true);
    m_savedMessage = written ? QStringLiteral("Saved.") : written.error();
    Q_EMIT changed();
}

bool BackupExportViewModel::close() {
    if (busy()) return false;
    cleanUp();
    Q_EMIT dismissed();
    return true;
}

void BackupExportViewModel::cleanUp() {
    if (m_task) m_task->cancel();
    // Removes the whole folder around the result. A run still in progress has no result yet; its
    // coroutine removes the folder when it ends.
    if (m_phase == Phase::done && m_result) QDir(QFileInfo(m_result->url).absolutePath()).removeRecursively();
    // The passphrases live only here, and not past the sheet.
    m_passphrase.clear();
    m_confirm.clear();
    m_assessment = backup::PassphraseStrength::assess({});
}

}  // namespace pellix::dataportability
