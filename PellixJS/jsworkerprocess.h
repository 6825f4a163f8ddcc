#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pellix::js {

// How one run of a worker process ended.
struct WorkerRun {
    bool started = false;
    int startErrno = 0;     // why it did not start, when known
    std::string output;
    bool timedOut = false;  // the kill timer fired
    bool overCap = false;   // killed for writing more than the cap
    bool signaled = false;
    int signal = 0;
    int exitStatus = 0;
};

// Starts `path` with no arguments, an empty environment, the working directory "/", a lower
// priority, its own process group and a death signal; writes `input` and closes it; reads the
// output until end of file. The process is killed `killAfter` seconds after the start, or as
// soon as its output passes `outputCap` bytes. Blocks until the process has exited.
WorkerRun runWorkerProcess(const std::string &path, std::string_view input, double killAfter,
                           std::int64_t outputCap);

}  // namespace pellix::js
