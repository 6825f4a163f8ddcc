#pragma once

#include "llm/llmtypes.h"
#include "store/chatmessage.h"

#include <QList>
#include <memory>
#include <vector>

namespace pellix::chat {

using MessageList = QList<std::shared_ptr<store::ChatMessage>>;

// A copy sorted by createdAt, ascending and stable; the input list is left as it is.
MessageList chronological(const MessageList &messages);

// The conversation as the model sees it: the newest `limit` messages in chronological order,
// with attachments only on non-assistant messages among the newest `attachmentWindow` kept.
std::vector<llm::LLMMessage> requestMessages(const MessageList &from, qsizetype limit, qsizetype attachmentWindow);

llm::LLMAttachment toLLMAttachment(const store::ChatAttachment &attachment);

}  // namespace pellix::chat
