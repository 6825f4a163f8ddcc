// The four screens through their view models: phases, start rules, texts and the hand-over of
// written files, over scripted services that answer when a test lets them.
#include "Pellix_Mac/dataportability/backupexportviewmodel.h"
#include "Pellix_Mac/dataportability/dataportabilitycopy.h"
#include "Pellix_Mac/dataportability/backupfiledocument.h"
#include "Pellix_Mac/dataportability/importchatsviewmodel.h"
#include "Pellix_Mac/dataportability/obsidianexportviewmodel.h"
#include "Pellix_Mac/dataportability/portabilitysupport.h"
#include "Pellix_Mac/dataportability/restorebackupviewmodel.h"

#include "gate.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace pellix;
using namespace pellix::dataportability;

namespace {

using test::Gate;

// Gives queued work 30 ms of event loop time. The tests use it where there is no state to wait
// for: to let a started run reach its gate, or before checking that something did not change.
// Where a phase is expected to arrive, runUntil waits for it instead.
void settle() { test::spinFor(std::chrono::milliseconds(30)); }

// Writes a real file into the given folder, so that a later saveTo has bytes to copy, and returns
// a result whose url points at it. The folder has to exist and be writable; a failed open is
// reported through EXPECT_TRUE and does not stop the test.
backup::BackupExportResult exportResult(const QString &folder) {
    backup::BackupExportResult r;
    r.url = QDir(folder).filePath("Pellix-Backup-2026-12-16-2041.pelbackup");
    QFile f(r.url);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("backup bytes");
    // A scripted figure: the file itself holds the 12 bytes "backup bytes". A text that shows the
    // size of 1200000 must therefore have taken it from the result and not from the disk.
    r.bytes = 1200000;
    // There is deliberately no entry for memories here, which lets the summary test see that a
    // missing table reads as "0 memories".
    r.counts = {{backup::BackupTable::threads, 12}, {backup::BackupTable::messages, 340}, {backup::BackupTable::agents, 3}};
    return r;
}

// Stands in for the exporter. A run records its options and folder, then waits at the gate until
// the test releases or cancels it, so the working phase can be inspected for as long as needed.
// The service lambdas hold a pointer to this object, so it must outlive the screen; the tests
// declare the fixture first, which makes it the last to be destroyed.
struct BackupFixture {
    QTemporaryDir parent;
    Gate gate;
    std::optional<backup::BackupExportOptions> options;
    QString folder;
    // A filled answer has two forms: with an empty url, the run writes its own file into the
    // working folder; with a url, the answer is returned as it stands.
    std::optional<backup::BackupExportResult> answer;  // none: fails as written
    int saves = 0;

