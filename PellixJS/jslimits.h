#pragma once

#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellix::js {

// The limits every script runs under.
struct JSLimits {
    double timeLimit;               // seconds of wall-clock time
    std::int64_t maxSteps;          // step ticks (loop iterations, function entries)
    std::int64_t memoryGrowthLimit; // bytes above the footprint at session start
    std::int64_t maxOutputCharacters;  // UTF-16 units of the reply and of the console
    double graceSeconds;            // in-process only: extra wait before giving up

    JSLimits(double timeLimit, std::int64_t maxSteps, std::int64_t memoryGrowthLimit,
             std::int64_t maxOutputCharacters, double graceSeconds)
        : timeLimit(timeLimit), maxSteps(maxSteps), memoryGrowthLimit(memoryGrowthLimit),
          maxOutputCharacters(maxOutputCharacters), graceSeconds(graceSeconds) {}

    static const JSLimits standard;

    bool operator==(const JSLimits &) const = default;
};

enum class JSStopReason { time, steps, memory, stuck, unavailable };

std::string_view rawValue(JSStopReason reason);
std::optional<JSStopReason> stopReasonFromRawValue(std::string_view raw);
// The text shown to the model for a stop, with the figures of `limits`.
std::string message(JSStopReason reason, const JSLimits &limits);

// Instants of the in-process deadline.
using JSInstant = std::chrono::steady_clock::time_point;

inline JSInstant addSeconds(JSInstant t, double seconds) {
    return t + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(seconds));
}

class JSClock {
public:
    virtual ~JSClock() = default;
    virtual JSInstant now() const = 0;
};

class JSWallClock final : public JSClock {
public:
    JSInstant now() const override { return std::chrono::steady_clock::now(); }
};

// "5" for whole numbers, else one decimal ("6.5").
std::string formatSeconds(double seconds);

// {"console":...,"error":...}: sorted keys, compact, "/" escaped, non-ASCII as UTF-8.
std::string jsErrorReply(std::string_view message, std::optional<std::string_view> console = std::nullopt);

// A memory growth limit that asks for no bound.
inline constexpr std::int64_t kJSNoMemoryLimit = INT64_MAX;

// The worker's answer when it could not shut itself in; the script did not run.
inline constexpr std::string_view kJSSandboxNotStarted = "The script sandbox could not start, so the script was not run.";

// The reply used when even the error reply cannot be written.
inline constexpr std::string_view kJSFallbackReply = R"({"error":"JavaScript evaluation failed."})";

}  // namespace pellix::js
