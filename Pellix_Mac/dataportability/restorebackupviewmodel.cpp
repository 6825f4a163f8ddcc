/*
 * Takes a backup file from choice through preview to restore, asking for a passphrase when the
 * file needs one. open() dry-runs the file and sorts the outcome into preview, askPassphrase or
 * failed; recompute() repeats the dry run when the mode changes; startRestore() does the real work
 * with the same file, passphrase and options, gathered by call(). m_run guards opening and
 * restoring, m_previewRun guards the repeated dry runs, and a result with an outdated number is
 * dropped. The remaining getters turn the preview or the result into lines of text, empty when
 * there is nothing to say.
 */
#include "Pellix_Mac/dataportability/restorebackupviewmodel.h"

#include "Pellix_Mac/dataportability/dataportabilitycopy.h"
#include "Pellix_Mac/dataportability/portabilitysupport.h"
#include "text/counted.h"

#include <QHash>
#include <QLocale>
#include <QUrl>
#include <QVariantMap>

namespace pellix::dataportability {

namespace {

QString n(qint64 value) { return QString::number(value); }
// The count, then the rest of the line for one or for more.
QString countLine(qint64 value, const char *one, const char *many) {
    // The caller's text carries its own leading space: 1 gives "1 setting applied." and 2 gives "2
    // settings applied.".
    return n(value) + QString::fromUtf8(value == 1 ? one : many);
}

// A table's title as a heading: its first letter upper-cased, names such as "MCP" kept.
QString sentenceStart(QString title) {
    // An empty title has no first character to index.
    if (!title.isEmpty()) title[0] = title[0].toUpper();
    return title;
}

// "word n" for each count above zero, in the order given.
QStringList namedCounts(std::initializer_list<std::pair<const char *, qint64>> counts) {
    QStringList parts;
    // For add 3, update 0 and skip 2 this yields "add 3" and "skip 2"; a zero count leaves no gap.
    for (const auto &[word, count] : counts)
        if (count > 0) parts << QString::fromUtf8(word) + QLatin1Char(' ') + n(count);
    return parts;
}

// The system a backup names, as people write it; a name this build does not know stays as written.
QString platformName(const QString &platform) {
    static const QHash<QString, QString> names{
        {QStringLiteral("linux"), QStringLiteral("Linux")},
        {QStringLiteral("macos"), QStringLiteral("macOS")},
        {QStringLiteral("ios"), QStringLiteral("iPhone or iPad")},
        {QStringLiteral("ipados"), QStringLiteral("iPad")},
        {QStringLiteral("android"), QStringLiteral("Android")},
        {QStringLiteral("windows"), QStringLiteral("Windows")},
    };
    // The lookup ignores case, so "MacOS" finds "macOS". The second argument returns an unlisted
    // name with its own spelling.
    return names.value(platform.toLower(), platform);
}

}  // namespace

RestoreBackupViewModel::RestoreBackupViewModel(DataPortabilityServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services)) {}

RestoreBackupViewModel::~RestoreBackupViewModel() {
    // Tasks still running are told to stop; whatever they return later meets a null QPointer and
    // is dropped.
    release();
    m_passphrase.clear();
}

QString RestoreBackupViewModel::phaseName() const {
    switch (m_phase) {
    case Phase::pick: break;
    case Phase::opening: return QStringLiteral("opening");
    case Phase::askPassphrase: return QStringLiteral("askPassphrase");
    case Phase::preview: return QStringLiteral("preview");
    case Phase::restoring: return QStringLiteral("restoring");
    case Phase::done: return QStringLiteral("done");
    case Phase::failed: return QStringLiteral("failed");
    }
    return QStringLiteral("pick");
}

void RestoreBackupViewModel::setPhase(Phase phase) {
    m_phase = phase;
    Q_EMIT changed();
}

void RestoreBackupViewModel::setPassphrase(const QString &text) {
    // Writing back an unchanged text must not emit changed(), or a two-way QML binding would keep
    // triggering itself.
    if (m_passphrase == text) return;
    m_passphrase = text;
    Q_EMIT changed();
}

void RestoreBackupViewModel::setReplace(bool on) {
    const auto mode = on ? backup::RestoreMode::replace : backup::RestoreMode::merge;
    if (m_mode == mode) return;
    m_mode = mode;
    Q_EMIT changed();
    // Has to follow the change of m_mode, because call() reads it for the new dry run. Outside the
    // preview phase recompute() does nothing, and the mode simply waits for the next open.
    recompute();
}

