#pragma once

#include "Pellix_Mac/settings/mcpservereditorviewmodel.h"
#include "mcp/mcpcatalog.h"
#include "mcp/mcpserverstatuscenter.h"
#include "mcpviews/mcpsigninsectionmodel.h"
#include "platform/defaults.h"
#include "sharedviews/mcpstdioapproval.h"
#include "store/mcpserverconfig.h"
#include "store/modelcontext.h"
#include "viewsupport/rowroles.h"

#include <QAbstractListModel>
#include <QSet>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace pellix::settings {

// What the MCP servers pane reaches beyond the store; any may be left empty.
struct MCPServerPaneServices {
    MCPServerEditorServices editor;  // the store, the trust record, dropping a client
    mcp::MCPServerStatusCenter *status = nullptr;
    // Drops the server's client and status and discovers it again.
    std::function<void(std::shared_ptr<store::MCPServerConfig>)> rediscover;
    // The approval cards' "Trust and start".
    sharedviews::MCPStdioApprover *approver = nullptr;
    // A remote server's sign-in section, the same one the connectors page shows.
    std::function<mcpviews::MCPSignInSectionModel *(std::shared_ptr<store::MCPServerConfig>, QObject *parent)>
        makeSignInSection;
    // Forgets the server's sign-in tokens when it is deleted.
    std::function<void(const QString &serverId)> deleteTokens;
    // The curated directory's entries for the trust check: a pinned local one needs no approval.
    QList<mcp::MCPCatalog::Entry> catalogue;
};

// The MCP servers pane's rows, by name, with each server's live status; the built-in web
// search server always has an entry.
class MCPServerListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings panes")
    Q_PROPERTY(int startupTimeout READ startupTimeout NOTIFY startupTimeoutChanged)
    Q_PROPERTY(QString startupTimeoutLabel READ startupTimeoutLabel NOTIFY startupTimeoutChanged)
    // For the rows' status lines.
    Q_PROPERTY(QObject *statusCenter READ statusCenter CONSTANT)
public:
    enum Role {
        idRole = Qt::UserRole + 1, nameRole, detailRole, statusRole, statusKindRole, needsApprovalRole, isEnabledRole,
        typeRole, isWebSearchRole, maintainerRole, deprecationRole, commandLineRole, fingerprintRole,
        approvingRole
    };
    MCPServerListModel(MCPServerPaneServices services, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Shows the pane: makes the web search entry when there is none, then reads the rows.
    Q_INVOKABLE void reload();
    // Stops the server's client, then deletes the record with its secrets and sign-in tokens.
    Q_INVOKABLE bool remove(int row);
    // "Test connection" and "Retry".
    Q_INVOKABLE void rediscover(int row);
    // The approval card's "Trust and start": approves the command the card showed (its
    // fingerprint) on this computer, then starts it; a changed command redraws the card instead.
    Q_INVOKABLE void trustAndStart(int row, const QString &shownFingerprint);
    // The row's sign-in section, kept while the server has a row; null for a server without one.
    Q_INVOKABLE QObject *signInSection(const QString &serverId);
    // The editor for a row, or for a new server with -1 (owned here until it is dismissed).
    Q_INVOKABLE QObject *editorFor(int row);

    int startupTimeout() const { return m_timeout; }
    QString startupTimeoutLabel() const;
    // The stepper: 15 s a step, the nearest bound where a step would leave 5 to 600.
    Q_INVOKABLE void stepStartupTimeout(bool up);

    // Reads every row's status and approval again.
    Q_INVOKABLE void refreshRows();

    QObject *statusCenter() const { return m_services.status; }

Q_SIGNALS:
    void startupTimeoutChanged();

private:
    struct Row {
        QString id, name, detail, status, statusKind, type, maintainer, deprecation;
        QString commandLine, fingerprint;  // what the approval card draws
        bool needsApproval = false, isEnabled = true, isWebSearch = false, approving = false;
    };
    static const viewsupport::RowRoles<Row> &roles();
    Row rowOf(const store::MCPServerConfig &server) const;
    bool isTrustedAsRead(const store::MCPServerConfig &server) const;
    // Reads the local servers' pairs on the keychain lane; the rows follow when they arrive.
    void readSecretsOffThread();
    std::shared_ptr<store::MCPServerConfig> serverAt(int row) const;
    // Drops the sections of servers without a row, or all of them: a reload shows each anew.
    void dropSections(bool all);

    MCPServerPaneServices m_services;
    std::vector<std::shared_ptr<store::MCPServerConfig>> m_servers;
    QList<Row> m_rows;
    QHash<QString, mcpviews::MCPSignInSectionModel *> m_sections;
    // The local servers' pairs as the keychain lane last read them, for the trust check.
    std::shared_ptr<const platform::MCPSecretStore> m_readSecrets;
    QSet<QString> m_readIds;
    quint64 m_secretsRead = 0;
    int m_timeout = mcp::MCPDiscoveryTimeout::defaultStdioSeconds;
};

}  // namespace pellix::settings
