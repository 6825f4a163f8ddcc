/*
 * Runs a script in the session's JavaScriptCore context and reduces its result, exception or
 * passed limit to one JSON reply. The constructor evaluates the console prelude and, when
 * instrumenting, installs native functions before the guard prelude. Calls to those functions land
 * in callNative, which keeps the first stop reason in State under its lock. run() reads that
 * reason after the script and again after serialising, and a stop outranks a result or exception.
 */
#include "PellixJS/jsscriptsession.h"

#include "PellixJS/jsinstrumenter.h"
#include "PellixJS/jspreludes.h"
#include "PellixJS/jsprocessinfo.h"
#include "PellixJS/jsutf.h"

namespace pellix::js {

namespace {
// The order must match kNativeNames: the constructor casts the index 0 to 2 to a kind and
// publishes it under the name at the same index.
enum class NativeKind { check, trip, instrument };
constexpr const char *kNativeNames[] = {"__pellix_check", "__pellix_trip", "__pellix_instrument"};

}  // namespace

// Private data of one native function object. The object holds just a raw pointer, so the session
// keeps each Native in m_natives at a fixed address.
struct JSScriptSession::Native {
    JSScriptSession *session;
    NativeKind kind;
};

JSValueRef JSScriptSession::callNative(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argc,
                                       const JSValueRef argv[], JSValueRef *exception) {
    auto *native = static_cast<Native *>(JSObjectGetPrivate(function));
    if (!native) return JSValueMakeUndefined(ctx);
    JSScriptSession &s = *native->session;
    auto argText = [&]() -> std::u16string {
        if (argc == 0) return u"undefined";
        return valueToString(ctx, argv[0]).value_or(u"");
    };
    switch (native->kind) {
    case NativeKind::check: {
        // Copied out so the lock is free again before setReason takes it; std::mutex is not
        // recursive, and holding it here would deadlock.
        JSInstant deadline;
        {
            std::lock_guard g(s.m_state->lock);
            deadline = s.m_state->deadline;
        }
        if (s.m_clock.now() > deadline) {
            s.setReason(JSStopReason::time);
            return JSValueMakeString(ctx, JSStr("time").get());
        }
        // Growth counts from the footprint read in the constructor, after the engine context was
        // made. With a baseline of 300 and a limit of 100, a figure of 400 passes and 401 stops.
        if (s.currentFootprint() - s.m_baseline > s.m_limits.memoryGrowthLimit) {
            s.setReason(JSStopReason::memory);
            return JSValueMakeString(ctx, JSStr("memory").get());
        }
        return JSValueMakeUndefined(ctx);
    }
    case NativeKind::trip: {
        const auto text = argText();
        s.setReason(text == u"memory" ? JSStopReason::memory
                    : text == u"time" ? JSStopReason::time
                                      : JSStopReason::steps);
        return JSValueMakeUndefined(ctx);
    }
    case NativeKind::instrument: {
        auto prepared = JSSafeInstrumentation::prepare(argText());
        if (!prepared) {
            // Setting the exception makes the engine throw this Error into the calling script; the
            // undefined returned with it is ignored.
            JSValueRef message = JSValueMakeString(ctx, JSStr(utf8ToUtf16(prepared.error().message)).get());
            *exception = JSObjectMakeError(ctx, 1, &message, nullptr);
            return JSValueMakeUndefined(ctx);
        }
        return JSValueMakeString(ctx, JSStr(*prepared).get());
    }
    }
    return JSValueMakeUndefined(ctx);
}

JSScriptSession::JSScriptSession(const JSLimits &limits, bool instrument, const JSClock &clock)
    : m_limits(limits), m_instrument(instrument), m_clock(clock), m_state(std::make_shared<State>()),
      m_baseline(physicalFootprint()) {
    // Compiled WebAssembly runs without ticks and cannot be stopped in process; scripts here
    // need none of it.
    JSObjectDeleteProperty(m_engine.ctx(), m_engine.global(), JSStr("WebAssembly").get(), nullptr);
    evaluate(utf8ToUtf16(consolePrelude(limits.maxOutputCharacters)));
    if (instrument) {
        static const JSClassRef cls = [] {
            JSClassDefinition def = kJSClassDefinitionEmpty;
            def.className = "PellixNative";
            def.callAsFunction = &JSScriptSession::callNative;
            return JSClassCreate(&def);
        }();
        const JSObjectRef global = m_engine.global();
        for (int k = 0; k < 3; ++k) {
            m_natives[k] = std::make_unique<Native>(Native{this, static_cast<NativeKind>(k)});
            JSObjectRef fn = JSObjectMake(m_engine.ctx(), cls, m_natives[k].get());
            JSObjectSetProperty(m_engine.ctx(), global, JSStr(kNativeNames[k]).get(), fn, kJSPropertyAttributeNone,
                                nullptr);
        }
        evaluate(utf8ToUtf16(guardPrelude(limits.maxSteps)));
    }
    std::lock_guard g(m_state->lock);
    m_state->exceptionText.reset();
}

JSScriptSession::~JSScriptSession() = default;

std::int64_t JSScriptSession::currentFootprint() {
    // Reading the figure costs a system call, several times the price of the 64 ticks between
    // checks; a reading less than a millisecond old stands in for it.
    const auto now = std::chrono::steady_clock::now();
    if (now - m_footprintReadAt >= std::chrono::milliseconds(1)) {
        m_footprint = physicalFootprint();
        m_footprintReadAt = now;
    }
    return m_footprint;
}

// The first limit to trip names the stop, and later ones do not replace it. run() does not clear
// the reason, so it would also hold for a later run on the same session.
void JSScriptSession::setReason(JSStopReason reason) {
    std::lock_guard g(m_state->lock);
    if (!m_state->reason) m_state->reason = reason;
}

void JSScriptSession::recordException(JSValueRef exception) {
    // Converted before locking: turning a thrown object into text can run its own toString, which
    // may reach a native that takes this same lock.
    auto text = valueToString(m_engine.ctx(), exception);
    std::lock_guard g(m_state->lock);
    m_state->exceptionText = std::move(text);
}

JSValueRef JSScriptSession::evaluate(std::u16string_view code) {
    JSValueRef exception = nullptr;
    JSValueRef value = JSEvaluateScript(m_engine.ctx(), JSStr(code).get(), nullptr, nullptr, 1, &exception);
    if (exception) recordException(exception);
    return value;
}

void JSScriptSession::evaluateQuietly(std::u16string_view code) {
    JSEvaluateScript(m_engine.ctx(), JSStr(code).get(), nullptr, nullptr, 1, nullptr);
}

JSValueRef JSScriptSession::callGlobal(const char *name, std::size_t argc, const JSValueRef *argv) {
    JSContextRef ctx = m_engine.ctx();
    JSValueRef exception = nullptr;
    JSValueRef fn = JSObjectGetProperty(ctx, m_engine.global(), JSStr(name).get(), &exception);
    if (exception || !fn || !JSValueIsObject(ctx, fn)) return nullptr;
    JSObjectRef object = JSValueToObject(ctx, fn, nullptr);
    if (!object || !JSObjectIsFunction(ctx, object)) return nullptr;
    JSValueRef result = JSObjectCallAsFunction(ctx, object, nullptr, argc, argv, &exception);
    if (exception) {
        recordException(exception);
        return nullptr;
    }
    return result;
}

JSScriptSession::Outcome JSScriptSession::run(std::string_view utf8Code) {
    // The converted string is a temporary that lives until this return statement ends, which
    // covers the whole inner run.
    return run(std::u16string_view(utf8ToUtf16(utf8Code)));
}

JSScriptSession::Outcome JSScriptSession::run(std::u16string_view code) {
    {
        std::lock_guard g(m_state->lock);
        // The time starts before the rewriting, so preparation uses up part of the limit.
        m_state->deadline = addSeconds(m_clock.now(), m_limits.timeLimit);
        m_state->exceptionText.reset();
    }
    std::u16string prepared;
    if (m_instrument) {
        auto result = JSSafeInstrumentation::prepare(code);
        if (!result) return {jsErrorReply(result.error().message), std::nullopt};
        prepared = std::move(*result);
        // The view now points into prepared, which is declared outside this block so that it
        // outlives the evaluation.
        code = prepared;
    }

    JSContextRef ctx = m_engine.ctx();
    JSValueRef completion = evaluate(code);
    std::optional<std::u16string> exceptionText;
    {
        std::lock_guard g(m_state->lock);
        // Copied before the next calls, since an exception inside callGlobal would overwrite the
        // recorded text.
        exceptionText = m_state->exceptionText;
    }

    std::string console;
    // Read before the stop check because a stopped reply carries the console text too; if the call
    // fails it stays empty.
    if (JSValueRef text = callGlobal("__pellix_console", 0, nullptr)) {
        if (auto s = valueToString(ctx, text)) console = utf16ToUtf8(*s);
    }

    auto stopped = [&]() -> std::optional<Outcome> {
        std::optional<JSStopReason> reason;
        {
            std::lock_guard g(m_state->lock);
            reason = m_state->reason;
        }
        if (!reason) return std::nullopt;
        return Outcome{jsErrorReply(message(*reason, m_limits), console), reason};
    };
    if (auto out = stopped()) return *out;

    JSValueRef args[2];
    // The finishing function gets (null, text) after an exception and (value, null) otherwise; a
    // missing completion value becomes null.
    if (exceptionText) {
        args[0] = JSValueMakeNull(ctx);
        args[1] = JSValueMakeString(ctx, JSStr(*exceptionText).get());
    } else {
        args[0] = completion ? completion : JSValueMakeNull(ctx);
        args[1] = JSValueMakeNull(ctx);
    }
    JSValueRef reply = callGlobal("__pellix_finish", 2, args);
    // A limit passed while the result was being serialised (a getter that loops) still stops the run.
    if (auto out = stopped()) return *out;
    if (reply && JSValueIsString(ctx, reply)) {
        // Only a string that starts with a brace is taken as the reply; anything else ends in the
        // general error below.
        if (auto s = valueToString(ctx, reply); s && s->starts_with(u"{")) return {utf16ToUtf8(*s), std::nullopt};
    }
    return {jsErrorReply("JavaScript evaluation failed."), std::nullopt};
}

}  // namespace pellix::js
