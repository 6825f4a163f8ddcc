#pragma once

#include <cstddef>
#include <functional>

namespace pellix::async {

// Runs work(i) for every i below count, on the caller's thread and on the global pool's threads
// as they are free, now or once what they run ends. A slice is claimed before it runs, so the
// caller waits only for slices already running: called from a pool thread, it never waits on a
// pool with no thread free.
void runSlices(size_t count, const std::function<void(size_t)> &work);

}  // namespace pellix::async
