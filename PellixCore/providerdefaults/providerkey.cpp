#include "providerdefaults/providerkey.h"

namespace pellix::providers {

QString providerAPIKey(platform::SecretStorage *keychain, const QString &providerId) {
    if (!keychain) return {};
    return keychain->getKey(providerId).value_or(QString());
}

}  // namespace pellix::providers
