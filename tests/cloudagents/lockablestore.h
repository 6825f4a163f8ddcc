#pragma once

#include "account/pluskeyvaluestore.h"

#include <atomic>

namespace pellix::test {

// A keychain that can be "locked": reads then fail and writes are refused.
class LockableStore final : public account::PlusKeyValueStore {
public:
    std::atomic<bool> locked{false};
    account::MemoryPlusStore inner;
    account::PlusStoreRead read(const QString &key) override {
        return locked ? account::PlusStoreRead::failed() : inner.read(key);
    }
    bool write(const QString &key, const QString &value) override { return !locked && inner.write(key, value); }
    bool erase(const QString &key) override { return !locked && inner.erase(key); }
};

}  // namespace pellix::test