void RestoreBackupViewModel::setRestoreSettings(bool on) {
    if (m_restoreSettings == on) return;
    m_restoreSettings = on;
    Q_EMIT changed();
}

void RestoreBackupViewModel::setRestoreKeys(bool on) {
    if (m_restoreKeys == on) return;
    m_restoreKeys = on;
    Q_EMIT changed();
}

void RestoreBackupViewModel::setActivate(bool on) {
    if (m_activate == on) return;
    m_activate = on;
    Q_EMIT changed();
}

RestoreCall RestoreBackupViewModel::call() const {
    RestoreCall c;
    c.path = m_path;
    // This is the passphrase that opened the file, not the text now in the field, which may have
    // been edited since.
    c.passphrase = m_openedWith;
    c.options.mode = m_mode;
    c.options.restoreSettings = m_restoreSettings;
    c.options.restoreAPIKeys = m_restoreKeys;
    c.options.activate = m_activate;
    // The dry runs and the restore of one file share this object, so the restore receives what the
    // preview was given.
    c.previewed = m_previewed;
    return c;
}

void RestoreBackupViewModel::chooseFile(const QString &path) {
    if (busy()) return;
    const QUrl asUrl(path);
    m_path = asUrl.isLocalFile() ? asUrl.toLocalFile() : path;
    // The first attempt goes without a passphrase; if the file needs one, the service's error
    // brings up the question.
    open(std::nullopt);
}

void RestoreBackupViewModel::pickerFailed(const QString &description) {
    if (busy()) return;
    m_failedMessage = description;
    setPhase(Phase::failed);
}

void RestoreBackupViewModel::unlock() {
    if (!canUnlock()) return;
    submitPassphrase();
}

void RestoreBackupViewModel::submitPassphrase() {
    if (m_phase != Phase::askPassphrase) return;
    // Typed text always makes the optional hold a value, which is how open() tells a wrong
    // passphrase from a first attempt without one.
    open(m_passphrase);
}

void RestoreBackupViewModel::open(std::optional<QString> passphrase) {
    if (m_path.isEmpty() || !m_services.previewRestore) return;
    const int run = ++m_run;
    setPhase(Phase::opening);
    // Each attempt gets a fresh object, so nothing kept for an earlier file or a failed passphrase
    // is carried into this one.
    m_previewed = std::make_shared<backup::PreviewedArchive>();
    auto c = call();
    // call() fills in the passphrase of the last successful opening, which may belong to another
    // file, so it is replaced with the one for this attempt.
    c.passphrase = passphrase;
    QPointer<RestoreBackupViewModel> self(this);
    m_task = async::spawnOnMain([self, previewing = m_services.previewRestore, c, run](std::stop_token stop) mutable
                                -> QCoro::Task<void> {
        c.stop = stop;
        const bool withPassphrase = c.passphrase.has_value();
        auto opening = previewing(c);
        auto outcome = co_await std::move(opening);
        // The screen may have been destroyed or moved on during the wait. self comes first in the
        // test because the other two read through it.
        if (!self || self->m_run != run || self->m_phase != Phase::opening) co_return;
        if (outcome) {
            // Stored only on success, so later dry runs and the restore use a passphrase known to
            // open this file.
            self->m_openedWith = c.passphrase;
            self->m_preview = *outcome;
            // Every newly opened file starts with activation off; consent given for one file must
            // not carry over to the next.
            self->m_activate = false;
            self->m_passphraseMessage.clear();
            self->setPhase(Phase::preview);
            co_return;
        }
        const auto kind = outcome.error().kind();
        if (kind == backup::BackupError::Kind::passphraseRequired) {
            // Nothing has been tried yet, so the question appears without an error from an earlier
            // file.
            self->m_passphraseMessage.clear();
            self->setPhase(Phase::askPassphrase);
        } else if (kind == backup::BackupError::Kind::wrongPassphraseOrCorrupted && withPassphrase) {
            // The phase returns to the question so that the user can try again. The same error on
            // an attempt without a passphrase ends in failed, since there is no entry to correct.
            self->m_passphraseMessage = DataPortabilityCopy::wrongPassphrase;
            self->setPhase(Phase::askPassphrase);
        } else {
            self->m_failedMessage = outcome.error().message();
            self->setPhase(Phase::failed);
        }
    });
}

