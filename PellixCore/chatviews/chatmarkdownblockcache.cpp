/*
 * Keeps the blocks of message texts in a cost-limited cache, where the full text is both the key
 * and the measure of an entry's cost.
 */
#include "chatviews/chatmarkdownblockcache.h"

namespace pellix::chatviews {

ChatMarkdownBlockCache::ChatMarkdownBlockCache(qsizetype countLimit, qint64 totalCostLimit)
    : m_cache(countLimit, totalCostLimit) {}

// "ab" costs 8, and so does "é", which takes two UTF-8 bytes.
qint64 ChatMarkdownBlockCache::cost(const QString &text) { return 4 * qint64(text.toUtf8().size()); }

std::optional<std::vector<markdown::MarkdownBlock>> ChatMarkdownBlockCache::blocks(const QString &text) {
    return m_cache.lookup(text);
}

void ChatMarkdownBlockCache::store(const std::vector<markdown::MarkdownBlock> &blocks, const QString &text) {
    m_cache.store(text, blocks, cost(text));
}

}  // namespace pellix::chatviews
