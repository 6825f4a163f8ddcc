#include "async/asyncchannel.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <thread>

using namespace pellix::async;

TEST(AsyncChannelKeepNewest, OnlyTheNewestWaitWhileTheConsumerIsAway) {
    auto [tx, rx] = AsyncChannel<int>::make();
    std::thread producer([tx = tx] {
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(tx.sendKeepingNewest(i, 64));
        tx.finish();
        EXPECT_FALSE(tx.sendKeepingNewest(100, 64));
    });
    producer.join();
    const auto values = rx.drainReady();
    ASSERT_EQ(values.size(), 64u);
    EXPECT_EQ(values.front(), 36);
    EXPECT_EQ(values.back(), 99);
}

TEST(AsyncChannelKeepNewest, ABoundedChannelsBacklogFollowsTheDrops) {
    // Weight one per value, capacity 4: after the drops the backlog is what is queued, so a
    // put() on the same channel does not wait behind values that are gone.
    auto [tx, rx] = AsyncChannel<int>::make({4});
    for (int i = 0; i < 10; ++i) tx.sendKeepingNewest(i, 2);
    bool putDone = false;
    auto put = [](AsyncSender<int> sender, bool &done) -> QCoro::Task<void> {
        int value = 10;
        co_await sender.put(std::move(value));
        done = true;
    };
    auto task = put(tx, putDone);
    EXPECT_TRUE(putDone);
    EXPECT_EQ(rx.drainReady(), (std::vector<int>{8, 9, 10}));
}

TEST(AsyncChannelKeepNewest, AGoneConsumerRefusesValues) {
    auto [tx, rx] = AsyncChannel<int>::make();
    { auto dropped = std::move(rx); }
    EXPECT_FALSE(tx.sendKeepingNewest(1, 64));
}
