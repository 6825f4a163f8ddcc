/*
 * Runs one script handed over on standard input and writes one JSON reply to standard output. The
 * order of the steps carries the design: limits come first, then the request, then the engine is
 * warmed up while files still open, then a watchdog thread starts, and only after confinement does
 * the script run. Every path ends in _exit, and the status tells the parent how it went. The
 * watchdog ends the process without a reply, so the parent has to read the status as well as the
 * output.
 */
#include "jsworkermain.h"

#include "workerconfinement.h"

#include "PellixJS/jsprocessinfo.h"
#include "PellixJS/jsscriptsession.h"
#include "PellixJS/jsutf.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace pellix::jsworker {

namespace {

// Loads what the engine reads from files on first use (the local time zone and the locale
// data behind dates and Intl) while files can still be opened. Compilers and collector threads
// start later without files.
constexpr const char16_t *kWarmUp = uR"JS((function () {
  var d = new Date(0);
  d.toString(); d.toLocaleString(); d.getTimezoneOffset();
  try {
    new Intl.DateTimeFormat().format(d); new Intl.NumberFormat().format(1234.5);
    new Intl.Collator().compare('a', 'b'); 'I'.toLocaleLowerCase();
  } catch (e) {}
})())JS";

// Reads to the end of input. An interrupted read is repeated; any other error ends the reading
// like an end of input and returns what has arrived so far. errno is looked at only when read
// returned a negative value.
std::string readAll(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            return out;
        }
    }
}

// write may take only part of the text, so the loop goes on from `done`. After an error other than
// an interruption it gives up silently, since the reply has no other way out.
void writeAll(std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(1, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            return;
        }
    }
}

// _exit runs no destructors or exit handlers, so the engine and the detached watchdog are not torn
// down. It flushes no stdio buffers either, which is why the reply goes out through write.
[[noreturn]] void answer(std::string_view text, int status) {
    writeAll(text);
    ::_exit(status);
}

// The unsigned case must come first, because is_number_integer is true for it as well. There the
// cap is applied before the cast, so a value above the signed range cannot turn negative. With a
// cap of 100,000,000, a request for 5,000,000,000 gives the cap, while 0, -5 and 12.5 give the
// fallback.
std::int64_t positiveInteger(const nlohmann::json &v, std::int64_t fallback, std::int64_t cap) {
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        return n > 0 ? static_cast<std::int64_t>(std::min<std::uint64_t>(n, static_cast<std::uint64_t>(cap))) : fallback;
    }
    if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        return n > 0 ? std::min(n, cap) : fallback;
    }
    return fallback;
}

