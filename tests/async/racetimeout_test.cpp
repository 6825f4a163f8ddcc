#include "async/racetimeout.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

using namespace pellix::async;
using namespace std::chrono_literals;

TEST(RaceTimeout, WorkThatFinishesFirstGivesItsValue) {
    auto race = []() -> QCoro::Task<std::optional<int>> {
        auto racing = raceTimeout<int>(5s, [](std::stop_token t) -> QCoro::Task<int> {
            co_await sleepFor(10ms, t);
            co_return 42;
        });
        co_return co_await std::move(racing);
    };
    EXPECT_EQ(pellix::test::await(race()), 42);
}

TEST(RaceTimeout, TimeoutReturnsOnlyAfterTheLoserHasEnded) {
    bool loserEnded = false;
    bool loserSawStop = false;
    auto race = [&]() -> QCoro::Task<bool> {
        auto racing = raceTimeout<int>(20ms, [&](std::stop_token t) -> QCoro::Task<int> {
            const std::chrono::milliseconds forever = 60s;
            co_await sleepFor(forever, t);
            loserSawStop = t.stop_requested();
            co_await sleepFor(30ms);  // tidying up after the stop takes a while
            loserEnded = true;
            co_return 1;
        });
        auto r = co_await std::move(racing);
        co_return r.has_value() || !loserEnded;  // must be false: timed out, loser already ended
    };
    EXPECT_FALSE(pellix::test::await(race()));
    EXPECT_TRUE(loserSawStop);
    EXPECT_TRUE(loserEnded);
}

TEST(RaceTimeout, WorkErrorIsRethrownAndVoidWorkAnswersTrue) {
    auto failing = []() -> QCoro::Task<std::optional<int>> {
        auto racing = raceTimeout<int>(5s, [](std::stop_token) -> QCoro::Task<int> {
            throw std::runtime_error("work failed");
            co_return 0;
        });
        co_return co_await std::move(racing);
    };
    EXPECT_THROW(pellix::test::await(failing()), std::runtime_error);

    auto voidWork = []() -> QCoro::Task<bool> {
        auto racing = raceTimeout<void>(5s, [](std::stop_token) -> QCoro::Task<void> { co_return; });
        co_return co_await std::move(racing);
    };
    EXPECT_TRUE(pellix::test::await(voidWork()));
}

TEST(RaceTimeout, OuterStopIsPassedToTheWork) {
    std::stop_source outer;
    auto race = [&]() -> QCoro::Task<std::optional<bool>> {
        auto racing = raceTimeout<bool>(60s, [](std::stop_token t) -> QCoro::Task<bool> {
            const std::chrono::milliseconds forever = 60s;
            const bool slept = co_await sleepFor(forever, t);
            co_return !slept;
        }, outer.get_token());
        co_return co_await std::move(racing);
    };
    auto task = race();
    pellix::test::spinFor(10ms);
    outer.request_stop();
    EXPECT_EQ(pellix::test::await(std::move(task)), std::optional<bool>(true));
}
