#pragma once

#include "platform/secretstorage.h"

#include <QHash>
#include <QString>

#include <memory>
#include <optional>

namespace pellix::platform {

// The secret name → value pairs of MCP servers: one keychain item per server id, holding a
// JSON object of strings, in a keychain service of its own.
class MCPSecretStore {
public:
    MCPSecretStore() = delete;

    static QString service();  // "<bundle identifier>.mcpsecrets"

    // The store's keychain manager (read cache on), made on first use unless one was installed.
    static std::shared_ptr<SecretStorage> keychain();
    static void installKeychain(std::shared_ptr<SecretStorage> keychain);

    // Nothing when there is no item or it does not hold a JSON object of strings.
    static std::optional<QHash<QString, QString>> load(const QString &serverId);
    // Empty pairs delete the item (true). Otherwise whether the keychain accepted them.
    static bool save(const QHash<QString, QString> &pairs, const QString &serverId);
    // Deletes the item; the keychain's answer is ignored.
    static void remove(const QString &serverId);
};

}  // namespace pellix::platform
