/*
 * Feeds small scripts to the instrumenter and compares the text that comes back byte for byte,
 * with calls to __pellix_t expected in function bodies, loops and the braced bodies of if, else
 * and try. The tokenizer is then checked by itself, because telling a regular expression from a
 * division decides which later keywords and braces the rewrite sees as code. The last test goes
 * through JSSafeInstrumentation::prepare, which hands its refusal back as a value, where
 * JSInstrumenter::instrument throws a Failure.
 */
#include "PellixJS/jsinstrumenter.h"

#include "PellixJS/jsengine.h"
#include "PellixJS/jsutf.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace pellix::js;

namespace {
struct Case {
    const char *name;
    const char *input;
    // Null means the script must come back unchanged, as for a switch body, a plain block or loop
    // words inside strings and comments.
    const char *output;
};

// The tick comes first in a comma expression, so the loop still tests its own condition. An empty
// for condition becomes "__pellix_t(), true", because the tick's own undefined would end the loop
// at once. A for-of or for-in with a single statement has no condition to extend, so its body
// becomes "if (__pellix_t(), 0); else ...": the 0 sends each pass to the else branch. That inner
// if already owns an else, so a following "else w" still belongs to the outer if.
const Case kRewrites[] = {
    {"declarations and an expression", "var a = 1; let b = a + 2;\n// c\nb * 3 /* end */", nullptr},
    {"if block", "if (x) { y(); }", "if (x) {__pellix_t(); y(); }"},
    {"while condition", "while (i < 3) i++;", "while (__pellix_t(), i < 3) i++;"},
    {"do-while", "do { i++ } while (i < 3)", "do {__pellix_t(); i++ } while (__pellix_t(), i < 3)"},
    {"for without condition", "for (;;) {}", "for (; __pellix_t(), true;) {__pellix_t();}"},
    {"for with condition", "for (let i = 0; i < n; i++) s += i;", "for (let i = 0; __pellix_t(), i < n; i++) s += i;"},
    {"for-of block", "for (const k of xs) { f(k) }", "for (const k of xs) {__pellix_t(); f(k) }"},
    {"for-in single statement", "for (const k in o) f(k);", "for (const k in o) if (__pellix_t(), 0); else f(k);"},
    {"labelled for-of single statement", "l: for (x of y) continue l;",
     "l: for (x of y) if (__pellix_t(), 0); else continue l;"},
    {"else after a single-statement for-of stays with its if", "if (a) for (x of y) z; else w",
     "if (a) for (x of y) if (__pellix_t(), 0); else z; else w"},
    {"division after an object literal", "var x = {} / 1; while (true) {} /1/",
     "var x = {} / 1; while (__pellix_t(), true) {__pellix_t();} /1/"},
    {"division after a function expression", "x = function () {} / 2", "x = function () {__pellix_t();} / 2"},
    {"method named like a loop", "class A { while() { return 1 } }", "class A { while() {__pellix_t(); return 1 } }"},
    {"call of a property named like a loop", "a.while(1); o.for(2)", nullptr},
    {"generator and async methods", "({ *g() { yield 1 }, async m() { await 2 } })",
     "({ *g() {__pellix_t(); yield 1 }, async m() {__pellix_t(); await 2 } })"},
    {"concise arrow before a prefix increment", "const f = a => b\n++c", "const f = a => (__pellix_t(), b)\n++c"},
    {"tick after a function's directives", "function f() { 'use strict'; \"x\"\n return 1 }",
     "function f() { 'use strict'; \"x\";__pellix_t();\n return 1 }"},
    {"a string that starts an expression is no directive", "const g = () => { 'a'.length; `b` }",
     "const g = () => {__pellix_t(); 'a'.length; `b` }"},
    {"regular expression flags end at a line separator", "f = a => /r/g\u2028b", "f = a => (__pellix_t(), /r/g)\u2028b"},
    {"a member access after a number goes on past the line break", "f = a => 1n.\nconstructor\ng = b => 1.5.\nx",
     "f = a => (__pellix_t(), 1n.\nconstructor)\ng = b => (__pellix_t(), 1.5.\nx)"},
    {"concise arrow before a unary operator", "const f = a => b\n~c\n!d", "const f = a => (__pellix_t(), b)\n~c\n!d"},
    {"concise arrow ending in a block-bodied arrow", "f = a => () => {}\n--b",
     "f = a => (__pellix_t(), () => {__pellix_t();})\n--b"},
    {"for await", "for await (const x of xs) {}", "for await (const x of xs) {__pellix_t();}"},
    {"switch body", "switch (x) { case 1: break; }", nullptr},
    {"object literal", "var o = { a: 1, b: { c: 2 } };", nullptr},
    {"plain block", "{ let x = 1; }", nullptr},
    {"class body and method", "class A { m() { return 1; } }", "class A { m() {__pellix_t(); return 1; } }"},
    {"function", "function f(a) { return a }", "function f(a) {__pellix_t(); return a }"},
    {"try catch finally", "try { a() } catch (e) { b() } finally { c() }",
     "try {__pellix_t(); a() } catch (e) {__pellix_t(); b() } finally {__pellix_t(); c() }"},
    {"else", "if (a) b(); else { c() }", "if (a) b(); else {__pellix_t(); c() }"},
    {"arrow block", "const f = async () => { await g() }", "const f = async () => {__pellix_t(); await g() }"},
    {"concise arrow in a call", "f(x => x + 1, 2)", "f(x => (__pellix_t(), x + 1), 2)"},
    {"concise arrow before a new statement", "const g = x => x\nlet y = 2", "const g = x => (__pellix_t(), x)\nlet y = 2"},
    {"concise arrow continued by a dot", "const h = x => x\n  .map(f)", "const h = x => (__pellix_t(), x\n  .map(f))"},
    {"concise arrow continued by an operator", "const k = x => x\n  + 1;", "const k = x => (__pellix_t(), x\n  + 1);"},
    {"concise arrow in a ternary", "c ? x => x : y", "c ? x => (__pellix_t(), x) : y"},
    {"division after a word", "a = b / c / d", nullptr},
    {"division after a parenthesis, regex after return", "function f() { return /}/.test((a) / 2) }",
     "function f() {__pellix_t(); return /}/.test((a) / 2) }"},
    {"text that reads like loops", "'while (1) {}'; \"for(;;){}\"; // for (;;) {}\n/* while(x){} */ /for(;;){}/g; `for (;;) { ${'{'} }`",
     nullptr},
    {"braces inside a substitution", "`${ (() => { return 1 })() }`", "`${ (() => {__pellix_t(); return 1 })() }`"},
    {"property named class", "obj.class = 1; if (a) { b }", "obj.class = 1; if (a) {__pellix_t(); b }"},
};
}  // namespace

