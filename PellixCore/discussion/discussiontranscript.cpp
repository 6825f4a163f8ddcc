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

QString cut(const QString &text, qsizetype limit) {
    const QString kept = text::graphemePrefix(text, limit);
    return kept.size() < text.size() ? kept + QStringLiteral("...") : kept;
}

// Each word's first letter in upper case, the rest in lower case.
QString capitalised(const QString &text) {
    QString out = text.toLower();
    bool start = true;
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

QCoro::Task<std::vector<chat::MemorySearchResult>> searchOrNothing(std::shared_ptr<chat::MemorySearching> memory,
                                                                   chat::MemorySearchQuery query, std::stop_token stop) {
    std::vector<chat::MemorySearchResult> results;
    try {
        auto searching = memory->search(std::move(query), stop);
        results = co_await std::move(searching);
    } catch (...) {
        results.clear();  // a failing search gives the agent no memories, nothing more
    }
    co_return results;
}

}  // namespace

QString conversationSoFarText(const store::ChatThread &thread) {
    auto messages = thread.messages();
    std::stable_sort(messages.begin(), messages.end(),
                     [](const auto &a, const auto &b) { return a->createdAt() < b->createdAt(); });
    QStringList lines;
    for (const auto &m : messages) {
        const QString text = m->content().trimmed();
        if (text.isEmpty()) continue;
        const QString role = m->roleRaw();
        const bool spoken = role == QLatin1String("system") || role == QLatin1String("assistant") || role == QLatin1String("tool");
        QString speaker;
        if (!spoken) speaker = QStringLiteral("Host/User");
        else if (const auto agent = m->agentName()) speaker = *agent;
        else if (m->providerType() == QStringLiteral("orchestrator")) continue;
        else speaker = QStringLiteral("Unknown Agent");
        lines << u'[' + speaker + QStringLiteral("]: ") + cut(text, transcriptTextLimit);
    }
    if (lines.size() > transcriptLineLimit) lines = lines.mid(lines.size() - transcriptLineLimit);
    return QStringLiteral("## Conversation So Far\n\n") + lines.join(QStringLiteral("\n\n"));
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
