#pragma once

#include "store/storevalue.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>
#include <stop_token>
#include <vector>

namespace pellix::chat {

// One remembered fact returned by a memory search, most similar first.
struct MemorySearchResult {
    QString entryId;
    QString content;
    double similarity = 0;
    std::optional<QString> sourceAgentName;
    std::optional<QString> category;
    std::optional<QString> summary;
    double importance = 0;
    store::Date createdAt{};
    store::Date updatedAt{};
    bool operator==(const MemorySearchResult &) const = default;
};

struct MemorySearchQuery {
    QString query;
    std::optional<QString> filterByThreadId;
    std::optional<QString> filterCategory;
    std::optional<QString> filterAgentName;
    std::optional<QString> excludingThreadId;
    bool excludingMemoryOffThreads = false;
    int topK = 0;
    bool operator==(const MemorySearchQuery &) const = default;
};

// What the chat needs of long-term memory. The live service is bound to the store it searches.
class MemorySearching {
public:
    virtual ~MemorySearching() = default;
    // Throws on failure; a stop ends the search at its next check.
    virtual QCoro::Task<std::vector<MemorySearchResult>> search(MemorySearchQuery query, std::stop_token stop) = 0;
};

}  // namespace pellix::chat
