/*
 * Checks how a cancel request reaches a download task and how one local inference at a time holds
 * the lane. A box may see cancel and attach in either order, or from two threads at once, and the
 * attached task must still be told to stop. The lane is taken by awaiting acquire and passed on
 * with release, so a test that holds it has to release it before a queued coroutine can go on.
 * Waiters run as spawned coroutines, and runUntil waits for the effect each one leaves in a local
 * variable.
 */
#include "async/taskhandle.h"
#include "providers/downloadtaskbox.h"
#include "providers/localinferencelane.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace pellix;
using namespace pellix::providers;

namespace {

// The counter is atomic because the racing test can raise it from the cancelling thread as well as
// from the attaching one.
class CountingTask final : public DownloadTask {
public:
    void cancel() override { ++cancels; }
    std::atomic<int> cancels{0};
};

}  // namespace

TEST(DownloadTaskBox, CancelBeforeOrAfterAttach) {
    {
        DownloadTaskBox box;
        auto task = std::make_shared<CountingTask>();
        box.attach(task);
        EXPECT_EQ(task->cancels, 0);
        box.cancel();
        EXPECT_EQ(task->cancels, 1);
        EXPECT_TRUE(box.cancelRequested());
    }
    {
        // The handler ran before the task existed: the task is stopped as soon as it arrives.
        DownloadTaskBox box;
        box.cancel();
        auto task = std::make_shared<CountingTask>();
        box.attach(task);
        EXPECT_EQ(task->cancels, 1);
        EXPECT_EQ(box.task(), task);
    }
    {
        DownloadTaskBox box;
        auto first = std::make_shared<CountingTask>();
        auto second = std::make_shared<CountingTask>();
        box.attach(first);
        // A second attach replaces the first task, so the cancel below reaches only the newer one
        // and the counts end at 0 and 1.
        box.attach(second);
        box.cancel();
        EXPECT_EQ(first->cancels, 0);
        EXPECT_EQ(second->cancels, 1);
    }
}

TEST(DownloadTaskBox, RacingCancelAndAttachNeverMissTheTask) {
    // One pass would exercise a single interleaving, so 200 fresh boxes give the two threads many
    // chances to overlap.
    for (int round = 0; round < 200; ++round) {
        DownloadTaskBox box;
        auto task = std::make_shared<CountingTask>();
        std::thread canceller([&] { box.cancel(); });
        box.attach(task);
        canceller.join();
        // The bound is at least one, so a round in which both threads deliver the cancel still
        // passes. Reading after the join ensures the canceller has finished.
        EXPECT_GE(task->cancels.load(), 1) << round;
    }
}

TEST(DownloadTaskBox, ObservationEndsOnce) {
    DownloadTaskBox box;
    int ended = 0;
    box.setObservation([&] { ++ended; });
    box.endObservation();
    box.endObservation();
    EXPECT_EQ(ended, 1);
}

TEST(LocalInferenceLane, OneHolderAtATimeInArrivalOrder) {
    LocalInferenceLane lane;
    EXPECT_TRUE(test::await(lane.acquire()));
    EXPECT_TRUE(lane.busy());

    std::vector<int> order;
    std::vector<async::TaskHandle> waiters;
    for (int i = 1; i <= 3; ++i) {
        waiters.push_back(async::spawnOnMain([&, i](std::stop_token) -> QCoro::Task<void> {
            const bool acquired = co_await lane.acquire();
            if (acquired) order.push_back(i);
        }));
    }
    // The lane is still held here, so all three coroutines must be queued before the first release
    // for arrival order to be tested.
    ASSERT_TRUE(test::runUntil([&] { return lane.waiting() == 3; }));
    EXPECT_TRUE(order.empty());

    for (int i = 1; i <= 3; ++i) {
        lane.release();
        ASSERT_TRUE(test::runUntil([&] { return order.size() == std::size_t(i); }));
        EXPECT_TRUE(lane.busy());  // handed on, never freed in between
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    // The third waiter still holds the lane after the loop, so this fourth release, with nobody
    // queued, is the one that frees it.
    lane.release();
    EXPECT_FALSE(lane.busy());
}

TEST(LocalInferenceLane, CancelledWaiterLeavesTheQueue) {
    LocalInferenceLane lane;
    std::stop_source already;
    already.request_stop();
    // The token is stopped before the call, so acquire yields false even though nobody holds the
    // lane.
    EXPECT_FALSE(test::await(lane.acquire(already.get_token())));
    EXPECT_FALSE(lane.busy());  // a cancelled caller never takes a free lane

    ASSERT_TRUE(test::await(lane.acquire()));
    std::stop_source stop;
    std::optional<bool> cancelledResult;
    std::optional<bool> nextResult;
    auto a = async::spawnOnMain([&](std::stop_token) -> QCoro::Task<void> {
        cancelledResult = co_await lane.acquire(stop.get_token());
    });
    auto b = async::spawnOnMain([&](std::stop_token) -> QCoro::Task<void> { nextResult = co_await lane.acquire(); });
    // Both waiters must be queued first, so that the stop request hits a waiter already in line
    // and not a fresh call.
    ASSERT_TRUE(test::runUntil([&] { return lane.waiting() == 2; }));

    stop.request_stop();
    ASSERT_TRUE(test::runUntil([&] { return cancelledResult.has_value(); }));
    EXPECT_FALSE(*cancelledResult);
    EXPECT_EQ(lane.waiting(), 1u);

    lane.release();  // goes to the remaining waiter, not the cancelled one
    ASSERT_TRUE(test::runUntil([&] { return nextResult.has_value(); }));
    EXPECT_TRUE(*nextResult);
    EXPECT_TRUE(lane.busy());
    lane.release();
    EXPECT_FALSE(lane.busy());
}
