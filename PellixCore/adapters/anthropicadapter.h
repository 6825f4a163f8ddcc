#pragma once

#include "adapters/adapterenvironment.h"
#include "llm/llmclient.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <functional>

namespace pellix::adapters {

// The model limits and prompt-cache thresholds the body builder asks for. The composition root
// fills them from the providers' ModelOutputLimits and PromptCacheMinimum (which sit above this
// area); tests give their own.
struct AnthropicModelRules {
    std::function<qint64(const QString &model, bool streaming)> resolvedMaxTokens;
    std::function<qint64(const QString &model)> supportedMaxTokens;
    std::function<qint64(const nlohmann::ordered_json &value)> characters;
    std::function<bool(const QString &model, qint64 characters)> isCacheable;
};

// Anthropic's Messages API, streamed as server-sent events.
class AnthropicAdapter final : public llm::LLMClient {
public:
    static inline const QString defaultBaseURL = QStringLiteral("https://api.anthropic.com");
    static inline const QString contextPreamble = QStringLiteral(
        "[Context supplied automatically by the app for answering the message below. It is not part of what the "
        "person wrote.]\n\n");

    // baseURL is the API host (tests point it at a loopback server). Throws std::invalid_argument
    // when a rule is missing.
    AnthropicAdapter(AdapterEnvironment environment, AnthropicModelRules rules, QString baseURL = defaultBaseURL);

    QString providerId() const override { return QStringLiteral("anthropic"); }
    async::AsyncStream<llm::LLMEvent> stream(const llm::LLMRequest &request, const QString &apiKey) override;

    // The request body; with a prompt-cache split its text is written with sorted keys.
    static nlohmann::ordered_json makeRequestBody(const llm::LLMRequest &request, const AnthropicModelRules &rules);
    static QByteArray serializeBody(const llm::LLMRequest &request, const AnthropicModelRules &rules);

private:
    AdapterEnvironment m_environment;
    AnthropicModelRules m_rules;
    QString m_baseURL;
};

}  // namespace pellix::adapters
