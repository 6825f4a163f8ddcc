#pragma once

#include "chat/memorysearching.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <stop_token>

namespace pellix::store {
class ChatMessage;
class ChatThread;
}  // namespace pellix::store

namespace pellix::discussion {

// What every model call of a discussion sees of the conversation: "## Conversation So Far", a
// blank line, then the last 15 non-empty messages in creation order, one "[speaker]: text" each,
// blank lines between. Speakers: "Host/User" for the user (and unknown roles), the agent's name,
// or "Unknown Agent"; the orchestrator's notices are left out. Every text is cut to 1,000
// characters and "...", the user's too, so no message outgrows the rest. Main thread.
QString conversationSoFarText(const store::ChatThread &thread);

inline constexpr qsizetype transcriptLineLimit = 15;

// The k newest of the messages in creation order, oldest first (equal times keep list order),
// without sorting the whole list: a long thread pays for its length once, not its sort.
QList<std::shared_ptr<store::ChatMessage>> newestMessages(const QList<std::shared_ptr<store::ChatMessage>> &messages,
                                                          qsizetype k);
inline constexpr qsizetype transcriptTextLimit = 1000;

// Up to three lines "- [Category/agent] content" (400 characters of content) from the memories
// of that agent (in threads with memory on) and of other conversations, the agent's first and
// each memory once; empty when nothing is found or the searches fail.
QCoro::Task<QString> memoryContext(std::shared_ptr<chat::MemorySearching> memory, QString query, QString agentName,
                                   QString threadId, std::stop_token stop = {});

}  // namespace pellix::discussion
