#pragma once

#include "Pellix_Mac/approot.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "platform/keychainbackend.h"

#include <chrono>
#include <memory>

namespace pellix::test {

// The bound of a wait on a model run on this machine (a local model, an image network): it only
// catches a run that never ends, so it leaves room for a machine loaded with other tests.
inline constexpr std::chrono::minutes localRunLimit{5};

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
