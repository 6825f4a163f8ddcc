#include "PellixJS/jscooperativesandbox.h"

#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace pellix::js;
using pellix::test::await;

namespace {
std::shared_ptr<const JSClock> wall() { return std::make_shared<JSWallClock>(); }
QString q(const std::string &s) { return QString::fromStdString(s); }
// Scripts run here only without a memory bound (one built-in call could pass any bound).
JSLimits standardWithoutMemoryBound() {
    JSLimits l = JSLimits::standard;
    l.memoryGrowthLimit = kJSNoMemoryLimit;
    return l;
}
double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
}  // namespace

TEST(JSCooperativeSandboxTest, QuickScriptAnswersWithTheSessionReply) {
    auto sandbox = JSCooperativeSandbox::make();
    const JSLimits standard = standardWithoutMemoryBound();
    EXPECT_EQ(await(sandbox->execute("console.log('x'); typeof __pellix_t", standard, wall())),
              QStringLiteral(R"({"result":"function","console":"x"})"));
    // Deep recursion hits the engine's stack limit on the script thread, not a crash.
    EXPECT_EQ(await(sandbox->execute("function r(n) { return n ? r(n - 1) + 1 : 0 } r(1e6)", standard, wall())),
              QStringLiteral(R"({"error":"RangeError: Maximum call stack size exceeded."})"));
    EXPECT_FALSE(sandbox->hasStuckScript());
}

TEST(JSCooperativeSandboxTest, EndlessLoopEndsWithTheTimeTextAtTheLimit) {
    // The standard 5 s; the step budget is lifted, since 20,000,000 bare turns take less than
    // 5 s on a fast machine and would stop the loop first.
    JSLimits limits = standardWithoutMemoryBound();
    limits.maxSteps = 1'000'000'000'000;
    const auto start = std::chrono::steady_clock::now();
    const QString reply = await(JSCooperativeSandbox::make()->execute("var n = 0; for (;;) { n++ }", limits, wall()));
    const double seconds = since(start);
    EXPECT_EQ(reply.toStdString(), jsErrorReply(message(JSStopReason::time, limits)));
    EXPECT_GE(seconds, 5.0);
    std::printf("[ time ] endless loop answered after %.2f s\n", seconds);
}

TEST(JSCooperativeSandboxTest, EndlessLoopUnderTheStandardLimitsIsStopped) {
    const auto start = std::chrono::steady_clock::now();
    const auto l = standardWithoutMemoryBound();
    const QString reply = await(JSCooperativeSandbox::make()->execute("for (;;) {}", l, wall()));
    const std::string text = reply.toStdString();
    EXPECT_TRUE(text == jsErrorReply(message(JSStopReason::steps, l)) || text == jsErrorReply(message(JSStopReason::time, l)))
        << text;
    std::printf("[ standard ] %s after %.2f s\n", text.find("step budget") != std::string::npos ? "steps" : "time",
                since(start));
}

TEST(JSCooperativeSandboxTest, StuckBuiltInIsGivenUpOnAndBlocksUntilItEnds) {
    auto sandbox = JSCooperativeSandbox::make();
    // One backtracking regular expression: a single built-in call with no tick inside. It runs
    // about 0.4 s here, so the sandbox gives up on it after a tenth of that, loaded or not.
    const JSLimits l{0.05, 20'000'000, kJSNoMemoryLimit, 100'000, 0.05};
    const auto start = std::chrono::steady_clock::now();
    const QString reply = await(sandbox->execute("/(a+)+b/.test('a'.repeat(28))", l, wall()));
    EXPECT_EQ(reply, q(jsErrorReply(message(JSStopReason::stuck, l))));
    std::printf("[ stuck ] given up after %.2f s\n", since(start));
    ASSERT_TRUE(sandbox->hasStuckScript());
    EXPECT_EQ(await(sandbox->execute("1", l, wall())), q(jsErrorReply(message(JSStopReason::unavailable, l))));
    ASSERT_TRUE(pellix::test::runUntil([&] { return !sandbox->hasStuckScript(); }, std::chrono::seconds(120)));
    std::printf("[ stuck ] thread ended after %.2f s\n", since(start));
    EXPECT_EQ(await(sandbox->execute("2", l, wall())), QStringLiteral(R"({"result":2})"));
}
