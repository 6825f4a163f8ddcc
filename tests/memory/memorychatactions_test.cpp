// Remember This, the per-chat switch, counting and deleting a chat's memories, and the policy,
// on the real memory service and store.
#include "memorystorefixture.h"
#include "memory/memorychatactions.h"
#include "memory/memorypolicy.h"

using namespace pellix;
using namespace pellix::memory;
using pellix::store::MemoryEntry;

namespace {

using MemoryChatActionsTest = memorytest::MemoryStoreFixture;

TEST_F(MemoryChatActionsTest, RememberThisSavesAPinnedUserMemoryOrAsksFirstWhileMemoryIsOff) {
    // Longer than the 80 characters a summary keeps, so the cut can be seen below.
    const QString answer(200, QLatin1Char('p'));
    // The two flags are whether memory is on and whether this one save is allowed while it is off.
    auto remember = [&](const QString &text, bool on, bool once) {
        return pellix::test::await(MemoryChatActions::rememberThis(memory, text, QStringLiteral("T1"), on, once,
                                                                   QStringLiteral("Assistant"), context.get()));
    };
    // Memory off and not allowed: nothing is embedded (an embedder that is not allowed would throw).
    defaults->setValue(embedding::EmbeddingService::providerKey, QStringLiteral("openai"));
    EXPECT_EQ(remember(answer, false, false), MemoryChatActions::RememberOutcome::blockedMemoryOff);
    EXPECT_EQ(count(), 0);
    // Back to the fixture's own embedder, as the saves from here on do need a vector.
    defaults->remove(embedding::EmbeddingService::providerKey);

    EXPECT_EQ(remember(answer, false, true), MemoryChatActions::RememberOutcome::saved);  // Allow once
    auto rows = context->fetch(store::FetchDescriptor<MemoryEntry>());
    ASSERT_TRUE(rows && rows->size() == 1);
    const auto &e = rows->front();
    EXPECT_EQ(e->content(), answer);
    EXPECT_EQ(e->sourceThreadId(), QStringLiteral("T1"));
    EXPECT_EQ(e->sourceAgentName(), QStringLiteral("Assistant"));
    EXPECT_EQ(e->tags(), (QStringList{QStringLiteral("pinned"), QStringLiteral("user_saved")}));
    EXPECT_EQ(e->category(), QStringLiteral("user"));
    EXPECT_FLOAT_EQ(e->importance(), 0.9f);
    EXPECT_TRUE(e->isPinned());
    EXPECT_TRUE(e->isUserCreated());
    EXPECT_EQ(e->summary(), answer.left(80));

    // Almost word for word: saved, and no new memory; a clear since does not refuse it.
    memory->advanceClearEpoch();
    EXPECT_EQ(remember(answer + QStringLiteral("!"), true, false), MemoryChatActions::RememberOutcome::saved);
    // The added exclamation mark makes the text a near copy, so it is reported as saved but gets
    // no row of its own.
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(remember(QStringLiteral("A short one"), true, false), MemoryChatActions::RememberOutcome::saved);
    EXPECT_EQ(count(), 2);
    // Read again by id: the near copy has not changed the first memory's summary.
    EXPECT_EQ(byId(rows->front()->id())->summary(), answer.left(80));
}

TEST_F(MemoryChatActionsTest, TheSwitchCountAndDeletionOfAChatsMemories) {
    auto thread = store::ChatThread::make();
    thread->setId(QStringLiteral("T1"));
    context->insert(thread);
    ASSERT_TRUE(context->save().has_value());
    // A new chat has no value for the switch, and that counts as on.
    EXPECT_TRUE(MemoryPolicy::isOn(*thread));
    EXPECT_TRUE(MemoryPolicy::memoryOffThreadIds(*context)->isEmpty());
    MemoryChatActions::setMemory(false, *thread, *context);
    EXPECT_FALSE(MemoryPolicy::isOn(*thread));
    EXPECT_EQ(*MemoryPolicy::memoryOffThreadIds(*context), QSet<QString>{QStringLiteral("T1")});
    MemoryChatActions::setMemory(true, *thread, *context);
    // Turning memory on clears the value and does not store true, so the chat is again like one
    // whose switch was not touched.
    EXPECT_EQ(thread->useMemory(), std::nullopt);
    EXPECT_TRUE(MemoryPolicy::memoryOffThreadIds(*context)->isEmpty());
    // Both the general setting and the chat must allow it; without a chat, the setting decides
    // alone.
    EXPECT_FALSE(MemoryPolicy::mayRememberExchange(false, thread.get()));
    EXPECT_TRUE(MemoryPolicy::mayRememberExchange(true, nullptr));
    // Set directly and left unsaved, to give the context a pending change for the check below.
    thread->setUseMemory(false);
    EXPECT_FALSE(MemoryPolicy::mayRememberExchange(true, thread.get()));

    EXPECT_EQ(MemoryChatActions::memoryCount(QStringLiteral("T1"), *context), 0);
    EXPECT_EQ(MemoryChatActions::deleteMemories(QStringLiteral("T1"), *context), 0);
    EXPECT_TRUE(context->hasChanges());  // the switch above: nothing to delete saves nothing
    // Saves the pending switch, so that the refused deletion below starts from a context without
    // changes.
    ASSERT_TRUE(context->save().has_value());

    for (int i = 0; i < 3; ++i) put(QStringLiteral("M%1").arg(i), vectorOf(QStringLiteral("x")), 0, QStringLiteral("T1"));
    // A memory of another chat, which the deletions below must leave alone.
    put(QStringLiteral("OTHER"), vectorOf(QStringLiteral("x")), 0, QStringLiteral("T2"));
    EXPECT_EQ(MemoryChatActions::memoryCount(QStringLiteral("T1"), *context), 3);

    // A deletion the file refused is not reported as done, and stays undone: the next save
    // does not commit it behind the screen's back.
    auto refusal = container->addWriteHook(std::make_shared<memorytest::RefusingMemoryWrites>());
    auto refused = MemoryChatActions::deleteMemories(QStringLiteral("T1"), *context);
    ASSERT_FALSE(refused.has_value());
    // The context shows all three again straight after the refusal, so the deletion was undone in
    // memory too.
    EXPECT_EQ(MemoryChatActions::memoryCount(QStringLiteral("T1"), *context), 3);
    refusal.reset();
    // This save would now succeed, so a deletion still pending would be carried out here.
    ASSERT_TRUE(context->save().has_value());
    EXPECT_EQ(MemoryChatActions::memoryCount(QStringLiteral("T1"), *context), 3);
    // Three from T1 and one from T2.
    EXPECT_EQ(count(), 4);

    put(QStringLiteral("M9"), vectorOf(QStringLiteral("x")), 0, QStringLiteral("T1"));
    // The three from before and the new one; after that T2's memory is the one left.
    EXPECT_EQ(MemoryChatActions::deleteMemories(QStringLiteral("T1"), *context), 4);
    EXPECT_EQ(count(), 1);
}

// One is singular, and zero takes the plural like two. The menu title leaves the number out for a
// single memory.
TEST(MemoryChatActionsCopy, CountsAndTheShortcutLine) {
    EXPECT_EQ(MemoryChatActions::Copy::deleteSubtitle(1), QStringLiteral("1 memory saved from this chat"));
    EXPECT_EQ(MemoryChatActions::Copy::deleteSubtitle(0), QStringLiteral("0 memories saved from this chat"));
    EXPECT_EQ(MemoryChatActions::Copy::deleteConfirmTitle(1), QStringLiteral("Delete 1 memory?"));
    EXPECT_EQ(MemoryChatActions::Copy::deleteConfirmTitle(2), QStringLiteral("Delete 2 memories?"));
    // The menu entry says the count in its words, the ellipsis last.
    EXPECT_EQ(MemoryChatActions::Copy::deleteMenuTitle(1), QStringLiteral("Delete this chat's memory…"));
    EXPECT_EQ(MemoryChatActions::Copy::deleteMenuTitle(3), QStringLiteral("Delete this chat's 3 memories…"));
    const QString reply = QStringLiteral("Done.");
    // Of the three pairs of flags tried, just true with false adds the notice; the others return
    // the reply unchanged.
    EXPECT_EQ(MemoryChatActions::shortcutDialog(reply, true, false),
              reply + QStringLiteral("\n\nNot saved to memory: the chat this was added to has memory off."));
    EXPECT_EQ(MemoryChatActions::shortcutDialog(reply, false, false), reply);
    EXPECT_EQ(MemoryChatActions::shortcutDialog(reply, true, true), reply);
}

}  // namespace