    DataPortabilityServices services() {
        DataPortabilityServices s;
        s.workingParent = parent.path();
        // Counts how often the screen asks for a save, so a test can tell that one happens before
        // the export begins.
        s.saveContext = [this] { ++saves; };
        // The parameters are taken by value because this is a coroutine: they are kept in its
        // frame and stay valid while it is suspended at the gate. A reference parameter could
        // refer to something gone by the time the run resumes.
        s.exportBackup = [this](backup::BackupExportOptions o, QString directory, ProgressSink progress, std::stop_token stop)
            -> QCoro::Task<std::expected<backup::BackupExportResult, backup::BackupError>> {
            // Recorded before the wait, so that a test can read the options, the folder and the
            // progress sink while the export is still held at the gate.
            options = o;
            folder = directory;
            gate.progress = progress;
            const bool released = co_await gate.wait(stop);
            if (!released) co_return std::unexpected(backup::BackupError::cancelled());
            if (!answer) co_return std::unexpected(backup::BackupError::writeFailed(QStringLiteral("disk full")));
            // The answer is read after the gate opens, not when the run starts. A test can start
            // first, learn the folder, and then fill in an answer that depends on it.
            auto r = *answer;
            // An empty url asks for a file made here, because a test that fills in the answer
            // before start() cannot know the working folder yet.
            if (r.url.isEmpty()) r = exportResult(directory);
            co_return r;
        };
        return s;
    }
};

TEST(BackupExportScreen, TheStartRuleAndTheMeterFollowTheFields) {
    // The first fields are typed into the screen, the rest are what it must then report.
    // keysInOptions is kept apart from keys because the switch on the screen and the value handed
    // to the exporter may differ.
    struct Row {
        const char *name;
        bool encrypt;
        QString passphrase, confirm;
        bool keys;
        bool canStart, mismatch;
        int level;
        QString line;
        bool keysInOptions;
    };
    const QString weakLine = QStringLiteral(
        "This passphrase is easy to guess (it repeats the same characters). You can still use it, but a longer one made of "
        "several words is safer.");
    // The limit is tested from one side: "Xq7#vLp" has 7 characters, so even a matching
    // confirmation cannot start. A weak but long enough passphrase warns and still starts. An
    // empty confirmation blocks the start without being called a mismatch. In the last row
    // encryption is off: start is allowed although the fields differ, mismatch still reports true,
    // and the key switch is on while the options say false.
    const Row rows[] = {
        {"seven characters repeated exactly", true, "Xq7#vLp", "Xq7#vLp", false, false, false, 0, "Use at least 8 characters.", false},
        {"weak but repeated", true, "abababababababab", "abababababababab", false, true, false, 1, weakLine, false},
        {"confirmation empty", true, "velvet quorum plinth gusto", "", false, false, false, 3, "", false},
        {"differs only in case", true, "velvet quorum plinth gusto", "Velvet quorum plinth gusto", false, false, true, 3, "", false},
        {"strong, with keys", true, "velvet quorum plinth gusto", "velvet quorum plinth gusto", true, true, false, 3, "", true},
        {"off ignores the fields and the key switch", false, "short", "other", true, true, true, 0, "Use at least 8 characters.", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh fixture and screen per row, so no typed text or switch carries over from the row
        // before.
        BackupFixture f;
        BackupExportViewModel screen(f.services());
        screen.setEncrypt(row.encrypt);
        screen.setPassphrase(row.passphrase);
        screen.setConfirm(row.confirm);
        screen.setIncludeKeys(row.keys);
        EXPECT_EQ(screen.canStart(), row.canStart);
        EXPECT_EQ(screen.mismatch(), row.mismatch);
        EXPECT_EQ(screen.meterLevel(), row.level);
        EXPECT_EQ(screen.meterWarning(), row.line);
        const auto options = screen.exportOptions();
        EXPECT_EQ(options.includeAPIKeys, row.keysInOptions);
        // The options carry a passphrase exactly when encryption is on, including for rows that
        // may not start, so the value does not depend on canStart.
        EXPECT_EQ(options.passphrase.has_value(), row.encrypt);
        EXPECT_TRUE(options.includeSettings);
    }
    // An untouched screen: the meter already has a label for the empty text, but it is not to be
    // shown until something is typed.
    BackupFixture f;
    BackupExportViewModel screen(f.services());
    EXPECT_EQ(screen.meterLabel(), "Too short");
    EXPECT_FALSE(screen.meterShown());
    // 15 characters in four short words: rated "Fair" and given no warning, unlike the repeated
    // "ab" text above, which is longer but easy to guess.
    screen.setPassphrase(QStringLiteral("fog hut jar kil"));
    EXPECT_EQ(screen.meterLabel(), "Fair");
    EXPECT_EQ(screen.meterWarning(), "");
    // Off and on again keeps what was typed and the key switch.
    screen.setEncrypt(true);
    screen.setIncludeKeys(true);
    screen.setEncrypt(false);
    screen.setEncrypt(true);
    EXPECT_EQ(screen.passphrase(), "fog hut jar kil");
    EXPECT_TRUE(screen.includeKeys());
}

// Follows one successful export from start to close. The gate holds the run in the working phase
// while progress is sent by hand; releasing it lets the scripted result through, and closing must
// then clean up what the run left in memory and on disk.
TEST(BackupExportScreen, ARunShowsProgressThenTheResultAndCloseRemovesItsFolder) {
    BackupFixture f;
    f.answer = backup::BackupExportResult{};
    BackupExportViewModel screen(f.services());
    screen.setEncrypt(true);
    screen.setPassphrase(QStringLiteral("velvet quorum plinth gusto"));
    screen.setConfirm(QStringLiteral("velvet quorum plinth gusto"));
    screen.start();
    // Checked without running the event loop, so the phase change, the save and the first progress
    // text must all happen inside start() itself. A delay here would leave a moment in which the
    // screen could be closed or started again.
    EXPECT_EQ(screen.phaseName(), "working");
    EXPECT_EQ(f.saves, 1);
    EXPECT_EQ(screen.progressText(), "Preparing…");
    EXPECT_DOUBLE_EQ(screen.progressValue(), 0.0);
    EXPECT_FALSE(screen.close());  // "Close" and Escape do nothing while busy
    settle();
    // An ASSERT, because the lines below read f.folder and f.options, which are filled only once
    // the exporter has been called.
    ASSERT_EQ(f.gate.calls, 1);
    EXPECT_TRUE(QFileInfo(f.folder).fileName().startsWith("pellix-backup-"));
    // "pellix-backup-" is 14 characters long, so exactly 36 more must follow, 50 in all.
    EXPECT_EQ(QFileInfo(f.folder).fileName().size(), 14 + 36);
    // Puts the whole name in upper case and then restores the lower-case prefix. The two sides are
    // equal only if the part after the prefix holds no lower-case letter.
    EXPECT_EQ(QFileInfo(f.folder).fileName(), QFileInfo(f.folder).fileName().toUpper().replace("PELLIX-BACKUP-", "pellix-backup-"));
    // The mask picks out the group's read bit and the read and execute bits of others; all three
    // must be clear, since the folder holds a backup that may not be encrypted.
    EXPECT_EQ(QFileInfo(f.folder).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther), 0);
    EXPECT_EQ(f.options->passphrase, QStringLiteral("velvet quorum plinth gusto"));
    // Progress from another thread: none and over-full totals, then the bar follows.
    std::thread([sink = f.gate.progress] { sink({QStringLiteral("chats"), 3, 0}); }).join();
    settle();
    EXPECT_DOUBLE_EQ(screen.progressValue(), 0.0);
    EXPECT_EQ(screen.progressText(), "Writing chats…");
    // 9 of 4 would be 2.25; the bar stops at 1.0.
    f.gate.progress({QStringLiteral("messages"), 9, 4});
    settle();
    EXPECT_DOUBLE_EQ(screen.progressValue(), 1.0);
    f.gate.release();
    ASSERT_TRUE(test::runUntil([&] { return screen.phaseName() == "done"; }));
    // The passphrase was set, yet the line says "not protected": the sentence follows the
    // encrypted flag of the result, which this answer leaves unset, and not the options that were
    // asked for. The std::string form makes gtest print readable text on a failure.
    EXPECT_EQ(screen.doneSummary().toStdString(), (QStringLiteral("12 chats, 340 messages, 3 agents, 0 memories. ") + DataPortabilityCopy::fileSize(1200000) + QStringLiteral(", not protected.")).toStdString());
    // The name offered for saving is the file's own without its ".pelbackup" ending.
    EXPECT_EQ(screen.defaultFileName(), "Pellix-Backup-2026-12-16-2041");
    EXPECT_EQ(screen.keysInsideLine(), "");
    // A late report changes nothing.
    f.gate.progress({QStringLiteral("late"), 1, 1});
    settle();
    EXPECT_EQ(screen.phaseName(), "done");
    // The passphrases go with the sheet, and so does the working folder.
    QSignalSpy dismissed(&screen, &BackupExportViewModel::dismissed);
    EXPECT_TRUE(screen.close());
    EXPECT_EQ(dismissed.count(), 1);
    // The scripted backup file is still inside the folder, so closing has to remove the folder
    // with its contents.
    EXPECT_FALSE(QFileInfo::exists(f.folder));
    EXPECT_TRUE(screen.passphrase().isEmpty());
    EXPECT_TRUE(screen.confirm().isEmpty());
}

// One of a kind reads in the singular, 0 in the plural, and the counts in plain digits.
TEST(BackupExportScreen, SummaryCountsReadInTheSingularForOneAndNameTheKeys) {
    using T = backup::BackupTable;
    // counts lists the tables the result reports; a table left out of it must still read as 0 in
    // the summary.
    struct Case {
        std::map<T, qint64> counts;
        qint64 keys;
        const char *summary;
        const char *keysLine;
    };
    const Case cases[] = {
        {{{T::threads, 1}, {T::messages, 3}, {T::agents, 0}, {T::memories, 1}}, 1, "1 chat, 3 messages, 0 agents, 1 memory. ",
         "1 API key is inside the encrypted file."},
        {{{T::threads, 12}, {T::messages, 1}, {T::agents, 1}, {T::memories, 2}}, 2, "12 chats, 1 message, 1 agent, 2 memories. ",
         "2 API keys are inside the encrypted file."},
        {{{T::threads, 2}, {T::messages, 12345}}, 0, "2 chats, 12345 messages, 0 agents, 0 memories. ", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.summary);
        BackupFixture f;
        BackupExportViewModel screen(f.services());
        // Started without touching a field: the screen begins in a state in which it may start.
        screen.start();
        settle();
        // This works only after the run has reached the exporter, since f.folder is set there. The
        // export is waiting at the gate at this point and picks the answer up when released.
        backup::BackupExportResult done = exportResult(f.folder);
        // Emptied first, so that tables missing from the row are truly missing and not left over
        // from exportResult. In the last row agents and memories have no entry and read "0 agents,
        // 0 memories".
        done.counts.clear();
        for (const auto &[table, n] : c.counts) done.counts[table] = n;
        // Set by hand, although the screen was not told to encrypt here: the closing words and the
        // line about keys are taken from the result alone.
        done.encrypted = true;
        done.includedAPIKeys = c.keys;
        f.answer = done;
        f.gate.release();
        ASSERT_TRUE(test::runUntil([&] { return screen.phaseName() == "done"; }));
        EXPECT_EQ(screen.doneSummary().toStdString(), (QString::fromLatin1(c.summary) + DataPortabilityCopy::fileSize(1200000) +
                                                       QStringLiteral(", protected with your passphrase.")).toStdString());
        EXPECT_EQ(screen.keysInsideLine().toStdString(), c.keysLine);
    }
}

// Two runs on one screen, the first cancelled and the second failing on the write. Both end in the
// same phase and must leave no folder behind, while the typed values survive the way back to the
// options.
TEST(BackupExportScreen, CancelAndFailureEndInTheFailedPhaseAndTryAgainKeepsTheValues) {
    BackupFixture f;
    BackupExportViewModel screen(f.services());
    screen.setEncrypt(true);
    screen.setPassphrase(QStringLiteral("abababababababab"));
    screen.setConfirm(QStringLiteral("abababababababab"));
    screen.setIncludeImages(false);
    screen.start();
    settle();
    // Kept in a copy, because the second run overwrites f.folder and both paths are needed for the
    // comparison below.
    const QString first = f.folder;
    // Cancelling stops the token the gate is waiting on; the wait then reports that it was not
    // released, and the fixture answers with the cancelled error.
    screen.cancel();
    ASSERT_TRUE(test::runUntil([&] { return screen.phaseName() == "failed"; }));
    EXPECT_EQ(screen.failedMessage(), "Cancelled. Nothing was changed.");
    EXPECT_FALSE(QFileInfo::exists(first));  // a cancelled run leaves no folder
    f.gate.progress({QStringLiteral("late"), 1, 1});
    settle();
    EXPECT_EQ(screen.phaseName(), "failed");
    screen.tryAgain();
    EXPECT_EQ(screen.phaseName(), "options");
    EXPECT_EQ(screen.passphrase(), "abababababababab");
    EXPECT_EQ(screen.confirm(), "abababababababab");
    EXPECT_FALSE(screen.includeImages());
    // The gate is used again, so it is made ready before the second start; the new run should be
    // held like the first one.
    f.gate.rearm();
    screen.start();
    settle();
    EXPECT_NE(f.folder, first);  // a new working folder
    // Shows that the switch not only kept its position on the screen but also reached the exporter
    // in the second run.
    EXPECT_FALSE(f.options->includeImages);
    f.gate.release();  // no answer: the exporter's write failure
    ASSERT_TRUE(test::runUntil([&] { return screen.phaseName() == "failed"; }));
    // The text in brackets is the one the fixture put into writeFailed, passed through to the
    // user.
    EXPECT_EQ(screen.failedMessage(), "The backup could not be written (disk full).");
    EXPECT_FALSE(QFileInfo::exists(f.folder));
}

// Saving goes to a path the user picked, where anything may already exist. The test puts a
// symbolic link there and checks both ends: the target becomes a regular private file, and the
// file the link pointed to keeps its content.
TEST(BackupFileDocument, WritesAPrivateCopyAndReplacesALinkWithoutWritingThroughIt) {
    QTemporaryDir dir;
    const QString source = dir.filePath("source.pelbackup");
    QFile s(source);
    ASSERT_TRUE(s.open(QIODevice::WriteOnly));
    // Large enough that a copy made in smaller pieces needs more than one of them, and with a zero
    // byte near the front, which would cut the data short at 7 bytes if it were handled as C text.
    QByteArray bytes(200000, 'x');
    bytes[7] = '\0';
    s.write(bytes);
    // Closing flushes Qt's write buffer, so the whole source is on disk before the copy reads it.
    s.close();
    const QString victim = dir.filePath("victim.txt");
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::WriteOnly));
    v.write("keep me");
    v.close();
    const QString target = dir.filePath("saved.pelbackup");
    // Makes saved.pelbackup a link to victim.txt. Opening the target for writing in the usual way
    // would follow the link and overwrite the victim.
    ASSERT_TRUE(QFile::link(victim, target));
    ASSERT_TRUE(BackupFileDocument{source}.writeTo(target, true));
    QFileInfo saved(target);
    EXPECT_FALSE(saved.isSymLink());
    QFile out(target);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(out.readAll(), bytes);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    // The mask drops the file type bits. 0600 leaves reading and writing to the owner alone,
    // whatever the umask of the test run is.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QFile kept(victim);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "keep me");
    EXPECT_TRUE(QFileInfo::exists(source));
    // After a successful save no intermediate file may be left next to the target.
    EXPECT_FALSE(QFileInfo::exists(target + ".partial"));
    // A source that went away fails and writes nothing.
    const auto missing = BackupFileDocument{dir.filePath("gone")}.writeTo(dir.filePath("other"), true);
    // The returned value must be checked for failure before error() is read; calling error() on a
    // value that holds success is undefined.
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().startsWith("The file to save could not be opened"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("other")));
}

