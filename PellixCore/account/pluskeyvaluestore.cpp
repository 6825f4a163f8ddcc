/*
 * Keeps text pairs behind one checked interface in three ways: a hash in memory, keychain items,
 * and a wrapper that runs another store's calls on the keychain lane. A read ends as found, absent
 * or unreadable, and the unchecked get folds the last two into nothing. The wrapper sends its
 * calls through one helper that blocks the calling thread until the lane has answered, with a
 * thread-local flag telling it when it is already there.
 */
#include "account/pluskeyvaluestore.h"

#include "platform/keychainlane.h"

#include <functional>
#include <future>

namespace pellix::account {

std::optional<QString> PlusKeyValueStore::get(const QString &key) {
    PlusStoreRead r = read(key);
    if (r.status != PlusStoreRead::Status::value) return std::nullopt;
    return std::move(r.value);
}

PlusStoreRead MemoryPlusStore::read(const QString &key) {
    std::lock_guard lock(m_lock);
    const auto it = m_values.constFind(key);
    if (it == m_values.cend()) return PlusStoreRead::none();
    return PlusStoreRead::found(*it);
}

bool MemoryPlusStore::write(const QString &key, const QString &value) {
    std::lock_guard lock(m_lock);
    m_values.insert(key, value);
    return true;
}

bool MemoryPlusStore::erase(const QString &key) {
    std::lock_guard lock(m_lock);
    // Removing a key that is not there changes nothing, and the result is still true.
    m_values.remove(key);
    return true;
}

QSet<QString> MemoryPlusStore::keys() const {
    std::lock_guard lock(m_lock);
    // Copied under the lock, so the caller can walk the set while other threads write.
    QSet<QString> keys;
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) keys.insert(it.key());
    return keys;
}

QString KeychainPlusStore::serviceName() { return platform::KeychainManager::serviceName(QStringLiteral(".plus")); }

KeychainPlusStore::KeychainPlusStore(const QString &service, std::shared_ptr<platform::KeychainBackend> backend,
                                     std::shared_ptr<const platform::Clock> clock)
    : m_keychain(std::make_shared<platform::KeychainManager>(
          service, platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly, false, std::move(backend),
          std::move(clock))) {}

PlusStoreRead KeychainPlusStore::read(const QString &key) {
    const auto lookup = m_keychain->lookupKey(key);
    switch (lookup.status) {
    case platform::KeychainStatus::success: return PlusStoreRead::found(lookup.value);
    case platform::KeychainStatus::itemNotFound: return PlusStoreRead::none();
    // Kept apart from itemNotFound, so that a keychain that could not answer is not taken for an
    // empty one.
    case platform::KeychainStatus::failed: break;
    }
    return PlusStoreRead::failed();
}

// saveKey takes the value before the key; both are strings, so the compiler would not notice a
// swap.
bool KeychainPlusStore::write(const QString &key, const QString &value) { return m_keychain->saveKey(value, key); }

bool KeychainPlusStore::erase(const QString &key) { return m_keychain->removeKey(key); }

namespace {

thread_local bool onKeychainLane = false;

template <class T>
T waitOnLane(std::function<T()> call) {
    // A nested call runs in place: queuing it and then waiting could block the very thread that
    // has to run it.
    if (onKeychainLane) return call();
    std::packaged_task<T()> task([&call] {
        onKeychainLane = true;
        T result = call();
        onKeychainLane = false;
        return result;
    });
    auto answer = task.get_future();
    async::startOnPool(platform::keychainLane(), [&task] { task(); });
    return answer.get();
}

}  // namespace

PlusStoreRead KeychainLanePlusStore::read(const QString &key) {
    return waitOnLane<PlusStoreRead>([&] { return m_inner->read(key); });
}

bool KeychainLanePlusStore::write(const QString &key, const QString &value) {
    return waitOnLane<bool>([&] { return m_inner->write(key, value); });
}

bool KeychainLanePlusStore::erase(const QString &key) {
    return waitOnLane<bool>([&] { return m_inner->erase(key); });
}

}  // namespace pellix::account
