#include "chat/voiceagent.h"

#include "text/textutil.h"

namespace pellix::chat {

std::shared_ptr<store::AgentProfile> voiceAgent(const store::ChatThread &thread, const store::AgentProfile &fallback) {
    const QString title = thread.title();
    return store::AgentProfile::make(
        text::makeUUIDString(), title.isEmpty() ? fallback.name() : title,
        thread.systemPrompt().value_or(fallback.systemPrompt()),
        thread.selectedProviderId().value_or(fallback.providerId()), thread.selectedModel().value_or(fallback.model()),
        std::nullopt, std::nullopt, QStringLiteral("person.crop.circle.fill"), QStringLiteral("#007AFF"),
        std::nullopt);
}

VoiceToolQuery voiceToolQuery(const store::ChatThread &thread) {
    return VoiceToolQuery{thread.enabledMCPServers(), thread.useTools().value_or(false)};
}

bool voiceToolsWanted(const VoiceToolQuery &query) {
    return query.useTools || (query.enabledServerIDs && !query.enabledServerIDs->isEmpty());
}

bool voiceToolsWanted(const store::ChatThread &thread) { return voiceToolsWanted(voiceToolQuery(thread)); }

QCoro::Task<std::vector<llm::LLMTool>> voiceTools(std::shared_ptr<ChatToolServices> tools,
                                                  QPointer<store::ModelContext> context, VoiceToolQuery query,
                                                  std::stop_token stop) {
    if (!tools || !voiceToolsWanted(query)) co_return {};
    auto listing = tools->getAvailableTools(context, query.enabledServerIDs, query.useTools, stop);
    co_return co_await std::move(listing);
}

}  // namespace pellix::chat
