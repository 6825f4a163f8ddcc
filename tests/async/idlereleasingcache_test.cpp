#include "async/asyncevent.h"
#include "async/idlereleasingcache.h"
#include "support/manualsleep.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace pellix;
using namespace pellix::async;
using namespace std::chrono_literals;

namespace {

using test::ManualSleep;

using Cache = IdleReleasingCache<std::shared_ptr<int>>;

struct Fixture {
    ManualSleep sleep;
    std::vector<int> released;
    std::function<void()> trigger;  // what a release trigger would call
    bool subscribed = false;
    std::shared_ptr<Cache> cache;
    int loads = 0;

    explicit Fixture(std::chrono::milliseconds idle = 300s) {
        Cache::Options o;
        o.idle = idle;
        o.sleep = sleep.function();
        o.onRelease = [this](std::shared_ptr<int> v) { released.push_back(*v); };
        o.releaseOn.push_back([this](std::function<void()> release) -> ReleaseSubscription {
            trigger = std::move(release);
            subscribed = true;
            return std::shared_ptr<void>(nullptr, [this](void *) { subscribed = false; });
        });
        cache = Cache::make(std::move(o));
    }

    Cache::Loader loader(int value) {
        return [this, value]() -> QCoro::Task<std::optional<std::shared_ptr<int>>> {
            ++loads;
            co_return std::make_shared<int>(value);
        };
    }
    std::optional<Cache::Loan> lend(const QString &key, int value) { return test::await(cache->lend(key, loader(value))); }
};

TEST(IdleReleasingCache, LoadsOnceAndReleasesAfterTheQuietPeriod) {
    Fixture f(300s);
    {
        auto a = f.lend(QStringLiteral("en"), 1);
        auto b = f.lend(QStringLiteral("en"), 2);  // found, not loaded
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->value(), b->value());
        EXPECT_EQ(f.loads, 1);
        auto c = f.lend(QStringLiteral("fr"), 3);
        auto d = f.lend(QStringLiteral("de"), 4);
    }
    ASSERT_TRUE(f.sleep.waitForCalls(1));
    ASSERT_EQ(f.sleep.calls.size(), 1u);  // one idle wait for all keys, after the last loan
    EXPECT_EQ(f.sleep.calls[0]->duration, 300s);
    EXPECT_TRUE(f.released.empty());
    f.sleep.fire(0);
    ASSERT_TRUE(test::runUntil([&] { return f.released.size() == 3; }));
    std::sort(f.released.begin(), f.released.end());
    EXPECT_EQ(f.released, (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(f.cache->releaseCount(), 1);
    // A value loaded again after a release is a new one.
    auto again = f.lend(QStringLiteral("en"), 5);
    EXPECT_EQ(*again->value(), 5);
    EXPECT_EQ(f.loads, 4);
}

TEST(IdleReleasingCache, ANewLoanCancelsTheIdleWaitAndTheQuietPeriodStartsAgain) {
    Fixture f;
    f.lend(QStringLiteral("en"), 1);
    ASSERT_TRUE(f.sleep.waitForCalls(1));
    {
        auto loan = f.lend(QStringLiteral("en"), 2);
        EXPECT_EQ(*loan->value(), 1);
        ASSERT_TRUE(test::runUntil([&] { return f.sleep.calls[0]->ended; }));  // cancelled by the loan
    }
    ASSERT_TRUE(f.sleep.waitForCalls(2));
    test::spinFor(20ms);
    EXPECT_TRUE(f.released.empty());  // the cancelled wait released nothing
    EXPECT_EQ(f.loads, 1);
    f.sleep.fire(1);
    ASSERT_TRUE(test::runUntil([&] { return f.released.size() == 1; }));
}

TEST(IdleReleasingCache, ALoaderThatGivesNothingStoresNothing) {
    Fixture f;
    const auto none = test::await(f.cache->lend(QStringLiteral("en"), []() -> QCoro::Task<std::optional<std::shared_ptr<int>>> {
        co_return std::nullopt;
    }));
    EXPECT_FALSE(none);
    test::spinFor(20ms);
    EXPECT_TRUE(f.sleep.calls.empty());  // no idle wait either
    EXPECT_EQ(*f.lend(QStringLiteral("en"), 7)->value(), 7);
    // A release of an empty cache counts nothing.
    Fixture empty;
    empty.cache->releaseNow();
    EXPECT_EQ(empty.cache->releaseCount(), 0);
}

TEST(IdleReleasingCache, TwoFirstLoadsAtOnceKeepTheFirstStored) {
    Fixture f;
    AsyncEvent goOn;
    int started = 0;
    const auto slow = [&](int value) -> Cache::Loader {
        return [&, value]() -> QCoro::Task<std::optional<std::shared_ptr<int>>> {
            ++started;
            co_await goOn.wait();
            co_return std::make_shared<int>(value);
        };
    };
    std::optional<Cache::Loan> first, second;
    bool firstDone = false, secondDone = false;
    // Named: a coroutine lambda reads its captures through the lambda object.
    const auto borrow = [&](int value, std::optional<Cache::Loan> &into, bool &done) -> QCoro::Task<void> {
        auto lending = f.cache->lend(QStringLiteral("en"), slow(value));
        into = co_await std::move(lending);
        done = true;
    };
    auto a = borrow(1, first, firstDone);
    auto b = borrow(2, second, secondDone);
    ASSERT_TRUE(test::runUntil([&] { return started == 2; }));  // loads are not merged
    goOn.set();
    ASSERT_TRUE(test::runUntil([&] { return firstDone && secondDone; }));
    EXPECT_EQ(first->value(), second->value());  // both work with the value that was stored
    ASSERT_EQ(f.released.size(), 1u);            // the other one went at once
    EXPECT_NE(f.released[0], *first->value());
    EXPECT_EQ(f.cache->releaseCount(), 0);
}

TEST(IdleReleasingCache, AReleaseDuringALoanWaitsForTheLastLoanOfAnyKey) {
    for (const bool byTrigger : {false, true}) {
        SCOPED_TRACE(byTrigger ? "trigger" : "releaseNow");
        Fixture f;
        std::optional<Cache::Loan> en = f.lend(QStringLiteral("en"), 1);
        std::optional<Cache::Loan> fr = f.lend(QStringLiteral("fr"), 2);
        fr.reset();  // fr is idle, but en's loan holds it back too
        if (byTrigger) f.trigger();
        else f.cache->releaseNow();
        EXPECT_TRUE(f.released.empty());
        EXPECT_EQ(*f.lend(QStringLiteral("fr"), 3)->value(), 2);  // still found meanwhile
        en.reset();
        // Released at once when the last loan ends, without the idle wait.
        EXPECT_EQ(f.released.size(), 2u);
        EXPECT_EQ(f.cache->releaseCount(), 1);
        test::spinFor(20ms);
        EXPECT_TRUE(f.sleep.calls.empty());
    }
}

TEST(IdleReleasingCache, FailingWorkEndsItsLoanAndReachesTheCaller) {
    Fixture f;
    EXPECT_EQ(test::await(f.cache->withValue(QStringLiteral("en"), f.loader(4), [](const std::shared_ptr<int> &v) { return *v * 10; })),
              40);
    ASSERT_TRUE(f.sleep.waitForCalls(1));
    f.cache->releaseNow();
    EXPECT_EQ(f.released, std::vector<int>{4});
    EXPECT_THROW(test::await(f.cache->withValue(QStringLiteral("en"), f.loader(5),
                                                [](const std::shared_ptr<int> &) -> int { throw std::runtime_error("bad"); })),
                 std::runtime_error);
    // The loan ended: the idle wait runs and a release goes through at once.
    ASSERT_TRUE(f.sleep.waitForCalls(2));
    f.cache->releaseNow();
    EXPECT_EQ(f.released, (std::vector<int>{4, 5}));
}

TEST(IdleReleasingCache, DroppingTheCacheEndsItsSubscriptionsAndIdleWait) {
    auto f = std::make_unique<Fixture>();
    EXPECT_TRUE(f->subscribed);
    f->lend(QStringLiteral("en"), 1);
    ASSERT_TRUE(f->sleep.waitForCalls(1));
    const auto wait = f->sleep.calls[0];
    const std::function<void()> trigger = f->trigger;
    f->cache.reset();
    EXPECT_FALSE(f->subscribed);
    ASSERT_TRUE(test::runUntil([&] { return wait->ended; }));
    trigger();  // a late trigger finds nothing
    EXPECT_TRUE(f->released.empty());  // dropped without onRelease
}

}  // namespace
