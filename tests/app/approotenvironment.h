#pragma once

#include "Pellix_Mac/approot.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "platform/keychainbackend.h"
#include "testserver/scriptedserver.h"

#include <chrono>
#include <memory>

namespace pellix::test {

// The bound of a wait on a model run on this machine (a local model, an image network): it only
// catches a run that never ends, so it leaves room for a machine loaded with other tests.
inline constexpr std::chrono::minutes localRunLimit{5};

// What a root over the test's private data root needs: the system clock, the given defaults and
// a keychain that never reaches the user's own. Unless the test names its own, the local model
// server's address is a loopback port nobody listens on, so no check reaches an Ollama the user runs.
inline app::AppRoot::Environment privateEnvironment(std::shared_ptr<platform::Defaults> defaults = platform::makeUserDefaults()) {
    const QString ollama = QStringLiteral("providers.endpoint.ollama");
    if (defaults && defaults->value(ollama).toString().isEmpty())
        defaults->setValue(ollama, QStringLiteral("http://127.0.0.1:%1").arg(ScriptedServer::refusedPort()));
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