TEST(BackupExportScreen, SaveToWritesTheCopyAndReportsEachOutcome) {
    BackupFixture f;
    f.answer = backup::BackupExportResult{};
    BackupExportViewModel screen(f.services());
    screen.start();
    settle();
    f.gate.release();
    ASSERT_TRUE(test::runUntil([&] { return screen.phaseName() == "done"; }));
    QTemporaryDir out;
    // A file URL in text form here, a plain path in the second call: saveTo takes both.
    screen.saveTo(QUrl::fromLocalFile(out.filePath("mine.pelbackup")).toString());
    EXPECT_EQ(screen.savedMessage(), "Saved.");
    QFile copy(out.filePath("mine.pelbackup"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), "backup bytes");
    // The parent folder does not exist, so no file can be created there. The message must change
    // from the earlier "Saved.", or the user would take the second copy for a good one.
    screen.saveTo(out.filePath("no-such-folder/mine.pelbackup"));
    EXPECT_TRUE(screen.savedMessage().startsWith("The copy could not be created")) << screen.savedMessage().toStdString();
}

// The restore's scripted archive: a protected file opened by "right", a preview per mode.
struct RestoreFixture {
    Gate restoreGate;
    // One entry for each time the screen asks for a preview, failed attempts included, so the size
    // tells a test how many attempts were made.
    std::vector<RestoreCall> previews;
    std::optional<RestoreCall> restoreCall;
    bool encrypted = true;
    bool failPreview = false;
    int syncAsked = 0;
    bool syncOn = false;
    backup::RestoreResult answer;

