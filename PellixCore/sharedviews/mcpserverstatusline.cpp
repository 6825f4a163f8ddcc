/*
 * Looks up one server in the status centre whenever a property is read and puts the result into
 * words. No status is cached: the setters and the centre's own signal only raise statusChanged,
 * after which bindings read kind and text again.
 */
#include "sharedviews/mcpserverstatusline.h"

namespace pellix::sharedviews {

using Center = mcp::MCPServerStatusCenter;

void MCPServerStatusLineModel::setCenter(QObject *center) {
    // Null and an object of another type both give null here, which detaches the line from its
    // centre.
    auto *typed = qobject_cast<Center *>(center);
    if (typed == m_center) return;
    // Otherwise a replaced centre that lives on would still trigger updates.
    if (m_center) disconnect(m_center, nullptr, this, nullptr);
    m_center = typed;
    if (typed) connect(typed, &Center::statusesChanged, this, &MCPServerStatusLineModel::statusChanged);
    Q_EMIT centerChanged();
    Q_EMIT statusChanged();
}

void MCPServerStatusLineModel::setServerId(const QString &id) {
    if (id == m_serverId) return;
    m_serverId = id;
    Q_EMIT serverIdChanged();
    Q_EMIT statusChanged();
}

std::optional<Center::Status> MCPServerStatusLineModel::status() const {
    return m_center ? m_center->status(m_serverId) : std::nullopt;
}

QString MCPServerStatusLineModel::kind() const {
    const auto s = status();
    return s ? kindOf(*s) : QString();
}

QString MCPServerStatusLineModel::text() const {
    const auto s = status();
    return s ? textOf(*s) : QString();
}

QString MCPServerStatusLineModel::kindOf(const Center::Status &status) {
    if (std::holds_alternative<Center::Discovering>(status)) return QStringLiteral("discovering");
    if (std::holds_alternative<Center::Ready>(status)) return QStringLiteral("ready");
    return QStringLiteral("failed");
}

QString MCPServerStatusLineModel::textOf(const Center::Status &status) {
    if (auto *d = std::get_if<Center::Discovering>(&status))
        return d->detail + QStringLiteral(" waiting up to ") + QString::number(d->timeoutSeconds) + QStringLiteral(" s.");
    // One tool reads "Connected, 1 tool"; none reads "Connected, 0 tools".
    if (auto *r = std::get_if<Center::Ready>(&status))
        return QStringLiteral("Connected, ") + QString::number(r->toolCount) +
               (r->toolCount == 1 ? QStringLiteral(" tool") : QStringLiteral(" tools"));
    // Failed is what remains after the two tests above. A further alternative in Status would make
    // std::get throw here, while kindOf would report it as "failed".
    return std::get<Center::Failed>(status).message;
}

}  // namespace pellix::sharedviews
