/*
 * Passes draft text on in three steps: one pending text is held, bound to a thread id, then handed
 * out once.
 */
#include "Pellix_Mac/shell/agentsdrafthandoff.h"

namespace pellix::shell {

void AgentsDraftHandoff::request(const QString &text) {
    // Stored before the post, since an observer may claim it during the call; an unclaimed earlier
    // text is replaced.
    m_pending = text;
    m_center.post(AppNotifications::agentsDraftRequested);
}

void AgentsDraftHandoff::claim(const QString &threadId) {
    if (!m_pending) return;
    m_byThread.insert(threadId, *m_pending);
    m_pending.reset();
}

std::optional<QString> AgentsDraftHandoff::take(const QString &threadId) {
    auto it = m_byThread.find(threadId);
    if (it == m_byThread.end()) return std::nullopt;
    QString text = it.value();
    m_byThread.erase(it);
    return text;
}

void AgentsDraftHandoff::clear() {
    m_pending.reset();
    m_byThread.clear();
}

}  // namespace pellix::shell
