#pragma once

#include "support/benchstats.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace pellix::bench {

// One comparison of a run: both medians and the ratio as counters, and a line with the ranges.
inline void report(benchmark::State &state, const char *what, const char *oursName, const std::vector<double> &ours,
                   const char *theirsName, const std::vector<double> &theirs) {
    const auto [oLo, oHi] = range(ours);
    const auto [tLo, tHi] = range(theirs);
    state.counters["ours_ms"] = median(ours) * 1e3;
    state.counters["anchor_ms"] = median(theirs) * 1e3;
    state.counters["ratio"] = median(ours) / std::max(median(theirs), 1e-12);
    // The ratio of each iteration's pair too: the goal must hold at its top, not only at the median.
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i) ratios.push_back(ours[i] / std::max(theirs[i], 1e-12));
    const auto [rLo, rHi] = range(ratios);
    state.counters["ratio_max"] = rHi;
    std::printf("%s: %s %.2f ms (%.2f-%.2f), %s %.2f ms (%.2f-%.2f), ratio %.2f, paired %.2f (%.2f-%.2f)\n", what, oursName,
                median(ours) * 1e3, oLo * 1e3, oHi * 1e3, theirsName, median(theirs) * 1e3, tLo * 1e3, tHi * 1e3,
                median(ours) / std::max(median(theirs), 1e-12), median(ratios), rLo, rHi);
}

}  // namespace pellix::bench
