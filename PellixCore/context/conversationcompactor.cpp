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

std::vector<std::vector<ContextItem>> chunked(std::vector<ContextItem> items, qint64 chunkTokens) {
    std::vector<std::vector<ContextItem>> chunks;
    std::vector<ContextItem> chunk;
    qint64 running = 0;
    for (auto &item : items) {
        const qint64 cost = std::min(TokenEstimator::message(item), maxItemChunkCost);
        if (running + cost > chunkTokens && !chunk.empty()) {
            chunks.push_back(std::move(chunk));
            chunk.clear();
            running = 0;
        }
        chunk.push_back(std::move(item));
        running += cost;
    }
    if (!chunk.empty()) chunks.push_back(std::move(chunk));
    return chunks;
}

QCoro::Task<QString> summarise(std::optional<QString> previous, std::vector<ContextItem> items, qint64 chunkTokens,
                               std::shared_ptr<ConversationSummarising> summariser) {
    std::optional<QString> current;
    if (previous && !previous->trimmed().isEmpty()) current = previous;

    std::vector<std::vector<ContextItem>> chunks = chunked(std::move(items), chunkTokens);
    for (size_t i = 0; i < chunks.size(); ++i) {
        auto call = summariseChunk(current, std::move(chunks[i]), summariser);
        QString next = co_await std::move(call);
        if (i + 1 == chunks.size()) {
            if (next.isEmpty()) throw EmptySummary();
            co_return next;
        }
        // An empty middle summary is no error: the next chunk starts afresh.
        if (next.isEmpty()) current.reset();
        else current = std::move(next);
    }
    if (current) co_return std::move(*current);
    throw EmptySummary();
}

}  // namespace pellix::context::ConversationCompactor
