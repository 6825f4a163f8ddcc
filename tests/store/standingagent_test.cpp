#include "store/standingagent.h"

#include "platform/clock.h"

#include <gtest/gtest.h>

using namespace pellix::store;
using namespace std::chrono;

namespace {
Date at(const pellix::platform::Clock &clock) { return fromMicroseconds(clock.nowMs() * 1000); }
}  // namespace

TEST(StandingAgentTest, DueAndNextRunFollowFixedIntervals) {
    pellix::platform::TestClock clock;
    const Date now = at(clock);
    struct Case {
        const char *what;
        bool enabled;
        StandingAgentFrequency frequency;
        std::optional<seconds> lastRunAgo;  // negative: in the future
        bool due;
        std::optional<seconds> nextFromNow;
    };
    const Case table[] = {
        {"never ran", true, StandingAgentFrequency::daily, std::nullopt, true, std::nullopt},
        {"off, never ran", false, StandingAgentFrequency::daily, std::nullopt, false, std::nullopt},
        {"off, ran long ago", false, StandingAgentFrequency::daily, hours(100), false, std::nullopt},
        {"daily 19h59m", true, StandingAgentFrequency::daily, hours(19) + minutes(59), false, minutes(1)},
        {"daily 20h exactly", true, StandingAgentFrequency::daily, hours(20), true, std::nullopt},
        {"daily 20h and a bit", true, StandingAgentFrequency::daily, hours(20) + seconds(1), true, std::nullopt},
        {"weekly 6 days", true, StandingAgentFrequency::weekly, hours(24 * 6), false, hours(12)},
        {"weekly 6.5 days", true, StandingAgentFrequency::weekly, seconds(561'600), true, std::nullopt},
        {"weekly 6.5 days minus 1s", true, StandingAgentFrequency::weekly, seconds(561'599), false, seconds(1)},
        {"future last run", true, StandingAgentFrequency::daily, -hours(2), false, hours(22)},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(c.what);
        auto agent = StandingAgent::make();
        agent->setIsEnabled(c.enabled);
        agent->setFrequency(c.frequency);
        if (c.lastRunAgo) agent->setLastRunAt(now - *c.lastRunAgo);
        EXPECT_EQ(agent->isDue(now), c.due);
        const auto next = agent->approximateNextRunAt(now);
        ASSERT_EQ(next.has_value(), c.nextFromNow.has_value());
        if (next) EXPECT_EQ(*next - now, duration_cast<microseconds>(*c.nextFromNow));
        // The preferred hour plays no part.
        for (qint64 hour : {0, 13, 23}) {
            agent->setPreferredHour(hour);
            EXPECT_EQ(agent->isDue(now), c.due);
            EXPECT_EQ(agent->approximateNextRunAt(now), next);
        }
    }
}

TEST(StandingAgentTest, CurrentTimeIsUsedWithoutAnArgument) {
    auto agent = StandingAgent::make();
    agent->setLastRunAt(currentDate() - hours(1));
    EXPECT_FALSE(agent->isDue());
    ASSERT_TRUE(agent->approximateNextRunAt().has_value());
    EXPECT_GT(*agent->approximateNextRunAt(), currentDate() + hours(18));
    agent->setLastRunAt(currentDate() - hours(21));
    EXPECT_TRUE(agent->isDue());
    EXPECT_EQ(agent->approximateNextRunAt(), std::nullopt);
}
