#pragma once

#include "support/benchstats.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <string>
#include <vector>

namespace pellix::bench {

// One comparison of a run: both medians and the ratio as counters (their names after `prefix`,
// for a second comparison in the same benchmark), and a line with the ranges.
inline void report(benchmark::State &state, const char *what, const char *oursName, const std::vector<double> &ours,
                   const char *theirsName, const std::vector<double> &theirs, const std::string &prefix = {}) {
    const auto [oLo, oHi] = range(ours);
    const auto [tLo, tHi] = range(theirs);
    state.counters[prefix + "ours_ms"] = median(ours) * 1e3;
    state.counters[prefix + "anchor_ms"] = median(theirs) * 1e3;
    state.counters[prefix + "ratio"] = median(ours) / std::max(median(theirs), 1e-12);
    // The ratio of each iteration's pair too: the goal must hold at its top, not only at the median.
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i) ratios.push_back(ours[i] / std::max(theirs[i], 1e-12));
    const auto [rLo, rHi] = range(ratios);
    state.counters[prefix + "ratio_max"] = rHi;
    std::printf("%s: %s %.2f ms (%.2f-%.2f), %s %.2f ms (%.2f-%.2f), ratio %.2f, paired %.2f (%.2f-%.2f)\n", what, oursName,
                median(ours) * 1e3, oLo * 1e3, oHi * 1e3, theirsName, median(theirs) * 1e3, tLo * 1e3, tHi * 1e3,
                median(ours) / std::max(median(theirs), 1e-12), median(ratios), rLo, rHi);
}

// `pairs` passes of each side alternating in the same run, ours first, so a passing load falls
// on both, then the report. `theirs` times its own pass in seconds, negative when it has gone:
// then the bench stops with an error and nothing is reported.
inline void reportAlternating(benchmark::State &state, const char *what, int pairs, const std::function<void()> &ours,
                              const std::function<double()> &theirs) {
    std::vector<double> mine, others;
    for (int i = 0; i < pairs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        ours();
        mine.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        const double s = theirs();
        if (s < 0) {
            state.SkipWithError("the reference stopped");
            return;
        }
        others.push_back(s);
    }
    report(state, what, "libtorch", mine, "pytorch", others);
}

}  // namespace pellix::bench
