/*
 * Presents the catalogue's entries as list rows and tracks which of them have a configured server.
 * reload() fetches the servers into m_installed, and refreshInstalled() matches them to the
 * entries and fills m_serverIds, which runs parallel to m_entries and decides what install(),
 * editorFor() and data() do with a row. Before the first reload() every row counts as not
 * installed, unless install() has filled it. Dismissing an editor from editorFor() calls reload()
 * again, so changes made there reach the rows.
 */
#include "Pellix_Mac/settings/mcpdirectoryviewmodel.h"

#include "Pellix_Mac/settings/editorsheet.h"
#include "platform/keychainlane.h"
#include "viewsupport/rowroles.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace pellix::settings {

std::shared_ptr<store::MCPServerConfig> installedServer(const tools::MCPCatalogEntry &entry,
                                                        const std::vector<std::shared_ptr<store::MCPServerConfig>> &installed) {
    // Two passes, so that a catalogue id match anywhere wins over a name match earlier in the
    // list. With a hand-made server called “Files” first and a renamed one carrying the entry's id
    // second, the entry “Files” gets the second.
    for (const auto &s : installed)
        if (s->catalogId() && *s->catalogId() == entry.id) return s;
    for (const auto &s : installed)
        if (!s->catalogId() && s->name() == entry.name) return s;
    return nullptr;
}

QString installedMessage(const tools::MCPCatalogEntry &entry, bool isEnabled) {
    // The enabled case comes first, so required keys are mentioned only for a server that is still
    // off.
    if (isEnabled)
        return QStringLiteral("Installed and enabled “%1” — its tools are available to agents now.").arg(entry.name);
    if (!entry.requiredEnvKeys.isEmpty())
        return QStringLiteral("Installed “%1” — add your keys and enable it in MCP settings.").arg(entry.name);
    return QStringLiteral("Installed “%1” — enable it in MCP settings.").arg(entry.name);
}

// Capitals sort before small letters here: “Web” comes ahead of “data”.
QList<tools::MCPCatalogEntry> directoryOrder(const QList<tools::MCPCatalogEntry> &entries) {
    QList<tools::MCPCatalogEntry> out = entries;
    // Plain UTF-16 comparison, not the locale's; the stable sort keeps catalogue order inside.
    std::stable_sort(out.begin(), out.end(), [](const auto &a, const auto &b) {
        return QString::compare(a.category, b.category, Qt::CaseSensitive) < 0;
    });
    return out;
}

MCPDirectoryViewModel::MCPDirectoryViewModel(MCPServerEditorServices services, QList<tools::MCPCatalogEntry> entries,
                                             QObject *parent)
    : QAbstractListModel(parent), m_services(std::move(services)), m_entries(directoryOrder(entries)) {
    // Gives each row an empty id at once, so the list can be indexed by row before any reload.
    m_serverIds.resize(m_entries.size());
}

void MCPDirectoryViewModel::reload() {
    auto all = m_services.context->fetch(store::FetchDescriptor<store::MCPServerConfig>{});
    m_installed = all ? *all : std::vector<std::shared_ptr<store::MCPServerConfig>>{};
    refreshInstalled();
}

void MCPDirectoryViewModel::refreshInstalled() {
    for (int i = 0; i < m_entries.size(); ++i) {
        const auto server = installedServer(m_entries[i], m_installed);
        const QString id = server ? server->id() : QString();
        // Only rows whose id changed are announced. Entries never move or disappear, so
        // dataChanged is enough and the view needs no model reset.
        if (id == m_serverIds[i]) continue;
        m_serverIds[i] = id;
        Q_EMIT dataChanged(index(i), index(i), {installedRole, serverIdRole});
    }
}

