#pragma once

#include "Pellix_Mac/settings/mcpservereditorviewmodel.h"
#include "store/mcpserverconfig.h"
#include "store/modelcontext.h"
#include "tools/mcpservercatalog.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>
#include <optional>

namespace pellix::settings {

// The configured server a catalogue entry stands for: the one that came from it, else one
// added by hand (no catalogue id) under the entry's exact name.
std::shared_ptr<store::MCPServerConfig> installedServer(const tools::MCPCatalogEntry &entry,
                                                        const std::vector<std::shared_ptr<store::MCPServerConfig>> &installed);

// The message after installing: enabled, needs keys, or needs enabling.
QString installedMessage(const tools::MCPCatalogEntry &entry, bool isEnabled);

// The MCP directory: the catalogue's entries grouped by category (one row each, the category
// as the section), each with an install button or the check mark of its installation.
class MCPDirectoryViewModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings panes")
    Q_PROPERTY(QString toast READ toast NOTIFY toastChanged)
public:
    enum Role {
        categoryRole = Qt::UserRole + 1, nameRole, summaryRole, iconRole, maintainerRole, needsRole,
        installedRole, serverIdRole
    };
    MCPDirectoryViewModel(MCPServerEditorServices services, QList<tools::MCPCatalogEntry> entries,
                          QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_entries.size()); }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString toast() const { return m_toast; }
    // How long a message stays; a test shortens it.
    void setToastDuration(std::chrono::milliseconds d) { m_toastDuration = d; }

    // Shows the directory: reads the configured servers again.
    Q_INVOKABLE void reload();
    // Installs the entry of a row that has no installation yet; false when nothing was installed.
    Q_INVOKABLE bool install(int row);
    // The editor of a row's installed server (owned by this model until it is dismissed), or
    // nothing for a row that is not installed.
    Q_INVOKABLE QObject *editorFor(int row);
    // The sheet closed: its message goes with it.
    Q_INVOKABLE void closed() { setToast(QString()); }

Q_SIGNALS:
    void toastChanged();

private:
    void setToast(const QString &text);
    void refreshInstalled();

    MCPServerEditorServices m_services;
    QList<tools::MCPCatalogEntry> m_entries;
    std::vector<std::shared_ptr<store::MCPServerConfig>> m_installed;
    QList<QString> m_serverIds;  // per row, empty when not installed
    QString m_toast;
    std::chrono::milliseconds m_toastDuration{3000};
};

// The directory's rows: categories in plain character order, entries in catalogue order within each.
QList<tools::MCPCatalogEntry> directoryOrder(const QList<tools::MCPCatalogEntry> &entries);

}  // namespace pellix::settings
