/*
 * Finds a typed query across chat threads, messages, agents, memories and knowledge chunks and
 * returns one flat list, category after category in that order. search() builds a predicate for
 * each category, fetches the rows through one helper and turns them into results, with excerpt()
 * cutting a snippet around the match where long text is shown. Memories take a second pass for
 * their tags. A query under two characters gives no results, and the limit holds for each
 * category, not for the whole list.
 */
#include "knowledge/globalsearchservice.h"

#include "store/agentprofile.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/knowledgebase.h"
#include "store/knowledgechunk.h"
#include "store/memoryentry.h"
#include "store/modelcontext.h"
#include "text/textutil.h"

#include <QHash>
#include <QSet>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace pellix::knowledge {

namespace {

using store::Predicate;

template <class T>
std::vector<std::shared_ptr<T>> fetch(store::ModelContext &context, std::optional<Predicate> predicate,
                                      std::vector<store::SortDescriptor> sort, std::optional<int> limit) {
    store::FetchDescriptor<T> d;
    d.predicate = std::move(predicate);
    d.sortBy = std::move(sort);
    d.fetchLimit = limit;
    auto rows = context.fetch(d);
    // A failed fetch counts as no rows, so one category that cannot be read leaves the others'
    // results standing.
    return rows ? std::move(*rows) : std::vector<std::shared_ptr<T>>{};
}

Predicate holds(const char *field, const QString &query) { return Predicate::containsFolded(QString::fromLatin1(field), query); }

std::vector<store::SortDescriptor> newest(const char *field) { return {{QString::fromLatin1(field), false}}; }

// The grapheme boundaries of text, 0 and its length included.
std::vector<qsizetype> boundaries(const QString &text) {
    // Kept strictly rising, as excerpt() searches it by bisection. Empty text gives the single
    // entry 0.
    std::vector<qsizetype> out{0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype b = finder.toNextBoundary(); b != -1; b = finder.toNextBoundary())
        if (b > out.back()) out.push_back(b);
    if (out.back() != text.size()) out.push_back(text.size());
    return out;
}

}  // namespace

// The prefix keeps rows of different kinds apart when their item ids are equal.
QString GlobalSearchResult::id() const {
    switch (kind) {
    case Kind::chatThread: return QStringLiteral("thread-") + itemId;
    case Kind::chatMessage: return QStringLiteral("message-") + itemId;
    case Kind::agent: return QStringLiteral("agent-") + itemId;
    case Kind::memory: return QStringLiteral("memory-") + itemId;
    case Kind::knowledgeChunk: return QStringLiteral("chunk-") + itemId;
    }
    return itemId;
}

// The radius counts graphemes, not UTF-16 units. For the text abcdefghij, the query ef and a
// radius of 2, the match covers boundaries 4 to 6, from is 2 and to is 8, which gives cdefgh with
// an ellipsis on both sides.
QString GlobalSearchService::excerpt(const QString &text, const QString &query, int radius) {
    // Case alone is ignored here, so the match's offsets are the text's own.
    const qsizetype at = query.isEmpty() ? -1 : text.indexOf(query, 0, Qt::CaseInsensitive);
    // No match in this text, as when a chunk matched by its source name alone: its opening is
    // shown, up to twice the radius.
    if (at < 0) return text::graphemePrefix(text, 2 * qsizetype(radius));
    const std::vector<qsizetype> b = boundaries(text);
    // The characters the match touches, whole.
    const auto first = size_t(std::upper_bound(b.begin(), b.end(), at) - b.begin()) - 1;
    const auto last = size_t(std::lower_bound(b.begin(), b.end(), at + query.size()) - b.begin());
    // Compared before subtracting, since the unsigned value would wrap below zero.
    const size_t from = first > size_t(radius) ? first - size_t(radius) : 0;
    const size_t to = std::min(b.size() - 1, last + size_t(radius));
    QString out;
    if (from > 0) out += QChar(0x2026);
    out += text.mid(b[from], b[to] - b[from]);
    if (to < b.size() - 1) out += QChar(0x2026);
    return out;
}

