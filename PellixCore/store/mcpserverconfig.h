#pragma once

#include <QCoro/QCoroTask>

#include "store/persistentmodel.h"
#include <QHash>

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace pellix::platform {
class MCPSecretStore;
}

namespace pellix::store {

// One MCP server the user set up; its secret pairs live in the MCP secret store.
class MCPServerConfig final : public PersistentModel {
public:
    enum Field {
        fId,
        fName,
        fServerType,
        fCommand,
        fArgs,
        fSseURL,
        fEnv,
        fEnvJSON,
        fCatalogId,
        fIsEnabled,
        fieldCount
    };

    PELLIX_ENTITY(MCPServerConfig)
    MCPServerConfig(const QString &name, const QString &serverType, const std::optional<QString> &command,
                    const QStringList &args, const std::optional<QString> &sseURL);

public:
    QString id() const { return get<QString>(fId); }
    void setId(const QString &v) { set(fId, v); }
    QString name() const { return get<QString>(fName); }
    void setName(const QString &v) { set(fName, v); }
    QString serverType() const { return get<QString>(fServerType); }
    void setServerType(const QString &v) { set(fServerType, v); }
    std::optional<QString> command() const { return get<std::optional<QString>>(fCommand); }
    void setCommand(const std::optional<QString> &v) { set(fCommand, v); }
    QStringList args() const { return get<QStringList>(fArgs); }
    void setArgs(const QStringList &v) { set(fArgs, v); }
    std::optional<QString> sseURL() const { return get<std::optional<QString>>(fSseURL); }
    void setSseURL(const std::optional<QString> &v) { set(fSseURL, v); }
    QMap<QString, QString> env() const { return get<QMap<QString, QString>>(fEnv); }
    // The legacy in-record copy; secrets are written through setEnv(QHash), never here.
    void setStoredEnv(const QMap<QString, QString> &v) { set(fEnv, v); }
    std::optional<QString> envJSON() const { return get<std::optional<QString>>(fEnvJSON); }
    void setEnvJSON(const std::optional<QString> &v) { set(fEnvJSON, v); }
    std::optional<QString> catalogId() const { return get<std::optional<QString>>(fCatalogId); }
    void setCatalogId(const std::optional<QString> &v) { set(fCatalogId, v); }
    bool isEnabled() const { return get<bool>(fIsEnabled); }
    void setIsEnabled(bool v) { set(fIsEnabled, v); }

    // The pairs handed to the server: the secret store's entry when there is one, else the
    // record's legacy pairs (filtered for local processes).
    QHash<QString, QString> resolvedEnv(const platform::MCPSecretStore &secrets) const;
    // The same, with the secrets' item for this server already read (nothing: no item).
    QHash<QString, QString> resolvedEnv(const std::optional<QHash<QString, QString>> &stored) const;
    // Stores the pairs in the secret store and, when it accepted them, empties the legacy fields.
    bool setEnv(const QHash<QString, QString> &values, const platform::MCPSecretStore &secrets);
    // Empties the legacy fields, once the secret store holds the pairs.
    void forgetLegacyEnv();
    void deleteSecrets(const platform::MCPSecretStore &secrets);
    bool runsOnlyOnMac() const { return serverType() == QLatin1String("stdio"); }
    bool isNativeWebSearch() const { return serverType() == QLatin1String("web_search"); }
    // Moves legacy pairs into the secret store once, filtered as an environment for a stdio
    // server and as headers otherwise; true when the record changed.
    bool migrateLegacySecrets(const platform::MCPSecretStore &secrets);
    // That move in its two parts: what it takes, read from the record alone; then the secret
    // store's part, which may run on another thread (false: the store refused the pairs), after
    // which the record forgets its legacy pairs.
    struct LegacySecretMove {
        bool needed = false;          // the record holds legacy pairs or their JSON
        bool touchesSecrets = false;  // pairs to move unless the store already has an item
        QHash<QString, QString> kept;  // the filtered pairs
    };
    LegacySecretMove legacySecretMove() const;
    static bool moveLegacySecrets(const LegacySecretMove &move, const QString &serverId,
                                  const platform::MCPSecretStore &secrets);

private:
    QHash<QString, QString> legacyEnv() const;
};

// The environment names a value from the store may never set for a local process.
namespace MCPStdioEnvPolicy {
const QStringList &blockedNames();
const QStringList &blockedPrefixes();
bool isBlocked(const QString &name);
QHash<QString, QString> filteredSynced(const QHash<QString, QString> &pairs);
}  // namespace MCPStdioEnvPolicy

// The pairs a remote (HTTP, SSE) server receives as request headers: a name that is an HTTP
// token and a value without control characters (a tab is allowed).
namespace MCPHeaderPolicy {
bool isValidName(const QString &name);
bool isValidValue(const QString &value);
QHash<QString, QString> filtered(const QHash<QString, QString> &pairs);
}  // namespace MCPHeaderPolicy

namespace MCPSecretMigrator {
// Runs the legacy-secret move over every server of the context; the number of records changed.
// The records are read and saved on this thread, the secrets on the keychain lane (a slow
// Secret Service then holds up no window at launch).
QCoro::Task<int> migrate(ModelContext &context, std::shared_ptr<const platform::MCPSecretStore> secrets);
}  // namespace MCPSecretMigrator

}  // namespace pellix::store
