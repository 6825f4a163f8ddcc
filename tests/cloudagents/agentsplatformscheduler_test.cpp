// The background poll's timer on an injected timer source, and the wake from suspend.
#include "cloudagents/agentsplatformscheduler.h"

#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

using namespace pellix;
using namespace pellix::cloudagents;

namespace {

struct RecordingTimers final : AgentsTimerSource {
    std::map<int, std::pair<std::chrono::milliseconds, std::function<void()>>> armed;
    int next = 0;
    int start(std::chrono::milliseconds delay, std::function<void()> fire) override {
        armed.emplace(++next, std::make_pair(delay, std::move(fire)));
        return next;
    }
    void stop(int id) override { armed.erase(id); }
    void fireOnly() {
        ASSERT_EQ(armed.size(), 1u);
        auto fire = armed.begin()->second.second;
        armed.erase(armed.begin());
        fire();
    }
};

// Lets the posted poll start and finish.
void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

}  // namespace

TEST(AgentsPlatformScheduler, OneTimerAnHourUpToAQuarterLate) {
    auto timers = std::make_shared<RecordingTimers>();
    double random = 0.0;
    AgentsPlatformScheduler scheduler({timers, [&] { return random; }, false});
    scheduler.ensurePeriodic();
    scheduler.ensurePeriodic();
    ASSERT_EQ(timers->armed.size(), 1u);
    EXPECT_EQ(timers->armed.begin()->second.first, std::chrono::seconds(3600));

    // A fire before a runner is set polls nothing and arms the next.
    random = 0.999;
    timers->fireOnly();
    ASSERT_EQ(timers->armed.size(), 1u);
    const auto late = timers->armed.begin()->second.first;
    EXPECT_GT(late, std::chrono::seconds(4490));
    EXPECT_LE(late, std::chrono::seconds(4500));

    int polls = 0;
    scheduler.setRunner([&]() -> QCoro::Task<void> {
        ++polls;
        co_return;
    });
    timers->fireOnly();
    settle();
    EXPECT_EQ(polls, 1);
    EXPECT_EQ(timers->armed.size(), 1u);

    // A wake polls at once while scheduled, and not when cancelled.
    scheduler.prepareForSleep(true);
    scheduler.prepareForSleep(false);
    settle();
    EXPECT_EQ(polls, 2);
    scheduler.cancel();
    EXPECT_TRUE(timers->armed.empty());
    EXPECT_FALSE(scheduler.isScheduled());
    scheduler.prepareForSleep(false);
    settle();
    EXPECT_EQ(polls, 2);

    scheduler.ensurePeriodic();
    ASSERT_EQ(timers->armed.size(), 1u);
    EXPECT_EQ(timers->armed.begin()->first, 4);  // a new timer
}
