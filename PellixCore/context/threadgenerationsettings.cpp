#include "context/threadgenerationsettings.h"

namespace pellix::context {

ChatGenerationSettings ThreadGenerationSettings::settings() const {
    return m_thread ? ChatGenerationSettings::decode(m_thread->generationSettingsJSON()) : ChatGenerationSettings{};
}

void ThreadGenerationSettings::setSettings(const ChatGenerationSettings &settings) {
    if (m_thread) m_thread->setGenerationSettingsJSON(settings.encoded());
}

void ThreadGenerationSettings::modify(const std::function<void(ChatGenerationSettings &)> &change) {
    ChatGenerationSettings s = settings();
    change(s);
    setSettings(s);
}

GenerationCapabilities ThreadGenerationSettings::capabilities() const {
    const QString providerId =
        (m_thread ? m_thread->selectedProviderId() : std::nullopt).value_or(QStringLiteral("openai"));
    const std::optional<QString> model = m_thread ? m_thread->selectedModel() : std::nullopt;
    return GenerationCapabilities::forProvider(providerId, model, isCustomEndpoint(providerId));
}

std::optional<llm::GenerationParams> ThreadGenerationSettings::resolvedParams(
    const QString &providerId, const std::optional<QString> &model) const {
    const ChatGenerationSettings s = settings();
    if (s.isDefault()) return std::nullopt;
    const auto caps = GenerationCapabilities::forProvider(providerId, model, isCustomEndpoint(providerId));
    const llm::GenerationParams params = s.resolved(caps);
    if (params.isEmpty()) return std::nullopt;
    return params;
}

}  // namespace pellix::context
