/*
 * Runs a background memory search from a thread's opening user message and publishes the hits
 * through onChange. searchRelatedContext replaces the earlier task with a new one, which hands its
 * hits to deliver if this object still exists; deliver then stores them and shows the card.
 * clearResults and the card setter change that same state but leave a running search alone; cancel
 * is what stops it.
 */
#include "chat/relatedcontextsearch.h"

#include "async/exceptions.h"
#include "chat/chatlog.h"
#include "store/chatthread.h"
#include "text/textutil.h"

#include <exception>

namespace pellix::chat {

std::shared_ptr<RelatedContextSearch> RelatedContextSearch::make(std::shared_ptr<MemorySearching> memory) {
    return std::shared_ptr<RelatedContextSearch>(new RelatedContextSearch(std::move(memory)));
}

RelatedContextSearch::~RelatedContextSearch() { cancel(); }

void RelatedContextSearch::cancel() {
    if (m_related) m_related->cancel();
}

void RelatedContextSearch::setRelatedChatsCardVisible(bool visible) {
    if (m_cardVisible == visible) return;
    m_cardVisible = visible;
    if (onChange) onChange();
}

void RelatedContextSearch::clearResults() {
    // A hidden card with results still stored goes on to clear them and notify; only hidden and
    // empty is no change.
    if (!m_cardVisible && m_relatedMemories.empty()) return;
    m_cardVisible = false;
    m_relatedMemories.clear();
    if (onChange) onChange();
}

void RelatedContextSearch::searchRelatedContext(const store::ChatThread &thread) {
    const auto messages = thread.messages();
    if (messages.size() != 1) return;
    const auto &first = messages.front();
    if (first->roleRaw() != QLatin1String("user")) return;
    if (thread.useMemory() == false) {
        // Dropping the handle as well makes relatedTask() empty, so the earlier search no longer
        // shows as the last one.
        cancel();
        m_related.reset();
        return;
    }
    MemorySearchQuery query;
    query.query = text::graphemePrefix(first->content(), queryLength);
    query.excludingThreadId = thread.id();
    query.excludingMemoryOffThreads = true;
    query.topK = topK;

    cancel();
    // The task holds the memory strongly but this object weakly, so a pending search neither keeps
    // the object alive nor reaches it once destroyed.
    std::weak_ptr<RelatedContextSearch> weak = weak_from_this();
    std::shared_ptr<MemorySearching> memory = m_memory;
    m_related = async::spawnOnMain([weak, memory, query](std::stop_token stop) -> QCoro::Task<void> {
        if (stop.stop_requested() || !memory) co_return;
        std::vector<MemorySearchResult> results;
        std::exception_ptr failure;
        try {
            auto search = memory->search(query, stop);
            results = co_await std::move(search);
        } catch (...) {
            failure = std::current_exception();
        }
        if (stop.stop_requested()) co_return;  // a cancelled search's results or error are dropped
        if (failure) {
            const auto what = async::exceptionMessage(failure);
            const QString description = what ? QString::fromStdString(*what) : QStringLiteral("unknown error");
            qCWarning(lcChat).noquote() << "Failed to search related context: " + description;
            co_return;
        }
        auto self = weak.lock();
        // No hits leaves the card and any earlier results as they were, without calling onChange.
        if (!self || results.empty()) co_return;
        self->deliver(std::move(results));
    });
}

void RelatedContextSearch::deliver(std::vector<MemorySearchResult> results) {
    // Both fields are set before the one onChange call, so its listener never sees new results
    // with a hidden card.
    m_relatedMemories = std::move(results);
    m_cardVisible = true;
    if (onChange) onChange();
}

}  // namespace pellix::chat
