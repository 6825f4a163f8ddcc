/*
 * Checks how a lookup by id combines the saved rows with a context's unsaved insertions and
 * deletions. Each case in the table arranges a fresh context over emptied tables, and liveThread
 * is then asked for the id X. The later tests cover a lookup whose fetch fails, and a
 * ThreadAnchor, which is built from a thread and asked whether that thread is live in a given
 * context.
 */
#include "storefixture.h"

#include "store/modelliveness.h"

#include <gtest/gtest.h>

using namespace pellix::store;
using pellix::store::test::StoreFixture;

class LiveLookupTest : public StoreFixture {
protected:
    // Builds a thread without inserting it, so each case decides whether and when it enters a
    // context.
    std::shared_ptr<ChatThread> thread(const QString &id, const QString &title) {
        auto t = ChatThread::make();
        t->setId(id);
        t->setTitle(title);
        return t;
    }
};

TEST_F(LiveLookupTest, FindsOnlyLiveObjects) {
    struct Case {
        const char *name;
        std::function<void(ModelContext &)> arrange;
        const char *expectTitle;  // nullptr: nothing found
    };
    // ASSERT_TRUE inside an arrange lambda leaves only that lambda, so after a failed save the
    // lookup below still runs for that case.
    const std::vector<Case> cases{
        {"saved", [&](ModelContext &c) { c.insert(thread("X", "saved")); ASSERT_TRUE(c.save()); }, "saved"},
        {"unsaved insertion", [&](ModelContext &c) { c.insert(thread("X", "new")); }, "new"},
        {"no such id", [&](ModelContext &c) { c.insert(thread("Y", "other")); ASSERT_TRUE(c.save()); }, nullptr},
        {"saved then deleted, not saved again",
         [&](ModelContext &c) {
             auto t = thread("X", "gone");
             c.insert(t);
             ASSERT_TRUE(c.save());
             c.remove(t);
         },
         nullptr},
        {"deleted but an insertion has the id",
         [&](ModelContext &c) {
             auto t = thread("X", "gone");
             c.insert(t);
             ASSERT_TRUE(c.save());
             c.remove(t);
             c.insert(thread("X", "replacement"));
         },
         "replacement"},
        {"unsaved insertion deleted again",
         [&](ModelContext &c) {
             auto t = thread("X", "brief");
             c.insert(t);
             c.remove(t);
         },
         nullptr},
        {"duplicates answer the first saved",
         [&](ModelContext &c) {
             c.insert(thread("X", "first"));
             c.insert(thread("X", "second"));
             ASSERT_TRUE(c.save());
         },
         "first"},
        {"duplicate insertions answer the first inserted",
         [&](ModelContext &c) {
             c.insert(thread("X", "one"));
             c.insert(thread("X", "two"));
         },
         "one"},
        {"a message with the id is not a thread",
         [&](ModelContext &c) {
             auto t = thread("T", "holder");
             c.insert(t);
             auto m = ChatMessage::make();
             m->setId(QStringLiteral("X"));
             t->setMessages({m});
         },
         nullptr},
    };
    for (const auto &c : cases) {
        auto ctx = newContext();
        // Rows saved by one case stay in the file that the next context reads, so an old X would
        // answer for the wrong case.
        rawExec("DELETE FROM ChatMessage; DELETE FROM ChatThread;");
        c.arrange(*ctx);
        auto found = liveThread(*ctx, QStringLiteral("X"));
        if (c.expectTitle) {
            ASSERT_TRUE(found) << c.name;
            EXPECT_EQ(found->title(), QString::fromLatin1(c.expectTitle)) << c.name;
        } else {
            EXPECT_FALSE(found) << c.name;
        }
        // Asked twice, the same answer.
        EXPECT_EQ(liveThread(*ctx, QStringLiteral("X")).get(), found.get()) << c.name;
    }
}

TEST_F(LiveLookupTest, FailedFetchCountsAsNothingFound) {
    rawExec("DROP TABLE ChatMessage; DROP TABLE ChatThread;");
    EXPECT_FALSE(liveThread(*context, QStringLiteral("X")));
    // With the tables gone no saved row can be read, but the insertion is held by the context and
    // must still be found.
    context->insert(thread("X", "pending"));
    auto found = liveThread(*context, QStringLiteral("X"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->title(), QStringLiteral("pending"));
}

TEST_F(LiveLookupTest, ThreadAnchor) {
    auto detached = thread("D", "never inserted");
    ThreadAnchor loose(*detached);
    EXPECT_FALSE(loose.wasPersisted);
    // An anchor taken from a thread that was never saved answers live, even though this context
    // does not hold the thread.
    EXPECT_TRUE(loose.isLive(*context));

    auto stored = thread("S", "stored");
    context->insert(stored);
    ASSERT_TRUE(context->save());
    ThreadAnchor anchor(*stored);
    EXPECT_TRUE(anchor.wasPersisted);
    EXPECT_EQ(anchor.id, QStringLiteral("S"));
    EXPECT_TRUE(anchor.isLive(*context));
    context->remove(stored);
    EXPECT_FALSE(anchor.isLive(*context)) << "deleted in this context, not yet saved";
    auto other = newContext();
    // The removal is pending in the first context only and the row is still in the file, so
    // another context answers live until that removal is saved.
    EXPECT_TRUE(anchor.isLive(*other));
    ASSERT_TRUE(context->save());
    EXPECT_FALSE(anchor.isLive(*other));
}
