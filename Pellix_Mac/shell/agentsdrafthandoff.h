#pragma once

#include "Pellix_Mac/shell/appnotificationcenter.h"

#include <QHash>
#include <QString>

#include <optional>

namespace pellix::shell {

// Draft text from an approved cloud-agent result, waiting for the new chat that takes it.
class AgentsDraftHandoff {
public:
    explicit AgentsDraftHandoff(AppNotificationCenter &center) : m_center(center) {}

    // Keeps the text as the pending draft and posts the request.
    void request(const QString &text);
    bool hasPending() const { return m_pending.has_value(); }
    void claim(const QString &threadId);
    std::optional<QString> take(const QString &threadId);
    // Forgets every draft, waiting or bound.
    void clear();

private:
    AppNotificationCenter &m_center;
    std::optional<QString> m_pending;
    QHash<QString, QString> m_byThread;
};

}  // namespace pellix::shell
