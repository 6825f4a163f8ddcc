#pragma once

#include "context/contextplanner.h"

#include <QHash>
#include <QString>

#include <vector>

namespace pellix::context {

// Message estimates kept by message id and content version, so a long thread is not
// re-measured on every send. A version is the text buffer itself: the entry holds a reference
// to it, so the buffer cannot be changed or reused while cached, and an edited message (a new
// buffer) is measured again. Confined to one thread.
class TokenEstimateCache {
public:
    // position: the item's index in the list being measured; a thread that only grew since the
    // last call finds its entries there without a hash lookup.
    qint64 message(const ContextItem &item, size_t position);

    // Drops entries whose id is not in the given items (messages deleted meanwhile).
    void retainOnly(const std::vector<ContextItem> &items);
    qsizetype size() const { return m_entries.size(); }
    void clear() {
        m_entries.clear();
        m_slots.clear();
    }

    // Counts of measurements actually made, for tests of reuse.
    qint64 measurements() const { return m_measurements; }

private:
    struct Entry {
        QString id;
        QString text;  // holds the measured buffer
        qint64 tokens = 0;
    };
    static bool sameVersion(const Entry &e, const ContextItem &item);
    QHash<QString, Entry> m_entries;
    std::vector<Entry> m_slots;  // by position of the last measurement
    qint64 m_measurements = 0;
};

}  // namespace pellix::context
