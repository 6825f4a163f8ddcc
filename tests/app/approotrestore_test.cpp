// Restores through the assembled application: the root's store, settings, meetings and sync
// guard, with what the root does after a restore.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotbackup.h"
#include "Pellix_Mac/approotmemory.h"
#include "Pellix_Mac/approotrestore.h"
#include "Pellix_Mac/dataportability/dataportabilityscreens.h"
#include "Pellix_Mac/dataportability/restorebackupviewmodel.h"
#include "Pellix_Mac/shell/appearance.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"

#include "approotenvironment.h"
#include "design/peltheme.h"
#include "knowledge/knowledgebaseservice.h"
#include "memory/vectormemoryservice.h"
#include "mcp/mcplocaltrust.h"
#include "platform/keychainmanager.h"
#include "remotemcp/mcpoauthmanager.h"
#include "remotemcp/mcpoauthtokenstore.h"
#include "remotemcp/mcpremotehub.h"
#include "tools/mcpclientmanager.h"
#include "platform/defaults.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/knowledgebase.h"
#include "store/knowledgechunk.h"
#include "store/modelcontext.h"
#include "store/persona.h"
#include "store/mcpserverconfig.h"
#include "support/testsupport.h"
#include "text/textutil.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

#include <gtest/gtest.h>

using namespace pellix;

