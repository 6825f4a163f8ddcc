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
