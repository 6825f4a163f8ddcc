#include "providerdefaults/providerkey.h"

#include "platform/keychainlane.h"

namespace pellix::providers {

QString providerAPIKey(platform::SecretStorage *keychain, const QString &providerId) {
    if (!keychain) return {};
    return keychain->getKey(providerId).value_or(QString());
}

QCoro::Task<QString> readProviderAPIKey(std::shared_ptr<platform::SecretStorage> keychain, QString providerId) {
    auto reading = platform::readKeyOffThread(std::move(keychain), std::move(providerId));
    const std::optional<QString> key = co_await std::move(reading);
    co_return key.value_or(QString());
}

}  // namespace pellix::providers