bool hostsFileOpens() {
    const int fd = ::open("/etc/hosts", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Adds "sandboxed" to the reply. A reply that is not a JSON object is replaced by an object
// holding that member alone.
std::string probeReply(const std::string &reply, bool sandboxed) {
    nlohmann::json object = nlohmann::json::object();
    try {
        auto parsed = nlohmann::json::parse(reply);
        if (parsed.is_object()) object = std::move(parsed);
    } catch (const nlohmann::json::exception &) {
    }
    object["sandboxed"] = sandboxed;
    try {
        return object.dump();  // nlohmann keeps object keys sorted
    } catch (const nlohmann::json::exception &) {
        return std::string(js::kJSFallbackReply);
    }
}

}  // namespace

std::optional<std::string> JSWorkerMain::timeZoneName(const char *link) {
    char target[4096];
    // readlink writes no terminating zero, so the length has to come from its result.
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return std::nullopt;
    const std::string_view path(target, static_cast<std::size_t>(n));
    // The 9 is the length of "zoneinfo/". In /usr/share/zoneinfo/Europe/Berlin it is found at 11,
    // and the name starts at 20. A path that ends right after the folder gives none.
    const auto at = path.rfind("zoneinfo/");
    if (at == std::string_view::npos || at + 9 >= path.size()) return std::nullopt;
    return std::string(path.substr(at + 9));
}

std::optional<WorkerRequest> JSWorkerMain::parseRequest(std::string_view text) {
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception &) {
        return std::nullopt;
    }
    if (!json.is_object()) return std::nullopt;
    auto code = json.find("code");
    if (code == json.end() || !code->is_string()) return std::nullopt;

    WorkerRequest request;
    request.code = code->get<std::string>();
    const auto &standard = js::JSLimits::standard;
    if (auto t = json.find("timeLimit"); t != json.end() && t->is_number()) {
        const double v = t->get<double>();
        // Fractions are allowed: 0.5 stays 0.5, while 7200 is cut to 3600.
        if (std::isfinite(v) && v > 0) request.limits.timeLimit = std::min(v, maxTimeLimit);
    }
    if (auto m = json.find("maxOutput"); m != json.end())
        request.limits.maxOutputCharacters = positiveInteger(*m, standard.maxOutputCharacters, maxOutputLimit);
    if (auto g = json.find("memoryGrowthLimit"); g != json.end())
        request.limits.memoryGrowthLimit = positiveInteger(*g, standard.memoryGrowthLimit, maxMemoryGrowthLimit);
    if (auto p = json.find("probe"); p != json.end() && p->is_boolean()) request.probe = p->get<bool>();
    return request;
}

void JSWorkerMain::run(const js::JSClock &clock) {
    closeInheritedDescriptors();
    // The request is not known yet, so the largest limit stands in while it is read: 2 * 3600 + 5
    // = 7205 seconds.
    setResourceLimits(2 * maxTimeLimit + 5);

    const auto request = parseRequest(readAll(0));
    if (!request) answer(js::jsErrorReply("Invalid request."), badRequestExitCode);
    const js::JSLimits limits = request->limits;
    // A backstop only: the watchdog below ends the process long before. Collector threads add
    // processor time of their own, hence the margin.
    setResourceLimits(2 * limits.timeLimit + 5);

    // The engine looks the host's zone up again at each new date computation, through
    // /etc/localtime, which is out of reach once shut in; named here, it is read once.
    if (auto zone = timeZoneName("/etc/localtime")) ::setenv("TZ", zone->c_str(), 1);
    js::JSScriptSession session(limits, false, clock);
    session.evaluateQuietly(kWarmUp);
    // Taken after the warm-up, so the memory of the engine itself does not count as growth caused
    // by the script.
    const std::int64_t baseline = js::physicalFootprint();
    const auto start = std::chrono::steady_clock::now();
    std::thread([limits, baseline, start] {
        const auto until = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                       std::chrono::duration<double>(limits.timeLimit + 1.0));
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Checked every 50 ms, so growth is noticed slightly late. Growth of exactly the limit
            // is still allowed.
            if (js::physicalFootprint() - baseline > limits.memoryGrowthLimit) ::_exit(memoryExitCode);
            // The extra second leaves the session time to end the script at its own deadline and
            // answer. With a limit of 10 the process ends at the first check after 11 seconds.
            if (std::chrono::steady_clock::now() > until) ::_exit(timeExitCode);
        }
    }).detach();

    const ConfinementReport confinement = confine();
    // This failure shares its status with the memory limit, but here a reply is written first.
    if (!confinement.applied) {
        // A probe reports the failure too; no script ever runs unconfined.
        if (request->probe) answer(probeReply(js::jsErrorReply(js::kJSSandboxNotStarted), false), memoryExitCode);
        answer(js::jsErrorReply(js::kJSSandboxNotStarted), memoryExitCode);
    }

    std::string reply = session.run(std::string_view(request->code)).json;
    // Measured by trying to open a file after confinement, not taken from what confine() reported.
    if (request->probe) reply = probeReply(reply, !hostsFileOpens());
    answer(reply, 0);
}

}  // namespace pellix::jsworker