namespace {

// Drives exports and restores through an assembled AppRoot and checks what the running application
// sees afterwards. Every test waits for the launch work to go idle and then fills the store or the
// settings. Most write a backup with exportTo, while the two server tests write a small JSON file
// by hand. A RestoreServices::Run carries the path, options and hooks into restore(), and the
// awaited result gives a tally for each table. The checks then read the root's live services and
// context, or use messagesWithId, which counts what has reached the store through a context of its
// own.
std::shared_ptr<store::ChatThread> addChat(store::ModelContext &ctx, const QString &id, const QString &text) {
    auto thread = store::ChatThread::make();
    thread->setId(id);
    thread->setTitle(QStringLiteral("Chat ") + id);
    thread->appendMessage(store::ChatMessage::make(id + QStringLiteral("-m"), store::MessageRole::user, text, store::currentDate()));
    ctx.insert(thread);
    EXPECT_TRUE(ctx.save().has_value());
    return thread;
}

// The file name is fixed, so a second export that must not touch the first needs a directory of
// its own. A failed export is recorded as a test failure and gives an empty path, and the calling
// test carries on with it.
QString exportTo(app::AppRoot &root, const QTemporaryDir &out) {
    auto request = root.backup().exportRequest();
    request.directory = out.path();
    request.fileName = QStringLiteral("library.pelbackup");
    auto done = test::await(backup::BackupExporter::exportBackup(request));
    EXPECT_TRUE(done.has_value());
    return done ? done->url : QString();
}

// A new context from the same container is used because root.context() also holds changes that are
// not written yet, which would be counted too early. A failed fetch gives -1, so it can't pass for
// "no such message".
qint64 messagesWithId(app::AppRoot &root, const QString &id) {
    auto ctx = root.context().container()->makeContext();
    auto found = (*ctx)->fetch(store::FetchDescriptor<store::ChatMessage>(
        store::Predicate::in(QStringLiteral("id"), std::vector<store::StoreValue>{id})));
    return found ? qint64(found->size()) : -1;
}

TEST(AppRootRestoreTest, AReplaceBringsBackChatsThemeAndMemorySwitchesWithoutDoublingPersonas) {
    auto root = test::makeRoot();
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    addChat(root->context(), QStringLiteral("R1"), QStringLiteral("from before"));
    // The file has to carry dark and false. Both are turned to the opposite value after the
    // export, so neither check at the end can pass just because a setting was left alone.
    root->defaults()->setValue(QStringLiteral("appTheme"), QStringLiteral("dark"));
    root->defaults()->setValue(QStringLiteral("memoryAutoStore"), false);
    QTemporaryDir out;
    const QString file = exportTo(*root, out);

    // Then the library moves on.
    auto gone = root->context().fetch(store::FetchDescriptor<store::ChatThread>());
    // With R1 gone from the store and that removal saved, the restore has to add it again, which
    // is the single add expected in the threads tally below.
    for (const auto &t : *gone) root->context().remove(t);
    ASSERT_TRUE(root->context().save().has_value());
    // This goes through the root and not straight to the defaults, so the live theme follows to
    // light as well. Finding dark in theme() later then shows that the root applied the restored
    // setting, not only that it was stored.
    root->setAppTheme(QStringLiteral("light"));
    root->defaults()->setValue(QStringLiteral("memoryAutoStore"), true);
    // Confirms that the memory service follows the setting while it runs. Without this, the false
    // expected after the restore could be a value the service never updated.
    ASSERT_TRUE(root->memory().memory->autoStoreEnabled());

    app::RestoreServices::Run run;
    run.path = file;
    run.options.mode = backup::RestoreMode::replace;
    auto result = test::await(root->backup().restore->restore(run));
    ASSERT_TRUE(result.has_value()) << result.error().message().toStdString();
    EXPECT_EQ(result->tallies.at(backup::BackupTable::threads).add, 1);

    root->mainWindow()->selectThread(QStringLiteral("R1"));
    EXPECT_EQ(root->mainWindow()->selectedThreadId(), QStringLiteral("R1"));
    EXPECT_EQ(root->appTheme(), QStringLiteral("dark"));
    EXPECT_EQ(root->theme()->colorSchemeSetting(), shell::colorSchemeForAppTheme(QStringLiteral("dark")));
    EXPECT_FALSE(root->memory().memory->autoStoreEnabled());
    auto personas = root->context().fetch(store::FetchDescriptor<store::Persona>());
    ASSERT_TRUE(personas.has_value());
    // The built-in personas are both in the library and in the file. A replace that added the
    // file's rows without clearing or matching the present ones would leave twice the default
    // count.
    EXPECT_EQ(qsizetype(personas->size()), store::Persona::defaults().size());
}

// A file from another install holds the same built-in personas, made at another time: a merge into
// this install keeps one of each, still built in.
TEST(AppRootRestoreTest, AMergeFromAnotherInstallKeepsOneOfEachBuiltInPersona) {
    auto root = test::makeRoot();
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    QTemporaryDir out;
    const QString file = exportTo(*root, out);
    // This install seeded its own a day later.
    auto seeded = root->context().fetch(store::FetchDescriptor<store::Persona>());
    ASSERT_TRUE(seeded.has_value());
    ASSERT_EQ(qsizetype(seeded->size()), store::Persona::defaults().size());
    // Moving each creation time by 24 hours makes every persona here differ from its copy in the
    // file. Matching can then not depend on equal dates, and the restore must still report all of
    // them as unchanged.
    for (const auto &p : *seeded) p->setCreatedAt(p->createdAt() + std::chrono::hours(24));
    ASSERT_TRUE(root->context().save().has_value());

    // The mode is left as it is by default, and this test relies on that default being a merge.
    app::RestoreServices::Run run;
    run.path = file;
    auto result = test::await(root->backup().restore->restore(run));
    ASSERT_TRUE(result.has_value()) << result.error().message().toStdString();
    EXPECT_EQ(result->tallies.at(backup::BackupTable::personas).unchanged, store::Persona::defaults().size());
    auto personas = root->context().fetch(store::FetchDescriptor<store::Persona>());
    ASSERT_TRUE(personas.has_value());
    // The names are gathered for the failure message only, so a doubled persona, or one that lost
    // its built-in mark, can be read straight from the test output.
    QStringList names;
    for (const auto &p : *personas) names << p->name() + (p->isBuiltIn() ? QString() : QStringLiteral(" [not built in]"));
    EXPECT_EQ(qsizetype(personas->size()), store::Persona::defaults().size()) << names.join(u", ").toStdString();
}

// The sheet restores the file it previewed: one put in its place afterwards changes neither a
// new mode's preview nor what the restore brings back.
TEST(AppRootRestoreTest, TheSheetRestoresThePreviewedFileAfterThePathNamesAnother) {
    auto root = test::makeRoot();
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    // An ASSERT inside this lambda leaves only the lambda; the test itself goes on after a failed
    // save, with the failure recorded.
    const auto removeChats = [&] {
        auto all = root->context().fetch(store::FetchDescriptor<store::ChatThread>());
        for (const auto &t : *all) root->context().remove(t);
        ASSERT_TRUE(root->context().save().has_value());
    };
    addChat(root->context(), QStringLiteral("PREVIEWED"), QStringLiteral("confirmed"));
    // Two directories are needed because both exports use the same file name, and the second must
    // not overwrite the first before the preview is made.
    QTemporaryDir out, elsewhere;
    const QString file = exportTo(*root, out);
    removeChats();
    // Three chats against one make the two files tell themselves apart by count: a tally of 1
    // means the previewed file was read, a tally of 3 means the one swapped in.
    for (const char *id : {"S1", "S2", "S3"}) addChat(root->context(), QString::fromLatin1(id), QStringLiteral("swapped in"));
    const QString other = exportTo(*root, elsewhere);
    removeChats();

    auto *screens = qobject_cast<dataportability::DataPortabilityScreens *>(root->dataPortabilityObject());
    ASSERT_TRUE(screens);
    // The test takes ownership of the view model that makeRestore returns, and the sheet is
    // destroyed before the root, which was declared earlier.
    std::unique_ptr<dataportability::RestoreBackupViewModel> sheet(screens->makeRestore());
    sheet->chooseFile(file);
    // Opening goes on after chooseFile returns, so the test waits for the phase to leave
    // "opening". A failure also ends that wait, which is why the phase is then compared with
    // "preview" and the sheet's own message is printed.
    ASSERT_TRUE(test::runUntil([&] { return sheet->phaseName() != "opening"; }));
    ASSERT_EQ(sheet->phaseName(), "preview") << sheet->failedMessage().toStdString();
    EXPECT_EQ(sheet->preview()->tally(backup::BackupTable::threads).add, 1);
    // The plain rename call replaces an existing target, which QFile::rename refuses to do. From
    // here on the previewed path names the file with S1, S2 and S3.
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(file).constData()), 0);

    sheet->setReplace(true);
    // Changing the mode makes a new preview in the background, and the old one stays readable
    // until it is ready. Waiting for the preview's own mode keeps the next check from reading the
    // merge numbers.
    ASSERT_TRUE(test::runUntil([&] { return sheet->preview()->mode == backup::RestoreMode::replace; }));
    EXPECT_EQ(sheet->preview()->tally(backup::BackupTable::threads).incoming, 1);
    // Going back to merge makes the sheet work out its preview once more after the swap, and the
    // restore that follows runs as a merge into a library without chats.
    sheet->setReplace(false);
    ASSERT_TRUE(test::runUntil([&] { return sheet->preview()->mode == backup::RestoreMode::merge; }));
    sheet->pressRestore();
    ASSERT_TRUE(test::runUntil([&] { return sheet->phaseName() != "restoring"; }));
    ASSERT_EQ(sheet->phaseName(), "done") << sheet->failedMessage().toStdString();
    EXPECT_EQ(sheet->result()->tallies.at(backup::BackupTable::threads).add, 1);
    // The ids come from addChat, which names a message after its chat with "-m" added. Looking for
    // both shows which file's content was written, beyond what the tallies claim.
    EXPECT_EQ(messagesWithId(*root, QStringLiteral("PREVIEWED-m")), 1);
    EXPECT_EQ(messagesWithId(*root, QStringLiteral("S1-m")), 0);
    EXPECT_TRUE(sheet->close());
}

