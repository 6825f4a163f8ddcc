/*
 * Checks how the coordinator queues approval requests, shows one at a time and settles each by an
 * answer, a time-out or a cancellation. A request is started as a coroutine whose decision lands
 * in a numbered slot, while its time-out runs on the hand-moved clock. The tests first wait until
 * the expected timers are asleep, since a timer that began after the clock had moved would count
 * from the later time. Then they move the clock, answer or stop a token, and spin until the slot
 * fills.
 */
#include "fakesleep.h"
#include "support/testsupport.h"
#include "toolapproval/toolapprovalcoordinator.h"
#include "toolapproval/toolapprovalpolicy.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::toolapproval;
using namespace std::chrono_literals;
using D = ToolApprovalDecision;

namespace {

// The slot is written only once the decision is there, so an empty optional means that the request
// is still waiting.
QCoro::Task<void> ask(ToolApprovalCoordinator &c, ToolApprovalRequest r, std::stop_token stop, std::optional<D> &out) {
    out = co_await c.requestToolApproval(std::move(r), std::move(stop));
}

struct CoordinatorFixture : ::testing::Test {
    // Declared before the coordinator because the function passed to it points into this object,
    // which must be built earlier and destroyed later.
    approvaltest::FakeSleep sleeper;
    std::shared_ptr<ToolApprovalCoordinator> coordinator = std::make_shared<ToolApprovalCoordinator>(sleeper.function());
    std::vector<QString> seen;  // what onCurrentChange was given, "-" for nothing
    std::vector<QCoro::Task<void>> tasks;
    // Running coroutines hold references to these slots, so the vector gets its eight elements up
    // front and must not grow.
    std::vector<std::optional<D>> results = std::vector<std::optional<D>>(8);

    void SetUp() override {
        coordinator->onCurrentChange = [this](const std::optional<ToolApprovalRequest> &r) {
            seen.push_back(r ? r->toolName : QStringLiteral("-"));
        };
    }
    ToolApprovalRequest request(const QString &name) {
        return ToolApprovalRequest::make(name, "{}", ToolApprovalReason::writesData, true, "Chat", name, std::nullopt, std::nullopt);
    }
    void start(int slot, const QString &name, std::stop_token stop = {}) {
        tasks.push_back(ask(*coordinator, request(name), stop, results[slot]));
    }
    bool settle(int timers) {
        // Ended sleeps are not counted, so the number is that of requests still waiting on a
        // timer, not of all requests started.
        return pellix::test::runUntil([&] { return sleeper.sleeping() == timers; });
    }
};

}  // namespace

TEST_F(CoordinatorFixture, OneAtATimeFirstInFirstOut) {
    start(0, "first");
    start(1, "second");
    ASSERT_TRUE(settle(2));
    EXPECT_EQ(coordinator->current()->toolName, "first");
    EXPECT_EQ(coordinator->pendingCount(), 2);
    coordinator->answer(D::alwaysAllow);
    ASSERT_TRUE(pellix::test::runUntil([&] { return results[0].has_value(); }));
    EXPECT_EQ(results[0], D::alwaysAllow);
    EXPECT_FALSE(results[1]);
    // The end of a request is reported as nothing shown, even when the next one takes its place.
    EXPECT_EQ(seen, (std::vector<QString>{"first", "-", "second"}));
    coordinator->answer(D::allowOnce);
    ASSERT_TRUE(pellix::test::runUntil([&] { return results[1].has_value(); }));
    EXPECT_EQ(results[1], D::allowOnce);
    EXPECT_EQ(coordinator->pendingCount(), 0);
    coordinator->answer(D::deny);  // nothing shown: nothing happens
    EXPECT_EQ(seen.size(), 4u);
}

