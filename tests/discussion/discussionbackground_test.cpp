/*
 * Exercises two coroutine helpers, one that puts a time limit on fact extraction and one that
 * analyses a discussion turn and stores the resulting claims on a thread. The first is driven by a
 * fake that merely sleeps, the second by a scripted HTTP server and a memory store. The phases of
 * the second test share one tracker, thread and server, so each builds on the state the previous
 * one left and their order matters.
 */
#include "discussion/consensustracker.h"
#include "discussion/discussionbackground.h"

#include "async/sleep.h"
#include "discussionpeers.h"
#include "memory/memorystorefixture.h"
#include "store/chatthread.h"
#include "support/qtprinters.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::discussion;
using namespace std::chrono_literals;

namespace {

// An extraction that takes the time the test gives it and notes whether it was stopped.
class SlowExtraction final : public chat::FactExtracting {
public:
    explicit SlowExtraction(std::chrono::milliseconds takes) : m_takes(takes) {}
    bool smartExtractionEnabled() const override { return true; }
    // Returns a fact even when the stop cuts the sleep short, so an empty list from the wrapper
    // proves that the wrapper dropped the result. The fact's text is the response passed in, which
    // lets a test recognise it.
    QCoro::Task<std::vector<chat::ExtractedFact>> extractFacts(QString, QString response, std::optional<QString>,
                                                               std::stop_token stop) override {
        const bool finished = co_await async::sleepFor(m_takes, stop);
        stopped = !finished;
        co_return std::vector<chat::ExtractedFact>{{response, QStringLiteral("fact")}};
    }
    QCoro::Task<std::optional<QString>> summarizeThread(std::vector<std::pair<QString, QString>>, QString,
                                                        std::optional<QString>, std::stop_token) override {
        co_return std::nullopt;
    }
    bool stopped = false;

private:
    std::chrono::milliseconds m_takes;
};

}  // namespace

// Both sides of the limit are covered: 30 ms of work under 900 ms yields its fact, while 900 ms of
// work under 800 ms yields none.
TEST(DiscussionBackground, ExtractionPastItsLimitGivesNoFactsAndIsStopped) {
    auto quick = std::make_shared<SlowExtraction>(30ms);
    const auto facts = test::await(extractFactsWithTimeout(quick, QStringLiteral("u"), QStringLiteral("Ada likes tea"), std::nullopt, 900ms));
    ASSERT_EQ(facts.size(), 1u);
    EXPECT_EQ(facts[0].text, "Ada likes tea");

    // 9 seconds against the 8-second limit, scaled down.
    auto slow = std::make_shared<SlowExtraction>(900ms);
    EXPECT_TRUE(test::await(extractFactsWithTimeout(slow, QStringLiteral("u"), QStringLiteral("r"), std::nullopt, 800ms)).empty());
    // The flag is set only after the sleep returns, so reading it here also shows that the stopped
    // extraction had resumed before the wrapper finished.
    EXPECT_TRUE(slow->stopped);
    EXPECT_TRUE(test::await(extractFactsWithTimeout(nullptr, QStringLiteral("u"), QStringLiteral("r"), std::nullopt)).empty());
}

namespace {

class ConsensusRecordTest : public memory::memorytest::MemoryStoreFixture {
protected:
    // The base set-up comes first because the context is used here. Saving leaves no pending
    // changes, so a later hasChanges() speaks only of what the test itself did.
    void SetUp() override {
        MemoryStoreFixture::SetUp();
        thread->setId(QStringLiteral("T"));
        context->insert(thread);
        ASSERT_TRUE(context->save());
    }
    std::shared_ptr<store::ChatThread> thread = store::ChatThread::make();
    test::DiscussionPeers peers;
};

}  // namespace

TEST_F(ConsensusRecordTest, TheClaimsAreStoredUnlessStoppedOrTheThreadIsGone) {
    ConsensusTracker tracker(QStringLiteral("openai"), QStringLiteral("m"), {}, peers.services());
    const QStringList team{QStringLiteral("Ada"), QStringLiteral("Bo")};
    peers.serve(QStringLiteral("NEW_CLAIM: Ship in May"));
    test::await(recordConsensusTurn(&tracker, QStringLiteral("Ada"), QStringLiteral("May!"), team, thread,
                                    store::ThreadAnchor(*thread), context.get()));
    ASSERT_TRUE(thread->consensusDataJSON());
    EXPECT_EQ(ConsensusTracker::decodeItems(*thread->consensusDataJSON()).size(), 1);
    // The test has not called save since set-up, so a clean context means the helper saved the
    // claims itself.
    EXPECT_FALSE(context->hasChanges()) << "saved";

    // Stopped before the reply: nothing sent, nothing stored.
    std::stop_source stop;
    stop.request_stop();
    const QString before = *thread->consensusDataJSON();
    const auto sent = peers.server.requests().size();
    test::await(recordConsensusTurn(&tracker, QStringLiteral("Bo"), QStringLiteral("x"), team, thread,
                                    store::ThreadAnchor(*thread), context.get(), stop.get_token()));
    EXPECT_EQ(peers.server.requests().size(), sent);
    EXPECT_EQ(thread->consensusDataJSON(), before);

    // The thread deleted while the analysis runs: nothing is written.
    peers.server.enqueue(test::Reply::chunkedHead(200, {{"Content-Type", "application/json"}})
                             .pause(200ms)
                             .chunk(test::DiscussionPeers::completion(QStringLiteral("NEW_CLAIM: Rent an office")))
                             .endChunks());
    // Taken while the thread is still in the store, since the removal below happens during the
    // call.
    const store::ThreadAnchor anchor(*thread);
    // A QCoro task starts running at once, up to its first suspension. The 200 ms pause in the
    // reply then leaves time to delete the thread before the claim arrives.
    auto running = recordConsensusTurn(&tracker, QStringLiteral("Bo"), QStringLiteral("office"), team, thread, anchor, context.get());
    context->remove(thread);
    ASSERT_TRUE(context->save());
    test::await(std::move(running));
    // One claim comes from the first turn and one from this turn; the stopped turn added none.
    EXPECT_EQ(tracker.items().size(), 2) << "the tracker itself took the claim";
    EXPECT_FALSE(context->hasChanges());
}
