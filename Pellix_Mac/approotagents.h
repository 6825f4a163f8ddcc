#pragma once

#include "agents/autonomousagentengine.h"
#include "agents/quickaskservice.h"
#include "agents/standingagentrunner.h"
#include "agents/standingagentscheduler.h"
#include "agents/workfloworchestrator.h"

#include <memory>

namespace pellix::app {

// The agents that act on their own, built once over the chats' clients, tools and policy.
struct AgentServices {
    std::shared_ptr<const agents::AutonomousAgentServices> autonomous;
    std::shared_ptr<const agents::WorkflowServices> workflows;
    agents::QuickAskService::Services quickAsk;
    std::shared_ptr<agents::StandingAgentRunner> standing;
    // Checks for due standing agents while the app runs; started by the launch work.
    std::unique_ptr<agents::StandingAgentScheduler> scheduler;

    // A run view's own engine.
    std::shared_ptr<agents::AutonomousAgentEngine> makeAutonomousEngine() const {
        return agents::AutonomousAgentEngine::make(autonomous);
    }
    // The orchestrator of a workflow thread's chat.
    std::shared_ptr<agents::WorkflowOrchestrator> makeWorkflow(std::shared_ptr<store::ChatThread> thread) const {
        return agents::WorkflowOrchestrator::make(std::move(thread), workflows);
    }
};

}  // namespace pellix::app
