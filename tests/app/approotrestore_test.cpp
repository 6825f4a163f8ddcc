// Restores through the assembled application: the root's store, settings, meetings and sync
// guard, with what the root does after a restore.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotbackup.h"
#include "Pellix_Mac/approotmemory.h"
#include "Pellix_Mac/approotrestore.h"
#include "Pellix_Mac/shell/appearance.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"

#include "approotenvironment.h"
#include "design/peltheme.h"
#include "memory/vectormemoryservice.h"
#include "platform/defaults.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"
#include "store/persona.h"
#include "support/testsupport.h"

#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace pellix;

namespace {

std::shared_ptr<store::ChatThread> addChat(store::ModelContext &ctx, const QString &id, const QString &text) {
    auto thread = store::ChatThread::make();
    thread->setId(id);
    thread->setTitle(QStringLiteral("Chat ") + id);
    thread->appendMessage(store::ChatMessage::make(id + QStringLiteral("-m"), store::MessageRole::user, text, store::currentDate()));
    ctx.insert(thread);
    EXPECT_TRUE(ctx.save().has_value());
    return thread;
}

QString exportTo(app::AppRoot &root, const QTemporaryDir &out) {
    auto request = root.backup().exportRequest();
    request.directory = out.path();
    request.fileName = QStringLiteral("library.pelbackup");
    auto done = test::await(backup::BackupExporter::exportBackup(request));
    EXPECT_TRUE(done.has_value());
    return done ? done->url : QString();
}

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
    root->defaults()->setValue(QStringLiteral("appTheme"), QStringLiteral("dark"));
    root->defaults()->setValue(QStringLiteral("memoryAutoStore"), false);
    QTemporaryDir out;
    const QString file = exportTo(*root, out);

    // Then the library moves on.
    auto gone = root->context().fetch(store::FetchDescriptor<store::ChatThread>());
    for (const auto &t : *gone) root->context().remove(t);
    ASSERT_TRUE(root->context().save().has_value());
    root->setAppTheme(QStringLiteral("light"));
    root->defaults()->setValue(QStringLiteral("memoryAutoStore"), true);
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
    EXPECT_EQ(qsizetype(personas->size()), store::Persona::defaults().size());
}

TEST(AppRootRestoreTest, AChatThatSavesDuringARestoreKeepsItsMessageWhetherItCommitsOrRollsBack) {
    auto root = test::makeRoot();
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    auto chat = addChat(root->context(), QStringLiteral("C1"), QStringLiteral("first"));
    addChat(root->context(), QStringLiteral("B1"), QStringLiteral("in the backup"));
    QTemporaryDir out;
    const QString file = exportTo(*root, out);

    for (const bool rollBack : {false, true}) {
        const QString id = rollBack ? QStringLiteral("typed-2") : QStringLiteral("typed-1");
        std::stop_source stop;
        app::RestoreServices::Run run;
        run.path = file;
        run.stop = stop.get_token();
        bool saved = true;
        run.afterPage = [&](backup::BackupTable, qint64) {
            if (messagesWithId(*root, id) != 0 || !saved) return;
            // The chat saves on the main thread while the restore holds the lock.
            QMetaObject::invokeMethod(
                root.get(),
                [&] {
                    chat->appendMessage(store::ChatMessage::make(id, store::MessageRole::user, QStringLiteral("typed"), store::currentDate()));
                    saved = root->context().save().has_value();
                },
                Qt::BlockingQueuedConnection);
            if (rollBack) stop.request_stop();
        };
        auto result = test::await(root->backup().restore->restore(run));
        EXPECT_FALSE(saved);
        EXPECT_EQ(result.has_value(), !rollBack);
        EXPECT_EQ(messagesWithId(*root, id), 1) << id.toStdString();
    }
}

}  // namespace