// A new mode's dry run over the same file and passphrase; a failure keeps the earlier preview.
void RestoreBackupViewModel::recompute() {
    if (!m_preview || m_phase != Phase::preview || !m_services.previewRestore) return;
    // Quick toggling of the mode can start several dry runs; only the newest may set the preview.
    if (m_previewTask) m_previewTask->cancel();
    const int run = ++m_previewRun;
    QPointer<RestoreBackupViewModel> self(this);
    m_previewTask = async::spawnOnMain([self, previewing = m_services.previewRestore, c = call(), run](std::stop_token stop) mutable
                                       -> QCoro::Task<void> {
        c.stop = stop;
        auto computing = previewing(c);
        auto outcome = co_await std::move(computing);
        // The stop request is tested besides the run number because release() cancels without
        // raising m_previewRun, and closing leaves the phase at preview.
        if (!self || stop.stop_requested() || self->m_previewRun != run || self->m_phase != Phase::preview) co_return;
        if (!outcome) co_return;
        self->m_preview = *outcome;
        Q_EMIT self->changed();
    });
}

void RestoreBackupViewModel::pressRestore() {
    if (m_phase != Phase::preview || !restoreEnabled()) return;
    // A merge starts at once. A replace only raises the confirmation flag and waits for
    // confirmReplaceNow() or cancelConfirmation().
    if (replace()) {
        m_confirmReplace = true;
        Q_EMIT changed();
        return;
    }
    startRestore();
}

void RestoreBackupViewModel::confirmReplaceNow() {
    if (!m_confirmReplace) return;
    // Lowered before the restore starts, so a second press finds the flag down and returns.
    m_confirmReplace = false;
    Q_EMIT changed();
    startRestore();
}

void RestoreBackupViewModel::cancelConfirmation() {
    if (!m_confirmReplace) return;
    m_confirmReplace = false;
    Q_EMIT changed();
}

void RestoreBackupViewModel::startRestore() {
    // Checked again here because the phase can change while the confirmation is open.
    if (!m_preview || m_phase != Phase::preview || !m_services.restore) return;
    if (m_previewTask) m_previewTask->cancel();
    m_previewTask.reset();
    // Makes the number of any dry run still on its way outdated, so it cannot alter the preview
    // this restore was started from.
    ++m_previewRun;
    // Runs before the task is spawned, so the save hook has returned by the time the restore
    // begins.
    if (m_services.saveContext) m_services.saveContext();
    // Clears the stage and count of an earlier restore, which progressText() would otherwise show
    // until the first report arrives.
    m_progress = backup::BackupProgress{QString(), 0, 1};
    const int run = ++m_run;
    setPhase(Phase::restoring);
    auto c = call();
    c.progress = progressTo(this, [this, run](const backup::BackupProgress &p) {
        // A report queued near the end can arrive after the outcome was handled; the phase test
        // drops it.
        if (m_run != run || m_phase != Phase::restoring) return;
        m_progress = p;
        Q_EMIT changed();
    });
    QPointer<RestoreBackupViewModel> self(this);
    m_task = async::spawnOnMain([self, restoring = m_services.restore, c, run](std::stop_token stop) mutable -> QCoro::Task<void> {
        c.stop = stop;
        auto running = restoring(c);
        auto outcome = co_await std::move(running);
        if (!self || self->m_run != run || self->m_phase != Phase::restoring) co_return;
        if (outcome) {
            self->m_result = *outcome;
            self->setPhase(Phase::done);
            co_return;
        }
        self->m_failedMessage = outcome.error().message();
        self->setPhase(Phase::failed);
    });
}

void RestoreBackupViewModel::cancel() {
    // Only a running restore accepts this, and it is just a request: the phase changes when the
    // service returns, so a restore that had already succeeded still ends in done.
    if (m_phase == Phase::restoring && m_task) m_task->cancel();
}

void RestoreBackupViewModel::chooseAnother() {
    if (m_phase != Phase::failed) return;
    // Drops the archive object of the failed file before the screen goes back to pick and asks for
    // another.
    release();
    setPhase(Phase::pick);
    Q_EMIT pickerRequested();
}

bool RestoreBackupViewModel::close() {
    // Refusing while busy keeps the screen alive until the running task has reported its outcome.
    if (busy()) return false;
    release();
    m_passphrase.clear();
    Q_EMIT dismissed();
    return true;
}

void RestoreBackupViewModel::release() {
    if (m_task) m_task->cancel();
    if (m_previewTask) m_previewTask->cancel();
    // The descriptor and the derived key go with the last task that holds them.
    m_previewed.reset();
}

QString RestoreBackupViewModel::summary() const { return m_preview ? m_preview->summary() : QString(); }