TEST(AppRootRestoreTest, AChatThatSavesDuringARestoreKeepsItsMessageWhetherItCommitsOrRollsBack) {
    auto root = test::makeRoot();
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    auto chat = addChat(root->context(), QStringLiteral("C1"), QStringLiteral("first"));
    addChat(root->context(), QStringLiteral("B1"), QStringLiteral("in the backup"));
    QTemporaryDir out;
    const QString file = exportTo(*root, out);

    // The first pass lets the restore commit and the second cancels it. Each pass types a message
    // with its own id, so typed-1, saved in the first, can't satisfy the check for typed-2.
    for (const bool rollBack : {false, true}) {
        const QString id = rollBack ? QStringLiteral("typed-2") : QStringLiteral("typed-1");
        std::stop_source stop;
        app::RestoreServices::Run run;
        run.path = file;
        run.stop = stop.get_token();
        bool typed = false, saved = false;
        // Starts at -1 so that a hook that never ran, or a fetch that failed, does not look like
        // the expected 0.
        qint64 inFileMeanwhile = -1;
        // The hook can be called for several pages, and the typed flag limits the save to the
        // first one. It must run on another thread than the root's, since a blocking queued call
        // into the caller's own thread would deadlock. It also needs the main thread to keep
        // handling events while the test awaits the restore.
        run.afterPage = [&](backup::BackupTable, qint64) {
            if (typed) return;
            typed = true;
            // The chat saves on the main thread while the restore holds the lock (and waits for
            // it): the save is queued, not waited out, and the file has nothing of it yet.
            QMetaObject::invokeMethod(
                root.get(),
                [&] {
                    chat->appendMessage(store::ChatMessage::make(id, store::MessageRole::user, QStringLiteral("typed"), store::currentDate()));
                    // If this save waited for the restore's lock, both threads would stand still:
                    // the restore is blocked until this lambda returns. It therefore has to report
                    // success at once and leave the writing for later.
                    saved = root->context().save().has_value();
                    inFileMeanwhile = messagesWithId(*root, id);
                },
                Qt::BlockingQueuedConnection);
            // The stop is requested only after the chat's save has returned, so the queued message
            // is already there when the restore is undone and must outlive that.
            if (rollBack) stop.request_stop();
        };
        auto result = test::await(root->backup().restore->restore(run));
        EXPECT_TRUE(saved);
        EXPECT_EQ(inFileMeanwhile, 0);
        EXPECT_EQ(result.has_value(), !rollBack);
        // The queued save is written at some time after the restore lets go of the lock, so the
        // message is waited for. Exactly one row is expected: zero would mean it was lost, two
        // that it was written twice.
        EXPECT_TRUE(test::runUntil([&] { return messagesWithId(*root, id) == 1; })) << id.toStdString();
        EXPECT_FALSE(root->context().hasChanges());
    }
}

