#include "async/poolslices.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

using pellix::async::runSlices;

// Every slice runs once, whether the pool has threads free or none: called from the pool's
// last free thread, the caller runs every slice itself rather than wait for a thread.
TEST(PoolSlices, EverySliceRunsOnceWhateverThePoolHasFree) {
    auto *pool = QThreadPool::globalInstance();
    for (const size_t count : {size_t(0), size_t(1), size_t(7), size_t(64)}) {
        for (const bool saturated : {false, true}) {
            SCOPED_TRACE(testing::Message() << count << " slices, pool " << (saturated ? "busy" : "free"));
            std::vector<std::atomic<int>> ran(count);
            std::promise<void> release;
            std::shared_future<void> released = release.get_future().share();
            std::atomic<int> holding{0};
            // Every thread but one held, then the slices asked for from that last one.
            const int held = saturated ? pool->maxThreadCount() - 1 : 0;
            for (int i = 0; i < held; ++i)
                pool->start([released, &holding] {
                    ++holding;
                    released.wait();
                });
            while (holding.load() < held) std::this_thread::yield();
            std::promise<void> done;
            pool->start([&] {
                runSlices(count, [&](size_t i) { ran[i].fetch_add(1); });
                done.set_value();
            });
            EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
            release.set_value();
            pool->waitForDone();
            for (size_t i = 0; i < count; ++i) EXPECT_EQ(ran[i].load(), 1) << "slice " << i;
        }
    }
}

// A thread that comes free while the slices run joins them: one slice waits for another to run
// elsewhere, and every other thread of the pool is held until that slice has begun.
TEST(PoolSlices, AThreadFreedWhileTheSlicesRunTakesSomeOfThem) {
    auto *pool = QThreadPool::globalInstance();
    ASSERT_GE(pool->maxThreadCount(), 2);
    for (const size_t count : {size_t(2), size_t(16)}) {
        SCOPED_TRACE(testing::Message() << count << " slices");
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<int> holding{0};
        const int held = pool->maxThreadCount() - 1;
        for (int i = 0; i < held; ++i)
            pool->start([released, &holding] {
                ++holding;
                released.wait();
            });
        while (holding.load() < held) std::this_thread::yield();
        std::atomic<bool> elsewhere{false};
        std::atomic<bool> joined{false};
        std::promise<void> done;
        pool->start([&] {
            const auto caller = std::this_thread::get_id();
            runSlices(count, [&](size_t i) {
                if (std::this_thread::get_id() != caller) elsewhere = true;
                if (i != 0) return;
                release.set_value();
                // Waits a while for a thread freed now to take a slice; it cannot wait on one.
                for (int spin = 0; spin < 2000 && !elsewhere.load(); ++spin)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                joined = elsewhere.load();
            });
            done.set_value();
        });
        EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
        pool->waitForDone();
        EXPECT_TRUE(joined.load()) << "no freed thread took a slice";
    }
}
