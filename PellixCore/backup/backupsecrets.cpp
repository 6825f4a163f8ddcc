/*
 * Reads and writes secrets by account name, either in the platform keychain or in a map guarded by
 * a mutex. Keychain work is queued on its own lane while the calling thread blocks for the answer,
 * so both kinds look synchronous to the caller.
 */
#include "backup/backupsecrets.h"

#include "platform/keychainlane.h"
#include "platform/secretstorage.h"

#include <future>

namespace pellix::backup {

namespace {

// Runs work on the keychain lane and waits for its answer on this thread.
template <class T, class Work>
T onLaneAndWait(Work work) {
    // Shared because a packaged_task can only be moved, while the queued closure needs to hold it
    // too. An exception thrown by work is stored in the future and rethrown by get() on the
    // waiting thread.
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(work));
    auto answer = task->get_future();
    async::startOnPool(platform::keychainLane(), [task] { (*task)(); });
    return answer.get();
}

}  // namespace

KeychainBackupSecrets::KeychainBackupSecrets(std::shared_ptr<platform::SecretStorage> keychain)
    : m_keychain(std::move(keychain)) {}

std::optional<QString> KeychainBackupSecrets::read(const QString &account) {
    // Without a keychain the answer is the same as for an account that has no value.
    if (!m_keychain) return std::nullopt;
    return onLaneAndWait<std::optional<QString>>([keychain = m_keychain, account] { return keychain->getKey(account); });
}

bool KeychainBackupSecrets::write(const QString &account, const QString &value) {
    if (!m_keychain) return false;
    return onLaneAndWait<bool>([keychain = m_keychain, account, value] { return keychain->saveKey(value, account); });
}

InMemoryBackupSecrets::InMemoryBackupSecrets(QMap<QString, QString> values) : m_values(std::move(values)) {}

std::optional<QString> InMemoryBackupSecrets::read(const QString &account) {
    std::lock_guard lock(m_lock);
    const auto it = m_values.constFind(account);
    if (it == m_values.cend()) return std::nullopt;
    return it.value();
}

bool InMemoryBackupSecrets::write(const QString &account, const QString &value) {
    std::lock_guard lock(m_lock);
    m_values.insert(account, value);
    return true;
}

QMap<QString, QString> InMemoryBackupSecrets::all() const {
    std::lock_guard lock(m_lock);
    // Returns a copy made under the lock, so later writes do not change what the caller holds.
    return m_values;
}

}  // namespace pellix::backup
