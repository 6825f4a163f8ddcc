// One write transaction held across many saves: what a restore writes is seen by nobody until
// its commit, a rollback undoes every saved page, and a writer that meets the lock keeps its
// changes for a later save.
#include "storefixture.h"

#include "store/chatmessage.h"
#include "store/heldwrite.h"
#include "store/chatthread.h"
#include "store/savedprompt.h"

#include "support/testsupport.h"

#include <QCoreApplication>

#include <future>
#include <thread>

using namespace pellix::store;
using namespace pellix::store::test;

namespace {

class HeldWriteTest : public StoreFixture {
protected:
    std::shared_ptr<SavedPrompt> prompt(const QString &id) {
        return SavedPrompt::make(id, QStringLiteral("t"), QStringLiteral("c"), QStringList{}, QStringLiteral("general"), 0, std::nullopt,
                                 currentDate());
    }
    qint64 prompts() const { return rawInt("SELECT count(*) FROM SavedPrompt"); }
};

TEST_F(HeldWriteTest, SavesInsideAreSeenOnlyAfterTheCommitAndOthersHearOnce) {
    auto restore = newContext();
    auto watcher = newContext();
    int merges = 0;
    QObject::connect(watcher.get(), &ModelContext::didMergeChanges, [&merges] { ++merges; });
    ASSERT_TRUE(HeldWrite::begin(*restore).has_value());
    for (int i = 0; i < 3; ++i) {
        restore->insert(prompt(QStringLiteral("P%1").arg(i)));
        ASSERT_TRUE(restore->save().has_value());
        // Saved objects are let go: nothing pending stays in the context.
        EXPECT_TRUE(restore->insertedModels().empty());
    }
    EXPECT_EQ(prompts(), 0);
    EXPECT_TRUE(HeldWrite::checkIntegrity(*restore).has_value());
    ASSERT_TRUE(HeldWrite::commit(*restore).has_value());
    EXPECT_EQ(prompts(), 3);
    QCoreApplication::processEvents();
    EXPECT_EQ(merges, 1);
}

TEST_F(HeldWriteTest, ARollbackUndoesEverySavedPage) {
    context->insert(prompt(QStringLiteral("KEEP")));
    ASSERT_TRUE(context->save().has_value());
    auto restore = newContext();
    ASSERT_TRUE(HeldWrite::begin(*restore).has_value());
    auto all = restore->fetch(FetchDescriptor<SavedPrompt>());
    ASSERT_TRUE(all.has_value());
    for (auto &p : *all) restore->remove(p);
    ASSERT_TRUE(restore->save().has_value());
    restore->insert(prompt(QStringLiteral("NEW")));
    ASSERT_TRUE(restore->save().has_value());
    HeldWrite::rollback(*restore);
    EXPECT_FALSE(HeldWrite::holds(*restore));
    EXPECT_EQ(prompts(), 1);
    EXPECT_EQ(rawText("SELECT id FROM SavedPrompt"), QStringLiteral("KEEP"));
}

// A hold that writes more rows of one entity than are announced one by one tells the others of
// them in one notice at the commit, and nothing after a rollback; either way a context that held
// some of those rows ends up with the file's view: its list read again, its objects (the same
// ones) with the new values and heavy fields, the deleted one gone.
TEST_F(HeldWriteTest, ManyRowsOfOneEntityAreAnnouncedAsOneAndOthersStillSeeTheFile) {
    const int many = int(HeldWrite::rowsAnnouncedOneByOne) + 50;
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        const QString run = commit ? QStringLiteral("C") : QStringLiteral("R");
        auto chat = ChatThread::make();
        chat->appendMessage(ChatMessage::make(run + QStringLiteral("-A"), MessageRole::user, QStringLiteral("a"), currentDate()));
        chat->appendMessage(ChatMessage::make(run + QStringLiteral("-B"), MessageRole::user, QStringLiteral("b"), currentDate()));
        context->insert(chat);
        ASSERT_TRUE(context->save().has_value());
        const qint64 chatPk = chat->persistentId();
        const qint64 aPk = chat->messages().at(0)->persistentId(), bPk = chat->messages().at(1)->persistentId();

        auto watcher = newContext();
        int merges = 0;
        QObject::connect(watcher.get(), &ModelContext::didMergeChanges, [&merges] { ++merges; });
        auto seen = std::static_pointer_cast<ChatThread>(watcher->model(ChatThread::description(), chatPk));
        ASSERT_TRUE(seen);
        ASSERT_EQ(seen->messages().size(), 2);
        auto seenA = seen->messages().at(0), seenB = seen->messages().at(1);
        EXPECT_EQ(seenA->attachmentsJSON(), std::nullopt);  // the heavy field is loaded

        auto restore = newContext();
        std::vector<StoreChange> told;
        QObject::connect(restore.get(), &ModelContext::didSave, [&told](const std::vector<StoreChange> &c) { told = c; });
        ASSERT_TRUE(HeldWrite::begin(*restore).has_value());
        auto mine = std::static_pointer_cast<ChatThread>(restore->model(ChatThread::description(), chatPk));
        ASSERT_TRUE(mine);
        auto a = std::static_pointer_cast<ChatMessage>(restore->model(ChatMessage::description(), aPk));
        auto b = restore->model(ChatMessage::description(), bPk);
        ASSERT_TRUE(a && b);
        a->setContent(QStringLiteral("a, restored"));
        a->setAttachmentsJSON(QStringLiteral("[]"));
        restore->remove(b);
        ASSERT_TRUE(restore->save().has_value());
        for (int i = 0; i < many; ++i) {
            mine->appendMessage(ChatMessage::make(run + QString::number(i), MessageRole::user, QStringLiteral("m"), currentDate()));
            if (i % 300 == 299) {
                ASSERT_TRUE(restore->save().has_value());
            }
        }
        ASSERT_TRUE(restore->save().has_value());
        if (commit) ASSERT_TRUE(HeldWrite::commit(*restore).has_value());
        else HeldWrite::rollback(*restore);
        QCoreApplication::processEvents();

        const int messageEntity = ChatMessage::description().schemaIndex;
        const auto messageNotices = std::count_if(told.begin(), told.end(), [&](const StoreChange &c) { return c.entityIndex == messageEntity; });
        EXPECT_EQ(merges, commit ? 1 : 0);
        EXPECT_EQ(messageNotices, commit ? 1 : 0);
        const auto list = seen->messages();
        ASSERT_EQ(list.size(), commit ? many + 1 : 2);
        EXPECT_EQ(list.at(0), seenA);  // the same object, refreshed in place
        EXPECT_EQ(seenA->content(), commit ? QStringLiteral("a, restored") : QStringLiteral("a"));
        EXPECT_EQ(seenA->attachmentsJSON(), commit ? std::optional(QStringLiteral("[]")) : std::nullopt);
        EXPECT_EQ(seenB->isDeleted(), commit);
        EXPECT_EQ(rawInt("SELECT count(*) FROM ChatMessage WHERE thread = " + std::to_string(chatPk)), commit ? many + 1 : 2);
    }
}