// Exact text is compared because a misplaced tick can change the meaning. A concise arrow body
// needs the added parentheses: "a => __pellix_t(), b" would end the arrow at the comma. A
// function's tick goes after its directives, since a call in front of 'use strict' would turn it
// into an ordinary string expression; where the last directive has no semicolon, one is added
// before the tick.
TEST(JSInstrumenterTest, RewritesTable) {
    for (const auto &c : kRewrites) {
        const std::string expected = c.output ? c.output : c.input;
        EXPECT_EQ(JSInstrumenter::instrument(std::string_view(c.input)), expected) << c.name;
    }
}

// The characters differ in width: the emoji takes four bytes in UTF-8 and two units in UTF-16, so
// an offset counted in the wrong unit would cut or shift the text.
TEST(JSInstrumenterTest, UnchangedScriptComesBackByteForByte) {
    // Non-ASCII text, odd blanks and line separators survive the round trip through UTF-16.
    const std::string source = "const s = 'héllo 😀';\r\n\tlet\u00a0t = s.length\u2028; t * 2 // ∑\n";
    EXPECT_EQ(JSInstrumenter::instrument(std::string_view(source)), source);
}

// Each input ends inside an open literal, comment or substitution, and each kind has its own
// description.
TEST(JSInstrumenterTest, FailuresName) {
    const std::pair<const char *, const char *> cases[] = {
        {"'abc", "unterminated string"},
        {"`abc", "unterminated template literal"},
        {"a /* x", "unterminated comment"},
        {"`${a", "unterminated template expression"},
        {"x = /abc", "unterminated regular expression"},
    };
    for (auto [input, failure] : cases) {
        try {
            // Must throw: reaching the next line means that an unfinished script was accepted.
            JSInstrumenter::instrument(std::string_view(input));
            ADD_FAILURE() << input << " was instrumented";
        } catch (const JSInstrumenter::Failure &f) {
            EXPECT_EQ(f.description(), failure) << input;
        }
    }
}

