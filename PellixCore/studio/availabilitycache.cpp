/*
 * Holds one process-wide answer of false, kept for 20 seconds and built on first use.
 */
#include "studio/availabilitycache.h"

namespace pellix::studio::ImagePlaygroundAvailability {

CachedAvailability &shared() {
    // The cache can drop its answer on activation only if the application object exists at this
    // first call.
    static CachedAvailability cache(std::chrono::seconds(20), true, {}, [] { return false; });
    return cache;
}

}  // namespace pellix::studio::ImagePlaygroundAvailability
