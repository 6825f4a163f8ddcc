#pragma once

#include "syncservice/syncservicetypes.h"

namespace pellix::syncviewstest {

// Sync that is on, in the given phase.
inline syncservice::SyncUiState onState(syncservice::SyncPhase phase) {
    syncservice::SyncUiState s;
    s.availability = syncservice::SyncAvailability::available;
    s.enabled = true;
    s.phase = phase;
    return s;
}

}  // namespace pellix::syncviewstest
