#include "platform/keychainbackend.h"

namespace pellix::platform {

KeychainReadResult InMemoryKeychainBackend::read(const QString &service, const QString &account) {
    std::lock_guard lock(m_mutex);
    ++m_reads;
    if (!m_available)
        return {KeychainStatus::failed, {}};
    const auto it = m_items.constFind({service, account});
    if (it == m_items.cend())
        return {KeychainStatus::itemNotFound, {}};
    return {KeychainStatus::success, it->data};
}

KeychainStatus InMemoryKeychainBackend::write(const QString &service, const QString &account, const QByteArray &data,
                                              KeychainAccessibility accessible) {
    std::lock_guard lock(m_mutex);
    if (!m_available)
        return KeychainStatus::failed;
    m_items.insert({service, account}, Item{data, accessible});
    return KeychainStatus::success;
}

KeychainStatus InMemoryKeychainBackend::remove(const QString &service, const QString &account) {
    std::lock_guard lock(m_mutex);
    if (!m_available)
        return KeychainStatus::failed;
    return m_items.remove({service, account}) ? KeychainStatus::success : KeychainStatus::itemNotFound;
}

void InMemoryKeychainBackend::setAvailable(bool available) {
    std::lock_guard lock(m_mutex);
    m_available = available;
}

qsizetype InMemoryKeychainBackend::itemCount() const {
    std::lock_guard lock(m_mutex);
    return m_items.size();
}

QList<std::pair<QString, QString>> InMemoryKeychainBackend::entries() const {
    std::lock_guard lock(m_mutex);
    return m_items.keys();
}

qsizetype InMemoryKeychainBackend::readCount() const {
    std::lock_guard lock(m_mutex);
    return m_reads;
}

}  // namespace pellix::platform