    // Depends on the fixture's flags and the mode alone. Two previews of the same file differ only
    // in the mode and the counts to delete, so a change on the screen after a switch comes from
    // the mode.
    backup::RestorePreview previewFor(const RestoreCall &call) const {
        backup::RestorePreview p;
        p.mode = call.options.mode;
        p.info.encrypted = encrypted;
        p.info.platform = QStringLiteral("linux");
        p.info.exportedAt = QDateTime::fromMSecsSinceEpoch(1765917660000);
        p.info.settingsCount = 4;
        p.info.apiKeyCount = 2;
        p.settingsToApply = 3;
        // The values are positional: incoming, add, update, keepBoth, unchanged, and deleted as
        // the last. Here 2 added, 1 updated and 2 unchanged make up the 5 incoming; in replace
        // mode 3 local rows would go as well.
        p.tallies[backup::BackupTable::threads] = backup::TableTally{5, 2, 1, 0, 2, 0, 0, 0, call.options.mode == backup::RestoreMode::replace ? 3 : 0};
        p.tallies[backup::BackupTable::mcpServers] = backup::TableTally{1, 1, 0, 0, 0, 0, 0, 0, 0};
        // Nothing in the file, 2 rows to delete in replace mode. This is the table whose row must
        // be missing in a merge and appear once replace is chosen.
        p.tallies[backup::BackupTable::personas] = backup::TableTally{0, 0, 0, 0, 0, 0, 0, 0, call.options.mode == backup::RestoreMode::replace ? 2 : 0};
        p.activation.mcpServers = 1;
        return p;
    }

    DataPortabilityServices services() {
        DataPortabilityServices s;
        // Counts the questions as well as answering them, so that a test can tell when the sync
        // state is read.
        s.syncIsOn = [this] {
            ++syncAsked;
            return syncOn;
        };
        s.previewRestore = [this](RestoreCall call) -> QCoro::Task<std::expected<backup::RestorePreview, backup::BackupError>> {
            // Recorded before any check, so an attempt with a wrong passphrase is counted too.
            previews.push_back(call);
            // No passphrase and an empty one are different cases: an unset optional gives
            // "passphrase required", while a set but empty string goes on to the comparison and
            // counts as wrong.
            if (encrypted && !call.passphrase) co_return std::unexpected(backup::BackupError::passphraseRequired());
            if (encrypted && *call.passphrase != QStringLiteral("right"))
                co_return std::unexpected(backup::BackupError::wrongPassphraseOrCorrupted());
            if (failPreview) co_return std::unexpected(backup::BackupError::truncated());
            co_return previewFor(call);
        };
        s.restore = [this](RestoreCall call) -> QCoro::Task<std::expected<backup::RestoreResult, backup::BackupError>> {
            restoreCall = call;
            // Progress sink and stop token come inside the call here, not as separate parameters
            // as in the backup export.
            restoreGate.progress = call.progress;
            const bool released = co_await restoreGate.wait(call.stop);
            if (!released) co_return std::unexpected(backup::BackupError::cancelled());
            auto copy = answer;
            co_return copy;
        };
        return s;
    }
};

// Goes through the passphrase question in order: no passphrase given, an empty one, a wrong one,
// the right one. The first attempt must ask without an error message, since the user has not typed
// anything yet; later failures must explain themselves.
TEST(RestoreScreen, APassphraseIsAskedForAndAWrongOneSaysSo) {
    RestoreFixture f;
    RestoreBackupViewModel screen(f.services());
    EXPECT_EQ(screen.phaseName(), "pick");
    // The scripted preview does not open the file, so the path need not exist. What counts is that
    // the URL text arrives at the service as a plain path.
    screen.chooseFile(QUrl::fromLocalFile("/tmp/some.pelbackup").toString());
    EXPECT_EQ(screen.phaseName(), "opening");
    EXPECT_TRUE(screen.busy());
    EXPECT_FALSE(screen.close());
    ASSERT_TRUE(test::runUntil([&] { return screen.phaseName() == "askPassphrase"; }));
    EXPECT_EQ(f.previews.back().path, "/tmp/some.pelbackup");
    EXPECT_FALSE(f.previews.back().passphrase.has_value());
    EXPECT_EQ(screen.passphraseMessage(), "");
    // "Unlock backup" does nothing while empty; Return tries the empty text.
    EXPECT_FALSE(screen.canUnlock());
    screen.unlock();
    // The wait gives a wrongly started preview time to be recorded; the count must stay at 1.
    settle();
    EXPECT_EQ(f.previews.size(), 1u);
    screen.submitPassphrase();
    // Both conditions are needed. The phase was already askPassphrase before the call, so waiting
    // for it alone could succeed before the new attempt had been answered.
    ASSERT_TRUE(test::runUntil([&] { return f.previews.size() == 2 && screen.phaseName() == "askPassphrase"; }));
    // The optional must be set and hold an empty text; an unset one would not compare equal to a
    // QString.
    EXPECT_EQ(f.previews.back().passphrase, QString());
    EXPECT_EQ(screen.passphraseMessage(), "The passphrase is wrong, or the file has been changed or damaged. Nothing was restored.");
    screen.setPassphrase(QStringLiteral("wrong"));
    screen.unlock();
    ASSERT_TRUE(test::runUntil([&] { return f.previews.size() == 3 && screen.phaseName() == "askPassphrase"; }));
    EXPECT_EQ(screen.passphrase(), "wrong");  // the field keeps its text
    screen.setPassphrase(QStringLiteral("right"));
    screen.unlock();
    ASSERT_TRUE(test::runUntil([&] { return screen.phaseName() == "preview"; }));
    EXPECT_FALSE(screen.activate());
    EXPECT_TRUE(screen.close());
    EXPECT_TRUE(screen.passphrase().isEmpty());
}

// The file is marked as not encrypted because the fixture checks the passphrase first; otherwise
// the screen would ask for one and the truncated error would not be reached.
TEST(RestoreScreen, APlainFileThatIsNoBackupFailsWithTheArchivesMessage) {
    RestoreFixture f;
    f.encrypted = false;
    f.failPreview = true;
    RestoreBackupViewModel screen(f.services());
    // chooseAnother must do two things: go back to the first phase and ask once for the file
    // picker.
    QSignalSpy picker(&screen, &RestoreBackupViewModel::pickerRequested);
    screen.chooseFile(QStringLiteral("/tmp/plain.pelbackup"));
    ASSERT_TRUE(test::runUntil([&] { return screen.phaseName() == "failed"; }));
    EXPECT_EQ(screen.failedMessage(), "The backup file ends too early; it was probably not copied completely. Nothing was restored.");
    screen.chooseAnother();
    EXPECT_EQ(screen.phaseName(), "pick");
    EXPECT_EQ(picker.count(), 1);
}

