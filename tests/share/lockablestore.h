#pragma once

#include "account/pluskeyvaluestore.h"

namespace pellix::test {

// A store that can be locked, as a keyring can: reads fail and writes are refused while it is.
struct LockableStore final : account::PlusKeyValueStore {
    account::MemoryPlusStore inner;
    bool locked = false;
    bool refuseWrites = false;
    account::PlusStoreRead read(const QString &key) override {
        return locked ? account::PlusStoreRead::failed() : inner.read(key);
    }
    bool write(const QString &key, const QString &value) override {
        return !locked && !refuseWrites && inner.write(key, value);
    }
    bool erase(const QString &key) override { return !locked && inner.erase(key); }
};

}  // namespace pellix::test
