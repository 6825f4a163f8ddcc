/*
 * Builds the two texts a discussion's model calls draw on: the recent conversation as labelled
 * lines, and a few remembered facts. For the conversation, newestMessages picks a window by
 * creation time, transcriptLine turns a message into a line or rejects it, and
 * conversationSoFarText widens the window until it has enough lines. For the facts, memoryContext
 * runs two searches in turn through searchOrNothing and merges their hits. No state is kept
 * between calls.
 */
#include "discussion/discussiontranscript.h"

#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "text/textutil.h"

#include <QSet>
#include <QStringList>

#include <algorithm>
#include <exception>
#include <vector>

namespace pellix::discussion {

namespace {

// The dots are added only when something was removed, and they come on top of the limit: a text
// that just fits stays as it is.
QString cut(const QString &text, qsizetype limit) {
    const QString kept = text::graphemePrefix(text, limit);
    return kept.size() < text.size() ? kept + QStringLiteral("...") : kept;
}

// Each word's first letter in upper case, the rest in lower case.
QString capitalised(const QString &text) {
    QString out = text.toLower();
    bool start = true;
    // A character that is neither letter nor digit starts a new word, so "agent_turn" becomes
    // "Agent_Turn"; a leading digit counts as the first letter, so "3d" stays "3d".
    for (QChar &c : out) {
        if (c.isLetterOrNumber()) {
            if (start) c = c.toUpper();
            start = false;
        } else {
            start = true;
        }
    }
    return out;
}

// One message's line, or nothing for an empty text or an orchestrator notice.
std::optional<QString> transcriptLine(const store::ChatMessage &m) {
    const QString text = m.content().trimmed();
    if (text.isEmpty()) return std::nullopt;
    const QString role = m.roleRaw();
    const bool spoken = role == QLatin1String("system") || role == QLatin1String("assistant") || role == QLatin1String("tool");
    // The agent name is tested before the provider type: the orchestrator's summary, which is
    // saved with a name, stays in the transcript, while its unnamed notices drop out.
    QString speaker;
    if (!spoken) speaker = QStringLiteral("Host/User");
    else if (const auto agent = m.agentName()) speaker = *agent;
    else if (m.providerType() == QStringLiteral("orchestrator")) return std::nullopt;
    else speaker = QStringLiteral("Unknown Agent");
    return u'[' + speaker + QStringLiteral("]: ") + cut(text, transcriptTextLimit);
}

QCoro::Task<std::vector<chat::MemorySearchResult>> searchOrNothing(std::shared_ptr<chat::MemorySearching> memory,
                                                                   chat::MemorySearchQuery query, std::stop_token stop) {
    std::vector<chat::MemorySearchResult> results;
    try {
        // The call sits inside the try as well as the await, so a search that throws before it
        // first suspends is also turned into no results.
        auto searching = memory->search(std::move(query), stop);
        results = co_await std::move(searching);
    } catch (...) {
        results.clear();  // a failing search gives the agent no memories, nothing more
    }
    co_return results;
}

}  // namespace

QList<std::shared_ptr<store::ChatMessage>> newestMessages(const QList<std::shared_ptr<store::ChatMessage>> &messages,
                                                          qsizetype k) {
    // A k beyond the list means the whole list, and zero or less gives an empty result.
    k = std::clamp<qsizetype>(k, 0, messages.size());
    struct Entry {
        store::Date at;
        qsizetype index;
    };
    std::vector<Entry> entries;
    entries.reserve(size_t(messages.size()));
    for (qsizetype i = 0; i < messages.size(); ++i) entries.push_back({messages[i]->createdAt(), i});
    // On equal times the later index counts as newer. With times 5, 5, 7 and k = 2, indexes 2 and
    // 1 are chosen and returned as 1, 2.
    const auto newerFirst = [](const Entry &a, const Entry &b) { return a.at != b.at ? a.at > b.at : a.index > b.index; };
    std::partial_sort(entries.begin(), entries.begin() + k, entries.end(), newerFirst);
    QList<std::shared_ptr<store::ChatMessage>> out;
    out.reserve(k);
    for (qsizetype i = k - 1; i >= 0; --i) out.append(messages[entries[size_t(i)].index]);
    return out;
}

QString conversationSoFarText(const store::ChatThread &thread) {
    const auto all = thread.messages();
    // Lines are taken from the newest back; a window of messages that holds too many empty ones
    // is widened until fifteen lines are found or the thread is read whole.
    for (qsizetype window = transcriptLineLimit * 4;; window *= 4) {
        // The window grows 60, 240, 960 and so on, and the lines are collected afresh on each
        // pass.
        const auto messages = newestMessages(all, window);
        QStringList lines;
        for (qsizetype i = messages.size() - 1; i >= 0 && lines.size() < transcriptLineLimit; --i) {
            const auto &m = messages[i];
            if (auto line = transcriptLine(*m)) lines.prepend(*line);
        }
        // The clamp in newestMessages makes the second test true once the window covers the
        // thread, so the loop ends; an empty thread gives the heading alone.
        if (lines.size() == transcriptLineLimit || messages.size() == all.size())
            return QStringLiteral("## Conversation So Far\n\n") + lines.join(QStringLiteral("\n\n"));
    }
}

QCoro::Task<QString> memoryContext(std::shared_ptr<chat::MemorySearching> memory, QString query, QString agentName,
                                   QString threadId, std::stop_token stop) {
    if (!memory) co_return QString();
    chat::MemorySearchQuery byAgent;
    byAgent.query = query;
    byAgent.filterAgentName = agentName;
    byAgent.excludingMemoryOffThreads = true;  // what was said where memory is off stays there
    byAgent.topK = 2;
    chat::MemorySearchQuery elsewhere;
    elsewhere.query = query;
    elsewhere.excludingThreadId = threadId;
    elsewhere.excludingMemoryOffThreads = true;
    elsewhere.topK = 2;
    auto first = searchOrNothing(memory, std::move(byAgent), stop);
    auto agentHits = co_await std::move(first);
    auto second = searchOrNothing(memory, std::move(elsewhere), stop);
    auto otherHits = co_await std::move(second);

    QSet<QString> seen;
    QStringList lines;
    // The agent's own hits go first and a duplicate uses up no line: hits A, B and then B, C give
    // A, B, C. The break leaves just the inner loop, but the next list then stops at its first
    // hit.
    for (const auto *hits : {&agentHits, &otherHits}) {
        for (const auto &hit : *hits) {
            if (lines.size() == 3) break;
            if (seen.contains(hit.entryId)) continue;
            seen.insert(hit.entryId);
            lines << QStringLiteral("- [") + capitalised(hit.category.value_or(QString())) + u'/' +
                         hit.sourceAgentName.value_or(QStringLiteral("Unknown")) + QStringLiteral("] ") +
                         text::graphemePrefix(hit.content, 400);
        }
    }
    co_return lines.join(u'\n');
}

}  // namespace pellix::discussion
