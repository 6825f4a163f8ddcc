#pragma once

#include "Pellix_Mac/approot.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "platform/keychainbackend.h"

#include <memory>

namespace pellix::test {

// What a root over the test's private data root needs: the system clock, the given defaults and
// a keychain that never reaches the user's own.
inline app::AppRoot::Environment privateEnvironment(std::shared_ptr<platform::Defaults> defaults = platform::makeUserDefaults()) {
    app::AppRoot::Environment environment;
    environment.clock = std::make_shared<platform::SystemClock>();
    environment.defaults = std::move(defaults);
    environment.keychain = std::make_shared<platform::InMemoryKeychainBackend>();
    return environment;
}

inline std::unique_ptr<app::AppRoot> makeRoot(app::AppRoot::Environment environment = privateEnvironment()) {
    return std::make_unique<app::AppRoot>(QStringList{QStringLiteral("pellix")}, std::move(environment));
}

}  // namespace pellix::test