std::vector<GlobalSearchResult> GlobalSearchService::search(const QString &rawQuery, store::ModelContext &context,
                                                            int limitPerCategory) {
    const QString query = rawQuery.trimmed();
    if (text::graphemeCount(query) < 2) return {};
    // A limit of 0 or less still allows one row a category.
    const int limit = std::max(1, limitPerCategory);
    std::vector<GlobalSearchResult> out;
    using Kind = GlobalSearchResult::Kind;

    for (const auto &t : fetch<store::ChatThread>(context, holds("title", query), newest("createdAt"), limit))
        out.push_back({Kind::chatThread, t->id(), t->title(), t->id(), {}, {}, {}, {}});

    const Predicate messages = Predicate::allOf({holds("content", query), Predicate::isNotNull(QStringLiteral("thread")),
                                                 Predicate::isNull(QStringLiteral("archivedBranchId")),
                                                 Predicate::isNull(QStringLiteral("compactionJSON"))});
    for (const auto &m : fetch<store::ChatMessage>(context, messages, newest("createdAt"), limit)) {
        const auto thread = m->thread();
        if (!thread) continue;
        out.push_back({Kind::chatMessage, m->id(), thread->title(), thread->id(), excerpt(m->content(), query), {}, {}, {}});
    }

    for (const auto &a : fetch<store::AgentProfile>(
             context, Predicate::anyOf({holds("name", query), holds("systemPrompt", query)}), {}, limit)) {
        // The name is the snippet when it holds the query; otherwise the match lies in the system
        // prompt, which is excerpted.
        const QString snippet = a->name().contains(query, Qt::CaseInsensitive) ? a->name() : excerpt(a->systemPrompt(), query);
        out.push_back({Kind::agent, a->id(), a->name(), {}, snippet, {}, {}, {}});
    }

    auto memories = fetch<store::MemoryEntry>(
        context, Predicate::anyOf({holds("content", query), Predicate::allOf({Predicate::isNotNull(QStringLiteral("summary")),
                                                                              holds("summary", query)})}),
        newest("updatedAt"), limit);
    QSet<QString> textMatches;
    for (const auto &m : memories) textMatches.insert(m->id());
    // The predicate above does not cover tags, so every memory is read and its tags compared here.
    // Rows already found by text are passed over to avoid duplicates.
    for (const auto &m : fetch<store::MemoryEntry>(context, std::nullopt, {}, std::nullopt)) {
        if (textMatches.contains(m->id())) continue;
        const QStringList tags = m->tags();
        if (std::any_of(tags.begin(), tags.end(), [&](const QString &tag) { return tag.contains(query, Qt::CaseInsensitive); }))
            memories.push_back(m);
    }
    // Both passes are merged before the cut: with a limit of 2, text matches updated at 9 and 5
    // and a tag match at 7 leave 9 and 7.
    std::stable_sort(memories.begin(), memories.end(), [](const auto &a, const auto &b) { return a->updatedAt() > b->updatedAt(); });
    if (memories.size() > size_t(limit)) memories.resize(size_t(limit));
    // A summary is shown when there is one, even if the match was in the content or a tag.
    for (const auto &m : memories)
        out.push_back({Kind::memory, m->id(), {}, {}, m->summary().value_or(excerpt(m->content(), query)), {}, {}, {}});

    // Loaded once for all chunks. The first base with an id wins, and a chunk whose base is not
    // found gets the general name below.
    QHash<QString, QString> baseNames;
    for (const auto &b : fetch<store::KnowledgeBase>(context, std::nullopt, {}, std::nullopt))
        if (!baseNames.contains(b->id())) baseNames.insert(b->id(), b->name());
    for (const auto &c : fetch<store::KnowledgeChunk>(
             context, Predicate::anyOf({holds("content", query), holds("sourceName", query)}), newest("createdAt"), limit))
        out.push_back({Kind::knowledgeChunk, c->id(), {}, {}, excerpt(c->content(), query), c->knowledgeBaseId(),
                       baseNames.value(c->knowledgeBaseId(), QStringLiteral("Knowledge Base")), c->sourceName()});
    return out;
}

}  // namespace pellix::knowledge
