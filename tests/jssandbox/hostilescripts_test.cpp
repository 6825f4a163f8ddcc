#include "PellixJS/jscooperativesandbox.h"

#include "support/testsupport.h"

#include <gtest/gtest.h>

using namespace pellix::js;
using pellix::test::await;

// Scripts that loop for good unless every loop of theirs ticks: each hides its loop from a
// tokenizer that guesses at "/" or at contextual keywords, or loops through a single-statement
// body. The built-in iterators used never call back into the script, so only the loop's own
// tick can stop them.
TEST(JSHostileScriptTest, EveryHostileLoopEndsAtTheStepLimit) {
    const char *scripts[] = {
        "var x = {} / 1; while (true) {} /1/",
        "var f = function () {} / 1; while (true) {} /1/",
        "var C = class {} / 1; while (true) {} /1/",
        "var o = {return: 2}; var a = o.return / 1; while (true) {} /1/",
        "var await = 4; var a = await / 2; while (true) {} /1/",
        "var yield = 4; var a = yield / 2; while (true) {} /1/",
        "var of = 4; var a = of / 2; while (true) {} /1/",
        "var let = 4; var a = let / 2; while (true) {} /1/",
        "var s = `${ {} / 1 }`; while (true) {} /1/",
        "var a = 1 ? .5 : {} / 1; while (true) {} /1/",
        // After the line break, await is a name again.
        "var await = 4; var f = async () => 1\nawait / 1; while (true) {} /1/",
        "var await = 4; var f = async () => () => {}\nawait / 1; while (true) {} /1/",
        // A field named async, then a method that is not async.
        "var await = 3; class A { async\n m() { var x = await / 1; while (true) {} /1/ } }; new A().m()",
        // A set visits what is added while it is walked.
        "var s = new Set([1]); for (const v of s) s.delete(v), s.add(v);",
        "var s = new Set([1]); l: for (const v of s) s.delete(v), s.add(v);",
        "var s = new Set([1]); if (s) for (var v of s) s.delete(v), s.add(v); else ;",
        "var s = new Set([1]); for (const k in {a: 1}) for (const v of s) s.delete(v), s.add(v);",
        "var n = 0; do n++; while (true)",
        "x: while (1) continue x;",
        "for (;;) ;",
        // Tail calls in strict code reuse the frame: only the function entry's tick stops them.
        "'use strict'; class A { m() { return this.m() } } new A().m()",
        "'use strict'; var f = n => f(n + 1); f(0)",
        "async function f() { for (;;) await /x/ }; f()",
    };
    // No memory bound: the in-process sandbox refuses one it cannot hold.
    const JSLimits limits{2.0, 20'000, kJSNoMemoryLimit, 100'000, 1.0};
    const std::string stepsReply = jsErrorReply(message(JSStopReason::steps, limits));
    for (const char *script : scripts) {
        // A sandbox each: one that gave up on a spinning script takes no more.
        auto sandbox = JSCooperativeSandbox::make();
        EXPECT_EQ(
            await(sandbox->execute(QString::fromUtf8(script), limits, std::make_shared<JSWallClock>())).toStdString(),
            stepsReply)
            << script;
        EXPECT_FALSE(sandbox->hasStuckScript()) << script;
    }
}
