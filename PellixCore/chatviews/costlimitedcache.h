#pragma once

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QString>

#include <list>
#include <optional>

namespace pellix::chatviews {

// What the views decode once and draw often (message blocks, pictures), keyed by text. Two
// limits, a count and a total cost; past either the least recently used entries leave. A value
// costing more than the whole cost limit is not kept. Safe on any thread.
template <typename Value>
class CostLimitedCache {
public:
    CostLimitedCache(qsizetype countLimit, qint64 costLimit) : m_countLimit(countLimit), m_costLimit(costLimit) {}

    std::optional<Value> lookup(const QString &key) {
        QMutexLocker lock(&m_mutex);
        const auto it = m_index.constFind(key);
        if (it == m_index.constEnd()) return std::nullopt;
        m_order.splice(m_order.begin(), m_order, *it);
        return (*it)->value;
    }

    // Replaces an entry with the same key.
    void store(const QString &key, Value value, qint64 cost) {
        QMutexLocker lock(&m_mutex);
        if (const auto it = m_index.constFind(key); it != m_index.constEnd()) {
            m_totalCost -= (*it)->cost;
            m_order.erase(*it);
            m_index.remove(key);
        }
        if (cost > m_costLimit) return;
        m_order.push_front(Entry{key, std::move(value), cost});
        m_index.insert(key, m_order.begin());
        m_totalCost += cost;
        while (!m_order.empty() && (qsizetype(m_order.size()) > m_countLimit || m_totalCost > m_costLimit)) {
            m_totalCost -= m_order.back().cost;
            m_index.remove(m_order.back().key);
            m_order.pop_back();
        }
    }

    qsizetype count() const {
        QMutexLocker lock(&m_mutex);
        return qsizetype(m_order.size());
    }
    qint64 totalCost() const {
        QMutexLocker lock(&m_mutex);
        return m_totalCost;
    }
    qsizetype countLimit() const { return m_countLimit; }
    qint64 costLimit() const { return m_costLimit; }

private:
    struct Entry {
        QString key;
        Value value;
        qint64 cost = 0;
    };
    using Order = std::list<Entry>;  // most recently used first

    const qsizetype m_countLimit;
    const qint64 m_costLimit;
    mutable QMutex m_mutex;
    Order m_order;
    QHash<QString, typename Order::iterator> m_index;
    qint64 m_totalCost = 0;
};

}  // namespace pellix::chatviews
