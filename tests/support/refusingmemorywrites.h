#pragma once

#include "store/memoryentry.h"
#include "store/writehook.h"

#include <memory>
#include <vector>

namespace pellix::test {

// While registered, every save that writes a memory fails, as with a full disk.
struct RefusingMemoryWrites final : store::WriteHook {
    std::vector<store::WriteWatch> w{{&store::MemoryEntry::description(), {store::MemoryEntry::fContent}}};
    const std::vector<store::WriteWatch> &watches() const override { return w; }
    std::unique_ptr<store::WriteObserver> makeObserver() override {
        struct Refuse final : store::WriteObserver {
            std::expected<void, QString> willCommit(sqlite3 *, const std::vector<store::RowWrite> &) override {
                return std::unexpected(QStringLiteral("disk full"));
            }
        };
        return std::make_unique<Refuse>();
    }
};

}  // namespace pellix::test