// On the main thread a save that meets a held write in this process is queued, not waited out
// with the screens frozen: it answers at once, keeps its changes pending and lands on this thread
// once the hold ends, committed or rolled back.
TEST_F(HeldWriteTest, AMainThreadSaveThatMeetsTheHoldIsQueuedAndLandsAfterIt) {
    auto slow = ModelContainer::open(path, pellixSchemaV11(), ModelContainer::Options{.busyTimeoutMs = 20000});
    ASSERT_TRUE(slow.has_value());
    for (const bool commit : {true, false}) {
        const QString id = commit ? QStringLiteral("TYPED-1") : QStringLiteral("TYPED-2");
        auto chat = (*slow)->makeContext();
        ASSERT_TRUE(chat.has_value());
        auto restore = newContext();
        ASSERT_TRUE(HeldWrite::begin(*restore).has_value());
        restore->insert(prompt(id + QStringLiteral("-restored")));
        ASSERT_TRUE(restore->save().has_value());
        (*chat)->insert(prompt(id));
        EXPECT_TRUE((*chat)->save().has_value());
        EXPECT_TRUE((*chat)->hasChanges());
        const std::string count = "SELECT count(*) FROM SavedPrompt WHERE id = '" + id.toStdString() + "'";
        EXPECT_EQ(rawInt(count), 0);
        if (commit) ASSERT_TRUE(HeldWrite::commit(*restore).has_value());
        else HeldWrite::rollback(*restore);
        EXPECT_TRUE(pellix::test::runUntil([&] { return !(*chat)->hasChanges(); })) << id.toStdString();
        EXPECT_EQ(rawInt(count), 1) << id.toStdString();
    }
}

