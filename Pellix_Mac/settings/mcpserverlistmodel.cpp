/*
 * Turns the stored server records into the pane's rows and carries out the actions taken on them.
 * A reload fetches and sorts the records, derives one row from each at the same index, then asks
 * the keychain lane for the local servers' pairs. Status changes, approver changes and the
 * finished keychain read all lead to a refresh that recomputes the existing rows without fetching
 * again. Row actions find their record through the shared index, so the record list and the row
 * list must change together. Sign-in sections are cached by server id and dropped when their
 * server goes or the pane reloads.
 */
#include "Pellix_Mac/settings/mcpserverlistmodel.h"

#include "Pellix_Mac/settings/editorsheet.h"
#include "async/taskhandle.h"
#include "mcp/mcpcatalog.h"
#include "mcp/mcplocaltrust.h"
#include "platform/keychainlane.h"
#include "store/mcpserverconfig.h"
#include "sharedviews/mcpserverstatusline.h"
#include "tools/mcpservercatalog.h"

#include <QPointer>
#include <QQmlEngine>

#include <algorithm>

namespace pellix::settings {

// Both signals lead to refreshRows, which only updates rows that exist; the model stays empty
// until reload runs.
MCPServerListModel::MCPServerListModel(MCPServerPaneServices services, QObject *parent)
    : QAbstractListModel(parent), m_services(std::move(services)) {
    if (m_services.status)
        connect(m_services.status, &mcp::MCPServerStatusCenter::statusesChanged, this, &MCPServerListModel::refreshRows);
    if (m_services.approver)
        connect(m_services.approver, &sharedviews::MCPStdioApprover::approvingChanged, this, &MCPServerListModel::refreshRows);
    if (m_services.editor.defaults) m_timeout = mcp::MCPDiscoveryTimeout::stdioSeconds(*m_services.editor.defaults);
}

MCPServerListModel::Row MCPServerListModel::rowOf(const store::MCPServerConfig &s) const {
    Row row;
    row.id = s.id();
    row.name = s.name();
    // The transport as its badge reads ("stdio" reads STDIO); the built-in web search has none.
    row.type = s.isNativeWebSearch() ? QStringLiteral("BUILT-IN") : s.serverType().toUpper();
    row.isEnabled = s.isEnabled();
    row.isWebSearch = s.isNativeWebSearch();
    // The web search type has no command, address, approval or live status, so its row ends here
    // with those fields empty.
    if (s.serverType() == QLatin1String("web_search")) return row;
    const bool stdio = s.serverType() == QLatin1String("stdio");
    if (stdio) {
        const auto card = sharedviews::MCPStdioApprovalCard::of(s);
        // For a local server the detail line and the approval card show the same command text; the
        // fingerprint beside it is what the card passes back to trustAndStart.
        row.detail = row.commandLine = card.commandLine;
        row.fingerprint = card.fingerprint;
        row.approving = m_services.approver && m_services.approver->isApproving(s.id());
    } else
        row.detail = s.sseURL().value_or(QString());
    if (const auto entry = tools::MCPCatalog::entry(s)) row.maintainer = entry->maintainerLabel.value_or(QString());
    row.deprecation = mcp::MCPCatalog::deprecationNotice(s.args()).value_or(QString());
    const auto *defaults = m_services.editor.defaults.get();
    // A missing approval outranks any live status: the row returns before the status is read,
    // leaving status and statusKind empty. A disabled server is not asked about, nor is any server
    // when there are no defaults to hold the approval.
    if (stdio && s.isEnabled() && defaults && !isTrustedAsRead(s)) {
        row.needsApproval = true;
        return row;
    }
    // A reported status is shown even for a disabled server. Without one, an enabled server reads
    // "untested" and a disabled one keeps an empty kind.
    if (auto status = m_services.status ? m_services.status->status(s.id()) : std::nullopt) {
        row.status = sharedviews::MCPServerStatusLineModel::textOf(*status);
        row.statusKind = sharedviews::MCPServerStatusLineModel::kindOf(*status);
    } else if (s.isEnabled()) {
        row.statusKind = QStringLiteral("untested");
    }
    return row;
}

// Dereferences the defaults, so the caller must have checked them, as rowOf does.
bool MCPServerListModel::isTrustedAsRead(const store::MCPServerConfig &s) const {
    // Until the lane has read the server's pairs only the approval record counts: whether a
    // catalogue entry matches depends on their names.
    if (m_readSecrets && m_readIds.contains(s.id()))
        return mcp::MCPLocalTrust::isTrusted(*m_services.editor.defaults, s, *m_readSecrets, m_services.catalogue);
    // The empty catalogue passed below leaves no entry to match, and the empty store supplies no
    // pairs. One instance serves every call.
    static const auto none = answeredSecrets({});
    return mcp::MCPLocalTrust::isTrusted(*m_services.editor.defaults, s, *none, {});
}

// Each read takes a new number, and only the newest may deliver. If two reloads start reads 1 and
// 2, the answer to 1 finds m_secretsRead at 2 and is dropped, so older pairs cannot replace newer
// ones.
void MCPServerListModel::readSecretsOffThread() {
    QStringList ids;
    for (const auto &s : m_servers)
        if (s->serverType() == QLatin1String("stdio")) ids.append(s->id());
    if (ids.isEmpty() || !m_services.editor.secrets) return;
    const quint64 generation = ++m_secretsRead;
    // The pane may be gone before the keychain answers, so the coroutine holds a guarded pointer
    // and tests it after the wait.
    QPointer<MCPServerListModel> self(this);
    auto keychain = m_services.editor.secrets->keychain();
    async::spawnOnMain([self, keychain, ids, generation](std::stop_token) -> QCoro::Task<void> {
        // The work on the lane uses only its own copy of the ids and never touches the model,
        // which belongs to the UI thread.
        auto reading = platform::onKeychainLane<QHash<QString, std::optional<QString>>>(
            keychain, [ids](platform::SecretStorage &k) {
                QHash<QString, std::optional<QString>> items;
                for (const QString &id : ids) items.insert(id, k.getKey(id));
                return items;
            });
        auto items = co_await std::move(reading);
        if (!self || self->m_secretsRead != generation) co_return;
        // The ids and the answers are replaced together, before the refresh, because
        // isTrustedAsRead consults the answers only for ids listed as read.
        self->m_readIds = QSet<QString>(ids.cbegin(), ids.cend());
        self->m_readSecrets = answeredSecrets(std::move(items));
        self->refreshRows();
    });
}

void MCPServerListModel::reload() {
    auto *context = m_services.editor.context;
    auto all = context->fetch(store::FetchDescriptor<store::MCPServerConfig>{});
    m_servers = all ? *all : std::vector<std::shared_ptr<store::MCPServerConfig>>{};
    if (std::none_of(m_servers.begin(), m_servers.end(), [](const auto &s) { return s->isNativeWebSearch(); })) {
        auto web = store::MCPServerConfig::make(QStringLiteral("Web Search"), QStringLiteral("web_search"),
                                                std::nullopt, QStringList{}, std::nullopt);
        context->insert(web);
        (void)context->save();
        // The fetch came before this record was made, so it is added by hand to get a row in this
        // same reload.
        m_servers.push_back(web);
    }
    // The comparison is by character code, so "Zed" sorts before "alpha"; servers with equal names
    // keep the order they were fetched in.
    std::stable_sort(m_servers.begin(), m_servers.end(), [](const auto &a, const auto &b) { return a->name() < b->name(); });
    beginResetModel();
    // Dropped before the reset ends: the delegates made then ask for their sections afresh, and
    // must not be handed the ones about to go.
    dropSections(true);
    m_rows.clear();
    for (const auto &s : m_servers) m_rows.append(rowOf(*s));
    endResetModel();
    // Comes last because the answer refreshes rows by index. Until it arrives, servers covered by
    // an earlier read are still judged by those pairs.
    readSecretsOffThread();
}

// Replaces a row only when its status, approval state or fingerprint differs, so views are not
// redrawn for nothing. A new name alone is not noticed here; that takes a reload, which also sorts
// again.
void MCPServerListModel::refreshRows() {
    for (int i = 0; i < m_rows.size(); ++i) {
        Row row = rowOf(*m_servers[size_t(i)]);
        const Row &old = m_rows[i];
        if (row.status == old.status && row.statusKind == old.statusKind && row.needsApproval == old.needsApproval &&
            row.fingerprint == old.fingerprint && row.approving == old.approving)
            continue;
        m_rows[i] = row;
        Q_EMIT dataChanged(index(i), index(i),
                           {statusRole, statusKindRole, needsApprovalRole, detailRole, commandLineRole,
                            fingerprintRole, approvingRole});
    }
}

// Null for a row out of range, including the -1 that editorFor receives for a new server; the
// callers rely on this instead of checking bounds themselves.
std::shared_ptr<store::MCPServerConfig> MCPServerListModel::serverAt(int row) const {
    return row >= 0 && row < m_rows.size() ? m_servers[size_t(row)] : nullptr;
}

bool MCPServerListModel::remove(int row) {
    auto server = serverAt(row);
    if (!server) return false;
    if (m_services.editor.invalidate) m_services.editor.invalidate(server->id());
    // A refused delete leaves the row, its section and the sign-in tokens in place; the tokens go
    // only once the record is gone.
    if (!deleteMCPServer(*m_services.editor.context, server, m_services.editor.secrets)) return false;
    if (m_services.deleteTokens) m_services.deleteTokens(server->id());
    beginRemoveRows({}, row, row);
    m_rows.removeAt(row);
    m_servers.erase(m_servers.begin() + row);
    endRemoveRows();
    // Must follow the erase above: a section is kept as long as its server is still in m_servers.
    dropSections(false);
    return true;
}

void MCPServerListModel::rediscover(int row) {
    if (auto server = serverAt(row); server && m_services.rediscover) m_services.rediscover(server);
}

void MCPServerListModel::trustAndStart(int row, const QString &shownFingerprint) {
    auto server = serverAt(row);
    if (!server || !m_services.approver) return;
    // The approver keeps the callback, which does nothing if the model has been deleted by the
    // time it runs.
    QPointer<MCPServerListModel> self(this);
    m_services.approver->trustAndStart(server, shownFingerprint, [self] {
        if (self) self->refreshRows();
    });
    // Started, refused or redrawn: the rows show which.
    refreshRows();
}

// Only "http" servers get a section, made on first request. Later calls return the same object
// without refreshing it again.
QObject *MCPServerListModel::signInSection(const QString &serverId) {
    if (auto *known = m_sections.value(serverId)) return known;
    const auto found = std::find_if(m_servers.begin(), m_servers.end(), [&](const auto &s) { return s->id() == serverId; });
    if (found == m_servers.end() || (*found)->serverType() != QLatin1String("http") || !m_services.makeSignInSection)
        return nullptr;
    auto *section = m_services.makeSignInSection(*found, this);
    if (!section) return nullptr;
    // Kept by the pane: the engine must not collect what it was handed.
    QQmlEngine::setObjectOwnership(section, QQmlEngine::CppOwnership);
    m_sections.insert(serverId, section);
    section->refresh();
    return section;
}

void MCPServerListModel::dropSections(bool all) {
    for (auto it = m_sections.begin(); it != m_sections.end();) {
        const bool kept = !all && std::any_of(m_servers.begin(), m_servers.end(), [&](const auto &s) { return s->id() == it.key(); });
        if (kept) {
            ++it;
            continue;
        }
        // Deferred deletion lets a delegate that still uses the section finish the current event
        // first.
        it.value()->deleteLater();
        it = m_sections.erase(it);
    }
}

QObject *MCPServerListModel::editorFor(int row) {
    // A server deleted elsewhere since the rows were read opens the editor for a new one.
    auto server = serverAt(row);
    if (server) {
        auto all = m_services.editor.context->fetch(store::FetchDescriptor<store::MCPServerConfig>{});
        // Only a successful fetch that lacks the id counts as deleted; if the fetch fails, the
        // row's own record is edited.
        if (all && std::none_of(all->begin(), all->end(), [&](const auto &s) { return s->id() == server->id(); }))
            server.reset();
    }
    return ownedUntilDismissed(this, new MCPServerEditorViewModel(m_services.editor, server, this));
}

QString MCPServerListModel::startupTimeoutLabel() const {
    return QStringLiteral("Start-up timeout for local (Stdio) servers: %1 s").arg(m_timeout);
}

void MCPServerListModel::stepStartupTimeout(bool up) {
    using namespace mcp::MCPDiscoveryTimeout;
    // With bounds of 5 and 600, stepping down from 10 gives -5, clamped to 5; the next step up
    // gives 20, not 10. At a bound, a further step outwards changes nothing, so it neither writes
    // nor signals.
    const int next = std::clamp(m_timeout + (up ? 15 : -15), minimumSeconds, maximumSeconds);
    if (next == m_timeout) return;
    m_timeout = next;
    if (m_services.editor.defaults) setStdioSeconds(*m_services.editor.defaults, next);
    Q_EMIT startupTimeoutChanged();
}

QVariant MCPServerListModel::data(const QModelIndex &index, int role) const {
    // Rejects stale or foreign indexes and any with a parent, so the row lookup below stays within
    // m_rows.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    return roles().value(m_rows[index.row()], role);
}

QHash<int, QByteArray> MCPServerListModel::roleNames() const { return roles().names(); }

// One table, built on first use, serves both data and roleNames, so a role's QML name and its
// field stay paired. A new Row field needs an entry here to reach QML and, if it can change
// between reloads, a place in the comparison and role list of refreshRows.
const viewsupport::RowRoles<MCPServerListModel::Row> &MCPServerListModel::roles() {
    static const viewsupport::RowRoles<Row> roles(
        nameRole, {{idRole, "serverId", &Row::id},
                   {nameRole, "name", &Row::name},
                   {detailRole, "detail", &Row::detail},
                   {statusRole, "status", &Row::status},
                   {statusKindRole, "statusKind", &Row::statusKind},
                   {needsApprovalRole, "needsApproval", &Row::needsApproval},
                   {isEnabledRole, "isEnabled", &Row::isEnabled},
                   {typeRole, "serverType", &Row::type},
                   {isWebSearchRole, "isWebSearch", &Row::isWebSearch},
                   {maintainerRole, "maintainer", &Row::maintainer},
                   {deprecationRole, "deprecation", &Row::deprecation},
                   {commandLineRole, "commandLine", &Row::commandLine},
                   {fingerprintRole, "fingerprint", &Row::fingerprint},
                   {approvingRole, "approving", &Row::approving}});
    return roles;
}

}  // namespace pellix::settings
