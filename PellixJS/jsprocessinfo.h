#pragma once

#include <pthread.h>

#include <cstdint>
#include <optional>

namespace pellix::js {

// The process's resident memory in bytes, 0 when it cannot be read. The first call opens the
// figure's file and keeps it open, so the query still works once the worker has shut itself in.
std::int64_t physicalFootprint();

// A thread's processor time (user and system) in seconds, or none.
std::optional<double> threadCpuSeconds(pthread_t thread);

}  // namespace pellix::js
