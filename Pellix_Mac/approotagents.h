#pragma once

#include "agents/autonomousagentengine.h"
#include "agents/standingagentrunner.h"
#include "agents/standingagentscheduler.h"

#include <memory>

namespace pellix::app {

// The agents that act on their own, built once over the chats' clients, tools and policy.
struct AgentServices {
    std::shared_ptr<const agents::AutonomousAgentServices> autonomous;
    std::shared_ptr<agents::StandingAgentRunner> standing;
    // Checks for due standing agents while the app runs; started by the launch work.
    std::unique_ptr<agents::StandingAgentScheduler> scheduler;

    // A run view's own engine.
    std::shared_ptr<agents::AutonomousAgentEngine> makeAutonomousEngine() const {
        return agents::AutonomousAgentEngine::make(autonomous);
    }
};

}  // namespace pellix::app