// Loads a merge preview, checks the texts built from it, then switches to replace and checks what
// changed. The switch makes the screen ask the service again, because the counts to delete depend
// on the mode.
TEST(RestoreScreen, ThePreviewFollowsTheModeAndTheSwitches) {
    RestoreFixture f;
    f.encrypted = false;
    RestoreBackupViewModel screen(f.services());
    screen.chooseFile(QStringLiteral("/tmp/plain.pelbackup"));
    ASSERT_TRUE(test::runUntil([&] { return screen.phaseName() == "preview"; }));
    auto rows = screen.detailRows();
    ASSERT_EQ(rows.size(), 2);  // personas have nothing in the file and nothing to remove
    EXPECT_EQ(rows[0].toMap()["title"], "Chats");
    // Built from the tally 5, 2, 1, 0, 2: the zero for keep both is left out, so no "keep both 0"
    // appears.
    EXPECT_EQ(rows[0].toMap()["line"], "In the file 5 · add 2 · update 1 · skip 2");
    EXPECT_EQ(rows[1].toMap()["title"], "MCP servers");
    EXPECT_EQ(screen.restoreButtonTitle(), "Restore");
    EXPECT_EQ(screen.keysNote(), "Keys you already have are kept.");
    EXPECT_EQ(screen.settingsSwitchTitle(), "Restore 4 settings");
    EXPECT_EQ(screen.keysSwitchTitle(), "Also restore 2 API keys");
    EXPECT_TRUE(screen.madeLine().startsWith("Made "));
    // The date in the middle depends on time zone and format, so only the two ends are compared.
    // The file says "linux"; the screen shows it with a capital.
    EXPECT_TRUE(screen.madeLine().endsWith(" on Linux")) << screen.madeLine().toStdString();
    // The activation section for a plain file, its sentence following the switch.
    EXPECT_EQ(screen.activationSentence(), "1 MCP server will be restored turned off.");
    EXPECT_TRUE(screen.activationNote().startsWith("This file has no passphrase, so anyone could have written it."));
    screen.setActivate(true);
    EXPECT_EQ(screen.activationSentence(), "1 MCP server will become active.");

    screen.setReplace(true);
    // Waits for the second preview and for its three rows, since a recorded call alone does not
    // mean that its answer has reached the screen.
    ASSERT_TRUE(test::runUntil([&] { return f.previews.size() == 2 && screen.detailRows().size() == 3; }));
    EXPECT_EQ(f.previews.back().options.mode, backup::RestoreMode::replace);
    EXPECT_TRUE(screen.activate());  // a recomputation leaves the switch alone
    rows = screen.detailRows();
    EXPECT_EQ(rows[0].toMap()["line"], "In the file 5 · add 2 · update 1 · skip 2 · remove 3");
    EXPECT_EQ(rows[2].toMap()["title"], "Personas");
    EXPECT_EQ(rows[2].toMap()["line"], "Remove 2");
    EXPECT_EQ(screen.restoreButtonTitle(), "Replace…");
    EXPECT_EQ(screen.keysNote(), "Keys on this device are overwritten.");
}

