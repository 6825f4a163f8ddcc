#pragma once

#include "llm/llmtypes.h"
#include "local/completionservice.h"

#include <QString>

#include <optional>
#include <vector>

namespace pellix::local {

// Tools reach GGUF models as text: they are described in the system text, and a reply that is
// exactly a JSON array of {"name", "arguments"} objects is read as tool calls.
namespace TextToolProtocol {

// The fixed instructions, followed by the tools as pretty-printed JSON.
QString instructions(const std::vector<llm::LLMTool> &tools);
QString fixedInstructions();

// The request as the model's chat: the system text first (when not empty), then one turn per
// message.
std::vector<ChatTurn> chat(const llm::LLMRequest &request);

// The calls of a whole reply, ids "local-<index>-<name>"; nothing when it is plain text.
std::optional<std::vector<llm::LLMToolCall>> recognise(const QString &reply);

}  // namespace TextToolProtocol

}  // namespace pellix::local
