/*
 * Feeds the provider settings pane: key fields filled from and saved to the keychain, an Ollama
 * check, and the list of custom providers held in the store. Loading, saving and checking each
 * start a coroutine that holds the shared keychain or transport and a QPointer to the view model,
 * and touches members after its wait only if that pointer is still set. A load replaces the field
 * texts, then starts the Ollama check with the address just read. The list model keeps a snapshot
 * of the store's records, so a change made elsewhere shows after the next reload().
 */
#include "Pellix_Mac/settings/providersettingsviewmodel.h"

#include "Pellix_Mac/settings/connectionchecks.h"
#include "Pellix_Mac/settings/customprovidereditorviewmodel.h"
#include "Pellix_Mac/settings/editorsheet.h"
#include "platform/keychainlane.h"
#include "providerdefaults/providerkey.h"
#include "store/customprovider.h"
#include "store/providernames.h"

#include <QPointer>

#include <algorithm>

namespace pellix::settings {

QString keychainWriteFailedText() {
    return QStringLiteral("The keychain (Secret Service) did not save this. Check that it is unlocked, then type again.");
}

ProviderSettingsViewModel::ProviderSettingsViewModel(std::shared_ptr<platform::SecretStorage> keychain,
                                                     std::shared_ptr<network::HttpTransport> transport, QString defaultOllama,
                                                     QObject *parent)
    : QObject(parent), m_keychain(std::move(keychain)), m_transport(std::move(transport)), m_defaultOllama(std::move(defaultOllama)) {}

ProviderSettingsViewModel::~ProviderSettingsViewModel() {
    // The check's coroutine holds its own share of the transport, so it could outlive this object.
    // Saves keep no handle and are not cancelled here.
    if (m_check) m_check->cancel();
}

void ProviderSettingsViewModel::notify() {
    // Raised before the signal, so a binding evaluated during the emit reads the new number.
    ++m_revision;
    Q_EMIT changed();
}

namespace {

// The providers whose field is an API key. Ollama is left out because its field holds a server
// address, which has a default.
const QStringList &cloudProviderIds() {
    static const QStringList ids{"openai", "anthropic", "gemini", "openrouter"};
    return ids;
}

// What the pane's fields show, read in one turn of the keychain lane.
QHash<QString, QString> readFields(platform::SecretStorage &keychain, const QString &defaultOllama) {
    QHash<QString, QString> keys;
    for (const QString &id : cloudProviderIds()) keys.insert(id, providers::providerAPIKey(&keychain, id));
    // The default address is shown, not stored: a stored one makes Ollama a provider the user set
    // up, which the command line's asks then pick over a missing key.
    const auto host = keychain.getKey(QStringLiteral("ollama"));
    // An entry stored as empty text counts as none, so the default address shows again at the next
    // load.
    keys.insert(QStringLiteral("ollama"), host && !host->isEmpty() ? *host : defaultOllama);
    return keys;
}

}  // namespace

void ProviderSettingsViewModel::loadKeys() {
    // A count, not a flag: with two loads under way it is 2, and the first answer lowers it to 1,
    // so the fields still wait for the second.
    ++m_loads;
    notify();
    QPointer<ProviderSettingsViewModel> self(this);
    auto keychain = m_keychain;
    async::spawnOnMain([self, keychain, fallback = m_defaultOllama](std::stop_token) -> QCoro::Task<void> {
        auto reading = platform::onKeychainLane<QHash<QString, QString>>(
            keychain, [fallback](platform::SecretStorage &k) { return readFields(k, fallback); });
        const QHash<QString, QString> keys = co_await std::move(reading);
        // The view model may have been destroyed during the wait, and everything below uses its
        // members.
        if (!self) co_return;
        // Read after every write committed before it, so it already holds what was typed.
        self->m_keys = keys;
        --self->m_loads;
        self->notify();
        // Comes after m_keys is filled, because the check takes its address from there.
        self->checkOllama();
    });
}

// m_keys takes the new text before the keychain answers, so the pane shows it at once while the
// write waits its turn.
void ProviderSettingsViewModel::commitKey(const QString &id, const QString &text) {
    if (isLoadingKeys() || m_keys.value(id) == text) return;
    m_keys.insert(id, text);
    // One counter numbers the commits of all fields. If openai is commit 1, gemini 2 and openai
    // again 3, the answer to 1 finds 3 as the latest for openai and leaves its message alone,
    // while the answer to 2 still counts for gemini.
    const quint64 sequence = ++m_writes;
    m_latestWrite.insert(id, sequence);
    ++m_saves;
    notify();
    QPointer<ProviderSettingsViewModel> self(this);
    auto keychain = m_keychain;
    async::spawnOnMain([self, keychain, id, text, sequence](std::stop_token) -> QCoro::Task<void> {
        // saveKey() takes the text first and the id second; both are strings, so swapping them
        // would still compile.
        auto writing = platform::onKeychainLane<bool>(keychain, [id, text](platform::SecretStorage &k) { return k.saveKey(text, id); });
        const bool ok = co_await std::move(writing);
        if (!self) co_return;
        if (self->m_latestWrite.value(id) == sequence) {
            if (ok) self->m_errors.remove(id);
            else self->m_errors.insert(id, keychainWriteFailedText());
        }
        // Lowered for outdated answers too, since m_saves was raised once per commit; otherwise
        // isSavingKeys() would stay true.
        --self->m_saves;
        self->notify();
    });
}

void ProviderSettingsViewModel::checkOllama() {
    // A call during a running check is dropped, not queued.
    if (m_checking) return;
    m_checking = true;
    notify();
    // The default stands in while m_keys has no Ollama entry, as before the first load has
    // answered. The address is copied here, so an edit during the check does not change what is
    // being checked.
    const QString host = m_keys.value(QStringLiteral("ollama"), m_defaultOllama);
    QPointer<ProviderSettingsViewModel> self(this);
    auto transport = m_transport;
    m_check = async::spawnOnMain([self, transport, host](std::stop_token) -> QCoro::Task<void> {
        // The namespace is spelled out because plain checkOllama would name this class's own
        // method.
        const bool ok = co_await settings::checkOllama(*transport, host);
        if (!self) co_return;
        self->m_connected = ok;
        self->m_checking = false;
        self->notify();
    });
}

QString ProviderSettingsViewModel::displayName(const QString &id) { return store::providerDisplayName(id); }

QString ProviderSettingsViewModel::providerIcon(const QString &id) {
    static const QHash<QString, QString> icons{{"openai", "brain"},
                                               {"anthropic", "sparkle"},
                                               {"gemini", "diamond.fill"},
                                               {"openrouter", "arrow.triangle.branch"},
                                               {"ollama", "desktopcomputer"}};
    return icons.value(id, QStringLiteral("server.rack"));
}

CustomProviderListModel::CustomProviderListModel(store::ModelContext *context,
                                                 std::shared_ptr<platform::SecretStorage> keychain,
                                                 std::shared_ptr<network::HttpTransport> transport, QObject *parent)
    : QAbstractListModel(parent), m_context(context), m_keychain(std::move(keychain)), m_transport(std::move(transport)) {
    reload();
}

QObject *CustomProviderListModel::editorFor(int row) {
    // A row past the end is treated like -1: the id stays unset and the editor opens for a new
    // provider.
    std::optional<QString> id;
    if (row >= 0 && row < m_rows.size()) id = m_rows[row].id;
    return ownedUntilDismissed(this, new CustomProviderEditorViewModel(m_context, m_keychain, m_transport, id, this));
}

// Builds and sorts the new list first, then swaps it in between the reset calls, so views do not
// see a half-filled one. Records with equal creation dates keep the order of the fetch, and a
// failed fetch gives an empty list.
void CustomProviderListModel::reload() {
    QList<Row> rows;
    if (auto all = m_context->fetch(store::FetchDescriptor<store::CustomProvider>{})) {
        for (const auto &p : *all)
            rows.append({p->id(), p->name(), p->baseURL(), p->isEnabled(), sendsKeyInTheClear(p->baseURL()),
                         p->createdAt()});
    }
    // Oldest first.
    std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.createdAt < b.createdAt; });
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

