#pragma once

#include "syncengine/syncenginetypes.h"
#include "syncstore/syncgateway.h"
#include "syncstore/syncstatestoring.h"

namespace pellix::syncengine::detail {

// The engine's error for a state store or library that did not answer or keep a change.
inline SyncEngineError storeFailed(const syncstore::SyncStateStoreError &e) {
    return SyncEngineError{QStringLiteral("sync state: ") + e.message};
}

inline SyncEngineError gatewayFailed(const syncstore::SyncGatewayError &e) {
    return SyncEngineError{QStringLiteral("library: ") + e.message};
}

}  // namespace pellix::syncengine::detail
