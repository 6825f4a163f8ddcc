#pragma once

#include "PellixJS/jslimits.h"

#include <optional>
#include <string>
#include <string_view>

namespace pellix::jsworker {

// One worker request, read from standard input.
struct WorkerRequest {
    std::string code;
    js::JSLimits limits = js::JSLimits::standard;
    bool probe = false;
};

class JSWorkerMain {
public:
    static constexpr int memoryExitCode = 3;
    static constexpr int badRequestExitCode = 2;
    static constexpr int timeExitCode = 4;

    // Largest figures a request may ask for; larger ones are cut to these.
    static constexpr double maxTimeLimit = 3600.0;
    static constexpr std::int64_t maxOutputLimit = 100'000'000;
    static constexpr std::int64_t maxMemoryGrowthLimit = 64LL << 30;

    // None for a request that is not an object with a text "code". Numbers that are missing,
    // of another type, not finite or not positive take their defaults.
    static std::optional<WorkerRequest> parseRequest(std::string_view text);

    // The zone name that a time-zone link such as /etc/localtime points at ("Europe/Berlin"),
    // or none when it is not a link into a zoneinfo folder.
    static std::optional<std::string> timeZoneName(const char *link);

    // Reads the request, sets up, confines itself, runs the script, answers and ends the process;
    // the script's deadline reads `clock`.
    [[noreturn]] static void run(const js::JSClock &clock);
};

}  // namespace pellix::jsworker
