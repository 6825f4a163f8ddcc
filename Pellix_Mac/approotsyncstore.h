#pragma once

#include <memory>

namespace pellix::syncstore {
class LazySyncStateStore;
class SwiftDataSyncGateway;
class UserDefaultsSyncedSettings;
}  // namespace pellix::syncstore

namespace pellix::app {

// The sync state and the gateway to the library as the root builds them once: the state store
// opened lazily at its own file, the synced settings over the root's defaults, and the
// gateway over the root's store and owned work.
struct SyncStoreServices {
    ~SyncStoreServices();
    std::shared_ptr<syncstore::LazySyncStateStore> stateStore;
    std::shared_ptr<syncstore::UserDefaultsSyncedSettings> settings;
    std::unique_ptr<syncstore::SwiftDataSyncGateway> gateway;
};

}  // namespace pellix::app