QVariantList RestoreBackupViewModel::detailRows() const {
    QVariantList rows;
    if (!m_preview) return rows;
    for (const auto table : backup::BackupTables::allCases) {
        const auto t = m_preview->tally(table);
        if (t.incoming < 1 && t.deleted < 1) continue;
        // Incoming 5 with add 3 and skip 2 gives "In the file 5 · add 3 · skip 2". A table with
        // nothing incoming and 4 deletions gives "Remove 4" under replace, which is why the joined
        // line also goes through sentenceStart().
        const QStringList parts = namedCounts({{"In the file", t.incoming}, {"add", t.add}, {"update", t.update},
                                               {"keep both", t.keepBoth}, {"skip", t.skipped()},
                                               {"remove", replace() ? t.deleted : 0}});
        // A merge removes nothing: rows only here, and none in the file, have nothing to say.
        if (parts.isEmpty()) continue;
        rows.append(QVariantMap{{QStringLiteral("key"), backup::rawValue(table)},
                                {QStringLiteral("title"), sentenceStart(backup::title(table))},
                                {QStringLiteral("line"), sentenceStart(parts.join(QStringLiteral(" · ")))}});
    }
    return rows;
}

QString RestoreBackupViewModel::activationSentence() const {
    if (!m_preview) return {};
    // The sentence depends on the switch, so setActivate() has to emit changed() for it to be read
    // again.
    return m_preview->activation.sentence(m_activate).value_or(QString());
}

QString RestoreBackupViewModel::activationNote() const {
    if (!m_preview) return {};
    if (m_preview->info.encrypted)
        return QStringLiteral(
            "A passphrase shows the file is intact, not who wrote it. These can send chats or memory text to an address, "
            "run on a schedule or offer tools, so they start turned off. Switch this on only if you made the file yourself "
            "or trust whoever did.");
    return QStringLiteral(
        "This file has no passphrase, so anyone could have written it. These can send chats or memory text to an address, "
        "run on a schedule or offer tools, so they start turned off. Switch this on only if you made the file yourself.");
}

QString RestoreBackupViewModel::keysIgnoredLine() const {
    if (!m_preview || m_preview->info.ignoredKeyCount < 1) return {};
    return text::counted(m_preview->info.ignoredKeyCount, QStringLiteral("API key")) +
           QStringLiteral(" in this file will not be restored. Keys are only restored from a file protected by a passphrase.");
}

QString RestoreBackupViewModel::settingsSwitchTitle() const {
    if (!m_preview || m_preview->info.settingsCount < 1) return {};
    return QStringLiteral("Restore ") + text::counted(m_preview->info.settingsCount, QStringLiteral("setting"));
}

QString RestoreBackupViewModel::keysSwitchTitle() const {
    if (!m_preview || m_preview->info.apiKeyCount < 1) return {};
    return QStringLiteral("Also restore ") + text::counted(m_preview->info.apiKeyCount, QStringLiteral("API key"));
}

QString RestoreBackupViewModel::keysNote() const {
    // Reuses the switch title as the test for keys to restore, so the note never appears without
    // its switch.
    if (keysSwitchTitle().isEmpty()) return {};
    return replace() ? QStringLiteral("Keys on this device are overwritten.") : QStringLiteral("Keys you already have are kept.");
}

QString RestoreBackupViewModel::madeLine() const {
    if (!m_preview || !m_preview->info.exportedAt) return {};
    // The stored time is shown in the user's own time zone and short format. Platform and
    // protection are added only when known, as in "Made … on macOS, protected".
    QString line = QStringLiteral("Made ") + QLocale().toString(m_preview->info.exportedAt->toLocalTime(), QLocale::ShortFormat);
    if (m_preview->info.platform) line += QStringLiteral(" on ") + platformName(*m_preview->info.platform);
    if (m_preview->info.encrypted) line += QStringLiteral(", protected");
    return line;
}

bool RestoreBackupViewModel::restoreEnabled() const {
    if (!m_preview) return false;
    // Counts what would really change. With nothing to add, update or keep twice and 3 rows to
    // delete, a merge sums to 0 and stays disabled, while a replace sums to 3 and is allowed.
    qint64 sum = m_preview->totalAdd() + m_preview->totalUpdate() + m_preview->totalKeepBoth();
    if (replace()) sum += m_preview->totalDelete();
    if (m_restoreSettings) sum += m_preview->settingsToApply;
    return sum > 0;
}

