#pragma once

#include "chatviews/costlimitedcache.h"
#include "markdown/markdownblock.h"

#include <QString>

#include <optional>
#include <vector>

namespace pellix::chatviews {

// Blocks of finished message texts, keyed by the text, costing 4 per UTF-8 byte of the key. The
// application keeps one for all its chat screens. Safe on any thread.
class ChatMarkdownBlockCache {
public:
    static constexpr qsizetype defaultCountLimit = 300;
    static constexpr qint64 defaultTotalCostLimit = 25'165'824;  // 24 MiB

    explicit ChatMarkdownBlockCache(qsizetype countLimit = defaultCountLimit,
                                    qint64 totalCostLimit = defaultTotalCostLimit);

    static qint64 cost(const QString &text);

    std::optional<std::vector<markdown::MarkdownBlock>> blocks(const QString &text);
    void store(const std::vector<markdown::MarkdownBlock> &blocks, const QString &text);

    qsizetype count() const { return m_cache.count(); }
    qint64 totalCost() const { return m_cache.totalCost(); }
    qsizetype countLimit() const { return m_cache.countLimit(); }
    qint64 totalCostLimit() const { return m_cache.costLimit(); }

private:
    CostLimitedCache<std::vector<markdown::MarkdownBlock>> m_cache;
};

}  // namespace pellix::chatviews
