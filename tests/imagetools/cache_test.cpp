/*
 * Checks how long a loaded network stays in the cache and what makes it go: an idle timer, an
 * explicit eviction or a failed build. Each network carries the number of the build that made it,
 * so the serial returned by a use tells whether the cache reused a network or built a new one. The
 * idle timer runs on a hand-driven sleep, which lets a test decide when the time is up. Unloading
 * happens asynchronously, so the tests poll for its effects.
 */
#include "imagetools/loadedtoolmodelcache.h"

#include "support/manualsleep.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

using namespace pellix;
using namespace pellix::imagetools;

namespace {

struct Network {
    int serial = 0;
};

// The sleep is declared before the cache that uses its function, so it is destroyed after the
// cache.
struct LoadedToolModelCacheTest : ::testing::Test {
    test::ManualSleep sleep;
    std::shared_ptr<LoadedToolModelCache> cache =
        LoadedToolModelCache::make(std::make_shared<neural::SerialNetworkThread>(1), sleep.function());
    std::atomic<int> builds{0};

    std::function<std::shared_ptr<Network>()> build() {
        // The counter is raised before it is copied, so the first network has serial 1. It is
        // atomic because builds need not run on the test's thread.
        return [this] { return std::make_shared<Network>(Network{++builds}); };
    }
    // Returns the serial of the network that served the call: the same number twice means a shared
    // build.
    int use(const QString &id = QStringLiteral("v")) {
        std::function<int(Network &)> body = [](Network &n) { return n.serial; };
        return test::await(cache->withModel<Network, int>(id, build(), body));
    }
    bool cached(const QString &id = QStringLiteral("v")) { return test::await(cache->isCached(id)); }
};

}  // namespace

TEST_F(LoadedToolModelCacheTest, UsesWithinTheIdleTimeShareOneBuildAndALaterUseBuildsAgain) {
    EXPECT_EQ(use(), 1);
    ASSERT_TRUE(sleep.waitForCalls(1));
    EXPECT_EQ(sleep.calls[0]->duration, std::chrono::milliseconds(90'000));
    // 60 s later (the first timer has not run out): the same network, and the timer restarts.
    EXPECT_EQ(use(), 1);
    // The second use starts a sleep of its own and ends the first one. Without that, the older
    // timer would unload a network that has just been used.
    ASSERT_TRUE(sleep.waitForCalls(2));
    EXPECT_TRUE(test::runUntil([&] { return sleep.calls[0]->ended; }));
    EXPECT_EQ(builds, 1);
    // 100 s after that one: unloaded, and the next use loads it again.
    sleep.fire(1);
    // Index 1 is the sleep of the second use. Firing it only starts the unload, hence the wait.
    EXPECT_TRUE(test::runUntil([&] { return !cached(); }));
    EXPECT_EQ(use(), 2);
}

TEST_F(LoadedToolModelCacheTest, AFailedBuildStoresNothingAndAFailedBodyKeepsTheNetwork) {
    std::function<std::shared_ptr<Network>()> failing = []() -> std::shared_ptr<Network> { throw std::runtime_error("no weights"); };
    std::function<int(Network &)> body = [](Network &n) { return n.serial; };
    EXPECT_THROW(
        {
            try {
                test::await(cache->withModel<Network, int>(QStringLiteral("v"), failing, body));
            } catch (const std::runtime_error &e) {
                EXPECT_STREQ(e.what(), "no weights");
                throw;
            }
        },
        std::runtime_error);
    // Nothing may be stored for the failed build, or the next use would be handed a missing
    // network.
    EXPECT_FALSE(cached());
    EXPECT_EQ(use(), 1);  // the next use builds

    std::function<int(Network &)> throwing = [](Network &) -> int { throw std::invalid_argument("bad picture"); };
    EXPECT_THROW(test::await(cache->withModel<Network, int>(QStringLiteral("v"), build(), throwing)), std::invalid_argument);
    // An error in the body says nothing against the network, so it stays and the next use still
    // sees serial 1.
    EXPECT_TRUE(cached());
    EXPECT_EQ(use(), 1);
}

TEST_F(LoadedToolModelCacheTest, AnUnloadDueDuringALongRunDropsTheNetworkOnceTheRunEnds) {
    EXPECT_EQ(use(), 1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> running{false};
    // Blocks the cache's only network thread until the test lets go, which stands for a run longer
    // than the idle time.
    std::function<int(Network &)> slow = [&](Network &n) {
        running = true;
        released.wait();
        return n.serial;
    };
    auto run = cache->withModel<Network, int>(QStringLiteral("v"), build(), slow);
    // Two recorded sleeps mean that the timer of this run is already going while its body still
    // works. Firing index 1 before that would have no timer to reach.
    ASSERT_TRUE(test::runUntil([&] { return running.load() && sleep.calls.size() >= 2; }));
    // The run passes 90 s: its timer runs out while it still holds the thread.
    sleep.fire(1);
    // Gives the due unload time to arrive while the run still holds the network.
    test::spinFor(std::chrono::milliseconds(50));
    release.set_value();
    // The run finishes on the network it started with, serial 1. The unload takes effect after it,
    // so the following use has to build number 2.
    EXPECT_EQ(test::await(std::move(run)), 1);
    EXPECT_FALSE(cached());
    EXPECT_EQ(use(), 2);
}

TEST_F(LoadedToolModelCacheTest, EvictAllEmptiesTheCacheAndStopsTheTimers) {
    use(QStringLiteral("a"));
    use(QStringLiteral("b"));
    ASSERT_TRUE(sleep.waitForCalls(2));
    EXPECT_TRUE(test::await(cache->evictAll()));
    EXPECT_FALSE(cached(QStringLiteral("a")));
    EXPECT_FALSE(cached(QStringLiteral("b")));
    EXPECT_TRUE(test::runUntil([&] { return sleep.pending() == 0; }));
    for (const auto &call : sleep.calls) EXPECT_TRUE(call->stop.stop_requested());
    // The two uses above took serials 1 and 2, so a rebuilt network for the same id is number 3.
    EXPECT_EQ(use(QStringLiteral("a")), 3);
    EXPECT_TRUE(test::await(cache->evict(QStringLiteral("a"))));
    EXPECT_FALSE(cached(QStringLiteral("a")));
}
