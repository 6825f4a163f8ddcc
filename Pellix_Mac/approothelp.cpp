#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotaccount.h"
#include "Pellix_Mac/approotcloudagents.h"
#include "account/plusruntime.h"
#include "Pellix_Mac/imagestudio/imagestudioscreens.h"
#include "Pellix_Mac/approotagents.h"
#include "Pellix_Mac/approottoolapproval.h"
#include "Pellix_Mac/approotvoice.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"
#include "Pellix_Mac/shell/sections.h"

#include "Pellix_Mac/help/helpscreens.h"
#include "budget/budgetgate.h"
#include "share/sharehost.h"
#include "PellixJS/jslimits.h"
#include "local/localmodelcatalog.h"
#include "toolapprovalviews/toolpermissionssettingsmodel.h"
#include "tools/toolregistry.h"

#include <cmath>

namespace pellix::app {

// The tips and the guide list only what the steps before this one actually built.
void AppRoot::installHelp() {
    help::HelpCapabilities c;
    c.offeredTools = m_tools ? m_tools->offeredBuiltIns() : QStringList{};
    c.dictation = m_voice && m_voice->makeMicrophone && m_voice->makeTranscriber;
    c.voiceConversation = m_voice && m_voice->makeMicrophone && m_voice->makeSpeaker;
    c.memory = m_memory.memory != nullptr;
    c.knowledge = m_knowledge != nullptr;
    // Search Everything opens the sheet the window makes (Ctrl+F or the toolbar).
    c.globalSearch = m_mainWindow && m_mainWindow->services().makeGlobalSearchSheet != nullptr;
    // The section's history and composer, and the chat's viewer and image sheet.
    c.imageStudio = m_imageStudioScreens != nullptr;
    // "Compare Models" opens its thread on the comparison screen the window makes.
    c.comparison = m_mainWindow && m_mainWindow->services().makeComparisonScreen != nullptr;
    c.autonomousAgents = m_agents && m_agents->autonomous && m_agentScreens;
    c.workflows = m_agents && m_agents->workflows;
    // The group discussion screens: the setup sheet, the live screen, the report and the replay.
    c.discussions = m_discussionScreens != nullptr;
    c.personas = m_mainWindow != nullptr;  // the chat list's new-chat menu offers the built-in personas
    c.work = m_workRuntime != nullptr;
    c.spendingCap = m_budgetGate != nullptr;
    c.toolPermissions = m_toolPermissions != nullptr;
    c.confinedScripts = m_scripts != nullptr && c.offeredTools.contains(QStringLiteral("mcp_execute_javascript"));
    c.quickChat = m_toolApproval && m_toolApproval->tray;
    c.accountTier = m_plusHost && m_plusHost->switchOn();
    std::shared_ptr<cloudagents::AgentsRuntime> agentsRuntime = m_cloudAgents ? m_cloudAgents->host->runtime() : nullptr;
    if (agentsRuntime) {
        const std::weak_ptr<cloudagents::AgentsRuntime> weak = agentsRuntime;
        c.cloudAgentsVisible = [weak] {
            const auto r = weak.lock();
            return r && r->visible();
        };
    }
    std::shared_ptr<share::ShareHost> shareHost = m_account ? m_account->share : nullptr;
    if (shareHost) {
        const std::weak_ptr<share::ShareHost> weak = shareHost;
        c.sharesAvailable = [weak] {
            const auto host = weak.lock();
            return host && host->isAvailable();
        };
        const account::PlusDeployment &deployment = m_account->deployment;
        c.accountServerHost = deployment.accountServer ? deployment.accountServer->host() : QString();
        c.shareHost = deployment.shareHost.value_or(QString());
        c.supportEmail = deployment.supportEmail.value_or(QString());
    }
    c.textModelCount = int(local::LocalModelCatalog::builtInModels().size());
    c.imageModelCount = 0;  // imported models only: no downloadable image catalogue yet
    c.scriptTimeLimitSeconds = int(std::lround(js::JSLimits::standard.timeLimit));
    m_help = std::make_unique<help::HelpScreens>(std::move(c));
    if (agentsRuntime)
        QObject::connect(agentsRuntime.get(), &cloudagents::AgentsRuntime::visibleChanged, m_help.get(), &help::HelpScreens::refreshGuide);
    if (shareHost)
        QObject::connect(shareHost.get(), &share::ShareHost::serviceChanged, m_help.get(), &help::HelpScreens::refreshGuide);
}

QObject *AppRoot::helpObject() const { return m_help.get(); }

}  // namespace pellix::app
