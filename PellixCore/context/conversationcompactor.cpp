#include "context/conversationcompactor.h"

#include "text/textutil.h"
#include "toolsafety/promptguard.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace pellix::context::ConversationCompactor {

const QString instructions = QStringLiteral(
    "You compress a chat history so the conversation can continue within a limited context. Write one faithful "
    "summary in plain prose or short bullet points: the user's goals and preferences, facts and numbers given, "
    "decisions made, work done, and any open questions. Keep names, code identifiers and figures exactly. Do not "
    "invent anything and do not address the user. Output only the summary, under 400 words.");

QString speakerLabel(const QString &role) {
    if (role == QLatin1String("user")) return QStringLiteral("User");
    if (role == QLatin1String("assistant")) return QStringLiteral("Assistant");
    if (role == QLatin1String("tool")) return QStringLiteral("Tool result");
    // Each word capitalised, the rest lower-case.
    QString out = role.toLower();
    bool startOfWord = true;
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (out[i].isSpace()) {
            startOfWord = true;
        } else if (startOfWord) {
            out[i] = out[i].toUpper();
            startOfWord = false;
        }
    }
    return out;
}

QString transcript(const std::vector<ContextItem> &chunk) {
    QStringList lines;
    lines.reserve(qsizetype(chunk.size()));
    for (const auto &item : chunk)
        lines.append(speakerLabel(item.role) + QStringLiteral(": ") +
                     text::graphemePrefix(item.text, maxMessageCharacters));
    return lines.join(QStringLiteral("\n\n"));
}

QString userMessage(const std::optional<QString> &currentSummary, const std::vector<ContextItem> &chunk,
                    const QString &boundary) {
    const PromptGuard guard{boundary, 60000};
    QString out;
    if (currentSummary) {
        out += QStringLiteral("Summary so far (written earlier from this same conversation):\n");
        out += guard.wrap(*currentSummary, UntrustedKind::derived(), std::nullopt, maxPreviousSummaryCharacters);
        out += QStringLiteral("\n\nNew messages to fold in:\n");
    } else {
        out += QStringLiteral("Conversation to summarise:\n");
    }
    out += guard.wrap(transcript(chunk), UntrustedKind::transcript());
    out += QStringLiteral("\n\nWrite the updated summary now.");
    return out;
}

QString stripReasoning(const QString &reply) {
    if (!reply.contains(QLatin1String("<think>"))) return reply;
    static const QRegularExpression block(QStringLiteral("<think>[\\s\\S]*?</think>"));
    QString out = reply;
    out.remove(block);
    return out;
}

namespace {

QCoro::Task<QString> summariseChunk(std::optional<QString> current, std::vector<ContextItem> chunk,
                                    std::shared_ptr<ConversationSummarising> summariser) {
    const QString boundary = PromptGuard::makeBoundary();
    const PromptGuard guard{boundary, 60000};
    const QString system = instructions + QStringLiteral("\n\n") + guard.preamble();
    const QString user = userMessage(current, chunk, boundary);
    auto call = summariser->summarise(system, user);
    const QString reply = co_await std::move(call);
    co_return stripReasoning(reply).trimmed();
}

}  // namespace

QCoro::Task<QString> summarise(std::optional<QString> previous, std::vector<ContextItem> items, qint64 chunkTokens,
                               std::shared_ptr<ConversationSummarising> summariser) {
    std::optional<QString> current;
    if (previous && !previous->trimmed().isEmpty()) current = previous;

    std::vector<ContextItem> chunk;
    qint64 running = 0;
    for (auto &item : items) {
        const qint64 cost = std::min(TokenEstimator::message(item), maxItemChunkCost);
        if (running + cost <= chunkTokens) {
            chunk.push_back(std::move(item));
            running += cost;
            continue;
        }
        if (!chunk.empty()) {
            auto call = summariseChunk(current, std::move(chunk), summariser);
            QString next = co_await std::move(call);
            // An empty middle summary is no error: the next chunk starts afresh.
            if (next.isEmpty()) current.reset();
            else current = std::move(next);
            chunk.clear();
        }
        chunk.push_back(std::move(item));
        running = cost;
    }
    if (!chunk.empty()) {
        auto call = summariseChunk(current, std::move(chunk), summariser);
        QString result = co_await std::move(call);
        if (result.isEmpty()) throw EmptySummary();
        co_return result;
    }
    if (current) co_return std::move(*current);
    throw EmptySummary();
}

}  // namespace pellix::context::ConversationCompactor
