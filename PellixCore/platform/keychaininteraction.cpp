#include "platform/keychaininteraction.h"

#include <atomic>

namespace pellix::platform {

namespace {
std::atomic<bool> g_promptsAllowed{true};
}

bool KeychainInteraction::configureForHost(const QHash<QString, QString> &environment, const QStringList &arguments) {
    bool headless = environment.value(QLatin1String(noPromptVariable)) == QLatin1String("1")
        || environment.contains(QStringLiteral("XCTestConfigurationFilePath"))
        || environment.contains(QStringLiteral("XCTestBundlePath"));
    for (const QString &argument : arguments)
        headless = headless || argument.startsWith(QLatin1String("-uitest"));
    if (headless)
        g_promptsAllowed.store(false);
    return headless;
}

bool KeychainInteraction::promptsAllowed() { return g_promptsAllowed.load(); }

void KeychainInteraction::setPromptsAllowed(bool allowed) { g_promptsAllowed.store(allowed); }

}  // namespace pellix::platform