TEST(JSInstrumenterTest, TokenizerTellsRegexFromDivisionAndTemplates) {
    using K = JSInstrumenter::Kind;
    // Token indexes used below: 5 is the division after ")", 10 is /re/g, 12 is the template head
    // up to the first "${", 14 is the piece between the two substitutions and 16 is the closing
    // piece.
    const auto tokens = JSInstrumenter::tokenize(u"x = (a) / 2; y = /re/g; `a${b}c${d}`");
    std::vector<K> kinds;
    for (const auto &t : tokens) kinds.push_back(t.kind);
    const std::vector<K> expected{K::word,  K::punct, K::punct, K::word,         K::punct,
                                  K::punct, K::number, K::punct, K::word,        K::punct,
                                  K::regex, K::punct, K::templateHead, K::word, K::templatePart,
                                  K::word,  K::templatePart};
    EXPECT_EQ(kinds, expected);
    // The middle piece "}c${" ends the substitution holding b and starts the one holding d, so it
    // carries both flags; the last piece "}`" starts none.
    EXPECT_TRUE(tokens[14].closesTemplateExpr);
    EXPECT_TRUE(tokens[14].opensTemplateExpr);
    EXPECT_FALSE(tokens[16].opensTemplateExpr);
    // The flags belong to the token: without the g the length would be 4.
    EXPECT_EQ(tokens[10].end - tokens[10].start, 5);  // "/re/g"
}

// Each row is valid JavaScript; the count is how many regular expressions the engine sees in it.
TEST(JSInstrumenterTest, RegexOrDivisionFollowsTheContext) {
    // A slash is judged by what stands before it. "{} /1/" starts with a block, so a regular
    // expression follows, while in "x = {} / 1 / 2" the braces are an object and both slashes
    // divide. await and yield come before a regular expression only inside async functions and
    // generators; elsewhere they are plain names. A line break alone ends nothing: "x\n/1/g" is x
    // divided by 1 and by g, hence 0.
    const std::pair<const char *, int> cases[] = {
        {"if (x) /re/.test(s)", 1},
        {"{} /1/", 1},
        {"x = {} / 1 / 2", 0},
        {"function f() {} /1/", 1},
        {"x = function () {} / 1 / 2", 0},
        {"class A {} /1/", 1},
        {"x = class {} / 1 / 2", 0},
        {"a.return / 1 / 2; a.typeof / 1 / 2", 0},
        {"var await = 1, yield = 1, of = 1, let = 1; await / 1 / 2; yield / 1 / 2; of / 1 / 2; let / 1 / 2", 0},
        {"async function f() { await /1/ }", 1},
        {"function* g() { yield /1/ }", 1},
        {"({ *g() { yield /1/ }, async m() { await /2/ } })", 2},
        {"async x => await /1/; x => await / 1 / 2", 1},
        {"for (x of /a/g.exec(s)) ;", 1},
        {"function f() { return\n/1/ }", 1},
        {"x\n/1/g", 0},
        {"`${a}` / 1 / 2; `${ {} / 1 / 2 }`", 0},
        {"a ? .5 : /1/", 1},
        {"x = 1; <!-- /\n--> /\n/1/", 1},
        {"y = 'a\u2028b' / 1 / 2", 0},
        {"x = a => () => {}\n{ }\n/1/", 1},
        {"x = 0x1F / 1 / 2 + 1e+3 / 1 / 2 + .5e-2 / 1 / 2 + 1_000n / 1n / 2n + 0b1 / 1 / 2", 0},
    };
    // One engine context serves every row, as the scripts are only checked for syntax here and not
    // run.
    JSEngineContext engine;
    for (auto [input, regexes] : cases) {
        const std::string source(input);
        const std::u16string text = utf8ToUtf16(source);
        // syntaxError yields something only for a script the engine refuses. A refused row would
        // make its count meaningless, so it ends the test.
        ASSERT_FALSE(engine.syntaxError(text)) << input;
        int seen = 0;
        // The comparison adds 1 for a regex token and 0 for any other.
        for (const auto &t : JSInstrumenter::tokenize(text)) seen += t.kind == JSInstrumenter::Kind::regex;
        EXPECT_EQ(seen, regexes) << input;
    }
}

// For an unclosed comment the instrumenter's own words are "unterminated comment"; the SyntaxError
// expected here shows that prepare reports the engine's verdict instead.
TEST(JSSafeInstrumentationTest, RefusalsTable) {
    const std::pair<const char *, const char *> cases[] = {
        // Invalid to begin with: the engine's own text.
        {"/* never closed", "SyntaxError: Multiline comment was not closed properly"},
    };
    for (auto [input, message] : cases) {
        // Widens the text one char at a time, which is right only while the rows are plain ASCII.
        auto prepared = JSSafeInstrumentation::prepare(std::u16string(input, input + std::strlen(input)));
        ASSERT_FALSE(prepared) << input;
        // The error may be read only after the assertion above has shown that there is no script.
        EXPECT_EQ(prepared.error().message, message) << input;
    }
    auto ok = JSSafeInstrumentation::prepare(u"while (a) b()");
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, u"while (__pellix_t(), a) b()");
}
