/*
 * Runs scripts in this process through JSScriptSession and compares the JSON reply and the stop
 * reason. With instrumentation on, the session adds ticks to the script, and these enforce the
 * step, time and memory limits. With it off, the script runs as written. The clock is passed in,
 * so the time limit can be tested without waiting.
 */
#include "PellixJS/jsscriptsession.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace pellix::js;

namespace {
// Moves on by one second each time it is read.
class SteppingClock final : public JSClock {
public:
    // now() is const, so the counter is mutable. The first read gives second 0, the next second 1,
    // whatever the real time is.
    JSInstant now() const override { return JSInstant{} + std::chrono::seconds(m_reads++); }

private:
    mutable std::atomic<long> m_reads{0};
};

const JSWallClock kWall;

JSLimits limitsWith(std::int64_t maxSteps, std::int64_t maxOutput = 100'000, std::int64_t memory = 268'435'456) {
    return JSLimits{5.0, maxSteps, memory, maxOutput, 1.5};
}

// Each call makes a new session, so globals or built-ins that one script replaced can't affect the
// next. Only the JSON is returned; tests that need the stop reason build the session themselves.
std::string run(const std::string &code, const JSLimits &limits = JSLimits::standard, bool instrument = true) {
    JSScriptSession session(limits, instrument, kWall);
    return session.run(std::string_view(code)).json;
}

struct Case {
    const char *code;
    const char *reply;
};
}  // namespace

TEST(JSScriptSessionTest, RepliesTable) {
    // An undefined result is written as the string "undefined". An object met twice is written
    // twice, and only a real cycle gives "[Circular]". 'ab' repeated 3,000,000 times would be
    // 6,000,000 characters, so it is refused before the string is built. Parse errors carry the
    // prefix "SyntaxError" alone, while one raised inside eval reaches the script as an Error that
    // wraps it.
    const Case cases[] = {
        {"1 + 2", R"({"result":3})"},
        {"let a = 1", R"({"result":"undefined"})"},
        {"'a/b'", R"({"result":"a/b"})"},
        // The tick must not end a function's directives: it stays strict.
        {"(function () { 'use strict'; return this === undefined })()", R"({"result":true})"},
        {"console.log('a', 1, {b: 2}, [1], null, undefined); console.warn('w'); 7",
         R"({"result":7,"console":"a 1 {\"b\":2} [1] null undefined\nw"})"},
        {"var x = {}; x.self = x; var y = {v: 1}; ({x: x, pair: [y, y]})",
         R"({"result":{"x":{"self":"[Circular]"},"pair":[{"v":1},{"v":1}]}})"},
        {"[10n, function f() {}, function () {}, Symbol('s')]",
         R"j({"result":["10n","[Function: f]","[Function]","Symbol(s)"]})j"},
        {"console.log('before'); throw new TypeError('bad')", R"({"error":"TypeError: bad","console":"before"})"},
        {"({ get bad() { throw new Error('nope') } })", R"({"error":"Failed to stringify result: Error: nope"})"},
        {"'ab'.repeat(3000000)", R"({"error":"RangeError: String.repeat result would exceed 5000000 characters"})"},
        {"'a'.padStart(6000000)", R"({"error":"RangeError: String.padStart length would exceed 5000000 characters"})"},
        {"'a'.padEnd(3, '-')", R"({"result":"a--"})"},
        {"new Function('a', 'b', 'return a * b')(6, 7)", R"({"result":42})"},
        // The reply is made with the engine's own built-ins, whatever the script replaced.
        {"JSON.stringify = () => 'hacked'; Array.prototype.join = null; console.log('x'); 5",
         R"({"result":5,"console":"x"})"},
        {"/* never closed", R"({"error":"SyntaxError: Multiline comment was not closed properly"})"},
        {"eval('for (;;) {')", R"({"error":"Error: SyntaxError: Unexpected end of script"})"},
        {"typeof __pellix_check + typeof __pellix_trip + typeof __pellix_instrument",
         R"({"result":"undefinedundefinedundefined"})"},
    };
    for (const auto &c : cases) EXPECT_EQ(run(c.code), c.reply) << c.code;
}

