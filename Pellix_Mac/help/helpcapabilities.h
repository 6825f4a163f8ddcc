#pragma once

#include <functional>

#include <QString>
#include <QStringList>

namespace pellix::help {

// What this build wired, filled by the composition root: a tip, chip or topic is listed only
// when what it describes is there.
struct HelpCapabilities {
    QStringList offeredTools;  // the built-in tool names the registry offers
    bool dictation = false;
    bool voiceConversation = false;
    bool memory = false;
    bool knowledge = false;
    bool globalSearch = false;
    bool imageStudio = false;
    bool comparison = false;
    bool autonomousAgents = false;
    bool discussions = false;
    bool workflows = false;
    bool personas = false;
    bool work = false;
    bool spendingCap = false;
    bool toolPermissions = false;
    bool confinedScripts = false;
    bool quickChat = false;
    bool accountTier = false;
    // Whether the always-on agents are shown right now; none in a build without them.
    std::function<bool()> cloudAgentsVisible;
    // Whether share links are available right now, and the deployment's names their help text
    // gives; no share tip or topic without it.
    std::function<bool()> sharesAvailable;
    QString accountServerHost;
    QString shareHost;
    QString supportEmail;
    int textModelCount = 0;   // the built-in catalogue's entries
    int imageModelCount = 0;  // the downloadable image catalogue's entries
    int scriptTimeLimitSeconds = 0;
};

// What one card, chip or topic needs to be listed.
enum class Needs {
    always,
    tool,  // the entry's tool is offered
    dictation,
    voiceConversation,
    memory,
    knowledge,
    globalSearch,
    imageStudio,
    imageCatalogue,
    comparison,
    autonomousAgents,
    discussions,
    workflows,
    personas,
    work,
    spendingCap,
    toolPermissions,
    confinedScripts,
    quickChat,
    textCatalogue,
    accountTier,
    cloudAgents,  // while the always-on agents are shown
    shares,       // while share links are available
    never,  // described by the tables, not built in any form yet
};

bool isListed(Needs needs, const QString &tool, const HelpCapabilities &capabilities);

}  // namespace pellix::help
