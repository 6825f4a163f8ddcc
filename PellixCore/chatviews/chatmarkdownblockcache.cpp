#include "chatviews/chatmarkdownblockcache.h"

namespace pellix::chatviews {

ChatMarkdownBlockCache::ChatMarkdownBlockCache(qsizetype countLimit, qint64 totalCostLimit)
    : m_countLimit(countLimit), m_costLimit(totalCostLimit) {}

ChatMarkdownBlockCache &ChatMarkdownBlockCache::shared() {
    static ChatMarkdownBlockCache cache;
    return cache;
}

qint64 ChatMarkdownBlockCache::cost(const QString &text) { return 4 * qint64(text.toUtf8().size()); }

std::optional<std::vector<markdown::MarkdownBlock>> ChatMarkdownBlockCache::blocks(const QString &text) {
    QMutexLocker lock(&m_mutex);
    const auto it = m_index.constFind(text);
    if (it == m_index.constEnd()) return std::nullopt;
    m_order.splice(m_order.begin(), m_order, *it);
    return (*it)->blocks;
}

void ChatMarkdownBlockCache::store(const std::vector<markdown::MarkdownBlock> &blocks, const QString &text) {
    const qint64 c = cost(text);
    QMutexLocker lock(&m_mutex);
    if (const auto it = m_index.constFind(text); it != m_index.constEnd()) {
        m_totalCost -= (*it)->cost;
        m_order.erase(*it);
        m_index.remove(text);
    }
    m_order.push_front(Entry{text, blocks, c});
    m_index.insert(text, m_order.begin());
    m_totalCost += c;
    evict();
}

void ChatMarkdownBlockCache::evict() {
    while (!m_order.empty() && (qsizetype(m_order.size()) > m_countLimit || m_totalCost > m_costLimit)) {
        m_totalCost -= m_order.back().cost;
        m_index.remove(m_order.back().key);
        m_order.pop_back();
    }
}

qsizetype ChatMarkdownBlockCache::count() const {
    QMutexLocker lock(&m_mutex);
    return qsizetype(m_order.size());
}

qint64 ChatMarkdownBlockCache::totalCost() const {
    QMutexLocker lock(&m_mutex);
    return m_totalCost;
}

}  // namespace pellix::chatviews
