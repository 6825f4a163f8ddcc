#pragma once

#include <QString>

#include <vector>

namespace pellix::store {
class ModelContext;
}

namespace pellix::knowledge {

// One hit of the search across chats, messages, agents, memories and knowledge chunks.
struct GlobalSearchResult {
    enum class Kind { chatThread, chatMessage, agent, memory, knowledgeChunk };
    Kind kind = Kind::chatThread;
    QString itemId;  // the thread, message, agent, memory or chunk
    QString title;   // thread title, agent name, or the thread's title for a message
    QString threadId;
    QString snippet;
    QString knowledgeBaseId;
    QString knowledgeBaseName;
    QString sourceName;

    // A fixed prefix per kind and the item's id ("thread-", "message-", "agent-", "memory-", "chunk-").
    QString id() const;
    bool operator==(const GlobalSearchResult &) const = default;
};

// Finds a short text in the store, kind after kind, at most limitPerCategory hits each; the
// store matches ignoring case and diacritics. Reads only; store failures count as no hits.
// On the context's thread.
class GlobalSearchService {
public:
    static std::vector<GlobalSearchResult> search(const QString &query, store::ModelContext &context, int limitPerCategory);

    // About `radius` characters (user-perceived) either side of the first case-blind match,
    // taken from the text itself and cut between characters, with "…" where text was left
    // out; the first 2 × radius characters when there is no such match.
    static QString excerpt(const QString &text, const QString &query, int radius = 40);
};

}  // namespace pellix::knowledge