// A queued save that fails when it runs at last (another process took the lock as the hold
// ended, or the context went while the hold was still on) tells its context, whose changes stay
// pending: the caller was told the save would land.
TEST_F(HeldWriteTest, AQueuedSaveThatFailsWhenItRunsTellsItsContext) {
    auto quick = ModelContainer::open(path, pellixSchemaV11(), ModelContainer::Options{.busyTimeoutMs = 50});
    ASSERT_TRUE(quick.has_value());
    for (const bool droppedWhileHeld : {false, true}) {
        const QString id = droppedWhileHeld ? QStringLiteral("TYPED-2") : QStringLiteral("TYPED-1");
        const std::string count = "SELECT count(*) FROM SavedPrompt WHERE id = '" + id.toStdString() + "'";
        auto chat = (*quick)->makeContext();
        ASSERT_TRUE(chat.has_value());
        std::vector<StoreError> failed;
        QObject::connect(chat->get(), &ModelContext::queuedSaveFailed, [&failed](const StoreError &e) { failed.push_back(e); });
        auto restore = newContext();
        ASSERT_TRUE(HeldWrite::begin(*restore).has_value());
        (*chat)->insert(prompt(id));
        EXPECT_TRUE((*chat)->save().has_value());  // queued
        if (droppedWhileHeld) {
            chat->reset();
            HeldWrite::rollback(*restore);
            ASSERT_EQ(failed.size(), 1u);
        } else {
            ASSERT_TRUE(HeldWrite::commit(*restore).has_value());
            // Another connection takes the lock before the queued save runs.
            sqlite3 *other = nullptr;
            ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
            EXPECT_TRUE(pellix::test::runUntil([&] { return failed.size() == 1; })) << failed.size();
            EXPECT_TRUE((*chat)->hasChanges());
            sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(other);
            EXPECT_TRUE((*chat)->save().has_value());
            EXPECT_EQ(rawInt(count), 1);
        }
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0].code, StoreError::Code::saveFailed) << failed[0].detail.toStdString();
        EXPECT_EQ(failed[0].message(), "Your changes couldn't be saved.");
        if (droppedWhileHeld) EXPECT_EQ(rawInt(count), 0);
    }
}

// Off the main thread the save waits for the lock as before, and one that meets it keeps its
// changes for the next save.
TEST_F(HeldWriteTest, AWriterOffTheMainThreadThatMeetsTheLockKeepsItsChangesForTheNextSave) {
    auto quick = ModelContainer::open(path, pellixSchemaV11(), ModelContainer::Options{.busyTimeoutMs = 50});
    ASSERT_TRUE(quick.has_value());
    auto restore = newContext();
    ASSERT_TRUE(HeldWrite::begin(*restore).has_value());
    std::promise<void> metTheLock, letGo;
    bool made = false, firstSaved = true, pending = false, secondSaved = false;
    std::thread writer([&] {
        auto chat = (*quick)->makeContext();
        made = chat.has_value();
        if (made) {
            (*chat)->insert(prompt(QStringLiteral("TYPED")));
            firstSaved = (*chat)->save().has_value();
            pending = (*chat)->hasChanges();
        }
        metTheLock.set_value();
        letGo.get_future().wait();
        if (made) secondSaved = (*chat)->save().has_value();
    });
    metTheLock.get_future().wait();
    HeldWrite::rollback(*restore);
    letGo.set_value();
    writer.join();
    ASSERT_TRUE(made);
    EXPECT_FALSE(firstSaved);
    EXPECT_TRUE(pending);
    EXPECT_TRUE(secondSaved);
    EXPECT_EQ(rawText("SELECT id FROM SavedPrompt"), QStringLiteral("TYPED"));
}

}  // namespace
