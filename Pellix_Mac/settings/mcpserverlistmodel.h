#pragma once

#include "mcp/mcpserverstatuscenter.h"
#include "platform/defaults.h"
#include "platform/mcpsecretstore.h"
#include "store/mcpserverconfig.h"
#include "store/modelcontext.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace pellix::settings {

// The MCP servers pane's rows, by name, with each server's live status; the built-in web
// search server always has an entry.
class MCPServerListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings panes")
public:
    enum Role { idRole = Qt::UserRole + 1, nameRole, detailRole, statusRole, statusKindRole, needsApprovalRole, isEnabledRole };
    MCPServerListModel(store::ModelContext *context, std::shared_ptr<platform::Defaults> defaults,
                       std::shared_ptr<const platform::MCPSecretStore> secrets, mcp::MCPServerStatusCenter *status, std::function<void(const QString &)> invalidate,
                       QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Shows the pane: makes the web search entry when there is none, then reads the rows.
    Q_INVOKABLE void reload();
    // Stops the server's client, then deletes the record with its secrets.
    Q_INVOKABLE bool remove(int row);

    static QString statusText(const mcp::MCPServerStatusCenter::Status &status);

private:
    struct Row {
        QString id, name, detail, status, statusKind;
        bool needsApproval = false, isEnabled = true;
    };
    void refreshStatuses();
    Row rowOf(const store::MCPServerConfig &server) const;

    store::ModelContext *m_context;
    std::shared_ptr<platform::Defaults> m_defaults;
    std::shared_ptr<const platform::MCPSecretStore> m_secrets;
    mcp::MCPServerStatusCenter *m_status;
    std::function<void(const QString &)> m_invalidate;
    std::vector<std::shared_ptr<store::MCPServerConfig>> m_servers;
    QList<Row> m_rows;
};

}  // namespace pellix::settings
