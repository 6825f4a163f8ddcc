#include "platform/installscopedkeychainbackend.h"

namespace pellix::platform {

namespace {

const QLatin1Char separator('@');

}  // namespace

InstallScopedKeychainBackend::InstallScopedKeychainBackend(std::shared_ptr<KeychainBackend> inner, QString installId,
                                                           bool ownsBareItems)
    : m_inner(std::move(inner)), m_installId(std::move(installId)), m_ownsBareItems(ownsBareItems) {}

QString InstallScopedKeychainBackend::scopedAccount(const QString &account, const QString &installId) {
    return account + separator + installId;
}

std::optional<QString> InstallScopedKeychainBackend::bareAccount(const QString &scoped, const QString &installId) {
    const QString suffix = separator + installId;
    if (installId.isEmpty() || !scoped.endsWith(suffix)) return std::nullopt;
    return scoped.chopped(suffix.size());
}

bool InstallScopedKeychainBackend::bareMayRemain(const QString &service, const QString &account) const {
    return m_ownsBareItems && !m_settled.contains({service, account});
}

void InstallScopedKeychainBackend::settle(const QString &service, const QString &account) {
    m_settled.insert({service, account});
}

KeychainReadResult InstallScopedKeychainBackend::read(const QString &service, const QString &account) {
    if (!m_ownsBareItems) return m_inner->read(service, scoped(account));
    std::lock_guard lock(m_bareMutex);
    KeychainReadResult own = m_inner->read(service, scoped(account));
    if (own.status != KeychainStatus::itemNotFound || !bareMayRemain(service, account)) return own;
    KeychainReadResult bare = m_inner->read(service, account);
    if (bare.status == KeychainStatus::itemNotFound) settle(service, account);
    if (bare.status != KeychainStatus::success) return bare;
    // Taken over only once kept under its own name; until then it is read where it stands.
    // Every item of the account tier is kept after first unlock, on this device only.
    if (m_inner->write(service, scoped(account), bare.data, KeychainAccessibility::afterFirstUnlockThisDeviceOnly) ==
            KeychainStatus::success &&
        m_inner->remove(service, account) != KeychainStatus::failed)
        settle(service, account);
    return bare;
}

KeychainStatus InstallScopedKeychainBackend::write(const QString &service, const QString &account, const QByteArray &data,
                                                   KeychainAccessibility accessible) {
    if (!m_ownsBareItems) return m_inner->write(service, scoped(account), data, accessible);
    std::lock_guard lock(m_bareMutex);
    const KeychainStatus status = m_inner->write(service, scoped(account), data, accessible);
    if (status == KeychainStatus::success && bareMayRemain(service, account) &&
        m_inner->remove(service, account) != KeychainStatus::failed)
        settle(service, account);
    return status;
}

KeychainStatus InstallScopedKeychainBackend::remove(const QString &service, const QString &account) {
    if (!m_ownsBareItems) return m_inner->remove(service, scoped(account));
    std::lock_guard lock(m_bareMutex);
    const KeychainStatus own = m_inner->remove(service, scoped(account));
    if (!bareMayRemain(service, account)) return own;
    const KeychainStatus bare = m_inner->remove(service, account);
    if (bare == KeychainStatus::failed) return KeychainStatus::failed;  // the bare item may still be there
    settle(service, account);
    if (own == KeychainStatus::failed) return own;
    return own == KeychainStatus::success || bare == KeychainStatus::success ? KeychainStatus::success
                                                                               : KeychainStatus::itemNotFound;
}

}  // namespace pellix::platform