bool CustomProviderListModel::remove(int row) {
    if (row < 0 || row >= m_rows.size()) return false;
    const QString id = m_rows[row].id;
    auto all = m_context->fetch(store::FetchDescriptor<store::CustomProvider>{});
    if (!all) return false;
    // Looked up by id, because the fetched records are not in the sorted order of m_rows. A record
    // that is already gone is no failure: its key and row are still removed.
    auto it = std::find_if(all->begin(), all->end(), [&](const auto &p) { return p->id() == id; });
    if (it != all->end()) {
        m_context->remove(*it);
        if (!m_context->save()) {
            // Puts the record back into the context after the refused save, so it matches the row
            // that stays in the list.
            m_context->insert(*it);
            return false;
        }
    }
    // The key goes only once the record is gone, so a failed delete keeps a working provider.
    platform::onKeychainLaneDetached(m_keychain, [id](platform::SecretStorage &k) { k.deleteKey(id); });
    // The row goes without waiting for the keychain. Qt needs this call before m_rows changes, and
    // its range is inclusive, so row to row means one row.
    beginRemoveRows({}, row, row);
    m_rows.removeAt(row);
    endRemoveRows();
    return true;
}

QVariant CustomProviderListModel::data(const QModelIndex &index, int role) const {
    // Turns away indexes that are invalid, from another model or out of range, so the row access
    // below stays within m_rows.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    return roles().value(m_rows[index.row()], role);
}

QHash<int, QByteArray> CustomProviderListModel::roleNames() const { return roles().names(); }

// One table serves both data() and roleNames(), so a new role needs its enum value and one entry
// here. createdAt has no role; it is used for sorting.
const viewsupport::RowRoles<CustomProviderListModel::Row> &CustomProviderListModel::roles() {
    static const viewsupport::RowRoles<Row> roles(nameRole, {{idRole, "providerId", &Row::id},
                                                             {nameRole, "name", &Row::name},
                                                             {baseURLRole, "baseURL", &Row::baseURL},
                                                             {isEnabledRole, "isEnabled", &Row::isEnabled},
                                                             {clearTextWarningRole, "sendsKeyInTheClear", &Row::clearText}});
    return roles;
}

}  // namespace pellix::settings
