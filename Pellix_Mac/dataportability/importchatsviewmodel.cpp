/*
 * Drives a screen that dry-runs a chat export, shows what it found and then imports it on request.
 * chooseFile() and startImport() each raise m_run, change the phase and spawn a task; the task
 * hands its outcome to finish(), which moves on to preview, done or failed. The phase decides
 * which call is accepted next, so an import needs a finished scan of the same file. The text
 * getters build their words from m_report and m_count, and changed() tells QML to read them again.
 */
#include "Pellix_Mac/dataportability/importchatsviewmodel.h"

#include "Pellix_Mac/dataportability/portabilitysupport.h"
#include "text/counted.h"

#include <QUrl>

namespace pellix::dataportability {

ImportChatsViewModel::ImportChatsViewModel(DataPortabilityServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services)) {}

ImportChatsViewModel::~ImportChatsViewModel() {
    // A late outcome does no harm after this: the task holds a QPointer, finds it null and skips
    // finish().
    if (m_task) m_task->cancel();
}

QString ImportChatsViewModel::phaseName() const {
    switch (m_phase) {
    case Phase::pick: break;
    case Phase::scanning: return QStringLiteral("scanning");
    case Phase::preview: return QStringLiteral("preview");
    case Phase::importing: return QStringLiteral("importing");
    case Phase::done: return QStringLiteral("done");
    case Phase::failed: return QStringLiteral("failed");
    }
    // pick leaves the switch by its break and lands here. With no default case, a compiler that
    // checks enum switches can point out a newly added phase.
    return QStringLiteral("pick");
}

void ImportChatsViewModel::setPhase(Phase phase) {
    m_phase = phase;
    Q_EMIT changed();
}

QString ImportChatsViewModel::heading() const {
    if (!m_report || !m_report->source) return QStringLiteral("A chat export");
    return QStringLiteral("A ") + chatimport::label(*m_report->source) + QStringLiteral(" export");
}

QString ImportChatsViewModel::skippedLine() const {
    if (!m_report || m_report->messagesSkipped < 1) return {};
    return text::counted(m_report->messagesSkipped, QStringLiteral("system, tool or hidden message")) +
           text::nounFor(m_report->messagesSkipped, QStringLiteral(" is left out."), QStringLiteral(" are left out."));
}

QString ImportChatsViewModel::importButtonTitle() const {
    // QML may read this before a scan has finished, so a missing report counts as 0 chats.
    return QStringLiteral("Import ") + text::counted(m_report ? m_report->newConversations : 0, QStringLiteral("chat"));
}

QString ImportChatsViewModel::importingText() const {
    return QStringLiteral("Importing… ") + text::counted(m_count, QStringLiteral("chat")) + QStringLiteral(" so far");
}

QString ImportChatsViewModel::folderLine() const {
    const QString folder = m_report && m_report->source ? chatimport::folder(*m_report->source) : QStringLiteral("Imported");
    return QStringLiteral("The chats are in the folder \"") + folder + QStringLiteral("\".");
}

void ImportChatsViewModel::chooseFile(const QString &path) {
    if (busy() || !m_services.scanChats) return;
    const QUrl asUrl(path);
    m_path = asUrl.isLocalFile() ? asUrl.toLocalFile() : path;
    const int run = ++m_run;
    setPhase(Phase::scanning);
    QPointer<ImportChatsViewModel> self(this);
    m_task = async::spawnOnMain([self, scan = m_services.scanChats, path = m_path, run](std::stop_token stop) -> QCoro::Task<void> {
        auto scanning = scan(path, stop);
        auto outcome = co_await std::move(scanning);
        if (self) self->finish(run, Phase::scanning, std::move(outcome));
    });
}

void ImportChatsViewModel::pickerFailed(const QString &description) {
    if (busy()) return;
    m_failedMessage = description;
    setPhase(Phase::failed);
}

void ImportChatsViewModel::startImport() {
    if (!canImport() || m_path.isEmpty() || !m_services.importChats) return;
    if (m_services.saveContext) m_services.saveContext();
    m_count = 0;
    const int run = ++m_run;
    setPhase(Phase::importing);
    auto sink = progressTo(this, [this, run](const backup::BackupProgress &p) {
        // Progress arrives as queued events, so one can land after the run has ended or a newer
        // one has begun. Without this test it would overwrite the count with a stale number.
        if (m_run != run || m_phase != Phase::importing) return;
        m_count = p.completed;
        Q_EMIT changed();
    });
    QPointer<ImportChatsViewModel> self(this);
    m_task = async::spawnOnMain([self, importing = m_services.importChats, path = m_path, sink, run](std::stop_token stop)
                                -> QCoro::Task<void> {
        auto running = importing(path, sink, stop);
        auto outcome = co_await std::move(running);
        if (self) self->finish(run, Phase::importing, std::move(outcome));
    });
}

void ImportChatsViewModel::finish(int run, Phase expected, chatimport::ImportResult outcome) {
    if (m_run != run || m_phase != expected) return;
    if (outcome) {
        // Scan and import return the same result type, so after an import the report here is the
        // import's own and no longer the dry run's.
        m_report = *outcome;
        setPhase(expected == Phase::scanning ? Phase::preview : Phase::done);
        return;
    }
    m_failedMessage = outcome.error().message();
    setPhase(Phase::failed);
}

void ImportChatsViewModel::cancel() {
    // This only asks the task to stop. The phase stays busy until the service returns and finish()
    // handles what it returned.
    if (busy() && m_task) m_task->cancel();
}

void ImportChatsViewModel::chooseAnother() {
    if (m_phase != Phase::failed) return;
    if (m_task) m_task->cancel();
    setPhase(Phase::pick);
    // Sent after the phase is back at pick, so a handler that opens the picker already sees the
    // reset screen.
    Q_EMIT pickerRequested();
}

bool ImportChatsViewModel::close() {
    if (busy()) return false;
    if (m_task) m_task->cancel();
    Q_EMIT dismissed();
    return true;
}

}  // namespace pellix::dataportability
