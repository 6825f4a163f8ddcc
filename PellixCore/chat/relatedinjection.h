#pragma once

#include "chat/memorysearching.h"
#include "store/chatmessage.h"

#include <QString>

#include <memory>
#include <vector>

namespace pellix::chat {

// The related memories as one marked block: a bullet line per result, "(source) content".
QString injectedContextText(const std::vector<MemorySearchResult> &results);

// The user message that carries the block: a new id, role "user", created at `now`, every other
// field at its default. Not added to any thread.
std::shared_ptr<store::ChatMessage> injectedContextMessage(const std::vector<MemorySearchResult> &results,
                                                           store::Date now);

}  // namespace pellix::chat