QString RestoreBackupViewModel::confirmationMessage() const {
    // The hook is optional, and a missing one counts as sync off. The answer picks the wording
    // only; call() passes on the chosen mode either way.
    const bool syncOn = m_services.syncIsOn && m_services.syncIsOn();
    if (syncOn)
        return QStringLiteral(
            "Sync is on, so nothing is removed: the backup is merged into what is here, so your other devices keep their "
            "items. Turn sync off first if you want an exact replace.");
    return QStringLiteral(
        "Chats, agents, memories, meeting transcripts and the other items in the backup will replace what is here now. "
        "Items not in the backup are removed. This cannot be undone.");
}

QString RestoreBackupViewModel::progressText() const {
    return QStringLiteral("Restoring ") + m_progress.stage +
           QStringLiteral("… Nothing is saved until every part has been read; if you cancel, nothing changes.");
}

QString RestoreBackupViewModel::resultLine() const {
    if (!m_result) return {};
    // Each kind named, as the preview named them, in the tables' own order.
    const auto clause = [&](const QString &verb, qint64 (*count)(const backup::TableTally &), const QString &after = {}) {
        QStringList kinds;
        for (const auto table : backup::BackupTables::allCases) {
            const auto found = m_result->tallies.find(table);
            // A table absent from the tallies counts as 0 and is not named. Inside this lambda n
            // is the count and hides the helper function of that name.
            const qint64 n = found == m_result->tallies.end() ? 0 : count(found->second);
            if (n > 0) kinds << backup::counted(table, n, QLocale());
        }
        // With no kinds to name the whole clause is empty, verb and ending included, so the loop
        // below can skip it.
        return kinds.isEmpty() ? QString() : verb + QLatin1Char(' ') + kinds.join(QStringLiteral(", ")) + after;
    };
    QStringList clauses;
    for (const QString &c : {clause(QStringLiteral("added"), [](const backup::TableTally &t) { return t.add; }),
                             clause(QStringLiteral("updated"), [](const backup::TableTally &t) { return t.update; }),
                             clause(QStringLiteral("kept both versions of"), [](const backup::TableTally &t) { return t.keepBoth; }),
                             clause(QStringLiteral("skipped"), [](const backup::TableTally &t) { return t.skipped(); },
                                    QStringLiteral(" already here")),
                             clause(QStringLiteral("removed"), [](const backup::TableTally &t) { return t.deleted; })})
        if (!c.isEmpty()) clauses << c;
    if (clauses.isEmpty()) return QStringLiteral("No records were added or changed.");
    // Clauses are joined by semicolons because each may hold commas: two kinds added and one
    // removed read "Added …, …; removed ….".
    return sentenceStart(clauses.join(QStringLiteral("; "))) + QLatin1Char('.');
}

QString RestoreBackupViewModel::settingsAppliedLine() const {
    if (!m_result || m_result->settingsApplied < 1) return {};
    return countLine(m_result->settingsApplied, " setting applied.", " settings applied.");
}

QString RestoreBackupViewModel::keysRestoredLine() const {
    if (!m_result || m_result->apiKeysRestored < 1) return {};
    return countLine(m_result->apiKeysRestored, " API key restored.", " API keys restored.");
}

QString RestoreBackupViewModel::turnedOffLine() const {
    if (!m_result) return {};
    // No sentence means that nothing was turned off, and the line stays empty.
    return m_result->turnedOff().restoredOffSentence().value_or(QString());
}

QString RestoreBackupViewModel::reembedLine() const {
    if (!m_result || m_result->reembedNeeded < 1) return {};
    // What the restore added or kept as a second version is indexed again, each kind counted apart.
    const auto again = [&](backup::BackupTable table) {
        const auto found = m_result->tallies.find(table);
        // Updated rows are not part of this sum: add 2, update 5 and keepBoth 1 give 3.
        return found == m_result->tallies.end() ? qint64(0) : found->second.add + found->second.keepBoth;
    };
    const qint64 memories = again(backup::BackupTable::memories), passages = again(backup::BackupTable::knowledgeChunks);
    QStringList kinds;
    if (memories > 0) kinds << text::counted(memories, QStringLiteral("memory"), QStringLiteral("memories"));
    if (passages > 0) kinds << text::counted(passages, QStringLiteral("passage"));
    // reembedNeeded may be above zero while neither of these two kinds has a count; the line is
    // then left out.
    if (kinds.isEmpty()) return {};
    // The verb follows the total of both kinds: one memory alone takes "is", one memory and one
    // passage make 2 and take "are".
    const bool one = memories + passages == 1;
    return kinds.join(QStringLiteral(" and ")) +
           (one ? QStringLiteral(" is being indexed again so search finds it.") : QStringLiteral(" are being indexed again so search finds them."));
}

}  // namespace pellix::dataportability
