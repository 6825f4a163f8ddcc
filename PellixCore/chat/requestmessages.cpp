/*
 * Builds the list of messages for a model request from a thread's stored messages. It sorts them,
 * keeps the newest ones and copies role and content, converting attachments only for recent
 * messages not written by the assistant.
 */
#include "chat/requestmessages.h"

#include <algorithm>

namespace pellix::chat {

// A missing file name or preview becomes an empty string.
llm::LLMAttachment toLLMAttachment(const store::ChatAttachment &attachment) {
    return llm::LLMAttachment{attachment.id, attachment.fileName.value_or(QString()), attachment.mimeType,
                              attachment.base64Data, attachment.previewBase64.value_or(QString())};
}

std::vector<llm::LLMMessage> requestMessages(const MessageList &from, qsizetype limit, qsizetype attachmentWindow) {
    // Negative arguments count as 0; a negative limit would otherwise make n negative and turn
    // into a huge size in reserve.
    limit = std::max<qsizetype>(limit, 0);
    attachmentWindow = std::max<qsizetype>(attachmentWindow, 0);
    const MessageList sorted = chronological(from);
    const qsizetype n = std::min(limit, sorted.size());
    // With 10 messages and a limit of 4, first is 6 and the loop copies indexes 6 to 9.
    const qsizetype first = sorted.size() - n;
    std::vector<llm::LLMMessage> out;
    out.reserve(size_t(n));
    for (qsizetype i = 0; i < n; ++i) {
        const auto &message = sorted[first + i];
        llm::LLMMessage m;
        m.role = message->roleRaw();
        m.content = message->content();
        // The window counts assistant messages too: with n 4 and a window of 2, only i 2 and 3
        // qualify. A window larger than n admits every i.
        if (message->roleRaw() != QLatin1String("assistant") && i >= n - attachmentWindow) {
            const QList<store::ChatAttachment> attachments = message->attachments();
            if (!attachments.isEmpty()) {
                std::vector<llm::LLMAttachment> list;
                list.reserve(size_t(attachments.size()));
                for (const auto &a : attachments) list.push_back(toLLMAttachment(a));
                m.attachments = std::move(list);
            }
        }
        out.push_back(std::move(m));
    }
    return out;
}

}  // namespace pellix::chat
