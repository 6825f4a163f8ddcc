#pragma once

#include "llm/llmtypes.h"
#include "toolsafety/promptguard.h"

#include <QList>
#include <QString>
#include <optional>

namespace pellix::chat {

// A resource the user attached from a connected server; source names server and resource.
struct AttachedResource {
    QString source;
    QString text;
    bool operator==(const AttachedResource &) const = default;
};

struct CachedSystemPrompt {
    std::optional<QString> complete;
    llm::PromptCache cache;
};

// Composes the system prompt of one chat request. Pure; any thread.
namespace ChatSystemPrompt {

// Each fenced text is cut to this many characters on its own.
inline constexpr qsizetype fenceLimit = 24000;

std::optional<QString> assemble(const std::optional<QString> &threadPrompt, const QString &memoryContext,
                                const QString &knowledgeContext, bool hasTools, const PromptGuard &guardRail,
                                const std::optional<QString> &chartInstruction,
                                const QList<AttachedResource> &attachedResources,
                                const std::optional<QString> &conversationSummary);

CachedSystemPrompt assembleCached(const std::optional<QString> &threadPrompt, const QString &memoryContext,
                                  const QString &knowledgeContext, bool hasTools, const PromptGuard &guardRail,
                                  const std::optional<QString> &chartInstruction,
                                  const QList<AttachedResource> &attachedResources,
                                  const std::optional<QString> &conversationSummary);

}  // namespace ChatSystemPrompt
}  // namespace pellix::chat
