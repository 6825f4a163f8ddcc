#pragma once

#include "async/taskhandle.h"
#include "chat/memorysearching.h"

#include <functional>
#include <memory>
#include <vector>

namespace pellix::store {
class ChatThread;
}

namespace pellix::chat {

// Looks in long-term memory for things related to a new thread's first message and keeps the
// results for the related-chats card. Main thread only. Made through make() because the search
// task holds it weakly.
class RelatedContextSearch : public std::enable_shared_from_this<RelatedContextSearch> {
public:
    static constexpr qsizetype queryLength = 200;
    static constexpr int topK = 3;

    static std::shared_ptr<RelatedContextSearch> make(std::shared_ptr<MemorySearching> memory);
    ~RelatedContextSearch();

    // Runs only while the thread holds exactly its first, user message.
    void searchRelatedContext(const store::ChatThread &thread);

    const std::vector<MemorySearchResult> &relatedMemories() const { return m_relatedMemories; }
    bool isRelatedChatsCardVisible() const { return m_cardVisible; }
    void setRelatedChatsCardVisible(bool visible);
    // Hides the card and forgets the results (once they went into the conversation).
    void clearResults();

    // The running or last search; an empty handle when none was started or it was dropped.
    const std::optional<async::TaskHandle> &relatedTask() const { return m_related; }
    void cancel();

    // Called once after each change of the results or the card (the owner batches its signals).
    std::function<void()> onChange;

private:
    explicit RelatedContextSearch(std::shared_ptr<MemorySearching> memory) : m_memory(std::move(memory)) {}
    void deliver(std::vector<MemorySearchResult> results);

    std::shared_ptr<MemorySearching> m_memory;
    std::vector<MemorySearchResult> m_relatedMemories;
    bool m_cardVisible = false;
    std::optional<async::TaskHandle> m_related;
};

}  // namespace pellix::chat
