/*
 * Turns stop reasons and limits into the texts the rest of the program passes on: short names that
 * rawValue and stopReasonFromRawValue convert both ways, full sentences carrying the figures of
 * the limits in force, and a hand-built JSON error reply. The sentences get their seconds from
 * formatSeconds. The reply is built piece by piece, and as soon as one text cannot be encoded it
 * gives way to a fixed reply.
 */
#include "PellixJS/jslimits.h"

#include "PellixJS/jsutf.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace pellix::js {

// 5 s of run time, 20 million ticks, 256 MB of growth (268,435,456 / 1,048,576), 100,000 output
// characters and 1.5 s of grace.
const JSLimits JSLimits::standard{5.0, 20'000'000, 268'435'456, 100'000, 1.5};

std::string_view rawValue(JSStopReason reason) {
    switch (reason) {
    case JSStopReason::time: return "time";
    case JSStopReason::steps: return "steps";
    case JSStopReason::memory: return "memory";
    case JSStopReason::stuck: return "stuck";
    case JSStopReason::unavailable: return "unavailable";
    }
    return {};
}

std::optional<JSStopReason> stopReasonFromRawValue(std::string_view raw) {
    // This list has to be kept in step with rawValue: a reason missing here could be written out
    // but not read back.
    for (auto r : {JSStopReason::time, JSStopReason::steps, JSStopReason::memory, JSStopReason::stuck,
                   JSStopReason::unavailable}) {
        if (rawValue(r) == raw) return r;
    }
    return std::nullopt;
}

std::string formatSeconds(double seconds) {
    const double rounded = std::round(seconds);  // ties away from zero
    // to_chars ignores the process locale: a decimal-comma locale must not reach these texts.
    char buf[64];
    // Whole values print as integers, so 5.0 gives "5" while 6.5 gives "6.5". The 1e18 bound keeps
    // the cast within long long; larger values, infinities and NaN take the other branch.
    const auto written = rounded == seconds && std::fabs(rounded) < 1e18
                             ? std::to_chars(buf, buf + sizeof buf, static_cast<long long>(rounded))
                             : std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed, 1);
    return std::string(buf, written.ptr);
}

std::string message(JSStopReason reason, const JSLimits &limits) {
    switch (reason) {
    case JSStopReason::time:
        return "Execution stopped: the script ran for more than " + formatSeconds(limits.timeLimit) +
               " seconds (an endless loop or very heavy work). It was ended and its result discarded.";
    case JSStopReason::steps:
        return "Execution stopped: the script went past its step budget of " + std::to_string(limits.maxSteps) +
               " loop iterations and function calls (an endless loop or runaway recursion). It was ended and "
               "its result discarded.";
    case JSStopReason::memory:
        return "Execution stopped: the script used more than " +
               std::to_string(limits.memoryGrowthLimit / 1'048'576) +
               " MB of extra memory. It was ended and its result discarded.";
    case JSStopReason::stuck:
        // With the standard limits this is 5.0 + 1.5, shown as "6.5".
        return "Execution stopped: the script did not end within " +
               formatSeconds(limits.timeLimit + limits.graceSeconds) +
               " seconds. It is inside a single long built-in operation that cannot be interrupted on this "
               "platform, so it may keep using the processor until that operation finishes.";
    case JSStopReason::unavailable:
        return "The script was not run: an earlier script is still stuck inside a built-in operation that "
               "could not be interrupted. Quit and reopen the app to clear it.";
    }
    return {};
}

namespace {
// Appends a JSON string literal; false when the text is not valid UTF-8.
bool appendJSONString(std::string &out, std::string_view text) {
    // Tested before the first write, so a refusal leaves `out` as it was.
    if (!isValidUtf8(text)) return false;
    out += '"';
    // The unsigned type matters: as signed chars, UTF-8 bytes from 0x80 up would be negative, pass
    // the test for control characters below and be escaped one by one.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return true;
}
}  // namespace

std::string jsErrorReply(std::string_view message, std::optional<std::string_view> console) {
    std::string out = "{";
    // An empty console counts as none, so the key is left out.
    if (console && !console->empty()) {
        out += "\"console\":";
        if (!appendJSONString(out, *console)) return std::string(kJSFallbackReply);
        out += ',';
    }
    out += "\"error\":";
    if (!appendJSONString(out, message)) return std::string(kJSFallbackReply);
    out += '}';
    return out;
}

}  // namespace pellix::js
