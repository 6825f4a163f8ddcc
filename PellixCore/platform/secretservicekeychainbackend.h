#pragma once

#include "platform/keychainbackend.h"

#include <chrono>
#include <memory>

namespace pellix::platform {

// The desktop's Secret Service (GNOME Keyring, KWallet) through qtkeychain. qtkeychain's jobs
// are asynchronous and bound to one thread: all backends share one keychain thread that runs
// the calls strictly one after another in arrival order, so a later write to an account always
// lands after an earlier one. Callers block until the answer or the time-out. Nothing is ever written anywhere else: with no service, every call fails.
class SecretServiceKeychainBackend final : public KeychainBackend {
public:
    explicit SecretServiceKeychainBackend(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    ~SecretServiceKeychainBackend() override;

    KeychainReadResult read(const QString &service, const QString &account) override;
    KeychainStatus write(const QString &service, const QString &account, const QByteArray &data,
                         KeychainAccessibility accessible) override;
    KeychainStatus remove(const QString &service, const QString &account) override;

    class Worker;

private:
    KeychainReadResult run(int kind, const QString &service, const QString &account, const QByteArray &data);

    std::chrono::milliseconds m_timeout;
};

}  // namespace pellix::platform