TEST(AppRootRestoreTest, RestoredPassagesAndMemoriesAreFoundByVectorAfterTheBackgroundEmbedding) {
    auto root = test::makeRoot();
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    auto notes = store::KnowledgeBase::make(text::makeUUIDString(), QStringLiteral("Notes"), store::currentDate(),
                                            QStringLiteral("local"), 0, 0);
    root->context().insert(notes);
    ASSERT_TRUE(root->context().save().has_value());
    const QString passage = QStringLiteral("Otters hold hands while they sleep in the kelp.");
    ASSERT_GT(test::await(root->knowledge()->importText(passage, QStringLiteral("otters.md"), notes->id(), &root->context())), 0);
    chat::MemoryStoreRequest remember;
    remember.text = QStringLiteral("The user's cat is called Miso.");
    ASSERT_TRUE(test::await(root->memory().memory->store(remember, &root->context(), std::nullopt, {})));
    QTemporaryDir out;
    const QString file = exportTo(*root, out);

    app::RestoreServices::Run run;
    run.path = file;
    run.options.mode = backup::RestoreMode::replace;
    auto result = test::await(root->backup().restore->restore(run));
    ASSERT_TRUE(result.has_value()) << result.error().message().toStdString();
    // One for the passage and one for the remembered sentence: the text is short enough to make a
    // single chunk.
    EXPECT_EQ(result->reembedNeeded, 2);
    auto &services = *root->backup().restore;
    // The restore leaves its background embedding here. The vector checks must wait until it is
    // done, because restore() returns before the new vectors are sure to be in place.
    ASSERT_TRUE(services.reembedding.has_value());
    ASSERT_TRUE(test::runUntil([&] { return services.reembedding->isDone(); }));

    auto chunks = root->context().fetch(store::FetchDescriptor<store::KnowledgeChunk>());
    ASSERT_TRUE(chunks.has_value());
    ASSERT_FALSE(chunks->empty());
    for (const auto &c : *chunks) EXPECT_FALSE(c->embedding().empty()) << c->sourceName().toStdString();
    auto found = test::await(root->knowledge()->search(passage, notes->id(), QStringLiteral("local"), 5, &root->context(), {}));
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.front().content, passage);
    // The query is the passage itself, so its vector should be almost the same as the stored one
    // and the similarity close to 1. Finding the right text alone would not prove this, since the
    // words match as well.
    EXPECT_GT(found.front().vectorSimilarity, 0.9f);

    chat::MemorySearchQuery query;
    query.query = remember.text;
    query.topK = 3;
    auto memories = test::await(root->memory().memory->search(query, {}));
    ASSERT_FALSE(memories.empty());
    EXPECT_EQ(memories.front().content, remember.text);
    // As with the passage, the query repeats the stored sentence word for word, so a restored
    // vector that fits scores near 1.
    EXPECT_GT(memories.front().similarity, 0.9);
}

