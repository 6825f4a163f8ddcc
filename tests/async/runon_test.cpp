// runOn and onPool: the work runs on the context's thread or a pool, the caller resumes on its own.
#include "async/asyncevent.h"
#include "async/poolwork.h"
#include "async/runon.h"

#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <QThread>

#include <stdexcept>

using namespace pellix;

namespace {

struct Loop {
    QThread thread;
    QObject anchor;
    Loop() {
        anchor.moveToThread(&thread);
        thread.start();
    }
    ~Loop() {
        thread.quit();
        thread.wait();
    }
};

QCoro::Task<int> answerOn(QObject *context, QThread **ranOn, QThread **resumedOn) {
    auto task = async::runOn<int>(context, [ranOn]() -> QCoro::Task<int> {
        *ranOn = QThread::currentThread();
        co_return 42;
    });
    int v = co_await std::move(task);
    *resumedOn = QThread::currentThread();
    co_return v;
}

QCoro::Task<void> failOn(QObject *context) {
    auto task = async::runOn<void>(context, []() -> QCoro::Task<void> {
        throw std::runtime_error("refused");
        co_return;
    });
    co_await std::move(task);
}

}  // namespace

TEST(RunOn, RunsOnTheContextThreadAndResumesTheCallerOnItsOwn) {
    Loop loop;
    QThread *ranOn = nullptr, *resumedOn = nullptr;
    EXPECT_EQ(test::await(answerOn(&loop.anchor, &ranOn, &resumedOn)), 42);
    EXPECT_EQ(ranOn, &loop.thread);
    EXPECT_EQ(resumedOn, QThread::currentThread());
}

TEST(RunOn, AnErrorOfTheWorkReachesTheCaller) {
    Loop loop;
    EXPECT_THROW(test::await(failOn(&loop.anchor)), std::runtime_error);
}

namespace {

QCoro::Task<void> waitThenMark(async::AsyncEvent event, std::shared_ptr<std::atomic<bool>> resumed) {
    co_await event.wait();
    resumed->store(true);
}

}  // namespace

// Work that ends after the thread that awaited it has ended (a service's thread stopped while
// its store still answered) finds that thread's mailbox closed: nothing resumes, nothing crashes.
TEST(RunOn, AnAnswerAfterTheAwaitingThreadEndedIsDropped) {
    async::AsyncEvent event;
    auto resumed = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> suspended{false};
    {
        Loop loop;
        QMetaObject::invokeMethod(&loop.anchor, [&] {
            auto task = waitThenMark(event, resumed);  // left suspended when the task goes
            suspended = true;
        });
        ASSERT_TRUE(test::runUntil([&] { return suspended.load(); }));
    }
    event.set();
    test::spinFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(resumed->load());
}

namespace {

QCoro::Task<int> onOnePool(QThreadPool &pool, std::function<int()> work) {
    auto running = async::onPool<int>(pool, std::move(work));
    co_return co_await std::move(running);
}

}  // namespace

// Blocking work that throws (a library that cannot be opened) fails its awaiter instead of
// ending the process from the pool's thread, and the pool takes the next work.
TEST(OnPool, AnErrorOfTheWorkReachesTheAwaiterAndThePoolGoesOn) {
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    EXPECT_THROW(test::await(onOnePool(pool, []() -> int { throw std::runtime_error("cannot open"); })), std::runtime_error);
    EXPECT_EQ(test::await(onOnePool(pool, [] { return 7; })), 7);
}
