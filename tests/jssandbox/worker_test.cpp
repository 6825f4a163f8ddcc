/*
 * Tests the worker program, first its request parsing and time zone lookup called directly, then
 * the built binary started through runWorkerProcess. A run sends one JSON request and checks the
 * raw output, the exit status and whether a signal ended it, before the host side turns these into
 * a reply. The statuses seen here are 0 for a reply, 2 for a bad request, 3 for the memory limit
 * or a sandbox that could not start, and 4 for the time limit.
 */
#include "jsworkermain.h"
#include "kernelsupport.h"

#include "PellixJS/jsworkerprocess.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>

using namespace pellix::js;
using pellix::jsworker::JSWorkerMain;

namespace {
constexpr std::int64_t kCap = 1 << 20;

// The time includes starting the process, so tests compare it only with lower bounds.
struct Timed {
    WorkerRun run;
    double seconds;
};

// The 20 seconds are there to catch a hang; they lie well above the time limits the tests use. A
// test that wants the kill itself passes a shorter time.
Timed runWorker(const std::string &request, double killAfter = 20, const char *path = PELLIX_TEST_WORKER) {
    const auto start = std::chrono::steady_clock::now();
    WorkerRun run = runWorkerProcess(path, request, killAfter, kCap);
    return {std::move(run), std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

const std::string kNotStarted = R"({"error":"The script sandbox could not start, so the script was not run."})";
}  // namespace

TEST(JSWorkerRequestTest, NumbersAreValidatedAndDefaulted) {
    struct Case {
        const char *request;
        double timeLimit;
        std::int64_t maxOutput;
        std::int64_t memory;
    };
    // A value of the wrong type, zero, a negative or a fraction where a whole number is needed
    // falls back to the default. A valid value that is too large is cut to the maximum instead:
    // 1e9 seconds become 3600, and an output limit beyond a signed 64-bit number becomes
    // 100,000,000. There is no lower bound above zero, so 1e-300 is kept.
    const Case cases[] = {
        {R"({"code":""})", 5, 100'000, 268'435'456},
        {R"({"code":"","timeLimit":"1","maxOutput":"9","memoryGrowthLimit":null})", 5, 100'000, 268'435'456},
        {R"({"code":"","timeLimit":0.25,"maxOutput":12,"memoryGrowthLimit":1048576})", 0.25, 12, 1'048'576},
        {R"({"code":"","timeLimit":-1,"maxOutput":0,"memoryGrowthLimit":-5})", 5, 100'000, 268'435'456},
        {R"({"code":"","timeLimit":1e-300,"maxOutput":1.5})", 1e-300, 100'000, 268'435'456},
        {R"({"code":"","timeLimit":1e9,"maxOutput":18446744073709551615,"memoryGrowthLimit":9223372036854775807})",
         3600, 100'000'000, 64LL << 30},
    };
    for (const auto &c : cases) {
        const auto request = JSWorkerMain::parseRequest(c.request);
        ASSERT_TRUE(request) << c.request;
        EXPECT_EQ(request->limits.timeLimit, c.timeLimit) << c.request;
        EXPECT_EQ(request->limits.maxOutputCharacters, c.maxOutput) << c.request;
        EXPECT_EQ(request->limits.memoryGrowthLimit, c.memory) << c.request;
        // The request has no field for steps, so the standard budget stays.
        EXPECT_EQ(request->limits.maxSteps, 20'000'000);
        EXPECT_FALSE(request->probe);
    }
    EXPECT_TRUE(JSWorkerMain::parseRequest(R"({"code":"x","probe":true})")->probe);
    // Only the JSON value true asks for a probe; the string "yes" does not.
    EXPECT_FALSE(JSWorkerMain::parseRequest(R"({"code":"x","probe":"yes"})")->probe);
    // A number past what a double holds is refused by the parser: the request is invalid.
    EXPECT_FALSE(JSWorkerMain::parseRequest(R"({"code":"x","timeLimit":1e999})"));
}

TEST(JSWorkerRequestTest, TimeZoneIsNamedFromTheZoneinfoLink) {
    QTemporaryDir dir;
    // Makes a symbolic link whose target need not exist, since the zone is taken from the link's
    // text. The returned string lives until the end of the full expression, long enough for the
    // c_str() passed on below.
    const auto link = [&](const char *name, const char *target) {
        const std::string path = (dir.path() + "/" + name).toStdString();
        EXPECT_EQ(::symlink(target, path.c_str()), 0);
        return path;
    };
    EXPECT_EQ(JSWorkerMain::timeZoneName(link("a", "/usr/share/zoneinfo/Europe/Berlin").c_str()), "Europe/Berlin");
    EXPECT_EQ(JSWorkerMain::timeZoneName(link("b", "../usr/share/zoneinfo/Etc/UTC").c_str()), "Etc/UTC");
    EXPECT_EQ(JSWorkerMain::timeZoneName(link("c", "/somewhere/else").c_str()), std::nullopt);
    EXPECT_EQ(JSWorkerMain::timeZoneName((dir.path() + "/missing").toStdString().c_str()), std::nullopt);
}

TEST(JSWorkerTest, BadRequestsAreAnsweredWithStatusTwo) {
    // Empty text, a value that is not an object, code that is not a string, text that is not JSON,
    // and a missing code field. The test is not skipped without seccomp, so it relies on the
    // request being refused before the sandbox is set up.
    for (const char *request : {"", "[1]", R"({"code":5})", "not json", R"({"script":"1"})"}) {
        const auto t = runWorker(request);
        EXPECT_EQ(t.run.output, R"({"error":"Invalid request."})") << request;
        EXPECT_FALSE(t.run.signaled);
        EXPECT_EQ(t.run.exitStatus, 2) << request;
    }
}

TEST(JSWorkerTest, RunsTheScriptUninstrumentedAndCapsTheConsole) {
    SKIP_WITHOUT_SECCOMP();
    auto t = runWorker(R"({"code":"typeof __pellix_t"})");
    EXPECT_EQ(t.run.output, R"({"result":"undefined"})");
    EXPECT_EQ(t.run.exitStatus, 0);
    t = runWorker(R"({"code":"console.log('12345678'); console.log('abcdef'); console.log('x'); 'a/b'","maxOutput":10})");
    EXPECT_EQ(t.run.output,
              R"({"error":"The result was larger than 10 characters and was discarded.","console":"12345678\nabcdef\n[console output truncated]"})");
    // The engine still works after the shut-in: dates, compilers, the collector.
    t = runWorker(R"({"code":"var a = []; for (var i = 0; i < 300000; i++) a.push({i: i}); [a.length, new Date(0).toISOString()]"})");
    // 300,000 live objects make the heap grow and the collector run after the system calls have
    // been restricted.
    EXPECT_EQ(t.run.output, R"({"result":[300000,"1970-01-01T00:00:00.000Z"]})");
}

TEST(JSWorkerTest, ProbeReportsTheSandboxWithSortedKeys) {
    SKIP_WITHOUT_SECCOMP();
    const auto t = runWorker(R"j({"code":"console.log('p'); ({z: 1, a: 2})","probe":true})j");
    EXPECT_EQ(t.run.exitStatus, 0);
    // A probe reply has its keys sorted at both levels. A normal reply puts the result first and
    // keeps the script's own order, z before a.
    EXPECT_EQ(t.run.output, R"({"console":"p","result":{"a":2,"z":1},"sandboxed":true})");
}

TEST(JSWorkerTest, PassingTheMemoryLimitEndsWithStatusThreeAndNoOutput) {
    SKIP_WITHOUT_SECCOMP();
    const auto t = runWorker(
        R"j({"code":"var keep = []; for (;;) keep.push(new Array(100000).fill(1.5))","memoryGrowthLimit":33554432})j");
    EXPECT_FALSE(t.run.signaled);
    // The empty output matters as much as the status. A sandbox that could not start also ends
    // with 3 but writes an error, and the host gives the memory text only when nothing was
    // written.
    EXPECT_EQ(t.run.exitStatus, JSWorkerMain::memoryExitCode);
    EXPECT_EQ(t.run.output, "");
    std::printf("[ memory ] status 3 after %.2f s\n", t.seconds);
}

TEST(JSWorkerTest, EndlessLoopEndsWithStatusFourAfterTheLimitAndASecond) {
    SKIP_WITHOUT_SECCOMP();
    const auto t = runWorker(R"({"code":"for (;;) {}","timeLimit":1})");
    // The worker ended by its own clock, at the limit of 1 plus one second, and not by the kill
    // set for 20 seconds.
    EXPECT_FALSE(t.run.timedOut);
    EXPECT_EQ(t.run.exitStatus, JSWorkerMain::timeExitCode);
    EXPECT_EQ(t.run.output, "");
    EXPECT_GE(t.seconds, 2.0);
    std::printf("[ time ] status 4 after %.2f s\n", t.seconds);
}

TEST(JSWorkerTest, TimeLimitOfAnotherTypeTakesTheDefault) {
    SKIP_WITHOUT_SECCOMP();
    // With "0.1" honoured the worker would end itself after 1.1 s; the default 5 s outlasts the kill.
    const auto t = runWorker(R"({"code":"for (;;) {}","timeLimit":"0.1"})", 2.5);
    // Still running at 2.5 seconds, the worker was killed from outside, so both flags are set and
    // there is no exit status of its own.
    EXPECT_TRUE(t.run.timedOut);
    EXPECT_TRUE(t.run.signaled);
}

TEST(JSWorkerTest, WithoutSeccompTheSandboxCouldNotStartAndNothingRuns) {
    // The helper installs a filter that refuses seccomp and then replaces itself with the worker.
    // Filters survive execve, so the worker meets the refusal when it tries to shut itself in.
    auto t = runWorker(R"({"code":"'ran'"})", 20, PELLIX_TEST_REFUSE_SECCOMP);
    EXPECT_EQ(t.run.output, kNotStarted);
    EXPECT_EQ(t.run.exitStatus, 3);
    // A probe reports it and does not run the script either.
    t = runWorker(R"({"code":"'ran'","probe":true})", 20, PELLIX_TEST_REFUSE_SECCOMP);
    // The probe adds "sandboxed":false to the same error, and 'ran' does not appear in either
    // reply.
    EXPECT_EQ(t.run.output,
              R"({"error":"The script sandbox could not start, so the script was not run.","sandboxed":false})");
    EXPECT_EQ(t.run.exitStatus, 3);
}
