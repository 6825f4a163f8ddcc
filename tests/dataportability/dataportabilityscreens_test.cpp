// The four sheets offscreen in light and dark, in the states a person should see, with the
// items the view models drive found by their identifiers.
#include "Pellix_Mac/dataportability/backupexportviewmodel.h"
#include "Pellix_Mac/dataportability/dataportabilitycopy.h"
#include "Pellix_Mac/dataportability/importchatsviewmodel.h"
#include "Pellix_Mac/dataportability/obsidianexportviewmodel.h"
#include "Pellix_Mac/dataportability/restorebackupviewmodel.h"

#include "design/peldesignmodule.h"
#include "design/peltheme.h"
#include "gate.h"
#include "guisupport/finditem.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

// Runs the data portability view models against fake services and checks what their QML sheets
// display at chosen stages. A test fills DataPortabilityServices with coroutine lambdas, builds a
// view model on it, loads the sheet with that model, then alternates model calls with lookups of
// items by name. Where a running stage has to stay on screen, the fake waits on a Gate until the
// test releases it. Pictures are written out without being compared, so passing depends on text,
// visibility, enabled state and phase.
Q_IMPORT_QML_PLUGIN(PelPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_DataPortabilityPlugin)

using namespace pellix;
using namespace pellix::dataportability;

