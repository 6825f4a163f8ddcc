#include "agents/standingagentscheduler.h"

#include "platform/clock.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace std::chrono_literals;

TEST(StandingAgentScheduler, ChecksOnTheIntervalOnWakeAndAfterAClockJumpOneAtATime) {
    auto clock = std::make_shared<platform::TestClock>();
    int checks = 0;
    agents::StandingAgentScheduler::Options options;
    options.interval = 150ms;
    options.jumpProbe = 20ms;
    options.jumpTolerance = 1000ms;
    options.watchSleep = false;
    agents::StandingAgentScheduler scheduler(clock, [&] { ++checks; }, options);
    scheduler.start();

    // The test clock stands still while time passes: a jump, once the drift passes the tolerance.
    test::spinFor(60ms);
    EXPECT_EQ(checks, 0);
    clock->advance(std::chrono::hours(3));
    ASSERT_TRUE(test::runUntil([&] { return checks == 1; }, 1s));

    // While a check runs, wake and the interval only queue one more.
    scheduler.prepareForSleep(true);
    scheduler.prepareForSleep(false);
    test::spinFor(200ms);
    EXPECT_EQ(checks, 1);
    scheduler.checkFinished();
    EXPECT_EQ(checks, 2);
    scheduler.checkFinished();
    ASSERT_TRUE(test::runUntil([&] { return checks == 3; }, 1s));  // the interval
}
