// "Backup & import" in the settings window of the assembled application: a protected backup
// saved and read back by the format's own Python reader, restored into a second root over another
// data root, a ChatGPT export imported and the chats exported as notes, each through its sheet.
#include "approottest.h"

#include "Pellix_Mac/approotbackup.h"
#include "Pellix_Mac/dataportability/backupexportviewmodel.h"
#include "budget/aiconsentmanager.h"
#include "Pellix_Mac/dataportability/importchatsviewmodel.h"
#include "Pellix_Mac/dataportability/obsidianexportviewmodel.h"
#include "Pellix_Mac/dataportability/restorebackupviewmodel.h"
#include "Pellix_Mac/shell/chatlistviewmodel.h"
#include "platform/paths.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/mcpserverconfig.h"
#include "store/knowledgebase.h"
#include "store/memoryentry.h"
#include "store/savedprompt.h"
#include "store/modelcontext.h"

#include <algorithm>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

using namespace pellix::dataportability;

// Drives the settings window's sheets as a user would: openPrivacy loads the windows and brings up
// the section, open presses an entry and hands back its sheet's view model, and press and
// sheetGone work the sheet and wait for it to go. The tests mix button presses with direct calls
// on the view model, then check the outcome in files, in the working cache or in the main window's
// chat list. The helpers find items by name under the panes that openPrivacy sets, so it must run
// first for each engine.
class AppRootPortabilityScreensTest : public AppRootTest {
protected:
    // Points into the windows of the engine last given to openPrivacy and is not owned here, so it
    // must not be used once that engine is gone.
    QQuickItem *panes = nullptr;

    // Returns null when the panes cannot be opened or have no window. The result of the last wait
    // is dropped: a section that never appears shows up later, as a null from open.
    QQuickWindow *openPrivacy(QQmlApplicationEngine &engine) {
        // Past the AI consent gate and wide enough for the chat list, which the checks after a
        // restore or an import read.
        qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
        loadWindow(engine);
        if (auto *main = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0))) main->resize(1100, 720);
        panes = test::openSettingsPanes(engine);
        if (!panes) return nullptr;
        panes->setProperty("selected", QStringLiteral("Privacy & Data"));
        auto *settings = qobject_cast<QQuickWindow *>(panes->window());
        if (settings) settings->resize(900, 820);
        (void)test::runUntil([&] { return test::findItem(panes, QStringLiteral("backup.open")) != nullptr; });
        return settings;
    }
    // Presses an entry of the section; the view model of the sheet it opens.
    template <class Model>
    Model *open(const QString &entry, const QString &sheetName) {
        // The button's signal is raised directly, with no mouse event, so the entry need not be
        // scrolled into sight. Null comes back if the entry is missing, if its sheet does not
        // become visible in time, or if the sheet's model is of another type than the caller asked
        // for.
        QQuickItem *button = test::findItem(panes, entry);
        if (!button) return nullptr;
        QMetaObject::invokeMethod(button, "clicked");
        QQuickItem *sheet = nullptr;
        // The sheet is looked up again on each poll, as it may not exist until some time after the
        // press.
        if (!test::runUntil([&] { return (sheet = test::findItem(panes, sheetName)) && sheet->isVisible(); })) return nullptr;
        return qobject_cast<Model *>(sheet->property("model").value<QObject *>());
    }
    // The button is sought inside the named sheet, so one of the same name elsewhere in the panes
    // is not pressed by mistake. A failed assertion here leaves only this helper; the test that
    // called it goes on.
    void press(const QString &sheetName, const QString &name) {
        QQuickItem *sheet = test::findItem(panes, sheetName);
        ASSERT_TRUE(sheet) << sheetName.toStdString();
        QQuickItem *button = test::findItem(sheet, name);
        ASSERT_TRUE(button) << name.toStdString();
        QMetaObject::invokeMethod(button, "clicked");
    }
    bool sheetGone(const QString &sheetName) {
        // Waits for the sheet to leave the item tree. One that is only hidden would still be
        // found, and the wait would run out.
        return test::runUntil([&] { return test::findItem(panes, sheetName) == nullptr; });
    }
    // Waits for the list's model to exist, not for its rows, so a caller expecting a certain chat
    // has to poll. Folders are appended to what the list already holds, an empty string for a chat
    // in none, and match the ids by index as long as every row has a thread.
    QStringList chatListIds(QQmlApplicationEngine &engine, QStringList *folders = nullptr) {
        QStringList ids;
        auto *window = engine.rootObjects().front();
        shell::ChatListViewModel *chats = nullptr;
        if (!test::runUntil([&] { return (chats = window->findChild<shell::ChatListViewModel *>()); })) return ids;
        for (int row = 0; row < chats->rowCount(); ++row) {
            ids.append(chats->index(row).data(shell::ChatListViewModel::ThreadIdRole).toString());
            if (folders && chats->threadAt(row)) folders->append(chats->threadAt(row)->folder().value_or(QString()));
        }
        return ids;
    }
    // Names the directories in the working cache that start with the prefix, which is how the
    // tests see whether a sheet cleaned up after itself. Plain files are left out.
    static QStringList workingFolders(const QString &prefix) {
        return QDir(platform::DataFolders::workingCache()).entryList({prefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot);
    }
    // Only inserts the chat; the caller saves the context. The other names come from the id: P1
    // gets the title "Chat P1" and a message with the id P1-m.
    void addChat(const QString &id, const QString &text) {
        auto thread = store::ChatThread::make();
        thread->setId(id);
        thread->setTitle(QStringLiteral("Chat ") + id);
        thread->appendMessage(store::ChatMessage::make(id + QStringLiteral("-m"), store::MessageRole::user, text, store::currentDate()));
        root->context().insert(thread);
    }
};