// The time-out runs from the request: 250 s spent queued leaves 50 s once shown.
TEST_F(CoordinatorFixture, TheTimeOutIsCountedFromTheRequest) {
    start(0, "first");
    ASSERT_TRUE(settle(1));
    sleeper.advance(50s);
    start(1, "second");
    ASSERT_TRUE(settle(2));
    sleeper.advance(249s);  // t = 299
    // Gives a denial that came too early the time to arrive; checked straight away, the slot might
    // be empty only because nothing had run yet.
    pellix::test::spinFor(20ms);
    EXPECT_FALSE(results[0]);
    sleeper.advance(1s);  // t = 300: the first runs out, the second is shown having waited 250 s
    ASSERT_TRUE(pellix::test::runUntil([&] { return results[0].has_value(); }));
    EXPECT_EQ(results[0], D::deny);
    EXPECT_EQ(coordinator->current()->toolName, "second");
    // The second request was made at t = 50, so its deadline is 350: t = 349 must leave it open
    // and t = 350 must end it.
    sleeper.advance(49s);
    pellix::test::spinFor(20ms);
    EXPECT_FALSE(results[1]);
    sleeper.advance(1s);  // 50 s after it was shown
    ASSERT_TRUE(pellix::test::runUntil([&] { return results[1].has_value(); }));
    EXPECT_EQ(results[1], D::deny);
    EXPECT_EQ(seen, (std::vector<QString>{"first", "-", "second", "-"}));
}

TEST_F(CoordinatorFixture, AQueuedRequestThatTimesOutNeverBecomesCurrent) {
    coordinator->setTimeout(1000);
    start(0, "shown");
    coordinator->setTimeout(300);  // only for requests made from now on
    start(1, "queued");
    ASSERT_TRUE(settle(2));
    // This is past the queued request's deadline of 300 but short of the shown one's 1000, which
    // the later 699 s reach exactly.
    sleeper.advance(301s);
    ASSERT_TRUE(pellix::test::runUntil([&] { return results[1].has_value(); }));
    EXPECT_EQ(results[1], D::deny);
    EXPECT_FALSE(results[0]);
    EXPECT_EQ(coordinator->current()->toolName, "shown");
    EXPECT_EQ(coordinator->pendingCount(), 1);
    EXPECT_EQ(seen, std::vector<QString>{"shown"}) << "the queued request was never shown";
    sleeper.advance(699s);
    ASSERT_TRUE(pellix::test::runUntil([&] { return results[0].has_value(); }));
    EXPECT_EQ(results[0], D::deny);
}

TEST_F(CoordinatorFixture, CancellationAnswersDeny) {
    std::stop_source shownStop, queuedStop, early;
    early.request_stop();
    start(0, "shown", shownStop.get_token());
    start(1, "queued", queuedStop.get_token());
    start(2, "third");
    start(3, "already-cancelled", early.get_token());
    // Four requests but three timers: the one whose token was stopped beforehand keeps none, and
    // its slot is already filled.
    ASSERT_TRUE(settle(3));
    EXPECT_EQ(results[3], D::deny);

    queuedStop.request_stop();
    ASSERT_TRUE(pellix::test::runUntil([&] { return results[1].has_value(); }));
    EXPECT_EQ(results[1], D::deny);
    EXPECT_EQ(coordinator->current()->toolName, "shown");
    EXPECT_EQ(coordinator->pendingCount(), 2);

    shownStop.request_stop();
    ASSERT_TRUE(pellix::test::runUntil([&] { return results[0].has_value(); }));
    EXPECT_EQ(results[0], D::deny);
    EXPECT_EQ(coordinator->current()->toolName, "third");
    EXPECT_EQ(seen, (std::vector<QString>{"shown", "-", "third"})) << "neither the cancelled nor the queued one was shown";
    coordinator->answer(D::allowOnce);
    ASSERT_TRUE(pellix::test::runUntil([&] { return results[2].has_value(); }));
    EXPECT_EQ(results[2], D::allowOnce);
}

TEST_F(CoordinatorFixture, ATimeOutOfZeroDeniesAtOnceAndInstallingMakesThePresenter) {
    coordinator->setTimeout(0);
    start(0, "now");
    ASSERT_TRUE(pellix::test::runUntil([&] { return results[0].has_value(); }));
    EXPECT_EQ(results[0], D::deny);
    // Even a request that has no time to wait is shown and then withdrawn.
    EXPECT_EQ(seen, (std::vector<QString>{"now", "-"}));

    ToolApprovalPolicy policy(std::make_shared<platform::InMemoryDefaults>());
    auto installed = ToolApprovalCoordinator::install(policy, sleeper.function());
    EXPECT_EQ(policy.presenter().get(), installed.get());
    installed.reset();
    EXPECT_FALSE(policy.presenter()) << "held weakly";
}