namespace {

// Members are destroyed in reverse order, so the view and its engine go before the theme they were
// given. View models are locals of the test body and are gone before either of them.
class SheetPictures : public ::testing::Test {
protected:
    void SetUp() override {
        theme.setReduceMotionSetting(QStringLiteral("on"));
        design::PelTheme::provide(&theme);
        design::installDesign(*view.engine());
        // The root item follows the window size, so a sheet is laid out at 600 by 640 whatever
        // size it would pick for itself.
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(600, 640);
    }
    void load(const QString &file, QObject *model) {
        // Initial properties apply when the root object is created, so they must be set before
        // setSource(). A second load() in the same test replaces the root, and pointers obtained
        // from item() before it must not be used afterwards.
        view.setInitialProperties({{"model", QVariant::fromValue(model)}});
        view.setSource(QUrl("qrc:/qt/qml/Pellix/DataPortability/qml/" + file));
        ASSERT_EQ(view.status(), QQuickView::Ready) << (view.errors().isEmpty() ? "" : view.errors().front().toString().toStdString());
        view.show();
    }
    QQuickItem *item(const QString &name) { return test::findItem(view.rootObject(), name); }
    // isVisible() takes the ancestors into account, so an item inside a hidden section counts as
    // not shown. A name that is not found also gives false, so a negative check passes whether the
    // item is hidden or was never created.
    bool shown(const QString &name) {
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }
    // A missing item gives an empty string, so a comparison with expected wording fails instead of
    // dereferencing null.
    QString text(const QString &name) {
        QQuickItem *found = item(name);
        return found ? found->property("text").toString() : QString();
    }
    void save(const QString &name) {
        // PELLIX_SHOTS_DIR wins, then PELLIX_DATA_ROOT, then the temporary folder. A fallback is
        // used when the variable is unset; one that is set but empty is taken as it is.
        const QString folder = qEnvironmentVariable("PELLIX_SHOTS_DIR", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
        QDir().mkpath(folder);
        // Writes two files per call, for example backup-done-light.png and backup-done-dark.png.
        // The theme stays dark afterwards, so checks that follow a save() run against the dark
        // sheet.
        for (const char *scheme : {"light", "dark"}) {
            theme.setColorSchemeSetting(QString::fromLatin1(scheme));
            QTest::qWait(150);
            // The grab is asynchronous: the image stays null until a frame has been rendered, so
            // the result object is kept and the event loop run until the image arrives.
            auto grab = view.rootObject()->grabToImage();
            ASSERT_TRUE(grab);
            ASSERT_TRUE(test::runUntil([&] { return !grab->image().isNull(); }));
            EXPECT_TRUE(grab->saveToFile(QDir(folder).filePath(name + "-" + scheme + ".png")));
        }
    }
    // Waits a fixed time and not for a condition, so it suits bindings and short coroutine steps.
    // Where a phase has to be reached, the tests use runUntil() first.
    void settle() { test::spinFor(std::chrono::milliseconds(40)); }

    design::PelTheme theme{nullptr, nullptr};
    QQuickView view;
    QTemporaryDir parent;
};

TEST_F(SheetPictures, BackupOptionsWorkingDoneAndFailed) {
    // The fake captures the gate and the flag by reference. Declared ahead of the view models,
    // they are still alive when those are destroyed.
    test::Gate gate;
    bool fail = false;
    DataPortabilityServices s;
    s.workingParent = parent.path();
    s.exportBackup = [&](backup::BackupExportOptions, QString directory, ProgressSink progress, std::stop_token stop)
        -> QCoro::Task<std::expected<backup::BackupExportResult, backup::BackupError>> {
        gate.progress = progress;
        const bool released = co_await gate.wait(stop);
        // The flag is read after the wait, so its value at release decides the outcome. A wait
        // that ends without a release takes the same failure path.
        if (!released || fail) co_return std::unexpected(backup::BackupError::writeFailed(QStringLiteral("disk full")));
        backup::BackupExportResult r;
        r.url = QDir(directory).filePath("Pellix-Backup-2026-12-16-2041.pelbackup");
        r.bytes = 1200000;
        r.encrypted = true;
        r.includedAPIKeys = 2;
        // Agents are left out on purpose of the check below: a table without a count must appear
        // as "0 agents" in the summary, while the single memory must appear in the singular.
        r.counts = {{backup::BackupTable::threads, 12}, {backup::BackupTable::messages, 340}, {backup::BackupTable::memories, 1}};
        co_return r;
    };
    BackupExportViewModel model(s);
    load("BackupExportView.qml", &model);
    EXPECT_TRUE(shown("backup.create"));
    EXPECT_FALSE(shown("backup.passphrase"));
    model.setEncrypt(true);
    // Sixteen characters, yet weak because two letters repeat. The confirmation differs just in
    // the case of its last four letters, so the mismatch check has to be case-sensitive.
    model.setPassphrase(QStringLiteral("abababababababab"));
    model.setConfirm(QStringLiteral("ababababababABAB"));
    settle();
    EXPECT_TRUE(shown("backup.weakwarning"));
    EXPECT_TRUE(shown("backup.mismatch"));
    // Weakness and mismatch hold together here, so this check does not tell which of them disables
    // the button.
    EXPECT_FALSE(item("backup.create")->isEnabled());
    save("backup-options-weak-mismatch");
    model.setPassphrase(QStringLiteral("velvet quorum plinth gusto"));
    model.setConfirm(QStringLiteral("velvet quorum plinth gusto"));
    model.setIncludeKeys(true);
    settle();
    EXPECT_FALSE(shown("backup.mismatch"));
    EXPECT_TRUE(item("backup.create")->isEnabled());
    save("backup-options-strong");
    model.start();
    // The fake must have started and stored its progress sink in the gate before the test calls
    // gate.progress below.
    settle();
    gate.progress({QStringLiteral("messages"), 2, 5});
    settle();
    // During a run the sheet cannot be closed and offers cancelling instead; closing is possible
    // again once the phase is done.
    EXPECT_FALSE(item("sheet.close")->isEnabled());
    EXPECT_TRUE(shown("backup.cancel"));
    save("backup-working");
    gate.release();
    ASSERT_TRUE(test::runUntil([&] { return model.phaseName() == "done"; }));
    settle();
    EXPECT_TRUE(item("sheet.close")->isEnabled());
    // The size goes through the same formatting function as the product code, so this pins the
    // sentence around it and not the way 1200000 bytes are written.
    EXPECT_EQ(text("backup.summary").toStdString(), (QStringLiteral("12 chats, 340 messages, 0 agents, 1 memory. ") + DataPortabilityCopy::fileSize(1200000) + QStringLiteral(", protected with your passphrase.")).toStdString());
    EXPECT_TRUE(shown("backup.save"));
    save("backup-done");
    EXPECT_TRUE(model.close());
    // A fresh model starts without encryption, so it can run with no passphrase. It shares the
    // services and the gate with the first one, which is why the gate is rearmed before start().
    BackupExportViewModel failing(s);
    fail = true;
    gate.rearm();
    load("BackupExportView.qml", &failing);
    failing.start();
    settle();
    gate.release();
    ASSERT_TRUE(test::runUntil([&] { return failing.phaseName() == "failed"; }));
    settle();
    EXPECT_EQ(text("backup.error"), "The backup could not be written (disk full).");
    save("backup-failed");
}

TEST_F(SheetPictures, RestorePickPassphrasePreviewConfirmationAndDone) {
    test::Gate gate;
    DataPortabilityServices s;
    s.syncIsOn = [] { return false; };
    // Answers according to the passphrase: none asks for one, a wrong one is refused, and "right"
    // gives the preview. Choosing the file therefore leads to askPassphrase first.
    s.previewRestore = [](RestoreCall call) -> QCoro::Task<std::expected<backup::RestorePreview, backup::BackupError>> {
        if (!call.passphrase) co_return std::unexpected(backup::BackupError::passphraseRequired());
        if (*call.passphrase != QStringLiteral("right")) co_return std::unexpected(backup::BackupError::wrongPassphraseOrCorrupted());
        backup::RestorePreview p;
        p.mode = call.options.mode;
        p.info.encrypted = true;
        // Text from the file is shown as it stands, never as markup.
        p.info.platform = QStringLiteral("<b>linux</b>");
        p.info.exportedAt = QDateTime::fromMSecsSinceEpoch(1765917660000);
        p.info.settingsCount = 4;
        p.info.apiKeyCount = 2;
        p.settingsToApply = 3;
        const bool replace = call.options.mode == backup::RestoreMode::replace;
        // The first number equals the sum of those between it and the last: 5 is 2 + 1 + 2, and 40
        // is 20 + 20 below. The last stands apart and is nonzero in replace mode, where it becomes
        // "remove 3" in the detail row.
        p.tallies[backup::BackupTable::threads] = backup::TableTally{5, 2, 1, 0, 2, 0, 0, 0, replace ? 3 : 0};
        p.tallies[backup::BackupTable::messages] = backup::TableTally{40, 20, 0, 0, 20, 0, 0, 0, replace ? 9 : 0};
        p.tallies[backup::BackupTable::mcpServers] = backup::TableTally{1, 1, 0, 0, 0, 0, 0, 0, 0};
        p.activation.mcpServers = 1;
        co_return p;
    };
    s.restore = [&](RestoreCall call) -> QCoro::Task<std::expected<backup::RestoreResult, backup::BackupError>> {
        // The call is taken by value, so its stop token lives in the coroutine frame while the run
        // is suspended. The result is the same whether the wait ends by release or by stop.
        const bool released = co_await gate.wait(call.stop);
        (void)released;
        backup::RestoreResult r;
        r.tallies[backup::BackupTable::threads] = backup::TableTally{5, 2, 1, 0, 2, 0, 0, 0, 3};
        r.settingsApplied = 3;
        r.activation.mcpServers = 1;
        r.tallies[backup::BackupTable::memories] = backup::TableTally{4, 4, 0, 0, 0, 0, 0, 0, 0};
        r.reembedNeeded = 4;
        co_return r;
    };
    RestoreBackupViewModel model(s);
    load("RestoreBackupView.qml", &model);
    EXPECT_TRUE(shown("restore.choose"));
    save("restore-pick");
    model.chooseFile(QStringLiteral("/tmp/protected.pelbackup"));
    ASSERT_TRUE(test::runUntil([&] { return model.phaseName() == "askPassphrase"; }));
    settle();
    EXPECT_FALSE(item("restore.unlock")->isEnabled());
    model.setPassphrase(QStringLiteral("wrong"));
    model.unlock();
    // The phase was already askPassphrase before unlock(), so the message is what shows that the
    // refusal has arrived.
    ASSERT_TRUE(test::runUntil([&] { return !model.passphraseMessage().isEmpty(); }));
    settle();
    EXPECT_TRUE(shown("restore.passphraseMessage"));
    save("restore-passphrase-message");
    model.setPassphrase(QStringLiteral("right"));
    model.unlock();
    ASSERT_TRUE(test::runUntil([&] { return model.phaseName() == "preview"; }));
    settle();
    EXPECT_TRUE(shown("restore.detail.mcpServers"));
    EXPECT_FALSE(shown("restore.replaceNote"));
    // Just the ending is compared. The export time is a local QDateTime, so wording made from it
    // could vary with the time zone of the machine.
    EXPECT_TRUE(text("restore.made").endsWith(" on <b>linux</b>, protected"));
    EXPECT_EQ(item("restore.made")->property("textFormat").toInt(), int(Qt::PlainText));
    save("restore-preview-merge");
    model.setReplace(true);
    // Switching to replace needs a new preview, as the fake reports removals in that mode alone.
    // The phase was preview already, so the wait looks at the first row. The rerun must carry the
    // accepted passphrase again, or the fake would refuse it.
    ASSERT_TRUE(test::runUntil([&] { return model.detailRows().front().toMap()["line"].toString().endsWith("remove 3"); }));
    settle();
    EXPECT_TRUE(shown("restore.replaceNote"));
    EXPECT_TRUE(shown("restore.activate"));
    EXPECT_EQ(text("restore.go"), "Replace…");
    save("restore-preview-replace");
    // In replace mode this press brings up the confirmation; the restore goes ahead after
    // confirmReplaceNow().
    model.pressRestore();
    settle();
    EXPECT_TRUE(shown("restore.confirmation"));
    save("restore-confirmation");
    model.confirmReplaceNow();
    settle();
    gate.release();
    ASSERT_TRUE(test::runUntil([&] { return model.phaseName() == "done"; }));
    settle();
    EXPECT_FALSE(shown("restore.confirmation"));
    // This count comes from the activation in the restore result, not from the one in the preview.
    EXPECT_EQ(text("restore.turnedOff"), "Restored turned off: 1 MCP server.");
    save("restore-done");
}

TEST_F(SheetPictures, ImportPreviewImportingAndDone) {
    test::Gate gate;
    // Scan and import both return a copy of this report, so the preview and the final sheet work
    // from the same numbers.
    chatimport::ImportReport report;
    report.source = chatimport::ImportSource::claude;
    report.newConversations = 240;
    report.messages = 3120;
    report.alreadyImported = 12;
    report.messagesSkipped = 7;
    DataPortabilityServices s;
    s.scanChats = [&](QString, std::stop_token) -> QCoro::Task<chatimport::ImportResult> {
        auto copy = report;
        co_return copy;
    };
    s.importChats = [&](QString, ProgressSink progress, std::stop_token stop) -> QCoro::Task<chatimport::ImportResult> {
        gate.progress = progress;
        const bool released = co_await gate.wait(stop);
        (void)released;
        auto copy = report;
        co_return copy;
    };
    ImportChatsViewModel model(s);
    load("ImportChatsView.qml", &model);
    model.chooseFile(QStringLiteral("/tmp/claude.zip"));
    ASSERT_TRUE(test::runUntil([&] { return model.phaseName() == "preview"; }));
    settle();
    // The button counts new conversations alone; the 12 already imported are not added to the 240.
    EXPECT_EQ(text("import.go"), "Import 240 chats");
    save("import-preview");
    model.startImport();
    settle();
    // The total is 0 here, and the text then gives a running count, "100 chats so far", with no
    // total.
    gate.progress({QStringLiteral("Importing"), 100, 0});
    settle();
    EXPECT_EQ(text("import.count"), "Importing… 100 chats so far");
    save("import-importing");
    gate.release();
    ASSERT_TRUE(test::runUntil([&] { return model.phaseName() == "done"; }));
    settle();
    EXPECT_EQ(text("import.folder"), "The chats are in the folder \"Imported from Claude\".");
    save("import-done");
}

TEST_F(SheetPictures, VaultOptionsAndDone) {
    DataPortabilityServices s;
    s.workingParent = parent.path();
    // This fake never suspends, so the run goes through to done without a stage to hold and
    // photograph.
    s.exportVault = [](vaultexport::ObsidianDestination, vaultexport::ObsidianExportOptions, ProgressSink,
                       std::stop_token) -> QCoro::Task<vaultexport::ObsidianExportOutcome> {
        co_return vaultexport::ObsidianExportResult{12, 3, QString()};
    };
    ObsidianExportViewModel model(s);
    load("ObsidianExportView.qml", &model);
    EXPECT_TRUE(shown("obsidian.zip"));
    save("vault-options");
    // Choosing the folder also starts the export; no separate start call follows. The result line
    // names the folder by its last path part, "Vault".
    model.chooseFolder(QStringLiteral("/tmp/Vault"));
    ASSERT_TRUE(test::runUntil([&] { return model.phaseName() == "done"; }));
    settle();
    EXPECT_EQ(text("obsidian.result"), "12 notes and 3 attachments written to Vault.");
    save("vault-done");
}

// A chosen file that cannot be read (here a pipe, which would block its reader) fails the sheet
// with the dialog's reason instead of starting a run.
TEST_F(SheetPictures, AChosenFileThatCannotBeReadFailsTheRestoreAndTheImport) {
    const QString pipe = parent.filePath(QStringLiteral("export.zip"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // Shared by both fakes, so a single zero at the end shows that neither the restore preview nor
    // the chat scan was reached.
    int previews = 0;
    DataPortabilityServices s;
    s.previewRestore = [&](RestoreCall) -> QCoro::Task<std::expected<backup::RestorePreview, backup::BackupError>> {
        ++previews;
        co_return backup::RestorePreview{};
    };
    s.scanChats = [&](QString, std::stop_token) -> QCoro::Task<chatimport::ImportResult> {
        ++previews;
        co_return chatimport::ImportReport{};
    };
    RestoreBackupViewModel restore(s);
    ImportChatsViewModel import(s);
    struct Case {
        const char *sheet, *choose, *picker, *error;
        // A plain QObject pointer lets one loop serve two view model types; the phase is therefore
        // read by property name further down.
        QObject *model;
    };
    for (const Case &c : {Case{"RestoreBackupView.qml", "restore.choose", "restore.picker", "restore.error", &restore},
                          Case{"ImportChatsView.qml", "import.choose", "import.picker", "import.error", &import}}) {
        SCOPED_TRACE(c.sheet);
        load(QString::fromLatin1(c.sheet), c.model);
        // Emits the button's signal directly, so the path enters through the sheet's own picker.
        // The earlier tests skip the picker and hand chooseFile() paths they never create.
        QMetaObject::invokeMethod(item(QString::fromLatin1(c.choose)), "clicked");
        QQuickItem *picker = item(QString::fromLatin1(c.picker));
        ASSERT_TRUE(picker);
        QObject *field = picker->findChild<QObject *>(QStringLiteral("file-dialog-path"));
        ASSERT_TRUE(field);
        ASSERT_TRUE(test::runUntil([&] { return picker->property("opened").toBool(); }));
        field->setProperty("text", pipe);
        // Stands in for confirming the typed path in the field, which makes the dialog judge the
        // file.
        QMetaObject::invokeMethod(field, "accepted");
        ASSERT_TRUE(test::runUntil([&] { return c.model->property("phase").toString() == "failed"; }));
        settle();
        EXPECT_EQ(text(QString::fromLatin1(c.error)), QStringLiteral("\u201cexport.zip\u201d is not a file that can be opened."));
        EXPECT_TRUE(shown(QString::fromLatin1(c.error)));
        // The picker has to be closed as well, so that the error is not left behind an open
        // dialog.
        EXPECT_FALSE(picker->property("opened").toBool());
    }
    EXPECT_EQ(previews, 0);
}

}  // namespace
