#pragma once

#include "store/agentprofile.h"
#include "store/autonomousagentrun.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"
#include "store/ownedwork.h"

#include <QCoro/QCoroTask>

#include <expected>
#include <memory>
#include <vector>

namespace pellix::store {

// Deletes threads, agents and runs once every owner working on them has quiesced. Main
// thread only; nothing is reported: objects already gone are skipped and a failed save leaves
// the deletions pending in the context. `registry` is the one the owners registered with (the
// composition root's); `caller` is the owner whose own task deletes, if any.
namespace ModelDeletion {

QCoro::Task<void> deleteThread(std::shared_ptr<ChatThread> thread, ModelContext &context, OwnedWork &registry,
                               const StoreQuiescable *caller = nullptr);
QCoro::Task<void> deleteThreads(std::vector<std::shared_ptr<ChatThread>> threads, ModelContext &context,
                                OwnedWork &registry, const StoreQuiescable *caller = nullptr);
QCoro::Task<void> deleteAgents(std::vector<std::shared_ptr<AgentProfile>> agents, ModelContext &context,
                               OwnedWork &registry, const StoreQuiescable *caller = nullptr);
QCoro::Task<void> deleteAutonomousRuns(std::vector<std::shared_ptr<AutonomousAgentRun>> runs, ModelContext &context,
                                       OwnedWork &registry, const StoreQuiescable *caller = nullptr);

// Removes the messages that belong to no chat and hold nothing: no content, no attachment and no
// token counts (rows an earlier build wrote beside the chats); the number removed. A message of a
// chat, shown or archived, is never touched, nor is a usage row, which the month's spend reads.
std::expected<qsizetype, StoreError> removeMessagesWithoutThread(ModelContext &context);

}  // namespace ModelDeletion

}  // namespace pellix::store
