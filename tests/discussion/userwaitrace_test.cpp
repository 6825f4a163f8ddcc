#include "discussion/userwait.h"

#include "support/qtprinters.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

using namespace pellix;
using namespace pellix::discussion;
using namespace std::chrono_literals;

namespace {

struct Waiter {
    std::optional<std::optional<QString>> got;
    int resumed = 0;
};

QCoro::Task<void> waitOnce(std::shared_ptr<UserWait> wait, std::shared_ptr<Waiter> out, std::stop_token stop) {
    auto waiting = wait->wait(stop);
    out->got = co_await std::move(waiting);
    ++out->resumed;
}

// What other threads do to one wait while the main thread awaits it.
struct Race {
    const char *name;
    int senders;
    bool stopFromAThread;   // one more thread requests the stop
    bool waitAfterRelease;  // the wait begins only once the threads run
    bool dropOwnReference;  // the main thread lets go of the wait as it begins to wait
};

class UserWaitRace : public ::testing::TestWithParam<Race> {};

}  // namespace

// Whatever races the wait, its waiter resumes exactly once, with nothing or with one of the texts.
TEST_P(UserWaitRace, TheWaiterResumesOnceWithOneDelivery) {
    const Race r = GetParam();
    for (int round = 0; round < 100; ++round) {
        auto wait = UserWait::make();
        auto out = std::make_shared<Waiter>();
        std::stop_source stop;
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < r.senders; ++i)
            threads.emplace_back([&go, w = wait, i] {
                while (!go.load()) std::this_thread::yield();
                w->deliver(i % 2 ? std::optional<QString>(QStringLiteral("text %1").arg(i)) : std::nullopt);
            });
        if (r.stopFromAThread)
            threads.emplace_back([&go, &stop] {
                while (!go.load()) std::this_thread::yield();
                stop.request_stop();
            });
        std::optional<QCoro::Task<void>> task;
        if (!r.waitAfterRelease) task.emplace(waitOnce(wait, out, stop.get_token()));
        go = true;
        if (r.waitAfterRelease) task.emplace(waitOnce(wait, out, stop.get_token()));
        if (r.dropOwnReference) wait.reset();
        for (auto &t : threads) t.join();
        ASSERT_TRUE(test::runUntil([&] { return out->got.has_value(); })) << r.name << " round " << round;
        test::spinFor(1ms);
        EXPECT_EQ(out->resumed, 1);
        EXPECT_TRUE(!*out->got || out->got->value().startsWith(QStringLiteral("text "))) << out->got->value_or(QString()).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, UserWaitRace,
                         ::testing::Values(Race{"DeliveriesAndAStop", 3, true, false, false},
                                           Race{"ADeliveryAsTheWaitBegins", 1, false, true, false},
                                           Race{"AStopAsTheWaitBegins", 0, true, true, false},
                                           Race{"TheScreenLetsGo", 2, true, false, true}),
                         [](const ::testing::TestParamInfo<Race> &info) { return std::string(info.param.name); });
