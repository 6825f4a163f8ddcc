#pragma once

#include "chat/chatservices.h"
#include "store/agentprofile.h"
#include "store/chatthread.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace pellix::chat {

// The agent a voice conversation speaks as: the thread's title, prompt, provider and model where
// it has them, the fallback agent's otherwise. In memory only, with a fresh id on every call.
std::shared_ptr<store::AgentProfile> voiceAgent(const store::ChatThread &thread, const store::AgentProfile &fallback);

// What the tool registry is asked for on behalf of a voice conversation.
struct VoiceToolQuery {
    std::optional<QStringList> enabledServerIDs;
    bool useTools = false;
    bool operator==(const VoiceToolQuery &) const = default;
};
VoiceToolQuery voiceToolQuery(const store::ChatThread &thread);

// Tools on, or at least one MCP server enabled for the thread.
bool voiceToolsWanted(const VoiceToolQuery &query);
bool voiceToolsWanted(const store::ChatThread &thread);

// The tools to offer: none without asking the registry when none are wanted. Never fails.
QCoro::Task<std::vector<llm::LLMTool>> voiceTools(std::shared_ptr<ChatToolServices> tools,
                                                  QPointer<store::ModelContext> context, VoiceToolQuery query,
                                                  std::stop_token stop);

}  // namespace pellix::chat