// The button is for a restore that would change something. Rows that are added or kept twice,
// settings that are switched on and differ, and, in replace mode, rows to delete are reasons to
// enable it.
TEST(RestoreScreen, TheRestoreButtonCountsWhatWouldChange) {
    struct Row {
        const char *name;
        backup::TableTally chats;
        qint64 settingsToApply;
        bool settingsOn, replace, enabled;
    };
    // The positions are those of TableTally, with deleted as the last. In the first row all 3
    // incoming chats are unchanged, so nothing is left to do. The last two rows share the same 4
    // deletes and differ only in the mode, which decides alone whether the button is on.
    const Row rows[] = {
        {"all unchanged", {3, 0, 0, 0, 3, 0, 0, 0, 0}, 0, true, false, false},
        {"unchanged, settings to apply", {3, 0, 0, 0, 3, 0, 0, 0, 0}, 2, true, false, true},
        {"unchanged, settings switched off", {3, 0, 0, 0, 3, 0, 0, 0, 0}, 2, false, false, false},
        {"a keep both", {1, 0, 0, 1, 0, 0, 0, 0, 0}, 0, true, false, true},
        {"deletes count only in replace", {0, 0, 0, 0, 0, 0, 0, 0, 4}, 0, true, false, false},
        {"deletes in replace", {0, 0, 0, 0, 0, 0, 0, 0, 4}, 0, true, true, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        DataPortabilityServices s;
        s.previewRestore = [row](RestoreCall call) -> QCoro::Task<std::expected<backup::RestorePreview, backup::BackupError>> {
            backup::RestorePreview p;
            p.mode = call.options.mode;
            p.info.apiKeyCount = 5;  // keys never count
            p.settingsToApply = row.settingsToApply;
            p.tallies[backup::BackupTable::threads] = row.chats;
            co_return p;
        };
        RestoreBackupViewModel screen(s);
        screen.setRestoreSettings(row.settingsOn);
        // Switched on together with the 5 keys in the file, so the rows that expect a disabled
        // button show that keys by themselves do not enable it.
        screen.setRestoreKeys(true);
        screen.chooseFile(QStringLiteral("/tmp/x.pelbackup"));
        ASSERT_TRUE(test::runUntil([&] { return screen.phaseName() == "preview"; }));
        // The scripted preview returns the same tallies for both modes, so a different outcome in
        // replace comes from the screen's own rule and not from other numbers.
        screen.setReplace(row.replace);
        EXPECT_EQ(screen.restoreEnabled(), row.enabled);
    }
}

// The preview's rows and the done lines name only the counts above zero, each kind apart.
TEST(RestoreScreen, ThePreviewRowsAndTheDoneLinesNameOnlyWhatHappened) {
    using backup::BackupTable;
    using backup::TableTally;
    // detail belongs to the chats row of the preview, result and reindex to the lines after the
    // restore. The memories and passages are given to the result alone, so they do not show in
    // detail.
    struct Row {
        const char *name;
        TableTally chats;  // in the preview and in the result
        TableTally memories, passages;  // in the result only
        bool replace;
        const char *detail, *result, *reindex;
    };
    // In the first row 3 + 1 + 1 + 2 make up the 7 incoming. The second shows that localWins reads
    // as a skip, just like unchanged. With nothing added, the first part of the result line that
    // remains starts with a capital: "Skipped 1 chat already here."
    const Row rows[] = {
        {"every count", {.incoming = 7, .add = 3, .update = 1, .keepBoth = 1, .unchanged = 2}, {}, {}, false,
         "In the file 7 · add 3 · update 1 · keep both 1 · skip 2",
         "Added 3 chats; updated 1 chat; kept both versions of 1 chat; skipped 2 chats already here.", ""},
        {"one skipped", {.incoming = 1, .localWins = 1}, {}, {}, false, "In the file 1 · skip 1", "Skipped 1 chat already here.", ""},
        {"adds and skips", {.incoming = 5, .add = 3, .unchanged = 2}, {}, {}, false, "In the file 5 · add 3 · skip 2",
         "Added 3 chats; skipped 2 chats already here.", ""},
        // A replace that only removed says so, not that nothing changed.
        {"only removals", {.deleted = 2}, {}, {}, true, "Remove 2", "Removed 2 chats.", ""},
        {"memories and passages", {.incoming = 1, .update = 1}, {.add = 2}, {.add = 1}, true, "In the file 1 · update 1",
         "Added 2 memories, 1 knowledge passage; updated 1 chat.",
         "2 memories and 1 passage are being indexed again so search finds them."},
        {"one memory", {}, {.keepBoth = 1}, {}, false, "", "Kept both versions of 1 memory.",
         "1 memory is being indexed again so search finds it."},
        {"passages alone", {}, {}, {.add = 2, .keepBoth = 1}, false, "",
         "Added 2 knowledge passages; kept both versions of 1 knowledge passage.",
         "3 passages are being indexed again so search finds them."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        DataPortabilityServices s;
        s.previewRestore = [row](RestoreCall call) -> QCoro::Task<std::expected<backup::RestorePreview, backup::BackupError>> {
            backup::RestorePreview p;
            p.mode = call.options.mode;
            p.tallies[BackupTable::threads] = row.chats;
            p.tallies[BackupTable::prompts] = TableTally{.incoming = 1, .add = 1};  // so that there is a restore to run
            co_return p;
        };
        s.restore = [row](RestoreCall) -> QCoro::Task<std::expected<backup::RestoreResult, backup::BackupError>> {
            backup::RestoreResult r;
            // The prompt from the preview is left out here, so the result line has to be built
            // from what the restore reports and not from the earlier preview.
            r.tallies[BackupTable::threads] = row.chats;
            r.tallies[BackupTable::memories] = row.memories;
            r.tallies[BackupTable::knowledgeChunks] = row.passages;
            // Rows added or kept twice are the ones counted as needing a new index: 2 + 1 = 3 for
            // the last row. The sentence names memories and passages apart, which the single total
            // cannot give, so it also needs the tallies.
            r.reembedNeeded = row.memories.add + row.memories.keepBoth + row.passages.add + row.passages.keepBoth;
            co_return r;
        };
        RestoreBackupViewModel screen(s);
        screen.chooseFile(QStringLiteral("/tmp/x.pelbackup"));
        ASSERT_TRUE(test::runUntil([&] { return screen.phaseName() == "preview"; }));
        screen.setReplace(row.replace);
        ASSERT_TRUE(test::runUntil([&] { return screen.phaseName() == "preview" && screen.replace() == row.replace; }));
        // Stays empty when there is no row for chats, which is what the cases without chats expect
        // in detail. The row is looked up by key, not by position, since the prompts row is in the
        // list too.
        QString chatsLine;
        for (const QVariant &detail : screen.detailRows())
            if (detail.toMap()["key"] == backup::rawValue(BackupTable::threads)) chatsLine = detail.toMap()["line"].toString();
        EXPECT_EQ(chatsLine.toStdString(), row.detail);
        screen.pressRestore();
        // In replace mode pressRestore only opens the confirmation; without this call the restore
        // would not start and the wait below would time out.
        if (row.replace) screen.confirmReplaceNow();
        ASSERT_TRUE(test::runUntil([&] { return screen.phaseName() == "done"; }));
        EXPECT_EQ(screen.resultLine().toStdString(), row.result);
        EXPECT_EQ(screen.reembedLine().toStdString(), row.reindex);
    }
}

// A merge removes nothing: a table with rows only here, none in the file, has no row of details
// (an empty line under its title), whatever the preview counted for a replace.
TEST(RestoreScreen, AMergeShowsNoRowForATableWithNothingInTheFile) {
    using backup::BackupTable;
    using backup::TableTally;
    DataPortabilityServices s;
    s.previewRestore = [](RestoreCall call) -> QCoro::Task<std::expected<backup::RestorePreview, backup::BackupError>> {
        backup::RestorePreview p;
        p.mode = call.options.mode;
        p.tallies[BackupTable::threads] = TableTally{.incoming = 2, .add = 2};
        // Returned for both modes. Leaving the row out of a merge is therefore the screen's task
        // and cannot be left to the service.
        p.tallies[BackupTable::knowledgeChunks] = TableTally{.deleted = 6};
        co_return p;
    };
    RestoreBackupViewModel screen(s);
    screen.chooseFile(QStringLiteral("/tmp/x.pelbackup"));
    ASSERT_TRUE(test::runUntil([&] { return screen.phaseName() == "preview"; }));
    // The merge comes first, then replace on the same screen, so the passages row has to appear
    // after the switch and not merely be there from the beginning.
    for (const bool replace : {false, true}) {
        screen.setReplace(replace);
        ASSERT_TRUE(test::runUntil([&] { return screen.phaseName() == "preview" && screen.replace() == replace; }));
        QStringList titles;
        for (const QVariant &row : screen.detailRows()) {
            EXPECT_FALSE(row.toMap()["line"].toString().isEmpty()) << row.toMap()["title"].toString().toStdString();
            titles << row.toMap()["title"].toString();
        }
        EXPECT_EQ(titles, replace ? QStringList({"Chats", "Knowledge passages"}) : QStringList({"Chats"}));
    }
}

// Runs the whole path twice, once for each sync state: confirm dialog opened, cancelled, opened
// again, confirmed, restored. Sync changes the text of the dialog; the call to the service is the
// same in both cases.
TEST(RestoreScreen, AReplaceIsConfirmedWithWhatSyncDoesAndRestoresWithTheChoices) {
    for (const bool syncOn : {false, true}) {
        SCOPED_TRACE(syncOn ? "sync on" : "sync off");
        RestoreFixture f;
        f.encrypted = false;
        f.syncOn = syncOn;
        // 2 added, 1 updated, 1 kept twice and 1 unchanged make 5 incoming, plus 1 deleted. With
        // the one memory below, these numbers return in the result line at the end.
        f.answer.tallies[backup::BackupTable::threads] = backup::TableTally{5, 2, 1, 1, 1, 0, 0, 0, 1};
        f.answer.tallies[backup::BackupTable::memories] = backup::TableTally{1, 1, 0, 0, 0, 0, 0, 0, 0};
        f.answer.settingsApplied = 3;
        f.answer.reembedNeeded = 1;
        f.answer.apiKeysRestored = 1;
        f.answer.activation.mcpServers = 1;
        RestoreBackupViewModel screen(f.services());
        screen.chooseFile(QStringLiteral("/tmp/plain.pelbackup"));
        ASSERT_TRUE(test::runUntil([&] { return screen.phaseName() == "preview"; }));
        screen.setReplace(true);
        screen.pressRestore();
        EXPECT_TRUE(screen.confirmReplace());
        EXPECT_EQ(screen.phaseName(), "preview");
        // The count so far is taken as the base, because earlier steps may have asked as well. The
        // message is then read once into a variable, as another read would ask again and spoil the
        // difference of 1.
        const int asked = f.syncAsked;
        const QString message = screen.confirmationMessage();
        EXPECT_EQ(f.syncAsked, asked + 1);  // read when the dialog is drawn
        EXPECT_TRUE(message.startsWith(syncOn ? "Sync is on, so nothing is removed" : "Chats, agents, memories, meeting transcripts"))
            << message.toStdString();
        screen.cancelConfirmation();
        EXPECT_FALSE(screen.confirmReplace());
        EXPECT_FALSE(f.restoreCall.has_value());
        screen.pressRestore();
        // Changed while the dialog is open. The call must still carry it, so the options have to
        // be put together on confirmation and not when the button was pressed.
        screen.setRestoreKeys(true);
        screen.confirmReplaceNow();
        EXPECT_EQ(screen.phaseName(), "restoring");
        EXPECT_FALSE(screen.close());
        settle();
        // Has to hold before the optional is read below; the wait before it gives the confirmed
        // restore time to reach the service.
        ASSERT_TRUE(f.restoreCall.has_value());
        EXPECT_EQ(f.restoreCall->options.mode, backup::RestoreMode::replace);  // the archive settles a downgrade
        EXPECT_TRUE(f.restoreCall->options.restoreAPIKeys);
        EXPECT_FALSE(f.restoreCall->options.activate);
        EXPECT_EQ(screen.progressText(),
                  "Restoring … Nothing is saved until every part has been read; if you cancel, nothing changes.");
        f.restoreGate.progress({QStringLiteral("chats"), 1, 2});
        settle();
        EXPECT_DOUBLE_EQ(screen.progressValue(), 0.5);
        f.restoreGate.release();
        ASSERT_TRUE(test::runUntil([&] { return screen.phaseName() == "done"; }));
        EXPECT_EQ(screen.resultLine().toStdString(), "Added 2 chats, 1 memory; updated 1 chat; kept both versions of 1 chat; skipped 1 chat already here; "
                                       "removed 1 chat.");
        EXPECT_EQ(screen.settingsAppliedLine(), "3 settings applied.");
        // Counts of one in the singular.
        EXPECT_EQ(screen.keysRestoredLine(), "1 API key restored.");
        EXPECT_EQ(screen.turnedOffLine(), "Restored turned off: 1 MCP server.");
        EXPECT_EQ(screen.reembedLine(), "1 memory is being indexed again so search finds it.");
        // A report after the end: the sink must still be callable and must not bring the restoring
        // phase back.
        f.restoreGate.progress({QStringLiteral("late"), 0, 2});
        settle();
        EXPECT_EQ(screen.phaseName(), "done");
    }
}

// A merge needs no confirmation, so pressRestore starts the run directly. The settle() lets it
// reach the gate, and the cancel then ends the wait through the stop token.
TEST(RestoreScreen, CancelDuringARestoreEndsInNothingWasChanged) {
    RestoreFixture f;
    f.encrypted = false;
    RestoreBackupViewModel screen(f.services());
    screen.chooseFile(QStringLiteral("/tmp/plain.pelbackup"));
    ASSERT_TRUE(test::runUntil([&] { return screen.phaseName() == "preview"; }));
    screen.pressRestore();
    settle();
    screen.cancel();
    ASSERT_TRUE(test::runUntil([&] { return screen.phaseName() == "failed"; }));
    EXPECT_EQ(screen.failedMessage(), "Cancelled. Nothing was changed.");
}

struct ImportFixture {
    // Two gates, because the dry run and the import are held and released separately. Both answer
    // with the same report.
    Gate scanGate, importGate;
    chatimport::ImportReport report;
    DataPortabilityServices services() {
        DataPortabilityServices s;
        // The scan gets no progress sink; the import below does, and keeps it in its gate so a
        // test can report by hand.
        s.scanChats = [this](QString, std::stop_token stop) -> QCoro::Task<chatimport::ImportResult> {
            const bool released = co_await scanGate.wait(stop);
            if (!released) co_return std::unexpected(chatimport::ChatImportFailure{chatimport::ImportError::cancelled()});
            auto copy = report;
            co_return copy;
        };
        s.importChats = [this](QString, ProgressSink progress, std::stop_token stop) -> QCoro::Task<chatimport::ImportResult> {
            importGate.progress = progress;
            const bool released = co_await importGate.wait(stop);
            if (!released) co_return std::unexpected(chatimport::ChatImportFailure{chatimport::ImportError::cancelled()});
            auto copy = report;
            co_return copy;
        };
        return s;
    }
};

// Choosing a file only scans it. The counts of that dry run fill the preview, and nothing is
// imported until startImport is called, which asks the second service.
TEST(ImportScreen, ADryRunThenTheImportWithItsCount) {
    ImportFixture f;
    f.report.source = chatimport::ImportSource::chatgpt;
    f.report.newConversations = 1;
    f.report.messages = 2;
    f.report.messagesSkipped = 1;
    ImportChatsViewModel screen(f.services());
    screen.chooseFile(QStringLiteral("/tmp/export.zip"));
    EXPECT_EQ(screen.phaseName(), "scanning");
    EXPECT_FALSE(screen.close());
    f.scanGate.release();
    ASSERT_TRUE(test::runUntil([&] { return screen.phaseName() == "preview"; }));
    EXPECT_EQ(screen.heading(), "A ChatGPT export");
    // Shows both forms at once: 1 new chat in the singular, 2 messages in the plural.
    EXPECT_EQ(screen.summary(), "1 new chat with 2 messages.");
    EXPECT_EQ(screen.skippedLine(), "1 system, tool or hidden message is left out.");
    EXPECT_EQ(screen.importButtonTitle(), "Import 1 chat");
    EXPECT_TRUE(screen.canImport());
    screen.startImport();
    EXPECT_EQ(screen.importingText(), "Importing… 0 chats so far");
    settle();
    // The total is 0 because the number of chats is not known in advance; the text is a running
    // count and not a share.
    f.importGate.progress({QStringLiteral("Importing"), 100, 0});
    settle();
    EXPECT_EQ(screen.importingText(), "Importing… 100 chats so far");
    f.importGate.release();
    ASSERT_TRUE(test::runUntil([&] { return screen.phaseName() == "done"; }));
    EXPECT_EQ(screen.folderLine(), "The chats are in the folder \"Imported from ChatGPT\".");
    f.importGate.progress({QStringLiteral("Importing"), 200, 0});
    settle();
    EXPECT_EQ(screen.phaseName(), "done");
    // The late report said 200. The count must stay at 100, so reports after the end are dropped
    // completely and not just kept from changing the phase.
    EXPECT_EQ(screen.importedSoFar(), 100);
}

// The first screen has 3 chats already imported and none new: the preview appears, but there is
// nothing to start. No source is set in the report, which gives the neutral heading and the folder
// name without a service.
TEST(ImportScreen, NothingReadableOrNothingNewCannotBeImportedAndCancelFails) {
    ImportFixture f;
    f.report.alreadyImported = 3;
    ImportChatsViewModel screen(f.services());
    screen.chooseFile(QStringLiteral("/tmp/export.zip"));
    f.scanGate.release();
    ASSERT_TRUE(test::runUntil([&] { return screen.phaseName() == "preview"; }));
    EXPECT_EQ(screen.heading(), "A chat export");
    EXPECT_EQ(screen.skippedLine(), "");
    EXPECT_EQ(screen.importButtonTitle(), "Import 0 chats");
    EXPECT_FALSE(screen.canImport());
    EXPECT_EQ(screen.folderLine(), "The chats are in the folder \"Imported\".");

    ImportFixture g;
    ImportChatsViewModel cancelled(g.services());
    QSignalSpy picker(&cancelled, &ImportChatsViewModel::pickerRequested);
    cancelled.chooseFile(QStringLiteral("/tmp/export.zip"));
    settle();
    // The scan gate is still closed, so this cancels the dry run. The message is the same one that
    // fits a cancelled import, where chats may already have been stored.
    cancelled.cancel();
    ASSERT_TRUE(test::runUntil([&] { return cancelled.phaseName() == "failed"; }));
    EXPECT_EQ(cancelled.failedMessage(), "Cancelled. Chats already imported stay; run the import again to continue.");
    cancelled.chooseAnother();
    EXPECT_EQ(cancelled.phaseName(), "pick");
    EXPECT_EQ(picker.count(), 1);
}

// The vault export's counterpart to the backup fixture: it records the destination and options,
// waits at the gate, then returns the scripted counts. The destinations are collected in a list,
// so several runs on one screen can be told apart.
struct VaultFixture {
    QTemporaryDir parent;
    Gate gate;
    std::vector<vaultexport::ObsidianDestination> destinations;
    vaultexport::ObsidianExportOptions options;
    vaultexport::ObsidianExportResult answer;
    DataPortabilityServices services() {
        DataPortabilityServices s;
        s.workingParent = parent.path();
        s.exportVault = [this](vaultexport::ObsidianDestination to, vaultexport::ObsidianExportOptions o, ProgressSink progress,
                               std::stop_token stop) -> QCoro::Task<vaultexport::ObsidianExportOutcome> {
            destinations.push_back(to);
            options = o;
            gate.progress = progress;
            const bool released = co_await gate.wait(stop);
            if (!released) co_return std::unexpected(vaultexport::ObsidianExportFailure{backup::BackupError::cancelled()});
            // Only a ZIP destination gets a file, so the folder run in the test does not touch the
            // path it names. The QFile is local to this block and closes at its end, so the bytes
            // are on disk before the result is returned.
            if (to.kind == vaultexport::ObsidianDestination::Kind::zip) {
                QFile zip(to.path);
                (void)zip.open(QIODevice::WriteOnly);
                zip.write("PK zip");
            }
            auto copy = answer;
            co_return copy;
        };
        return s;
    }
};

// The folder run writes straight to the place the user chose. A ZIP run first writes into a
// working folder of its own and needs a second step to save the file, so its folder has to last
// until the screen is closed.
TEST(VaultExportScreen, FolderAndZipResultsAndEveryWorkingFolderGoesOnClose) {
    VaultFixture f;
    f.answer = {12, 3, QString()};
    ObsidianExportViewModel screen(f.services());
    screen.setIncludeReasoning(false);
    screen.chooseFolder(QUrl::fromLocalFile("/tmp/Vault/").toString());
    EXPECT_EQ(screen.phaseName(), "working");
    EXPECT_FALSE(screen.close());
    settle();
    // The path is passed on with its trailing slash, while the result text still finds the name
    // "Vault" in it.
    EXPECT_EQ(f.destinations.back().path, "/tmp/Vault/");
    EXPECT_FALSE(f.options.includeReasoning);
    EXPECT_TRUE(f.options.includeAttachments);
    // An unset list of threads means that this screen sets no selection of its own.
    EXPECT_FALSE(f.options.threadIds.has_value());
    // No total is given, so the text shows the plain count of notes.
    f.gate.progress({QString(), 7, 0});
    settle();
    EXPECT_EQ(screen.workingText(), "Writing notes… 7");
    f.gate.release();
    ASSERT_TRUE(test::runUntil([&] { return screen.phaseName() == "done"; }));
    EXPECT_EQ(screen.resultText(), "12 notes and 3 attachments written to Vault.");
    EXPECT_FALSE(screen.zipDone());
    EXPECT_FALSE(screen.showZipExporter());

    // Two ZIP runs on one screen: the first cancelled, the second saved.
    VaultFixture z;
    // No attachments in this answer, so the result text leaves them out instead of naming a zero.
    z.answer = {1, 0, QString()};
    ObsidianExportViewModel zipped(z.services());
    zipped.makeZip();
    settle();
    zipped.cancel();
    ASSERT_TRUE(test::runUntil([&] { return zipped.phaseName() == "failed"; }));
    EXPECT_EQ(zipped.failedMessage(), "Cancelled. Nothing was changed.");
    zipped.tryAgain();
    EXPECT_EQ(zipped.phaseName(), "options");
    z.gate.rearm();
    zipped.makeZip();
    settle();
    z.gate.release();
    ASSERT_TRUE(test::runUntil([&] { return zipped.phaseName() == "done"; }));
    EXPECT_EQ(zipped.resultText(), "1 notes written to a ZIP file.");
    EXPECT_TRUE(zipped.showZipExporter());
    EXPECT_TRUE(zipped.zipDone());
    // The folder of the cancelled run is still listed next to that of the second. Unlike the
    // backup screen, which removes its folder on cancel, this one keeps both until close().
    ASSERT_EQ(zipped.workingFolders().size(), 2);
    for (const QString &folder : zipped.workingFolders()) {
        EXPECT_TRUE(QFileInfo(folder).fileName().startsWith("pellix-obsidian-"));
        EXPECT_TRUE(QFileInfo::exists(folder));
    }
    EXPECT_EQ(QFileInfo(zipped.zipPath()).fileName(), "Pellix-Obsidian-notes.zip");
    zipped.zipExporterClosed();  // cancelled: still in done, and still offered
    EXPECT_FALSE(zipped.showZipExporter());
    QTemporaryDir out;
    // Saves after the exporter was dismissed once, so dismissing it must leave the ZIP file in
    // place.
    zipped.saveTo(out.filePath("notes.zip"));
    QFile saved(out.filePath("notes.zip"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), "PK zip");
    // A copy taken before close(), so the loop below still has both paths whatever closing does to
    // the screen's own list.
    const QStringList folders = zipped.workingFolders();
    EXPECT_TRUE(zipped.close());
    for (const QString &folder : folders) EXPECT_FALSE(QFileInfo::exists(folder));
    // Goes beyond the listed folders: nothing at all may be left in the parent, including
    // something the screen forgot to list.
    EXPECT_TRUE(QDir(z.parent.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

// Removal goes by prefix within one parent folder, so folders whose screens were never closed can
// be found without a record of their names.
TEST(WorkingFolders, LeftoversOfACrashAreRemovedAndOthersStay) {
    QTemporaryDir parent;
    const QString backup = makeWorkingFolder(parent.path(), QStringLiteral("pellix-backup-"));
    const QString vault = makeWorkingFolder(parent.path(), QStringLiteral("pellix-obsidian-"));
    // Matches neither prefix and must survive both calls. The parent is shared, so a removal that
    // took more than its own prefix would delete folders still in use elsewhere.
    QDir(parent.path()).mkdir("chatimport-keep");
    removeWorkingFolders(parent.path(), QStringLiteral("pellix-backup-"));
    removeWorkingFolders(parent.path(), QStringLiteral("pellix-obsidian-"));
    EXPECT_FALSE(QFileInfo::exists(backup));
    EXPECT_FALSE(QFileInfo::exists(vault));
    EXPECT_TRUE(QFileInfo::exists(parent.filePath("chatimport-keep")));
}

}  // namespace
