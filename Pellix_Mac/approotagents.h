#pragma once

#include "agents/autonomousagentengine.h"

#include <memory>

namespace pellix::app {

// The agents that act on their own, built once over the chats' clients, tools and policy.
struct AgentServices {
    std::shared_ptr<const agents::AutonomousAgentServices> autonomous;

    // A run view's own engine.
    std::shared_ptr<agents::AutonomousAgentEngine> makeAutonomousEngine() const {
        return agents::AutonomousAgentEngine::make(autonomous);
    }
};

}  // namespace pellix::app
