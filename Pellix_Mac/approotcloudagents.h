#pragma once

#include "account/pluskeyvaluestore.h"
#include "cloudagents/agentshost.h"
#include "cloudagents/agentslocalnotifier.h"

#include <memory>

namespace pellix::app {

// The cloud agents over the account tier; made only when the tier is on.
struct CloudAgentsServices {
    // The device key ring's store: keychain service "<bundle id>.plus.agents".
    std::shared_ptr<account::KeychainPlusStore> keysKv;
    // The ledger, owner, consent and the service's small records: "<bundle id>.plus.agents.state".
    std::shared_ptr<account::KeychainPlusStore> stateKv;
    std::shared_ptr<cloudagents::AgentDeviceKeyStore> keys;
    std::shared_ptr<cloudagents::AgentsPlatformScheduler> scheduler;
    // The desktop's notification service unless the environment gave another.
    std::shared_ptr<cloudagents::AgentsNotifying> notifier;
    std::shared_ptr<cloudagents::AgentsHost> host;
};

}  // namespace pellix::app
