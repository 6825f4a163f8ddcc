#include "context/tokenestimatecache.h"

#include <QSet>

namespace pellix::context {

bool TokenEstimateCache::sameVersion(const Entry &e, const ContextItem &item) {
    // Same buffer means same content; an empty text has no buffer to compare.
    return e.text.size() == item.text.size() && (e.text.constData() == item.text.constData() || e.text.isEmpty());
}

qint64 TokenEstimateCache::message(const ContextItem &item, size_t position) {
    const qint64 fixed = TokenEstimator::perMessage + item.imageCount * TokenEstimator::perImage;
    if (position < m_slots.size()) {
        const Entry &slot = m_slots[position];
        if (slot.id == item.id && sameVersion(slot, item)) return slot.tokens + fixed;
    }
    if (position >= m_slots.size()) m_slots.resize(position + 1);
    auto it = m_entries.find(item.id);
    if (it != m_entries.end() && sameVersion(*it, item)) {
        m_slots[position] = *it;
        return it->tokens + fixed;
    }
    ++m_measurements;
    Entry entry{item.id, item.text, TokenEstimator::text(item.text)};
    m_slots[position] = entry;
    m_entries.insert(item.id, entry);
    return entry.tokens + fixed;
}

void TokenEstimateCache::retainOnly(const std::vector<ContextItem> &items) {
    QSet<QString> keep;
    keep.reserve(qsizetype(items.size()));
    for (const auto &i : items) keep.insert(i.id);
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (keep.contains(it.key())) ++it;
        else it = m_entries.erase(it);
    }
    m_slots.clear();
}

}  // namespace pellix::context
