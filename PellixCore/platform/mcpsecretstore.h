#pragma once

#include "platform/clock.h"
#include "platform/keychainbackend.h"
#include "platform/secretstorage.h"

#include <QHash>
#include <QString>

#include <memory>
#include <optional>

namespace pellix::platform {

// The secret name → value pairs of MCP servers: one keychain item per server id, holding a
// JSON object of strings, in a keychain service of its own. The composition root makes the
// live one and hands it down; tests give theirs an in-memory keychain.
class MCPSecretStore {
public:
    explicit MCPSecretStore(std::shared_ptr<SecretStorage> keychain);

    static QString service();  // "<bundle identifier>.mcpsecrets"

    // Over a keychain manager of service() with the read cache on.
    static std::shared_ptr<MCPSecretStore> live(std::shared_ptr<KeychainBackend> backend,
                                                std::shared_ptr<const Clock> clock);

    const std::shared_ptr<SecretStorage> &keychain() const { return m_keychain; }

    // Nothing when there is no item or it does not hold a JSON object of strings.
    std::optional<QHash<QString, QString>> load(const QString &serverId) const;
    // Empty pairs delete the item (true). Otherwise whether the keychain accepted them.
    bool save(const QHash<QString, QString> &pairs, const QString &serverId) const;
    // Deletes the item; the keychain's answer is ignored.
    void remove(const QString &serverId) const;

private:
    std::shared_ptr<SecretStorage> m_keychain;
};

}  // namespace pellix::platform