TEST_F(AppRootPortabilityScreensTest, AProtectedBackupSavedThenRestoredByReplaceIntoAnotherDataRoot) {
    start();
    addChat(QStringLiteral("P1"), QStringLiteral("the lighthouse"));
    addChat(QStringLiteral("P2"), QStringLiteral("the harbour"));
    auto server = store::MCPServerConfig::make();
    server->setId(QStringLiteral("S1"));
    server->setName(QStringLiteral("Files"));
    // The server has to be on in the backup, or finding it turned off after the restore would
    // prove nothing.
    ASSERT_TRUE(server->isEnabled());
    root->context().insert(server);
    ASSERT_TRUE(root->context().save().has_value());
    // Lies in the first data root and lasts until the test returns, so the saved file is still
    // there when the second root restores it.
    QTemporaryDir out(QDir(qEnvironmentVariable("PELLIX_DATA_ROOT")).filePath("saved-XXXXXX"));
    const QString saved = out.filePath("mine.pelbackup");
    const QString passphrase = QStringLiteral("velvet quorum plinth gusto");
    {
        // The engine has a block of its own so that its windows are gone before the root they show
        // is destroyed.
        QQmlApplicationEngine engine;
        QQuickWindow *settings = openPrivacy(engine);
        ASSERT_TRUE(settings);
        auto *pane = qobject_cast<QQuickItem *>(test::findItem(panes, QStringLiteral("settings-privacy")));
        ASSERT_TRUE(pane);
        // Scrolled to the end, once the pane's rows have their heights.
        QQuickItem *footer = test::findItem(panes, QStringLiteral("portability-footer"));
        ASSERT_TRUE(footer);
        ASSERT_TRUE(test::runUntil([&] {
            // The end is worked out again on each poll because the content's height changes as
            // rows are laid out. With 1500 of content in a pane 800 high the offset is 700;
            // content shorter than the pane gives 0, not a negative offset.
            pane->setProperty("contentY", std::max(0.0, pane->property("contentHeight").toDouble() - pane->height()));
            // A frame lays the positioners out again (the footer wraps once the pane has its width).
            (void)settings->grabWindow();
            test::spinFor(std::chrono::milliseconds(50));
            // The footer's lower edge in the pane's own coordinates: above zero means it is not
            // scrolled off the top, and one pixel past the pane's height is allowed for rounding.
            const QPointF end = footer->mapToItem(pane, QPointF(0, footer->height()));
            return footer->height() > 0 && end.y() <= pane->height() + 1 && end.y() > 0;
        }));
        EXPECT_TRUE(test::findItem(panes, QStringLiteral("portability-footer"))->property("text").toString().contains("this computer"));
        shootBothSchemes(settings, QStringLiteral("portability-section"), QStringLiteral("portability-section"));

        auto *backup = open<BackupExportViewModel>(QStringLiteral("backup.open"), QStringLiteral("backup.sheet"));
        ASSERT_TRUE(backup);
        EXPECT_EQ(backup->phaseName(), "options");
        EXPECT_FALSE(backup->encrypt());
        backup->setEncrypt(true);
        backup->setPassphrase(passphrase);
        backup->setConfirm(passphrase);
        press(QStringLiteral("backup.sheet"), QStringLiteral("backup.create"));
        ASSERT_TRUE(test::runUntil([&] { return backup->phaseName() != "working"; }, std::chrono::seconds(120)));
        ASSERT_EQ(backup->phaseName(), "done") << backup->failedMessage().toStdString();
        // Noted while the sheet is open, so that the folder can be checked for after closing,
        // which must delete it.
        const QString folder = QFileInfo(backup->result()->url).absolutePath();
        EXPECT_TRUE(folder.startsWith(platform::DataFolders::workingCache()));
        backup->saveTo(QUrl::fromLocalFile(saved).toString());
        EXPECT_EQ(backup->savedMessage(), "Saved.");
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(saved).constData(), &st), 0);
        // The mask drops the file type bits, so 0100600 becomes 0600: the owner may read and
        // write, and group and others may do nothing.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        press(QStringLiteral("backup.sheet"), QStringLiteral("sheet.close"));
        EXPECT_TRUE(sheetGone(QStringLiteral("backup.sheet")));
        EXPECT_FALSE(QFileInfo::exists(folder));
        EXPECT_TRUE(workingFolders(QStringLiteral("pellix-backup-")).isEmpty());
    }
    // The format's second reader opens what the screen wrote.
    QProcess python;
    // Reads the saved copy after the sheet has deleted its working folder, so the copy has to be
    // complete in itself. The reader prints the opened document on its standard output, where the
    // text of both chats is looked for.
    python.start(QStringLiteral(PELLIX_APP_BACKUP_PYTHON), {QStringLiteral(PELLIX_APP_BACKUP_ENVELOPES), QStringLiteral("open"), saved, passphrase});
    ASSERT_TRUE(python.waitForFinished(300000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QByteArray document = python.readAllStandardOutput();
    EXPECT_TRUE(document.contains("the lighthouse"));
    EXPECT_TRUE(document.contains("the harbour"));

    // A second root over another data root.
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    // The first root goes before the variable names another directory, so two roots never live at
    // once under a changing data root.
    root.reset();
    const QByteArray firstRoot = qgetenv("PELLIX_DATA_ROOT");
    QTemporaryDir second(QDir(QString::fromUtf8(firstRoot)).filePath("second-XXXXXX"));
    qputenv("PELLIX_DATA_ROOT", second.path().toUtf8());
    // Defaults and keychain are replaced as well, so nothing the first root kept in them reaches
    // the second; what turns up there has to come from the backup file.
    defaults = platform::makeUserDefaults();
    keychain = std::make_shared<platform::InMemoryKeychainBackend>();
    start();
    {
        QQmlApplicationEngine engine;
        ASSERT_TRUE(openPrivacy(engine));
        // The starting point for the check at the end: P1 is not in this root yet, so finding it
        // later shows that the restore brought it.
        EXPECT_FALSE(chatListIds(engine).contains("P1"));
        auto *restore = open<RestoreBackupViewModel>(QStringLiteral("restore.open"), QStringLiteral("restore.sheet"));
        ASSERT_TRUE(restore);
        restore->chooseFile(QUrl::fromLocalFile(saved).toString());
        ASSERT_TRUE(test::runUntil([&] { return restore->phaseName() == "askPassphrase"; }, std::chrono::seconds(60)));
        restore->setPassphrase(passphrase);
        press(QStringLiteral("restore.sheet"), QStringLiteral("restore.unlock"));
        // Just after the press the phase may still be askPassphrase, and then opening. Both are
        // ruled out, or the wait could end before the file has been opened.
        ASSERT_TRUE(test::runUntil([&] { return restore->phaseName() != "opening" && restore->phaseName() != "askPassphrase"; },
                                   std::chrono::seconds(60)));
        ASSERT_EQ(restore->phaseName(), "preview") << restore->failedMessage().toStdString();
        EXPECT_EQ(restore->activationSentence(), "1 MCP server will be restored turned off.");
        EXPECT_TRUE(restore->activationNote().startsWith("A passphrase shows the file is intact"));
        // The sheet starts on a merge, so just after the switch the rows may still be the merge's.
        // The wait goes on until a row speaks of removal, which shows that the preview has caught
        // up with the mode.
        restore->setReplace(true);
        ASSERT_TRUE(test::runUntil([&] {
            // Only counts above zero are named: some table of this root's own first-run items is removed.
            const auto rows = restore->detailRows();
            return std::any_of(rows.begin(), rows.end(),
                               [](const QVariant &row) { return row.toMap()["line"].toString().contains(" · remove "); });
        }, std::chrono::seconds(60)));
        {
            // In the settings window at its opening size the preview's Restore stays in sight,
            // below rows that scroll with a bar.
            auto *settings = qobject_cast<QQuickWindow *>(panes->window());
            settings->resize(860, 620);
            test::spinFor(std::chrono::milliseconds(200));
            QQuickItem *go = test::findItem(panes, QStringLiteral("restore.go"));
            ASSERT_TRUE(go && go->isVisible());
            // An item scrolled or clipped out of sight still counts as visible in Qt Quick, so the
            // button's whole rectangle is compared with the part of it that is shown.
            const QRectF at = go->mapRectToScene(QRectF(0, 0, go->width(), go->height())), shown = test::shownPart(go);
            EXPECT_TRUE(shown == at) << "Restore at " << at.top() << "-" << at.bottom() << ", shown "
                                 << (shown.isEmpty() ? std::string("nowhere") : std::to_string(shown.top()) + "-" + std::to_string(shown.bottom()))
                                 << " in a window " << settings->height() << " high";
            // Rows that run past the sheet's bottom show a scroll bar.
            QQuickItem *sheet = test::findItem(panes, QStringLiteral("restore.sheet"));
            // Matched by class name because Qt keeps this type in its private headers.
            QQuickItem *scroller = test::findShownItem(sheet, [](QQuickItem *item) { return item->inherits("QQuickFlickable"); });
            ASSERT_TRUE(scroller);
            // What the view cannot hold: content 700 high in a view of 500 leaves 200 to scroll
            // to.
            const qreal below = scroller->property("contentHeight").toReal() - scroller->height();
            EXPECT_GT(below, 0) << "at this size the preview's rows run past the sheet";
            EXPECT_TRUE(test::findShownItem(scroller, [](QQuickItem *item) { return item->inherits("QQuickScrollBar"); }))
                << below << " px more below, and nothing says so";
            shootBothSchemes(settings, QStringLiteral("restore-preview"), QStringLiteral("restore.sheet"));
        }
        // In replace mode this press only asks for confirmation. The restore starts with the
        // second button, once the message has said what will be replaced.
        press(QStringLiteral("restore.sheet"), QStringLiteral("restore.go"));
        ASSERT_TRUE(restore->confirmReplace());
        EXPECT_TRUE(restore->confirmationMessage().startsWith("Chats, agents, memories"));
        press(QStringLiteral("restore.sheet"), QStringLiteral("restore.confirmation.replace"));
        ASSERT_TRUE(test::runUntil([&] { return restore->phaseName() != "restoring"; }, std::chrono::seconds(120)));
        ASSERT_EQ(restore->phaseName(), "done") << restore->failedMessage().toStdString();
        EXPECT_TRUE(restore->resultLine().startsWith("Added ")) << restore->resultLine().toStdString();
        EXPECT_EQ(restore->turnedOffLine(), "Restored turned off: 1 MCP server.");
        press(QStringLiteral("restore.sheet"), QStringLiteral("restore.done"));
        EXPECT_TRUE(sheetGone(QStringLiteral("restore.sheet")));
        // The main window's list may take in the restored chats a little after the sheet reports
        // that it is done, so it is read afresh until both are there.
        ASSERT_TRUE(test::runUntil([&] {
            const QStringList ids = chatListIds(engine);
            return ids.contains("P1") && ids.contains("P2");
        }));
    }
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    // The root is destroyed before the test returns, which is when the second data directory is
    // removed from under it.
    root.reset();
    qputenv("PELLIX_DATA_ROOT", firstRoot);
}

// The sheet opened afresh on a backup previews a merge, the mode it starts in: in the settings
// window and in the main window's Settings section, at the settings window's opening size and
// the main window's, its Restore lies wholly in sight and rows that run past the sheet show a bar.
TEST_F(AppRootPortabilityScreensTest, AMergePreviewShowsItsRestoreOnFirstOpenInBothWindowsAtBothSizes) {
    start();
    addChat(QStringLiteral("M1"), QStringLiteral("the lighthouse"));
    auto server = store::MCPServerConfig::make();
    server->setId(QStringLiteral("S1"));
    server->setName(QStringLiteral("Files"));
    root->context().insert(server);
    // A row of details for each kind of record, so that at the smaller size they run past the sheet.
    root->context().insert(store::SavedPrompt::make(QStringLiteral("SP1"), QStringLiteral("Tone"), QStringLiteral("Be brief."),
                                                    QStringList{}, QStringLiteral("general"), qint64(0), std::nullopt,
                                                    store::currentDate()));
    auto memory = store::MemoryEntry::make();
    memory->setId(QStringLiteral("ME1"));
    memory->setContent(QStringLiteral("The user's cat is called Miso"));
    memory->setCreatedAt(store::currentDate());
    memory->setUpdatedAt(memory->createdAt());
    root->context().insert(memory);
    root->context().insert(store::KnowledgeBase::make(QStringLiteral("KB1"), QStringLiteral("Notes"), store::currentDate(),
                                                      QStringLiteral("local"), 0, 0));
    ASSERT_TRUE(root->context().save().has_value());
    QTemporaryDir out(QDir(qEnvironmentVariable("PELLIX_DATA_ROOT")).filePath("merge-XXXXXX"));
    // Exported without the sheet and with no passphrase set, so choosing this file later leads
    // straight to the preview, with no passphrase step between.
    auto request = root->backup().exportRequest();
    request.directory = out.path();
    request.fileName = QStringLiteral("library.pelbackup");
    const auto exported = test::await(backup::BackupExporter::exportBackup(request));
    ASSERT_TRUE(exported.has_value()) << exported.error().message().toStdString();

    QQmlApplicationEngine engine;
    QQuickWindow *settings = openPrivacy(engine);
    ASSERT_TRUE(settings);
    auto *main = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    ASSERT_TRUE(main);
    // From here both windows hold a Privacy & Data section with items of the same names, so the
    // lookups below start from each window's own content and not from the shared panes.
    root->mainWindow()->setProperty("selectedSection", QStringLiteral("Settings"));
    root->mainWindow()->setProperty("selectedSettingsCategory", QStringLiteral("Privacy & Data"));
    ASSERT_TRUE(test::runUntil([&] { return test::findItem(main->contentItem(), QStringLiteral("restore.open")) != nullptr; }));

    for (auto *window : {settings, main}) {
        const QString where = window == main ? QStringLiteral("main") : QStringLiteral("settings");
        for (const QSize size : {QSize(860, 620), QSize(1180, 760)}) {
            const std::string label = where.toStdString() + " window at " + std::to_string(size.width()) + "x" +
                                      std::to_string(size.height());
            // Sized before the sheet opens, since it is the layout on first opening that is
            // checked, not one corrected by a later resize.
            window->resize(size);
            test::spinFor(std::chrono::milliseconds(100));
            QQuickItem *entry = test::findItem(window->contentItem(), QStringLiteral("restore.open"));
            ASSERT_TRUE(entry) << label;
            QMetaObject::invokeMethod(entry, "clicked");
            QQuickItem *sheet = nullptr;
            ASSERT_TRUE(test::runUntil([&] {
                return (sheet = test::findItem(window->contentItem(), QStringLiteral("restore.sheet"))) && sheet->isVisible();
            })) << label;
            auto *restore = qobject_cast<RestoreBackupViewModel *>(sheet->property("model").value<QObject *>());
            ASSERT_TRUE(restore) << label;
            restore->chooseFile(QUrl::fromLocalFile(exported->url).toString());
            // A passphrase step or a failure would end this wait too; the next assertion then
            // stops the test and gives the message.
            ASSERT_TRUE(test::runUntil([&] { return restore->phaseName() != "pick" && restore->phaseName() != "opening"; },
                                       std::chrono::seconds(60)))
                << label;
            ASSERT_EQ(restore->phaseName(), "preview") << label << ": " << restore->failedMessage().toStdString();
            ASSERT_FALSE(restore->replace()) << label;
            (void)window->grabWindow();
            test::spinFor(std::chrono::milliseconds(200));

            QQuickItem *go = test::findItem(sheet, QStringLiteral("restore.go"));
            ASSERT_TRUE(go) << label;
            EXPECT_TRUE(go->isVisible() && go->height() > 0) << label << ": no Restore below the rows";
            const QRectF at = go->mapRectToScene(QRectF(0, 0, go->width(), go->height())), shown = test::shownPart(go);
            // The height is tested again because a button with no height could have two empty
            // rectangles, which might compare equal and pass.
            EXPECT_TRUE(go->height() > 0 && shown == at)
                << label << ": Restore at " << at.top() << "-" << at.bottom() << ", shown "
                << (shown.isEmpty() ? std::string("nowhere") : std::to_string(shown.top()) + "-" + std::to_string(shown.bottom()))
                << " in a window " << window->height() << " high";
            QQuickItem *scroller = test::findItem(sheet, QStringLiteral("sheet.scroller"));
            ASSERT_TRUE(scroller) << label;
            const qreal below = scroller->property("contentHeight").toReal() - scroller->height();
            // Only the smaller size has to overflow. At 1180x760 the rows may fit, but wherever
            // some lie below the edge, the next check wants a scroll bar. The window's real height
            // is used, in case it differs from the one asked for.
            if (window->height() <= 620) EXPECT_GT(below, 0) << label << ": at this size the preview's rows run past the sheet";
            if (below > 0)
                EXPECT_TRUE(test::findShownItem(scroller, [](QQuickItem *item) { return item->inherits("QQuickScrollBar"); }))
                    << label << ": " << below << " px more below, and nothing says so";
            // Pictures go to the data root unless a directory for them is set, one for each window
            // and size, such as restore-merge-main-860x620.png.
            const QString shots = qEnvironmentVariable("PELLIX_SHOTS_DIR", qEnvironmentVariable("PELLIX_DATA_ROOT"));
            EXPECT_TRUE(window->grabWindow().save(
                QDir(shots).filePath(QStringLiteral("restore-merge-%1-%2x%3.png").arg(where).arg(size.width()).arg(size.height()))));
            EXPECT_TRUE(restore->close());
            // The old sheet must be gone before the next pass, or the lookup by name could find it
            // in place of the one just opened.
            ASSERT_TRUE(test::runUntil([&] { return test::findItem(window->contentItem(), QStringLiteral("restore.sheet")) == nullptr; }))
                << label;
        }
    }
}

// One root serves the whole chain: the chat imported from the ZIP is the one whose note the folder
// export must write, and the ZIP export then runs from a newly opened sheet.
TEST_F(AppRootPortabilityScreensTest, AChatGPTZipIsImportedAndTheChatsExportedAsNotesAndAZip) {
    start();
    QTemporaryDir dir(QDir(qEnvironmentVariable("PELLIX_DATA_ROOT")).filePath("portability-XXXXXX"));
    const QString zip = dir.filePath("chatgpt-export.zip");
    QProcess python;
    // With -c, Python's own first argument is "-c" itself, so sys.argv[1] is the ZIP to write and
    // sys.argv[2] the fixture, stored in it as conversations.json.
    python.start(QStringLiteral(PELLIX_APP_BACKUP_PYTHON),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z: z.write(sys.argv[2], 'conversations.json')"),
                  zip, QStringLiteral(PELLIX_APP_TEST_CHATIMPORT_FIXTURES "/chatgpt.json")});
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();

    QQmlApplicationEngine engine;
    ASSERT_TRUE(openPrivacy(engine));
    auto *import = open<ImportChatsViewModel>(QStringLiteral("import.open"), QStringLiteral("import.sheet"));
    ASSERT_TRUE(import);
    import->chooseFile(QUrl::fromLocalFile(zip).toString());
    ASSERT_TRUE(test::runUntil([&] { return !import->busy(); }));
    ASSERT_EQ(import->phaseName(), "preview") << import->failedMessage().toStdString();
    EXPECT_EQ(import->heading(), "A ChatGPT export");
    press(QStringLiteral("import.sheet"), QStringLiteral("import.go"));
    ASSERT_TRUE(test::runUntil([&] { return import->phaseName() != "importing"; }));
    ASSERT_EQ(import->phaseName(), "done") << import->failedMessage().toStdString();
    EXPECT_EQ(import->folderLine(), "The chats are in the folder \"Imported from ChatGPT\".");
    press(QStringLiteral("import.sheet"), QStringLiteral("import.done"));
    EXPECT_TRUE(sheetGone(QStringLiteral("import.sheet")));
    QStringList folders;
    QStringList ids;
    ASSERT_TRUE(test::runUntil([&] {
        // The helper appends, so folders left from an earlier poll would shift the list, and the
        // id's index would point at the wrong one.
        folders.clear();
        ids = chatListIds(engine, &folders);
        return ids.contains("chatgpt-c-1");
    }));
    EXPECT_EQ(folders.at(ids.indexOf("chatgpt-c-1")), "Imported from ChatGPT");

    const QString vault = dir.filePath("Vault");
    // The folder is made beforehand, as one picked by a user would already exist. Its last name,
    // Vault, is what the result text ends with.
    ASSERT_TRUE(QDir().mkpath(vault));
    auto *notes = open<ObsidianExportViewModel>(QStringLiteral("obsidian.open"), QStringLiteral("obsidian.sheet"));
    ASSERT_TRUE(notes);
    EXPECT_TRUE(notes->includeAttachments());
    EXPECT_TRUE(notes->includeReasoning());
    // Choosing the folder also starts the export; there is no further button to press. The wait
    // below therefore has only the working phase to rule out.
    notes->chooseFolder(QUrl::fromLocalFile(vault).toString());
    ASSERT_TRUE(test::runUntil([&] { return notes->phaseName() != "working"; }));
    ASSERT_EQ(notes->phaseName(), "done") << notes->failedMessage().toStdString();
    EXPECT_TRUE(notes->resultText().endsWith(" written to Vault.")) << notes->resultText().toStdString();
    EXPECT_TRUE(QFileInfo::exists(QDir(vault).filePath("Trip plan (chatgptc).md")));
    press(QStringLiteral("obsidian.sheet"), QStringLiteral("obsidian.done"));
    EXPECT_TRUE(sheetGone(QStringLiteral("obsidian.sheet")));

    auto *zipped = open<ObsidianExportViewModel>(QStringLiteral("obsidian.open"), QStringLiteral("obsidian.sheet"));
    ASSERT_TRUE(zipped);
    press(QStringLiteral("obsidian.sheet"), QStringLiteral("obsidian.zip"));
    // Options is ruled out too, because the phase may not have moved on yet when the press
    // returns, and the wait would end before the export began.
    ASSERT_TRUE(test::runUntil([&] { return zipped->phaseName() != "working" && zipped->phaseName() != "options"; }));
    ASSERT_EQ(zipped->phaseName(), "done") << zipped->failedMessage().toStdString();
    EXPECT_TRUE(zipped->resultText().endsWith(" written to a ZIP file."));
    // Exactly one: the ZIP waits in a working folder until it is saved, and the earlier export to
    // a folder has left none behind.
    EXPECT_EQ(workingFolders(QStringLiteral("pellix-obsidian-")).size(), 1);
    const QString copy = dir.filePath("notes.zip");
    zipped->saveTo(QUrl::fromLocalFile(copy).toString());
    // Tells the view model that the save dialog has closed, as the test calls saveTo itself and
    // shows no dialog.
    zipped->zipExporterClosed();
    EXPECT_GT(QFileInfo(copy).size(), 22);
    press(QStringLiteral("obsidian.sheet"), QStringLiteral("sheet.close"));
    EXPECT_TRUE(sheetGone(QStringLiteral("obsidian.sheet")));
    EXPECT_TRUE(workingFolders(QStringLiteral("pellix-obsidian-")).isEmpty());
    // Measured again now that the working folder is gone: the saved ZIP has to be a real copy that
    // does not depend on it.
    EXPECT_GT(QFileInfo(copy).size(), 22);
}

}  // namespace
