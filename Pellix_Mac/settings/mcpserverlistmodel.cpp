#include "Pellix_Mac/settings/mcpserverlistmodel.h"

#include "Pellix_Mac/settings/mcpservereditorviewmodel.h"
#include "mcp/mcplocaltrust.h"
#include "store/mcpserverconfig.h"

#include <algorithm>

namespace pellix::settings {

MCPServerListModel::MCPServerListModel(store::ModelContext *context, std::shared_ptr<platform::Defaults> defaults,
                                       std::shared_ptr<const platform::MCPSecretStore> secrets,
                                       mcp::MCPServerStatusCenter *status,
                                       std::function<void(const QString &)> invalidate, QObject *parent)
    : QAbstractListModel(parent), m_context(context), m_defaults(std::move(defaults)), m_secrets(std::move(secrets)),
      m_status(status),
      m_invalidate(std::move(invalidate)) {
    if (m_status) connect(m_status, &mcp::MCPServerStatusCenter::statusesChanged, this, &MCPServerListModel::refreshStatuses);
}

QString MCPServerListModel::statusText(const mcp::MCPServerStatusCenter::Status &status) {
    using C = mcp::MCPServerStatusCenter;
    if (auto *d = std::get_if<C::Discovering>(&status))
        return QStringLiteral("%1 waiting up to %2 s. The first run downloads the package.")
            .arg(d->detail)
            .arg(d->timeoutSeconds);
    if (auto *r = std::get_if<C::Ready>(&status))
        return QStringLiteral("Connected, %1 tool%2").arg(r->toolCount).arg(r->toolCount == 1 ? "" : "s");
    return std::get<C::Failed>(status).message;
}

MCPServerListModel::Row MCPServerListModel::rowOf(const store::MCPServerConfig &s) const {
    Row row{s.id(), s.name(), {}, {}, {}, false, s.isEnabled()};
    if (s.isNativeWebSearch()) return row;
    if (s.serverType() == QLatin1String("stdio"))
        row.detail = (QStringList{s.command().value_or(QString())} + s.args()).join(QLatin1Char(' '));
    else
        row.detail = s.sseURL().value_or(QString());
    if (s.serverType() == QLatin1String("stdio") && s.isEnabled() && !mcp::MCPLocalTrust::isTrusted(*m_defaults, s, *m_secrets)) {
        row.needsApproval = true;
        return row;
    }
    if (auto status = m_status ? m_status->status(s.id()) : std::nullopt) {
        row.status = statusText(*status);
        row.statusKind = status->index() == 0 ? "discovering" : status->index() == 1 ? "ready" : "failed";
    } else if (s.isEnabled()) {
        row.statusKind = QStringLiteral("untested");
    }
    return row;
}

void MCPServerListModel::reload() {
    auto all = m_context->fetch(store::FetchDescriptor<store::MCPServerConfig>{});
    m_servers = all ? *all : std::vector<std::shared_ptr<store::MCPServerConfig>>{};
    if (std::none_of(m_servers.begin(), m_servers.end(), [](const auto &s) { return s->isNativeWebSearch(); })) {
        auto web = store::MCPServerConfig::make(QStringLiteral("Web Search"), QStringLiteral("web_search"),
                                                std::nullopt, QStringList{}, std::nullopt);
        m_context->insert(web);
        (void)m_context->save();
        m_servers.push_back(web);
    }
    std::stable_sort(m_servers.begin(), m_servers.end(), [](const auto &a, const auto &b) { return a->name() < b->name(); });
    beginResetModel();
    m_rows.clear();
    for (const auto &s : m_servers) m_rows.append(rowOf(*s));
    endResetModel();
}

void MCPServerListModel::refreshStatuses() {
    for (int i = 0; i < m_rows.size(); ++i) {
        Row row = rowOf(*m_servers[size_t(i)]);
        if (row.status == m_rows[i].status && row.statusKind == m_rows[i].statusKind &&
            row.needsApproval == m_rows[i].needsApproval)
            continue;
        m_rows[i] = row;
        Q_EMIT dataChanged(index(i), index(i), {statusRole, statusKindRole, needsApprovalRole});
    }
}

bool MCPServerListModel::remove(int row) {
    if (row < 0 || row >= m_rows.size()) return false;
    auto server = m_servers[size_t(row)];
    if (m_invalidate) m_invalidate(server->id());
    if (!deleteMCPServer(*m_context, server, *m_secrets)) return false;
    beginRemoveRows({}, row, row);
    m_rows.removeAt(row);
    m_servers.erase(m_servers.begin() + row);
    endRemoveRows();
    return true;
}

QVariant MCPServerListModel::data(const QModelIndex &index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const auto &r = m_rows[index.row()];
    switch (role) {
    case idRole: return r.id;
    case Qt::DisplayRole:
    case nameRole: return r.name;
    case detailRole: return r.detail;
    case statusRole: return r.status;
    case statusKindRole: return r.statusKind;
    case needsApprovalRole: return r.needsApproval;
    case isEnabledRole: return r.isEnabled;
    default: return {};
    }
}

QHash<int, QByteArray> MCPServerListModel::roleNames() const {
    return {{idRole, "serverId"},       {nameRole, "name"},
            {detailRole, "detail"},     {statusRole, "status"},
            {statusKindRole, "statusKind"}, {needsApprovalRole, "needsApproval"},
            {isEnabledRole, "isEnabled"}};
}

}  // namespace pellix::settings
