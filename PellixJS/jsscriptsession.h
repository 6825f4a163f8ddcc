#pragma once

#include "PellixJS/jsengine.h"
#include "PellixJS/jslimits.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace pellix::js {

// Runs one script in a fresh engine context and turns whatever happens into one JSON reply.
// Used from the one thread that created it.
class JSScriptSession {
public:
    struct State {
        std::mutex lock;
        std::optional<JSStopReason> reason;
        JSInstant deadline = JSInstant::max();
        std::optional<std::u16string> exceptionText;
    };

    struct Outcome {
        std::string json;  // UTF-8
        std::optional<JSStopReason> stopReason;
    };

    JSScriptSession(const JSLimits &limits, bool instrument, const JSClock &clock);
    ~JSScriptSession();
    JSScriptSession(const JSScriptSession &) = delete;
    JSScriptSession &operator=(const JSScriptSession &) = delete;

    Outcome run(std::u16string_view code);
    Outcome run(std::string_view utf8Code);

    // Evaluates code in the session's context and drops its result and exception: the worker
    // warms the engine up this way before it shuts itself in.
    void evaluateQuietly(std::u16string_view code);

    const JSLimits &limits() const { return m_limits; }
    std::int64_t baseline() const { return m_baseline; }

private:
    struct Native;

    JSValueRef evaluate(std::u16string_view code);  // records an uncaught exception
    JSValueRef callGlobal(const char *name, std::size_t argc, const JSValueRef *argv);
    void recordException(JSValueRef exception);
    void setReason(JSStopReason reason);
    std::int64_t currentFootprint();

    static JSValueRef callNative(JSContextRef ctx, JSObjectRef function, JSObjectRef self, size_t argc,
                                 const JSValueRef argv[], JSValueRef *exception);

    JSEngineContext m_engine;
    JSLimits m_limits;
    bool m_instrument;
    const JSClock &m_clock;
    std::shared_ptr<State> m_state;
    std::int64_t m_baseline;
    std::chrono::steady_clock::time_point m_footprintReadAt{};
    std::int64_t m_footprint = 0;
    std::unique_ptr<Native> m_natives[3];
};

}  // namespace pellix::js