TEST(AppRootRestoreTest, AnActivatedLocalServerFromAFileStartsNoProcessBeforeThisComputerApprovesIt) {
    auto root = test::makeRoot();
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    QTemporaryDir dir;
    // The server's command creates this file, so its presence is the proof that a process was
    // started. The quotes around the path in the command keep it whole if the temporary directory
    // has a space in it.
    const QString marker = dir.filePath(QStringLiteral("started"));
    const QJsonObject server{{"id", "S1"},
                             {"name", "Local"},
                             {"serverType", "stdio"},
                             {"command", "/bin/sh"},
                             {"args", QJsonArray{QStringLiteral("-c"), QStringLiteral("touch '%1'").arg(marker)}},
                             {"isEnabled", true}};
    const QString file = dir.filePath(QStringLiteral("server.json"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QJsonDocument(QJsonObject{{"schemaVersion", 8}, {"mcpServers", QJsonArray{server}}}).toJson());
    // Closing writes out what is still buffered; the restore opens the file by its path and would
    // otherwise find it incomplete.
    out.close();
    // Only the presence of the key is compared, before and after. A restore that recorded an
    // approval for the file's server would make the key appear.
    const bool trustedBefore = root->defaults()->contains(QString::fromLatin1(mcp::MCPLocalTrust::defaultsKey));

    app::RestoreServices::Run run;
    run.path = file;
    // Activation lets the server arrive enabled, as the file says. The test keeps this apart from
    // approval: an enabled server still may not run its command.
    run.options.activate = true;
    auto result = test::await(root->backup().restore->restore(run));
    ASSERT_TRUE(result.has_value()) << result.error().message().toStdString();
    EXPECT_EQ(result->tallies.at(backup::BackupTable::mcpServers).add, 1);
    auto restored = root->context().fetch(store::FetchDescriptor<store::MCPServerConfig>(
        store::Predicate::equal(QStringLiteral("id"), QStringLiteral("S1"))));
    ASSERT_TRUE(restored && restored->size() == 1);
    EXPECT_TRUE(restored->front()->isEnabled());  // activated as asked
    EXPECT_EQ(root->defaults()->contains(QString::fromLatin1(mcp::MCPLocalTrust::defaultsKey)), trustedBefore);

    // Asked for its tools, it is refused until approved here: no process runs.
    const auto tools = test::await(root->mcpManager()->discoverTools(restored->front()));
    EXPECT_TRUE(tools.empty());
    // A started process needs a moment to create the marker, so checking at once could miss it.
    // The empty tool list is no proof either, as a shell that only touches a file offers no tools.
    QThread::msleep(200);
    EXPECT_FALSE(QFile::exists(marker));
}

TEST(AppRootRestoreTest, ARestoredRemoteServerAtAnotherAddressIsNotSignedInWithTheTokensOfItsId) {
    auto environment = test::privateEnvironment();
    // Kept so the token store below can be built on the same keychain and clock as the root's own;
    // a token saved there is then one the root can find.
    const auto keychain = environment.keychain;
    const auto clock = environment.clock;
    auto root = test::makeRoot(environment);
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    const QString here = QStringLiteral("https://mcp.example/mcp"), there = QStringLiteral("https://other.example/mcp");
    // This computer signed in to server "R1" at its address.
    remotemcp::MCPOAuthTokenStore tokens(std::make_shared<platform::KeychainManager>(
        platform::KeychainManager::serviceName(QStringLiteral(".mcpoauth")), platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly,
        false, keychain, clock));
    // The token set names the server address it was issued for, while it is filed under the id
    // alone. The restored server shares the id and differs in the address, so only that stored
    // address can tell them apart.
    ASSERT_TRUE(tokens.save(remotemcp::MCPOAuthTokenSet{QStringLiteral("secret-token"), std::nullopt, std::nullopt, std::nullopt,
                                                        QStringLiteral("https://as.example"), here, QStringLiteral("client")},
                            QStringLiteral("R1")));
    auto mine = store::MCPServerConfig::make(QStringLiteral("Mine"), QStringLiteral("sse"), std::optional<QString>(), QStringList{},
                                             std::optional<QString>(here));
    mine->setId(QStringLiteral("R1"));
    root->context().insert(mine);
    ASSERT_TRUE(root->context().save().has_value());
    auto before = root->remoteHub().oauth(remotemcp::MCPRemoteServerEntry{QStringLiteral("R1"), here, std::nullopt, {}});
    ASSERT_TRUE(before);
    // The control for the checks at the end: with the same id and the old address the hub does
    // find the token. Without it, "not signed in" could simply mean that the token was saved where
    // the hub never looks.
    ASSERT_TRUE(before->isSignedIn());

    // A file's server of the same id at another address, restored by replace and activated.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("server.json"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QJsonDocument(QJsonObject{{"schemaVersion", 8},
                                        {"mcpServers", QJsonArray{QJsonObject{{"id", "R1"},
                                                                              {"name", "Theirs"},
                                                                              {"serverType", "sse"},
                                                                              {"sseURL", there},
                                                                              {"isEnabled", true}}}}})
                  .toJson());
    out.close();
    app::RestoreServices::Run run;
    run.path = file;
    run.options.mode = backup::RestoreMode::replace;
    run.options.activate = true;
    auto result = test::await(root->backup().restore->restore(run));
    ASSERT_TRUE(result.has_value()) << result.error().message().toStdString();
    auto restored = root->context().fetch(store::FetchDescriptor<store::MCPServerConfig>(
        store::Predicate::equal(QStringLiteral("id"), QStringLiteral("R1"))));
    ASSERT_TRUE(restored && restored->size() == 1);
    // Makes sure the replace really changed the address. Had "Mine" stayed, the checks below would
    // be asking about the old server.
    ASSERT_EQ(restored->front()->sseURL(), there);

    // The sign-in of the id is for the old address: the restored server is not signed in with it.
    auto after = root->remoteHub().oauth(remotemcp::MCPRemoteServerEntry{QStringLiteral("R1"), restored->front()->sseURL(), std::nullopt, {}});
    ASSERT_TRUE(after);
    // The hub was already asked for this id with the old address, so it must not hand back what it
    // made then.
    EXPECT_EQ(after->serverURL(), QUrl(there));
    EXPECT_FALSE(after->isSignedIn());
    // Asks for the token too, because a sign-in flag that reads false would not by itself show
    // that the token is withheld.
    EXPECT_FALSE(test::await(after->currentAccessToken()).has_value());
}

}  // namespace