bool MCPDirectoryViewModel::install(int row) {
    // The row must exist and have no server yet, and makeConfig() needs the defaults by reference,
    // so without them nothing can be installed.
    if (row < 0 || row >= m_entries.size() || !m_serverIds[row].isEmpty() || !m_services.defaults) return false;
    const auto &entry = m_entries[row];
    auto server = tools::MCPCatalog::makeConfig(entry, *m_services.defaults);
    m_services.context->insert(server);
    // A saveStore function in the services takes the place of the context's own save.
    auto saved = m_services.saveStore ? m_services.saveStore() : m_services.context->save();
    if (!saved) {
        // Nothing half-installed: the record goes again, and no key entry was made for it.
        m_services.context->remove(server);
        setToast(QStringLiteral("“%1” could not be installed: %2").arg(entry.name, saved.error().message()));
        return false;
    }
    // The empty entries of the keys it needs are written on the keychain lane, where the
    // editor's read of them waits its turn.
    if (auto pairs = tools::MCPCatalog::placeholderPairs(entry); !pairs.isEmpty())
        platform::onKeychainLaneDetached<const platform::MCPSecretStore>(
            m_services.secrets, [pairs, id = server->id()](const platform::MCPSecretStore &s) { (void)s.save(pairs, id); });
    // Adds the record to the list in memory instead of fetching again; refreshInstalled() then
    // matches it like the fetched ones, and a row that has its id refuses a second install.
    m_installed.push_back(server);
    refreshInstalled();
    setToast(installedMessage(entry, server->isEnabled()));
    return true;
}

void MCPDirectoryViewModel::setToast(const QString &text) {
    if (m_toast != text) {
        m_toast = text;
        Q_EMIT toastChanged();
    }
    // The timer's own call passes an empty text and ends here, so clearing starts no further
    // timer. A repeated message gets this far too: it emits no signal but does start a timer.
    if (text.isEmpty()) return;
    // Each message's own timer clears whatever shows then, as a later install's message may.
    QTimer::singleShot(m_toastDuration, this, [this] { setToast(QString()); });
}

QObject *MCPDirectoryViewModel::editorFor(int row) {
    if (row < 0 || row >= m_entries.size() || m_serverIds[row].isEmpty()) return nullptr;
    auto it = std::find_if(m_installed.begin(), m_installed.end(),
                           [&](const auto &s) { return s->id() == m_serverIds[row]; });
    if (it == m_installed.end()) return nullptr;
    // The model is both the parent, which deletes the editor if the model goes first, and the list
    // that is reloaded on dismissal.
    return ownedUntilDismissed(this, new MCPServerEditorViewModel(m_services, *it, this));
}

namespace {
// A row as its roles read it: the catalogue entry and the id of its installation (empty: none).
struct DirectoryEntry {
    // References into the model's lists, valid only for the single data() call that builds the
    // entry; don't keep one beyond that.
    const tools::MCPCatalogEntry &entry;
    const QString &serverId;
};
const viewsupport::RowRoles<DirectoryEntry> &directoryRoles() {
    using M = MCPDirectoryViewModel;
    using E = DirectoryEntry;
    // Built once at first use and read by both data() and roleNames(), so a role's number, name
    // and value stay together in one place. A new role needs its enum value and a line here.
    static const viewsupport::RowRoles<E> roles(
        M::nameRole,
        {{M::categoryRole, "category", [](const E &e) { return e.entry.category; }},
         {M::nameRole, "name", [](const E &e) { return e.entry.name; }},
         {M::summaryRole, "summary", [](const E &e) { return e.entry.summary; }},
         {M::iconRole, "icon", [](const E &e) { return e.entry.iconSystemName; }},
         {M::maintainerRole, "maintainer", [](const E &e) { return e.entry.maintainerLabel.value_or(QString()); }},
         {M::needsRole, "needs",
          [](const E &e) {
              // Two required keys A and B read “Needs: A, B”; with none the text is empty.
              const QStringList &keys = e.entry.requiredEnvKeys;
              return keys.isEmpty() ? QString() : QStringLiteral("Needs: ") + keys.join(QStringLiteral(", "));
          }},
         {M::installedRole, "installed", [](const E &e) { return !e.serverId.isEmpty(); }},
         {M::serverIdRole, "serverId", [](const E &e) { return e.serverId; }}});
    return roles;
}
}  // namespace

QVariant MCPDirectoryViewModel::data(const QModelIndex &index, int role) const {
    // Turns away invalid indexes, those of another model and those with a parent, so the row is in
    // range for both lists below.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    return directoryRoles().value({m_entries[index.row()], m_serverIds[index.row()]}, role);
}

QHash<int, QByteArray> MCPDirectoryViewModel::roleNames() const { return directoryRoles().names(); }

}  // namespace pellix::settings