TEST(JSScriptSessionTest, ConsoleTakesLinesUntilTheCapThenMarksTruncation) {
    // The count is checked before a line is taken, so the line that crosses the cap is kept.
    // A console that reached the cap makes the whole reply longer than the cap, so the result
    // gives way to the size error, which still carries the console.
    EXPECT_EQ(run("console.log('12345678'); console.log('abcdef'); console.log('x'); 0", limitsWith(1'000'000, 10)),
              R"({"error":"The result was larger than 10 characters and was discarded.","console":"12345678\nabcdef\n[console output truncated]"})");
    // The whole reply is 33 characters, within the cap of 60, so the result and the console both
    // stay.
    EXPECT_EQ(run("console.log('123'); console.log('456'); 0", limitsWith(1'000'000, 60)),
              R"({"result":0,"console":"123\n456"})");
}

TEST(JSScriptSessionTest, ResultPastTheCapIsDiscarded) {
    // The 50 characters pass the cap of 20. The error that replaces the result is itself longer
    // than 20 but is not cut, and the one-character console is kept with it.
    EXPECT_EQ(run("console.log('c'); 'x'.repeat(50)", limitsWith(1'000'000, 20)),
              R"({"error":"The result was larger than 20 characters and was discarded.","console":"c"})");
}

TEST(JSScriptSessionTest, StepLimitStopsLoopsAndCaughtStopsAreStoppedAgain) {
    const auto steps = message(JSStopReason::steps, limitsWith(1000));
    // The recursion row has no loop, so calls must count as steps too. A script that catches the
    // stop must not carry on to a result such as 'swallowed'. Code compiled at run time by eval,
    // Function or the generator constructor has to be given ticks as well, or its loops would
    // never end.
    const char *scripts[] = {
        "for (;;) {}",
        "var n = 0; while (true) n++",
        "function r() { return r() + 1 } try { r() } catch (e) {} 'swallowed'",
        "var caught = 0; for (;;) { try { for (;;) {} } catch (e) { caught++ } }",
        "eval('for (;;) {}')",
        "new Function('for (;;) {}')()",
        "Object.getPrototypeOf(function* () {}).constructor('while (true) {}')().next()",
        "[1, 2, 3].map(x => { for (;;) {} })",
    };
    for (const char *code : scripts) {
        JSScriptSession session(limitsWith(1000), true, kWall);
        const auto outcome = session.run(std::string_view(code));
        EXPECT_EQ(outcome.json, jsErrorReply(steps)) << code;
        EXPECT_EQ(outcome.stopReason, JSStopReason::steps) << code;
    }
}

TEST(JSScriptSessionTest, TimeLimitIsReadFromTheSessionClock) {
    // One second passes per read, so a handful of reads use up the limit of 5. A session that read
    // the real clock would go on to spend its step budget and give another reason.
    SteppingClock clock;
    JSScriptSession session(JSLimits::standard, true, clock);
    // The line logged before the stop is kept in the error reply.
    const auto outcome = session.run(std::string_view("console.log('looping'); for (;;) {}"));
    EXPECT_EQ(outcome.json, jsErrorReply(message(JSStopReason::time, JSLimits::standard), "looping"));
    EXPECT_EQ(outcome.stopReason, JSStopReason::time);
}

TEST(JSScriptSessionTest, MemoryGrowthStopsTheScript) {
    // A billion steps keep the step limit out of the way. An array of 100,000 doubles takes about
    // 800,000 bytes, so some 42 turns reach the limit of 33,554,432.
    const JSLimits limits = limitsWith(1'000'000'000, 100'000, 32 << 20);
    JSScriptSession session(limits, true, kWall);
    const auto outcome = session.run(std::string_view("var keep = []; for (;;) keep.push(new Array(100000).fill(1.5))"));
    EXPECT_EQ(outcome.stopReason, JSStopReason::memory);
    EXPECT_EQ(outcome.json, jsErrorReply(message(JSStopReason::memory, limits)));
}

TEST(JSScriptSessionTest, WithoutInstrumentationTheEngineIsUntouched) {
    EXPECT_EQ(run("typeof __pellix_t", JSLimits::standard, false), R"({"result":"undefined"})");
    // Thirty million turns pass under a limit of 1000 steps, because steps are counted only in
    // instrumented code.
    EXPECT_EQ(run("function f() { var i = 0; while (i < 30000000) i++; return i } f()", limitsWith(1000), false),
              R"({"result":30000000})");
    // A direct eval sees the caller's locals. Called through a replacement function it would run
    // in global scope, and `local` would not be found.
    EXPECT_EQ(run("(function () { var local = 4; return eval('local * 2') })()", JSLimits::standard, false),
              R"({"result":8})");
    EXPECT_EQ(run("console.log([1]); 'ok'", JSLimits::standard, false), R"({"result":"ok","console":"[1]"})");
}
