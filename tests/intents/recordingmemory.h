/*
 * Implements the long-term memory interface in plain vectors, so that a test can read back which
 * requests arrived and choose what a search answers. Setting fail makes storing and searching
 * throw instead.
 */
#pragma once

#include "chat/memoryservices.h"

#include <stdexcept>
#include <vector>

namespace pellix::test {

// Records what the intents hand the memory service; the live service has its own tests.
struct RecordingMemory final : chat::LongTermMemory {
    std::vector<chat::MemoryStoreRequest> stored;
    std::vector<chat::MemorySearchQuery> searched;
    std::vector<chat::MemorySearchResult> hits;
    bool fail = false;
    bool autoStoreEnabled() const override { return true; }
    qint64 clearEpoch() const override { return 0; }
    double computeImportance(const QString &, const QStringList &, const QString &, bool) const override { return 0.5; }
    QCoro::Task<void> storeWithDedup(chat::MemoryStoreRequest request, QPointer<store::ModelContext>,
                                     std::stop_token) override {
        // Thrown inside a coroutine, so it surfaces where the task is awaited. Nothing is recorded
        // for a failed call.
        if (fail) throw std::runtime_error("Embedding is not allowed for this provider.");
        stored.push_back(request);
        co_return;
    }
    QCoro::Task<std::vector<chat::MemorySearchResult>> search(chat::MemorySearchQuery q, std::stop_token) override {
        if (fail) throw std::runtime_error("Embedding is not allowed for this provider.");
        searched.push_back(q);
        // Copied, so later searches get the same hits until the test replaces them. The query's
        // limit and category are not applied.
        std::vector<chat::MemorySearchResult> copy = hits;
        co_return copy;
    }
};

}  // namespace pellix::test
