#pragma once

#include "store/chatattachment.h"
#include "store/chatmessage.h"

#include <QList>
#include <QString>
#include <optional>

namespace pellix::chat {

// A reply while it streams: shown by the chat window, saved as a ChatMessage at the end.
// Written as a whole copy, so observers see one change per write.
struct StreamingMessage {
    QString id;
    store::MessageRole role = store::MessageRole::assistant;
    QString content;
    std::optional<QString> providerType;
    std::optional<QString> providerModel;
    std::optional<QString> agentName;
    std::optional<qint64> promptTokens;
    std::optional<qint64> completionTokens;
    std::optional<qint64> totalTokens;
    QList<store::ChatAttachment> inlineImages;
    QString thinkingContent;
    bool isThinking = false;
    std::optional<QString> retryNotice;

    bool operator==(const StreamingMessage &) const = default;
};

}  // namespace pellix::chat
