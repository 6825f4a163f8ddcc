#pragma once

#include "platform/secretstorage.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace pellix::providers {

// The key a provider's requests carry: the keychain's text under the provider's id, empty when
// there is no keychain or no key (a keyless provider such as a local server sends none).
QString providerAPIKey(platform::SecretStorage *keychain, const QString &providerId);

// The same, read on the keychain lane: what the UI thread awaits instead of blocking on it.
QCoro::Task<QString> readProviderAPIKey(std::shared_ptr<platform::SecretStorage> keychain, QString providerId);

}  // namespace pellix::providers
