#include "PellixJS/jsprocesssandbox.h"

#include "kernelsupport.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <chrono>

using namespace pellix::js;
using pellix::test::await;

namespace {
const QString kWorker = QStringLiteral(PELLIX_TEST_WORKER);
QString fixture(const char *name) { return QStringLiteral(PELLIX_TEST_FIXTURES "/") + QString::fromUtf8(name); }

JSLimits limits(double timeLimit, std::int64_t maxOutput = 100'000, std::int64_t memory = 268'435'456) {
    return JSLimits{timeLimit, 20'000'000, memory, maxOutput, 1.5};
}

std::optional<QString> execute(const QString &code, const JSLimits &l, std::optional<QString> worker) {
    return await(JSProcessSandbox::execute(code, l, std::move(worker)));
}

QString q(const std::string &s) { return QString::fromStdString(s); }
}  // namespace

TEST(JSProcessSandboxTest, WorkerIsFoundOnlyWhenExecutable) {
    qputenv("PELLIX_JS_WORKER", kWorker.toUtf8());
    EXPECT_EQ(JSProcessSandbox::workerURL(), kWorker);
    qputenv("PELLIX_JS_WORKER", fixture("notexecutable.sh").toUtf8());
    EXPECT_EQ(JSProcessSandbox::workerURL(), std::nullopt);  // nothing beside the test binary either
    EXPECT_EQ(execute("1", JSLimits::standard, std::nullopt), std::nullopt);
    EXPECT_EQ(execute("1", JSLimits::standard, QStringLiteral("/nonexistent/PellixJSWorker")), std::nullopt);
}

TEST(JSProcessSandboxTest, ScriptRunsInTheWorker) {
    SKIP_WITHOUT_SECCOMP();
    EXPECT_EQ(execute("console.log('hi'); [1, 'é', 2 ** 10]", JSLimits::standard, kWorker),
              QStringLiteral(R"({"result":[1,"é",1024],"console":"hi"})"));
    EXPECT_EQ(execute("throw new Error('x')", JSLimits::standard, kWorker), QStringLiteral(R"({"error":"Error: x"})"));
}

TEST(JSProcessSandboxTest, EndlessLoopGetsTheTimeTextHalfASecondAfterTheLimit) {
    SKIP_WITHOUT_SECCOMP();
    const auto start = std::chrono::steady_clock::now();
    const auto reply = execute("for (;;) {}", limits(1), kWorker);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(reply, q(jsErrorReply(message(JSStopReason::time, limits(1)))));
    EXPECT_GE(seconds, 1.5);
    std::printf("[ time ] answered after %.2f s\n", seconds);
}

TEST(JSProcessSandboxTest, MemoryLimitGivesTheMemoryText) {
    SKIP_WITHOUT_SECCOMP();
    const auto l = limits(20, 100'000, 32 << 20);
    EXPECT_EQ(execute("var keep = []; for (;;) keep.push(new Array(100000).fill(1.5))", l, kWorker),
              q(jsErrorReply(message(JSStopReason::memory, l))));
}

TEST(JSProcessSandboxTest, HowTheProcessEndedMapsToTheReply) {
    const std::string unexpected = jsErrorReply("The script's process ended unexpectedly, so it produced no result.");
    struct Case {
        const char *fixture;
        JSLimits limits;
        std::string reply;
    };
    const Case cases[] = {
        {"silent.sh", limits(5), jsErrorReply("The script produced no result.")},
        {"status3.sh", limits(5), jsErrorReply(message(JSStopReason::memory, limits(5)))},
        {"sigquit.sh", limits(5), unexpected},
        {"ownreply.sh", limits(5), R"({"b":1,"a":"x\/y"})"},
        {"hangs.sh", limits(0.5), jsErrorReply(message(JSStopReason::time, limits(0.5)))},
        {"writes4104.sh", limits(5, 1), "{" + std::string(4103, 'x')},
        {"writes4105.sh", limits(5, 1), jsErrorReply("The script's output was larger than 4104 bytes, so it was discarded.")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(execute("1", c.limits, fixture(c.fixture)), q(c.reply)) << c.fixture;
    }
}

TEST(JSProcessSandboxTest, WorkerStartsBareInItsOwnGroupAtALowerPriority) {
    const auto reply = execute("1", JSLimits::standard, fixture("reportsstart.sh"));
    ASSERT_TRUE(reply);
    const auto r = nlohmann::json::parse(reply->toStdString());
    EXPECT_EQ(r["env"], "PWD=/");
    EXPECT_EQ(r["cwd"], "/");
    EXPECT_EQ(r["nice"].get<int>(), std::min(19, ::getpriority(PRIO_PROCESS, 0) + 10));
    EXPECT_EQ(r["pgid"], r["pid"]);
}

TEST(JSProcessSandboxTest, WorkerThatDoesNotReadItsInputIsJudgedAsUsual) {
    const QString big(4 << 20, QLatin1Char('x'));  // far more than a pipe holds
    EXPECT_EQ(execute(big, limits(5), fixture("silent.sh")), q(jsErrorReply("The script produced no result.")));
}

TEST(JSProcessSandboxTest, OutputCapSaturates) {
    EXPECT_EQ(JSProcessSandbox::outputCap(JSLimits::standard), 804'096);
    EXPECT_EQ(JSProcessSandbox::outputCap(limits(5, INT64_MAX)), INT64_MAX);
    const auto request = JSProcessSandbox::request("a\"b", JSLimits::standard);
    ASSERT_TRUE(request);
    EXPECT_EQ(*request, R"({"code":"a\"b","maxOutput":100000,"memoryGrowthLimit":268435456,"timeLimit":5.0})");
}
