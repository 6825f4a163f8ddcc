#pragma once

#include "chat/requestmessages.h"
#include "llm/llmclient.h"
#include "llm/llmtypes.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stop_token>

namespace pellix::chat {

// The text trimmed, split at white space (empty pieces dropped), its first six pieces joined by
// single spaces.
QString firstSixWords(const QString &text);

// The two small requests made after a reply: a title for a new thread, follow-up questions.
namespace ChatTitles {
extern const QString titleSystemPrompt;
extern const QString followUpSystemPrompt;

// Reply excerpts are cut after 200 and 500 user-perceived characters.
QString titleUserMessage(const QString &userText, const QString &reply);
QString followUpUserMessage(const QString &userText, const QString &reply);
llm::LLMRequest titleRequest(const QString &userText, const QString &reply, const QString &model);
llm::LLMRequest followUpRequest(const QString &userText, const QString &reply, const QString &model);

// The model's answer made into a title; the first words of the user's text when the answer is
// not usable. Empty means no title.
QString cleanTitle(const QString &answer, const QString &userText);
// The first three answer lines of 6 to 79 characters, trimmed.
QStringList followUpLines(const QString &answer);
}  // namespace ChatTitles

// The longest answer read for a title or follow-ups (UTF-16 units); reading stops there.
inline constexpr qsizetype maxExtraAnswerLength = 16 * 1024;

// Every text delta until the stream ends (or the answer reaches maxExtraAnswerLength); nothing
// when it throws or stop was requested.
QCoro::Task<std::optional<QString>> collectTitleAnswer(std::shared_ptr<llm::LLMClient> client,
                                                       llm::LLMRequest request, QString apiKey,
                                                       std::stop_token stop);
// Text deltas up to and including the first stop event (within maxExtraAnswerLength); nothing
// when it throws or stop was requested.
QCoro::Task<std::optional<QString>> collectFollowUpAnswer(std::shared_ptr<llm::LLMClient> client,
                                                          llm::LLMRequest request, QString apiKey,
                                                          std::stop_token stop);

// The exchange the follow-ups are asked about.
struct ConversationTexts {
    QString userText;                     // empty when no message counts as the user's
    std::optional<QString> assistantText;  // nothing when there is no assistant reply or it is empty
    bool operator==(const ConversationTexts &) const = default;
};
// From the messages in chronological order: the newest "assistant" message, and the newest
// message whose role is "user" or none of "system", "assistant", "tool".
ConversationTexts latestExchange(const MessageList &messages);

}  // namespace pellix::chat
