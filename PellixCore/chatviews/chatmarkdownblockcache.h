#pragma once

#include "markdown/markdownblock.h"

#include <QHash>
#include <QMutex>
#include <QString>

#include <list>
#include <optional>
#include <vector>

namespace pellix::chatviews {

// Blocks of finished message texts, keyed by the text. Two limits, a count and a cost (4 per
// UTF-8 byte of the key); past either the least recently used entries leave. Safe on any thread.
class ChatMarkdownBlockCache {
public:
    static constexpr qsizetype defaultCountLimit = 300;
    static constexpr qint64 defaultTotalCostLimit = 25'165'824;  // 24 MiB

    explicit ChatMarkdownBlockCache(qsizetype countLimit = defaultCountLimit,
                                    qint64 totalCostLimit = defaultTotalCostLimit);
    static ChatMarkdownBlockCache &shared();

    static qint64 cost(const QString &text);

    std::optional<std::vector<markdown::MarkdownBlock>> blocks(const QString &text);
    void store(const std::vector<markdown::MarkdownBlock> &blocks, const QString &text);

    qsizetype count() const;
    qint64 totalCost() const;
    qsizetype countLimit() const { return m_countLimit; }
    qint64 totalCostLimit() const { return m_costLimit; }

private:
    struct Entry {
        QString key;
        std::vector<markdown::MarkdownBlock> blocks;
        qint64 cost = 0;
    };
    using Order = std::list<Entry>;  // most recently used first

    void evict();

    const qsizetype m_countLimit;
    const qint64 m_costLimit;
    mutable QMutex m_mutex;
    Order m_order;
    QHash<QString, Order::iterator> m_index;
    qint64 m_totalCost = 0;
};

}  // namespace pellix::chatviews
