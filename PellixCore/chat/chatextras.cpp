#include "chat/chatextras.h"

#include "llm/streamedtext.h"
#include "text/textutil.h"

namespace pellix::chat {

namespace {

// Blanks are horizontal white space only; line breaks are handled apart.
bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x0B || u == 0x0C || u == 0x85 || u == 0x2028 || u == 0x2029;
}
using text::isBlank;
QString trimBlanks(const QString &s) { return text::trimmedBlanks(s); }

QString trimAll(const QString &s) {
    qsizetype from = 0, to = s.size();
    auto space = [](QChar c) { return isBlank(c) || isLineBreak(c) || c.isSpace(); };
    while (from < to && space(s[from])) ++from;
    while (to > from && space(s[to - 1])) --to;
    return s.mid(from, to - from);
}

QStringList splitAt(const QString &s, bool (*separator)(QChar)) {
    QStringList pieces;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= s.size(); ++i) {
        if (i == s.size() || separator(s[i])) {
            if (i > start) pieces.append(s.mid(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

QStringList blankWords(const QString &s) { return splitAt(s, isBlank); }

QStringList lines(const QString &s) {
    QStringList out;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= s.size(); ++i) {
        if (i == s.size() || isLineBreak(s[i])) {
            out.append(s.mid(start, i - start));
            // "\r\n" is one break.
            if (i + 1 < s.size() && s[i] == u'\r' && s[i + 1] == u'\n') ++i;
            start = i + 1;
        }
    }
    return out;
}

llm::LLMRequest smallRequest(const QString &system, const QString &user, const QString &model) {
    llm::LLMRequest request;
    request.systemPrompt = system;
    request.messages.push_back(llm::LLMMessage{QStringLiteral("user"), user, {}, {}, {}, {}});
    request.model = model;
    request.stream = true;
    return request;
}

QCoro::Task<std::optional<QString>> collect(std::shared_ptr<llm::LLMClient> client, llm::LLMRequest request,
                                            QString apiKey, std::stop_token stop, bool endAtStop) {
    if (stop.stop_requested()) co_return std::nullopt;
    try {
        // A title or three questions fit many times over; a server that runs on is let go.
        llm::StreamedTextOptions options;
        options.endAtStop = endAtStop;
        options.maxLength = maxExtraAnswerLength;
        auto reading = llm::readStreamedText(client->stream(request, apiKey), stop, options);
        llm::StreamedText read = co_await std::move(reading);
        if (read.stopped) co_return std::nullopt;
        co_return std::move(read.text);
    } catch (...) {
        co_return std::nullopt;
    }
}

}  // namespace

QString firstSixWords(const QString &text) {
    QStringList words = text.simplified().split(u' ', Qt::SkipEmptyParts);
    return words.mid(0, 6).join(u' ');
}

namespace ChatTitles {

const QString titleSystemPrompt =
    QStringLiteral("You generate very short conversation titles. Reply with only the title.");
const QString followUpSystemPrompt =
    QStringLiteral("Generate 3 short follow-up questions. One per line. No numbering or bullets.");

QString titleUserMessage(const QString &userText, const QString &reply) {
    return QStringLiteral("Generate a concise 3-5 word title summarizing this conversation. Reply with ONLY the "
                          "title, no quotes, no explanation.\n\nUser: ") +
           userText + QStringLiteral("\nAssistant: ") + text::graphemePrefix(reply, 200);
}

QString followUpUserMessage(const QString &userText, const QString &reply) {
    return QStringLiteral("Based on this conversation, generate exactly 3 short follow-up questions the user might "
                          "ask.\nEach question should be 5-12 words. Output ONLY the 3 questions, one per line, no "
                          "numbering.\n\nUser: ") +
           userText + QStringLiteral("\nAssistant: ") + text::graphemePrefix(reply, 500);
}

llm::LLMRequest titleRequest(const QString &userText, const QString &reply, const QString &model) {
    return smallRequest(titleSystemPrompt, titleUserMessage(userText, reply), model);
}

llm::LLMRequest followUpRequest(const QString &userText, const QString &reply, const QString &model) {
    return smallRequest(followUpSystemPrompt, followUpUserMessage(userText, reply), model);
}

QString cleanTitle(const QString &answer, const QString &userText) {
    QString title = lines(trimAll(answer)).value(0);
    title.remove(u'"');

    for (const char *p : {"Title:", "Title", "User:", "Assistant:"}) {
        const QString prefix = QString::fromLatin1(p);
        const QString head = text::graphemePrefix(title, prefix.size());
        if (head.toLower() == prefix.toLower()) title = trimBlanks(title.mid(head.size()));
    }

    const bool unusable = title.contains(QLatin1String("Assistant:"), Qt::CaseInsensitive) ||
                          title.contains(QLatin1String("User:"), Qt::CaseInsensitive) ||
                          text::graphemeCount(title) > 48 || blankWords(title).size() >= 8;
    if (unusable) title = blankWords(trimAll(userText)).mid(0, 6).join(u' ');

    const QStringList words = blankWords(title);
    if (words.size() >= 7) title = words.mid(0, 6).join(u' ');
    return trimAll(title);
}

QStringList followUpLines(const QString &answer) {
    QStringList kept;
    for (const QString &line : lines(answer)) {
        const QString trimmed = trimAll(line);
        const qsizetype length = text::graphemeCount(trimmed);
        if (length < 6 || length >= 80) continue;
        kept.append(trimmed);
        if (kept.size() == 3) break;
    }
    return kept;
}

}  // namespace ChatTitles

QCoro::Task<std::optional<QString>> collectTitleAnswer(std::shared_ptr<llm::LLMClient> client,
                                                       llm::LLMRequest request, QString apiKey,
                                                       std::stop_token stop) {
    return collect(std::move(client), std::move(request), std::move(apiKey), std::move(stop), false);
}

QCoro::Task<std::optional<QString>> collectFollowUpAnswer(std::shared_ptr<llm::LLMClient> client,
                                                          llm::LLMRequest request, QString apiKey,
                                                          std::stop_token stop) {
    return collect(std::move(client), std::move(request), std::move(apiKey), std::move(stop), true);
}

ConversationTexts latestExchange(const MessageList &messages) {
    const MessageList ordered = chronological(messages);
    ConversationTexts out;
    bool userFound = false;
    for (auto it = ordered.crbegin(); it != ordered.crend(); ++it) {
        const QString role = (*it)->roleRaw();
        if (!out.assistantText && role == QLatin1String("assistant")) {
            const QString content = (*it)->content();
            if (content.isEmpty()) return {};  // the newest reply is empty: nothing to follow up
            out.assistantText = content;
        }
        if (!userFound && (role == QLatin1String("user") ||
                           (role != QLatin1String("system") && role != QLatin1String("assistant") &&
                            role != QLatin1String("tool")))) {
            out.userText = (*it)->content();
            userFound = true;
        }
        if (out.assistantText && userFound) break;
    }
    if (!out.assistantText) return {};
    return out;
}

}  // namespace pellix::chat
