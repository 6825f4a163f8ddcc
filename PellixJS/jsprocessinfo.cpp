/*
 * Reads the process's memory use and a thread's processor time from Linux.
 */
#include "PellixJS/jsprocessinfo.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace pellix::js {

std::int64_t physicalFootprint() {
    static const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    static const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (fd < 0) return 0;
    char buf[128];
    // Reading at offset 0 gives fresh figures on each call and moves no shared file position, so
    // one descriptor serves all callers.
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return 0;
    buf[n] = 0;
    // "size resident shared ...": the second figure, in pages.
    char *end = nullptr;
    // Parsed only to leave `end` just after the first figure, where the second begins.
    std::strtoll(buf, &end, 10);
    const long long resident = std::strtoll(end, nullptr, 10);
    return static_cast<std::int64_t>(resident) * pageSize;
}

std::optional<double> threadCpuSeconds(pthread_t thread) {
    clockid_t clock;
    if (pthread_getcpuclockid(thread, &clock) != 0) return std::nullopt;
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0) return std::nullopt;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace pellix::js
