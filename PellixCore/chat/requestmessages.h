#pragma once

#include "context/chatbranching.h"
#include "llm/llmtypes.h"
#include "store/chatmessage.h"

#include <QList>
#include <memory>
#include <vector>

namespace pellix::chat {

using MessageList = QList<std::shared_ptr<store::ChatMessage>>;

// The thread's one chronological order (time, then id), shared with the context planner.
using context::chronological;

// The conversation as the model sees it: the newest `limit` messages in chronological order,
// with attachments only on non-assistant messages among the newest `attachmentWindow` kept.
std::vector<llm::LLMMessage> requestMessages(const MessageList &from, qsizetype limit, qsizetype attachmentWindow);

llm::LLMAttachment toLLMAttachment(const store::ChatAttachment &attachment);

}  // namespace pellix::chat
