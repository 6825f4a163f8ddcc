#pragma once

#include <QMap>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace pellix::platform {
class SecretStorage;
}

namespace pellix::backup {

// Secrets by account name, for the API keys a backup may carry. Nothing here raises.
class BackupSecretsStore {
public:
    virtual ~BackupSecretsStore() = default;
    virtual std::optional<QString> read(const QString &account) = 0;
    // Whether the value was stored.
    virtual bool write(const QString &account, const QString &value) = 0;
};

// Over the keychain manager of the API keys. Each call runs on the keychain lane and the caller
// waits for it there, so it belongs on the export's or restore's worker thread: never on the UI
// thread, never on the lane itself.
class KeychainBackupSecrets final : public BackupSecretsStore {
public:
    explicit KeychainBackupSecrets(std::shared_ptr<platform::SecretStorage> keychain);

    std::optional<QString> read(const QString &account) override;
    bool write(const QString &account, const QString &value) override;

private:
    std::shared_ptr<platform::SecretStorage> m_keychain;
};

// A locked map, so export and restore can run without a keychain.
class InMemoryBackupSecrets final : public BackupSecretsStore {
public:
    explicit InMemoryBackupSecrets(QMap<QString, QString> values = {});

    std::optional<QString> read(const QString &account) override;
    // Always true; an empty value is a value.
    bool write(const QString &account, const QString &value) override;
    QMap<QString, QString> all() const;

private:
    mutable std::mutex m_lock;
    QMap<QString, QString> m_values;
};

}  // namespace pellix::backup
