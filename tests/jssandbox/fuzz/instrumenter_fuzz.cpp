// libFuzzer target: whatever script the engine accepts, the instrumenter either refuses it or
// rewrites it into a script the engine accepts too and that cannot run on without ticking. The
// rewrite is run with a tick that stops the script after a fixed number of ticks (and keeps
// stopping it, like the guard), under the engine's own watchdog: a rewrite that is still running
// when the watchdog fires has code that loops without a tick. A single long built-in call
// (a backtracking regular expression, a huge string) trips the watchdog too; such a finding is
// not the instrumenter's.
#include "PellixJS/jsengine.h"
#include "PellixJS/jsinstrumenter.h"
#include "PellixJS/jsutf.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// Exported by the engine library but declared only in its private headers.
extern "C" {
typedef bool (*JSShouldTerminateCallback)(JSContextRef ctx, void *context);
void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit, JSShouldTerminateCallback callback,
                                         void *context);
}

using namespace pellix::js;

namespace {

constexpr long kTickCap = 20'000;
constexpr double kWatchdogSeconds = 2.0;

long g_ticks = 0;
bool g_watchdogFired = false;

[[noreturn]] void fail(const char *what, const std::u16string &source, const std::u16string &rewritten = {}) {
    std::fprintf(stderr, "%s\n--- script\n%s\n--- rewritten\n%s\n", what, utf16ToUtf8(source).c_str(),
                 utf16ToUtf8(rewritten).c_str());
    std::abort();
}

JSValueRef tick(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *exception) {
    if (++g_ticks > kTickCap) {
        JSStr text("ExecutionLimitError");
        *exception = JSValueMakeString(ctx, text.get());
    }
    return JSValueMakeUndefined(ctx);
}

bool terminate(JSContextRef, void *) {
    g_watchdogFired = true;
    return true;
}

void runRewritten(const std::u16string &source, const std::u16string &rewritten) {
    JSContextGroupRef group = JSContextGroupCreate();
    JSGlobalContextRef ctx = JSGlobalContextCreateInGroup(group, nullptr);
    JSStr name("__pellix_t");
    JSObjectRef fn = JSObjectMakeFunctionWithCallback(ctx, name.get(), &tick);
    JSObjectSetProperty(ctx, JSContextGetGlobalObject(ctx), name.get(), fn, kJSPropertyAttributeReadOnly, nullptr);
    g_ticks = 0;
    g_watchdogFired = false;
    JSContextGroupSetExecutionTimeLimit(group, kWatchdogSeconds, &terminate, nullptr);
    JSStr script(rewritten);
    JSValueRef exception = nullptr;
    JSEvaluateScript(ctx, script.get(), nullptr, nullptr, 1, &exception);
    JSGlobalContextRelease(ctx);
    JSContextGroupRelease(group);
    if (g_watchdogFired) fail("the rewrite ran past the watchdog", source, rewritten);
}

void check(const std::u16string &source) {
    static JSEngineContext checker;
    if (checker.syntaxError(source)) return;
    std::u16string rewritten;
    try {
        rewritten = JSInstrumenter::instrument(source);
    } catch (const JSInstrumenter::Failure &) {
        return;  // refused
    }
    // The sandbox refuses this too, but a valid script the rewrite breaks means the tokenizer
    // misread it, and a misreading can as well hide a loop in what it takes for a literal.
    if (auto error = checker.syntaxError(rewritten)) fail(("the rewrite does not parse: " + *error).c_str(), source, rewritten);
    runRewritten(source, rewritten);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::u16string source = utf8ToUtf16(std::string_view(reinterpret_cast<const char *>(data), size));
    check(source);
    // Where the script may end with a "/" read as a division, a loop follows that a tokenizer
    // which reads a regular expression there cannot see.
    check(source + u" / 1; while (true) {} /1/");
    check(source + u"\n/ 1; while (true) {} /1/");
    return 0;
}
