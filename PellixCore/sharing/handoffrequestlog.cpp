/*
 * Keeps a bounded list of entries behind one mutex and tells a single callback about changes.
 * Recording and clearing both pick up the callback under the lock and call it after release, so
 * the callback may itself take a snapshot without deadlocking.
 */
#include "sharing/handoffrequestlog.h"

namespace pellix::sharing {

// A negative capacity counts as 0; then each entry is trimmed as soon as it is appended, though
// the callback still fires.
HandoffRequestLog::HandoffRequestLog(qint64 capacity) : m_capacity(capacity < 0 ? 0 : capacity) {}

void HandoffRequestLog::record(HandoffLogEntry entry) {
    std::shared_ptr<const std::function<void()>> callback;
    {
        std::lock_guard lock(m_lock);
        m_entries.append(std::move(entry));
        // Trims from the front, the oldest end: 4 entries at capacity 3 lose 1.
        if (m_entries.size() > m_capacity) m_entries.remove(0, m_entries.size() - m_capacity);
        callback = m_onChange.load();
    }
    notify(callback);
}

QList<HandoffLogEntry> HandoffRequestLog::snapshot() const {
    std::lock_guard lock(m_lock);
    return m_entries;
}

void HandoffRequestLog::clear() {
    std::shared_ptr<const std::function<void()>> callback;
    {
        std::lock_guard lock(m_lock);
        m_entries.clear();
        callback = m_onChange.load();
    }
    notify(callback);
}

std::function<void()> HandoffRequestLog::onChange() const {
    const auto callback = m_onChange.load();
    return callback ? *callback : std::function<void()>{};
}

void HandoffRequestLog::setOnChange(std::function<void()> callback) {
    m_onChange.store(callback ? std::make_shared<const std::function<void()>>(std::move(callback)) : nullptr);
}

void HandoffRequestLog::notify(const std::shared_ptr<const std::function<void()>> &callback) const {
    if (callback && *callback) (*callback)();
}

}  // namespace pellix::sharing
