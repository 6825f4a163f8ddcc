#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace pellix::bench {

// The middle of a run's timings (the upper one of an even count) and its lowest and highest.
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
inline std::pair<double, double> range(const std::vector<double> &v) {
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return v.empty() ? std::pair{0.0, 0.0} : std::pair{*lo, *hi};
}

// The page faults this process took so far that needed no disk: memory touched for the first time.
inline long minorPageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

}  // namespace pellix::bench
