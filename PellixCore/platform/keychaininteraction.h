#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace pellix::platform {

// Whether the keychain may ask the user anything (unlock a locked keyring, create one). Test
// and automation hosts switch it off so that nothing waits for a person.
class KeychainInteraction {
public:
    KeychainInteraction() = delete;

    static constexpr auto noPromptVariable = "PELLIX_NO_KEYCHAIN_UI";

    // True, and prompts are off for the rest of the process, when the host is a test or
    // automation run; otherwise false and nothing changes.
    static bool configureForHost(const QHash<QString, QString> &environment, const QStringList &arguments);

    static bool promptsAllowed();
    static void setPromptsAllowed(bool allowed);
};

}  // namespace pellix::platform
