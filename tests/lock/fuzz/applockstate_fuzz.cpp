// The shared state's reader on arbitrary bytes: it never crashes, and whatever it accepts
// writes back to bytes that read as the same state.
#include "lock/applocksharedstate.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const auto state = pellix::lock::AppLockSharedState::decoded(bytes);
    if (!state) return 0;
    const auto again = pellix::lock::AppLockSharedState::decoded(state->encoded());
    if (!again || *again != *state) std::abort();
    (void)state->isContentLocked(0);
    (void)state->nextLockTransition(0);
    return 0;
}
