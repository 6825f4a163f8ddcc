// Hostile scripts against both paths: the worker process and the in-process sandbox.
#include "PellixJS/jscooperativesandbox.h"
#include "PellixJS/jsprocesssandbox.h"

#include "kernelsupport.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

using namespace pellix::js;
using pellix::test::await;

namespace {
constexpr std::int64_t kUnlimitedSteps = 1'000'000'000'000;

JSLimits limits(double time, std::int64_t steps, std::int64_t memory, std::int64_t output) {
    return JSLimits{time, steps, memory, output, 0.5};
}

// A 36-byte module whose exported function is `loop br 0`.
constexpr const char *kWasmSpin =
    "var bytes = new Uint8Array([0,97,115,109,1,0,0,0,1,4,1,96,0,0,3,2,1,0,7,5,1,1,102,0,0,"
    "10,9,1,7,0,3,64,12,0,11,11]);"
    "new WebAssembly.Instance(new WebAssembly.Module(bytes)).exports.f()";

std::string stop(JSStopReason reason, const JSLimits &l) { return jsErrorReply(message(reason, l)); }
}  // namespace

TEST(SandboxLimitsTest, HostileScriptsAreHeldInBothPaths) {
    SKIP_WITHOUT_SECCOMP();
    const JSLimits time = limits(1, kUnlimitedSteps, kJSNoMemoryLimit, 100'000);
    const JSLimits steps = limits(1, 10'000, kJSNoMemoryLimit, 100'000);
    // The memory cases get room in time, so a starved worker still meets its memory bound first.
    const JSLimits memory = limits(60, kUnlimitedSteps, 64 << 20, 100'000);
    const JSLimits output = limits(5, kUnlimitedSteps, kJSNoMemoryLimit, 1000);
    // Where the answer is not a bound, time is only a hang catcher: a worker slow to start on a
    // busy machine must not meet it first.
    const JSLimits roomy = limits(60, kUnlimitedSteps, kJSNoMemoryLimit, 100'000);
    const std::string noWasm = R"({"error":"ReferenceError: Can't find variable: WebAssembly"})";
    struct Case {
        const char *name;
        const char *code;
        JSLimits limits;
        std::string inWorker;   // the worker runs scripts without ticks: its clock stops them
        std::string inProcess;
    };
    const Case cases[] = {
        {"endless loop", "for (;;) {}", time, stop(JSStopReason::time, time), stop(JSStopReason::time, time)},
        {"endless recursion caught and retried", "function f() { try { f() } catch (e) { f() } } f()", steps,
         stop(JSStopReason::time, steps), stop(JSStopReason::steps, steps)},
        // In process one built-in call takes it all before the next tick, so no bound is held there.
        {"one big allocation", "new Uint8Array(512 * 1024 * 1024).fill(1).length", memory,
         stop(JSStopReason::memory, memory), jsErrorReply(JSCooperativeSandbox::memoryRefusal(memory))},
        {"many small allocations", "var keep = []; for (;;) keep.push(new Array(100000).fill(1.5))", memory,
         stop(JSStopReason::memory, memory), jsErrorReply(JSCooperativeSandbox::memoryRefusal(memory))},
        {"WebAssembly spin", kWasmSpin, roomy, noWasm, noWasm},
        {"WebAssembly reached another way", "typeof globalThis.WebAssembly + typeof this['Web' + 'Assembly']", roomy,
         R"({"result":"undefinedundefined"})", R"({"result":"undefinedundefined"})"},
        {"huge result", "'x'.repeat(1e6)", output,
         R"({"error":"The result was larger than 1000 characters and was discarded."})",
         R"({"error":"The result was larger than 1000 characters and was discarded."})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto worker = await(JSProcessSandbox::execute(c.code, c.limits, JSProcessSandbox::workerURL()));
        ASSERT_TRUE(worker.has_value());
        EXPECT_EQ(worker->toStdString(), c.inWorker);
        const QString inProcess = await(JSCooperativeSandbox::make()->execute(c.code, c.limits, std::make_shared<JSWallClock>()));
        EXPECT_EQ(inProcess.toStdString(), c.inProcess);
    }
}

TEST(SandboxLimitsTest, ConsoleFloodIsCutAtTheOutputLimitInBothPaths) {
    SKIP_WITHOUT_SECCOMP();
    const JSLimits l = limits(5, kUnlimitedSteps, kJSNoMemoryLimit, 1000);
    const char *code = "for (var i = 0; i < 100000; i++) console.log('y'.repeat(100)); 1";
    // The console passed the cap, so the result goes too; the console keeps what it took.
    std::string expected = R"({"error":"The result was larger than 1000 characters and was discarded.","console":")";
    for (int i = 0; i < 10; ++i) expected += std::string(100, 'y') + "\\n";
    expected += R"([console output truncated]"})";
    const auto worker = await(JSProcessSandbox::execute(code, l, JSProcessSandbox::workerURL()));
    ASSERT_TRUE(worker.has_value());
    EXPECT_EQ(worker->toStdString(), expected);
    EXPECT_EQ(await(JSCooperativeSandbox::make()->execute(code, l, std::make_shared<JSWallClock>())).toStdString(), expected);
}
