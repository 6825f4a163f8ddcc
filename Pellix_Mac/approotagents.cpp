#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotagents.h"

#include "Pellix_Mac/approottoolapproval.h"
#include "budget/budgetgate.h"
#include "chat/contextwindow.h"
#include "platform/keychainmanager.h"
#include "providers/llmclientfactory.h"
#include "tools/mcpclientmanager.h"
#include "tools/toolregistry.h"

namespace pellix::app {

void AppRoot::installAgents() {
    auto autonomous = std::make_shared<agents::AutonomousAgentServices>();
    autonomous->keychain = m_keychain;
    autonomous->clientFactory = [factory = m_clientFactory](const QString &providerId, const std::optional<QString> &baseURL) {
        return factory->make(providerId, baseURL);
    };
    autonomous->consent = m_consent;
    autonomous->budget = m_budgetGate;
    autonomous->tools = m_tools;
    autonomous->ownedWork = m_ownedWork;
    // A name is a server's tool when the registry routes it to one, whatever it reads like.
    autonomous->isServerTool = [manager = std::weak_ptr<tools::MCPClientManager>(m_mcpManager)](const QString &name) {
        const auto m = manager.lock();
        return m && m->route(name).has_value();
    };
    if (m_toolApproval) {
        const std::weak_ptr<toolapproval::ToolApprovalPolicy> policy = m_toolApproval->policy;
        autonomous->askBeforeEveryTool = [policy] {
            const auto p = policy.lock();
            return !p || p->askBeforeEveryTool();
        };
        const std::weak_ptr<toolapproval::ComputerUsePolicy> rules = m_toolApproval->computerUse;
        const std::weak_ptr<computeruse::ComputerUseTools> computerUse = m_toolApproval->computerUseTools;
        autonomous->targetAppAllowed = [rules, computerUse](const QString &name, const QString &arguments) {
            const auto r = rules.lock();
            const auto tools = computerUse.lock();
            return r && tools && !r->requiresApproval(tools->targetBundleId(name, arguments));
        };
        autonomous->beginComputerUseRun = [rules] {
            if (const auto r = rules.lock()) r->beginRun();
        };
    }
    autonomous->contextWindow = [](const QString &providerId, const QString &model) {
        return chat::defaultContextWindow(providerId, model, model, nullptr);
    };
    m_agents = std::make_unique<AgentServices>();
    m_agents->autonomous = std::move(autonomous);
}

}  // namespace pellix::app
