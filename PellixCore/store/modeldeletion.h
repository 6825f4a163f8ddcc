#pragma once

#include "store/agentprofile.h"
#include "store/autonomousagentrun.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"
#include "store/ownedwork.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <vector>

namespace pellix::store {

// Deletes threads, agents and runs once every owner working on them has quiesced. Main
// thread only; nothing is reported: objects already gone are skipped and a failed save leaves
// the deletions pending in the context. `caller` is the owner whose own task deletes, if any.
namespace ModelDeletion {

QCoro::Task<void> deleteThread(std::shared_ptr<ChatThread> thread, ModelContext &context,
                               const StoreQuiescable *caller = nullptr, OwnedWork &registry = OwnedWork::shared());
QCoro::Task<void> deleteThreads(std::vector<std::shared_ptr<ChatThread>> threads, ModelContext &context,
                                const StoreQuiescable *caller = nullptr, OwnedWork &registry = OwnedWork::shared());
QCoro::Task<void> deleteAgents(std::vector<std::shared_ptr<AgentProfile>> agents, ModelContext &context,
                               const StoreQuiescable *caller = nullptr, OwnedWork &registry = OwnedWork::shared());
QCoro::Task<void> deleteAutonomousRuns(std::vector<std::shared_ptr<AutonomousAgentRun>> runs, ModelContext &context,
                                       const StoreQuiescable *caller = nullptr,
                                       OwnedWork &registry = OwnedWork::shared());

}  // namespace ModelDeletion

}  // namespace pellix::store
