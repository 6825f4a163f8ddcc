#include "async/sleep.h"
#include "async/taskhandle.h"
#include "support/testsupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

using namespace pellix::async;
using namespace std::chrono_literals;

TEST(SpawnOnMain, BodyStartsOnALaterTurn) {
    bool ran = false;
    auto handle = spawnOnMain([&](std::stop_token) -> QCoro::Task<void> {
        ran = true;
        co_return;
    });
    EXPECT_FALSE(ran);
    EXPECT_FALSE(handle.isDone());
    ASSERT_TRUE(pellix::test::runUntil([&] { return handle.isDone(); }));
    EXPECT_TRUE(ran);
}

TEST(SpawnOnMain, CancelWakesASleeperOnALaterTurn) {
    bool sleptFully = true;
    bool woke = false;
    auto handle = spawnOnMain([&](std::stop_token stop) -> QCoro::Task<void> {
        const std::chrono::milliseconds forever = 60s;
        sleptFully = co_await sleepFor(forever, stop);
        woke = true;
    });
    pellix::test::spinFor(20ms);  // the body is now asleep
    ASSERT_FALSE(woke);

    handle.cancel();
    handle.cancel();  // idempotent
    EXPECT_FALSE(woke) << "the sleeper must not resume inside cancel()";
    EXPECT_TRUE(handle.isCancelled());
    ASSERT_TRUE(pellix::test::runUntil([&] { return handle.isDone(); }, 2s));
    EXPECT_TRUE(woke);
    EXPECT_FALSE(sleptFully);
}

TEST(SpawnOnMain, CancelFromAnotherThreadWakesTheSleeperOnItsOwnThread) {
    QThread *resumedOn = nullptr;
    auto handle = spawnOnMain([&](std::stop_token stop) -> QCoro::Task<void> {
        const std::chrono::milliseconds forever = 60s;
        co_await sleepFor(forever, stop);
        resumedOn = QThread::currentThread();
    });
    pellix::test::spinFor(20ms);
    std::thread([&] { handle.cancel(); }).join();
    ASSERT_TRUE(pellix::test::runUntil([&] { return handle.isDone(); }, 2s));
    EXPECT_EQ(resumedOn, QCoreApplication::instance()->thread());
}

TEST(SleepFor, WholeDurationAnswersTrue) {
    auto body = []() -> QCoro::Task<bool> { co_return co_await sleepFor(15ms); };
    EXPECT_TRUE(pellix::test::await(body()));
}

TEST(SleepFor, AlreadyStoppedTokenAnswersFalseAtOnce) {
    std::stop_source src;
    src.request_stop();
    auto body = [](std::stop_token t) -> QCoro::Task<bool> {
        const std::chrono::milliseconds forever = 60s;
        co_return co_await sleepFor(forever, t);
    };
    EXPECT_FALSE(pellix::test::await(body(src.get_token())));
}

TEST(TaskHandle, ThreeWaitersAllResume) {
    AsyncEvent release;
    auto work = spawnOnMain([release](std::stop_token) -> QCoro::Task<void> { co_await release.wait(); });
    int resumed = 0;
    std::vector<TaskHandle> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.push_back(spawnOnMain([work, &resumed](std::stop_token) -> QCoro::Task<void> {
            co_await work.waitUntilDone();
            ++resumed;
        }));
    }
    pellix::test::spinFor(20ms);
    EXPECT_EQ(resumed, 0);
    release.set();
    ASSERT_TRUE(pellix::test::runUntil([&] { return resumed == 3; }, 2s));
    EXPECT_TRUE(work.isDone());
}

TEST(TaskHandle, DefaultHandleIsDoneAndAwaitingItDoesNotSuspend) {
    TaskHandle done;
    EXPECT_TRUE(done.isDone());
    auto body = [done]() -> QCoro::Task<int> {
        co_await done.waitUntilDone();
        co_return 7;
    };
    EXPECT_EQ(pellix::test::await(body()), 7);
}

TEST(TaskHandle, AnErrorEscapingTheBodyStillEndsTheTask) {
    auto handle = spawnOnMain([](std::stop_token) -> QCoro::Task<void> {
        throw std::runtime_error("boom");
        co_return;
    });
    ASSERT_TRUE(pellix::test::runUntil([&] { return handle.isDone(); }, 2s));
}
