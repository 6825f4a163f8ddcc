#pragma once

#include "chat/localmodelcatalog.h"
#include "chat/requestmessages.h"
#include "context/contextplanner.h"

#include <QString>

#include <optional>
#include <vector>

namespace pellix::context {
class TokenEstimateCache;
}

namespace pellix::chat {

// The default context window of a provider and model. providerId is the thread's resolved
// provider ("openai" when unset); a null catalogue knows no local models.
qint64 defaultContextWindow(const QString &providerId, const std::optional<QString> &selectedModel,
                            const QString &resolvedModel, const LocalModelCatalog *catalog);

// The thread's override when set (taken as it is), else the default.
qint64 effectiveContextWindow(std::optional<qint64> override, qint64 defaultWindow);

// How many tokens the thread would occupy: every message of every branch, the system prompt and
// the text streaming in, at least 1. With a cache, unchanged messages are not measured again,
// so the meter can be recomputed on every streamed event; the cache is confined to one thread.
qint64 estimatedTokenCount(const MessageList &allMessages, const std::optional<QString> &systemPrompt,
                           const QString &streamingContent, context::TokenEstimateCache *cache = nullptr);

// The messages as that count measures them, oldest first.
std::vector<context::ContextItem> estimatedItems(const MessageList &allMessages);

// tokens / window, the divisor taken as 1 when the window is below 1; not capped at 1.
double contextUsageRatio(qint64 tokens, qint64 window);

}  // namespace pellix::chat
