#pragma once

#include "platform/keychainbackend.h"

#include <QSet>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace pellix::platform {

// The items of one install in a keychain that every install of the user reaches (the Secret
// Service): each account name carries the install's id, so another data root never finds them.
// An install that owns the items an earlier build kept under bare names takes each over when it
// first meets it: a read copies it to its own name and removes the bare one; a write or delete
// of its own removes the bare one too, so it can never come back.
class InstallScopedKeychainBackend final : public KeychainBackend {
public:
    InstallScopedKeychainBackend(std::shared_ptr<KeychainBackend> inner, QString installId, bool ownsBareItems);

    static QString scopedAccount(const QString &account, const QString &installId);
    // The bare name of a scoped one of that install; nothing for any other name.
    static std::optional<QString> bareAccount(const QString &scoped, const QString &installId);

    KeychainReadResult read(const QString &service, const QString &account) override;
    KeychainStatus write(const QString &service, const QString &account, const QByteArray &data,
                         KeychainAccessibility accessible) override;
    KeychainStatus remove(const QString &service, const QString &account) override;

private:
    QString scoped(const QString &account) const { return scopedAccount(account, m_installId); }
    // Whether the bare item may still be there; then the caller holds m_bareMutex.
    bool bareMayRemain(const QString &service, const QString &account) const;
    void settle(const QString &service, const QString &account);

    const std::shared_ptr<KeychainBackend> m_inner;
    const QString m_installId;
    const bool m_ownsBareItems;
    // A take-over is a read, a write and a remove: another call for the same item must not run
    // between them, or a newer value could be overwritten with the bare one.
    std::mutex m_bareMutex;
    QSet<std::pair<QString, QString>> m_settled;  // no bare item left
};

}  // namespace pellix::platform
