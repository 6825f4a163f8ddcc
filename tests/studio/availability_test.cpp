// The availability caches on an injected monotonic clock.
#include "studio/availabilitycache.h"

#include <gtest/gtest.h>

using namespace pellix::studio;
using namespace std::chrono_literals;

namespace {

// Checks when a cached answer is reused and when it is asked for again, with time that moves only
// when a test assigns t. The caches built here get fn() as their clock and a lambda as their
// source, and their counts tell a reused answer from a fresh one that happens to be equal. fn()
// captures this, so a Clock has to stay in place and outlive the caches that read it.
struct Clock {
    std::chrono::steady_clock::time_point t{};
    CachedAvailability::Clock fn() {
        return [this] { return t; };
    }
};

TEST(AvailabilityCacheTest, AnAnswerIsKeptForItsTimeToLive) {
    Clock clock;
    bool answer = true;
    CachedAvailability cache(20s, false, clock.fn(), [&] { return answer; });
    EXPECT_TRUE(cache.value());
    EXPECT_EQ(cache.probeCount(), 1);
    answer = false;
    // The answer was stored at time zero and the probe would now say false, so true at 5 s and at
    // 19.9 s can only come from the cache.
    for (auto at : {5000ms, 19900ms}) {
        clock.t = std::chrono::steady_clock::time_point(at);
        EXPECT_TRUE(cache.value()) << at.count();
    }
    EXPECT_EQ(cache.probeCount(), 1);
    clock.t = std::chrono::steady_clock::time_point(20s);
    EXPECT_FALSE(cache.value()) << "exactly 20 s old is stale";
    EXPECT_EQ(cache.probeCount(), 2);
    cache.invalidate();
    EXPECT_FALSE(cache.value());
    EXPECT_EQ(cache.probeCount(), 3);

    ExpiringValue<QString> text(1s, false, clock.fn(), [] { return QStringLiteral("x"); });
    EXPECT_EQ(text.value(), "x");
    EXPECT_EQ(text.value(), "x");
    EXPECT_EQ(text.computeCount(), 1);
}

TEST(AvailabilityCacheTest, BecomingActiveEmptiesOnlyCachesThatAskForIt) {
    ASSERT_TRUE(qGuiApp);
    Clock clock;
    CachedAvailability watching(20s, true, clock.fn(), [] { return true; });
    CachedAvailability still(20s, false, clock.fn(), [] { return true; });
    auto released = std::make_unique<CachedAvailability>(20s, true, clock.fn(), [] { return true; });
    EXPECT_TRUE(watching.observesActivation());
    EXPECT_FALSE(still.observesActivation());
    (void)watching.value();
    (void)still.value();
    (void)released->value();
    released.reset();  // its registration goes with it: the signal below must not reach it
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    (void)watching.value();
    EXPECT_EQ(watching.probeCount(), 1) << "only becoming active counts";
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    (void)watching.value();
    (void)still.value();
    // The clock has not moved since the first probe, so age cannot explain the second one: the
    // signal emptied this cache.
    EXPECT_EQ(watching.probeCount(), 2);
    EXPECT_EQ(still.probeCount(), 1);

    EXPECT_FALSE(ImagePlaygroundAvailability::shared().value()) << "no image playground here";
}

}  // namespace