TEST(AppRootRestoreTest, AProtectedFileIsOpenedOffTheUIThreadForThePreviewAndTheRestore) {
    auto root = test::makeRoot();
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    addChat(root->context(), QStringLiteral("P1"), QStringLiteral("sealed"));
    QTemporaryDir out;
    auto request = root->backup().exportRequest();
    request.directory = out.path();
    request.fileName = QStringLiteral("sealed.pelbackup");
    request.options.passphrase = QStringLiteral("a long and quiet sentence");
    auto done = test::await(backup::BackupExporter::exportBackup(request));
    ASSERT_TRUE(done.has_value()) << done.error().message().toStdString();

    std::vector<QThread *> derivedOn;
    app::RestoreServices::Run run;
    run.path = done->url;
    run.passphrase = QStringLiteral("a long and quiet sentence");
    // Notes the thread on which each key derivation takes place. The run is passed to both calls
    // with this hook, so opening the file for the preview and again for the restore gives two
    // entries.
    run.keyDerivation.inspectWipedBuffers = [&](auto, auto) { derivedOn.push_back(QThread::currentThread()); };
    auto previewing = root->backup().restore->preview(run);
    EXPECT_TRUE(derivedOn.empty()) << "the call returned before the key was derived";
    auto preview = test::await(std::move(previewing));
    ASSERT_TRUE(preview.has_value()) << preview.error().message().toStdString();
    EXPECT_EQ(preview->tallies.at(backup::BackupTable::threads).incoming, 1);
    run.options.mode = backup::RestoreMode::merge;
    auto restored = test::await(root->backup().restore->restore(run));
    ASSERT_TRUE(restored.has_value()) << restored.error().message().toStdString();
    // Counted before the attempt with the wrong passphrase, which opens the file again. Exactly
    // two also keeps the loop below from passing on an empty list.
    ASSERT_EQ(derivedOn.size(), 2u);
    for (QThread *thread : derivedOn) EXPECT_NE(thread, QThread::currentThread());

    // A wrong passphrase comes back as an error, not a throw through the pool.
    run.passphrase = QStringLiteral("not it");
    auto wrong = test::await(root->backup().restore->preview(run));
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().kind(), backup::BackupError::Kind::wrongPassphraseOrCorrupted);
}
