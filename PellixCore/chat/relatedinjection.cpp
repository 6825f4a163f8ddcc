/*
 * Formats memory hits, in the order given, as a text block between a start and an end marker, and
 * wraps that block in a new user message.
 */
#include "chat/relatedinjection.h"

#include "store/agentnames.h"
#include "text/textutil.h"

namespace pellix::chat {

QString injectedContextText(const std::vector<MemorySearchResult> &results) {
    QString text = QStringLiteral("[Relevant context from past conversations]\n\n");
    for (const auto &r : results) {
        text += QStringLiteral("\u2022 (");
        // A hit without a shown name reads "(Unknown) content".
        text += store::shownAgentName(r.sourceAgentName).value_or(QStringLiteral("Unknown"));
        text += QStringLiteral(") ");
        text += r.content;
        text += u'\n';
    }
    // An empty list still yields both markers, so the result is never an empty string.
    text += QStringLiteral("\n[End of injected context]");
    return text;
}

std::shared_ptr<store::ChatMessage> injectedContextMessage(const std::vector<MemorySearchResult> &results,
                                                           store::Date now) {
    return store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::user,
                                                injectedContextText(results), now);
}

}  // namespace pellix::chat
