#pragma once

#include "Pellix_Mac/settings/editorsheet.h"
#include "platform/defaults.h"
#include "platform/mcpsecretstore.h"
#include "store/mcpserverconfig.h"
#include "store/modelcontext.h"
#include "store/storeerrors.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <expected>
#include <functional>
#include <memory>

namespace pellix::settings {

// "NAME=value" lines as typed: cut at the first "=" that ends a non-empty piece, both sides
// trimmed; lines without two pieces or with an empty name are dropped, later names win.
QHash<QString, QString> parseEnvString(const QString &text);
// Arguments split at U+0020 only; quotes group nothing.
QStringList splitArguments(const QString &text);

// The pairs a server of this type may be given: a local process gets no name the environment
// filter blocks and no name or value with "=" in the name or a NUL; a remote server gets only
// header names that are tokens and values without control characters. Refused names go to refused.
QHash<QString, QString> admittedPairs(const QHash<QString, QString> &pairs, const QString &serverType,
                                      QStringList *refused = nullptr);

// Deletes a server: the record first, then (once that is saved) its keychain pairs, so nothing
// secret outlives it and a refused delete keeps a working server. False when the store refused.
// The pairs go on the keychain lane, after any keychain call asked before.
bool deleteMCPServer(store::ModelContext &context, const std::shared_ptr<store::MCPServerConfig> &server,
                     std::shared_ptr<const platform::MCPSecretStore> secrets);

// A secret store that answers from the items the keychain lane already read (nothing for any
// other), so that a record's own fallback (its legacy pairs) applies as ever without asking the
// keychain again.
std::shared_ptr<const platform::MCPSecretStore> answeredSecrets(QHash<QString, std::optional<QString>> items);

struct MCPServerEditorServices {
    store::ModelContext *context = nullptr;
    std::shared_ptr<platform::Defaults> defaults;  // the local trust record
    std::shared_ptr<const platform::MCPSecretStore> secrets;  // the servers' pairs; required
    std::function<void(const QString &serverId)> invalidate;  // drops the running client
    // The store save; a test puts a failing one in its place.
    std::function<std::expected<void, store::StoreError>()> saveStore;
    // Remembers that this server's address was typed on this computer.
    std::function<void(const QString &serverId, const std::optional<QString> &url)> recordTyped;
};

// The sheet that adds or edits one MCP server. Save writes the store record first, then the
// keychain pairs and the local approval; a failed step undoes what came before it, so the
// sheet stays open with nothing half-written, and a second Save updates the same record.
class MCPServerEditorViewModel : public EditorSheet {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings panes")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString name MEMBER m_name NOTIFY changed)
    Q_PROPERTY(QString serverType READ serverType WRITE setServerType NOTIFY changed)
    Q_PROPERTY(QString sseURL MEMBER m_sseURL NOTIFY changed)
    Q_PROPERTY(QString command MEMBER m_command NOTIFY changed)
    Q_PROPERTY(QString argumentsString MEMBER m_arguments NOTIFY changed)
    Q_PROPERTY(QString envString READ envString WRITE setEnvString NOTIFY changed)
    Q_PROPERTY(bool isEnabled MEMBER m_isEnabled NOTIFY changed)
    Q_PROPERTY(bool isEditing READ isEditing CONSTANT)
    Q_PROPERTY(bool isWebSearch READ isWebSearch CONSTANT)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    Q_PROPERTY(QString pairsLabel READ pairsLabel NOTIFY changed)
    Q_PROPERTY(QStringList refusedNames READ refusedNames NOTIFY changed)
    // The edited server's pairs are being read from the keychain, off the UI thread.
    Q_PROPERTY(bool isLoadingSecrets READ isLoadingSecrets NOTIFY changed)
    // The pairs are being read or written, off the UI thread.
    Q_PROPERTY(bool isKeychainBusy READ isKeychainBusy NOTIFY changed)
public:
    MCPServerEditorViewModel(MCPServerEditorServices services, std::shared_ptr<store::MCPServerConfig> serverToEdit,
                             QObject *parent = nullptr);

    QString title() const;
    bool isEditing() const { return m_edit != nullptr; }
    bool isWebSearch() const { return m_edit && m_edit->isNativeWebSearch(); }
    bool canSave() const;
    QString pairsLabel() const;
    QStringList refusedNames() const { return m_refused; }
    bool isLoadingSecrets() const { return m_loadingSecrets; }
    bool isKeychainBusy() const { return m_loadingSecrets || m_savingSecrets; }

    void setName(const QString &v) { m_name = v; Q_EMIT changed(); }
    QString serverType() const { return m_serverType; }
    QString envString() const { return m_env; }
    // Both decide which typed pairs the server may be given.
    void setServerType(const QString &v) { m_serverType = v; checkPairs(); }
    void setSseURL(const QString &v) { m_sseURL = v; Q_EMIT changed(); }
    void setCommand(const QString &v) { m_command = v; Q_EMIT changed(); }
    void setArgumentsString(const QString &v) { m_arguments = v; Q_EMIT changed(); }
    void setEnvString(const QString &v) { m_env = v; checkPairs(); }
    void setIsEnabled(bool v) { m_isEnabled = v; Q_EMIT changed(); }

    // False when the save failed at once (the error shows); otherwise the pairs are written on
    // the keychain lane and the sheet closes once they are, or shows why not.
    Q_INVOKABLE bool save();

private:
    struct Fields {
        QString name, serverType;
        std::optional<QString> sseURL, command;
        QStringList args;
        bool isEnabled = true;
    };
    static Fields fieldsOf(const store::MCPServerConfig &s);
    static void apply(store::MCPServerConfig &s, const Fields &f, bool transport);
    void checkPairs();
    // The pairs field from the keychain item the lane read (nothing: none stored).
    void showPairs(const std::optional<QString> &stored);
    std::expected<void, store::StoreError> saveStore();
    bool exists(const QString &id);
    // Writes the server's pairs on the keychain lane (putting its earlier ones back when they
    // are refused), then hands the answer to then on the UI thread.
    void writePairs(const QString &serverId, QHash<QString, QString> pairs, std::function<void(bool)> then);
    void approveAndClose(store::MCPServerConfig &server);

    MCPServerEditorServices m_services;
    std::shared_ptr<store::MCPServerConfig> m_edit;
    std::shared_ptr<store::MCPServerConfig> m_added;  // inserted by an earlier, failed Save
    bool m_loadingSecrets = false;
    bool m_savingSecrets = false;
    QString m_name, m_serverType = QStringLiteral("http"), m_sseURL, m_command, m_arguments, m_env;
    bool m_isEnabled = true;
    QStringList m_refused;
};

}  // namespace pellix::settings
