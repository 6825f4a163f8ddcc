#pragma once

#include "platform/secretstorage.h"

#include <QString>

namespace pellix::providers {

// The key a provider's requests carry: the keychain's text under the provider's id, empty when
// there is no keychain or no key (a keyless provider such as a local server sends none).
QString providerAPIKey(platform::SecretStorage *keychain, const QString &providerId);

}  // namespace pellix::providers
