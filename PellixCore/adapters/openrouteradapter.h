#pragma once

#include "adapters/adapterenvironment.h"
#include "llm/llmclient.h"

#include <QString>

#include <chrono>
#include <optional>

namespace pellix::adapters {

// The client for OpenRouter: chat completions, always streamed, with attribution headers.
// Every failure ends the stream with an error. Immutable; serves many streams at once.
class OpenRouterAdapter final : public llm::LLMClient {
public:
    static inline const QString errorDomain = QStringLiteral("OpenRouterAdapter");
    static inline const QString defaultBaseURL = QStringLiteral("https://openrouter.ai/api/v1");
    static inline const QByteArray refererURL = "https://pellix.app";
    static constexpr std::chrono::seconds defaultTimeout{60};

    // The id is always "openrouter" (the parameter keeps the factory's one constructor shape).
    // baseURL is the API root setting ("/chat/completions" is joined to it); empty means the
    // public service.
    OpenRouterAdapter(QString providerId, QString baseURL, AdapterEnvironment environment,
                      std::optional<std::chrono::milliseconds> requestTimeout = std::nullopt);

    QString providerId() const override { return QStringLiteral("openrouter"); }
    const QString &baseURL() const { return m_baseURL; }

    async::AsyncStream<llm::LLMEvent> stream(const llm::LLMRequest &request, const QString &apiKey) override;

    // The HTTP request one stream sends; throws URLError badURL for an unusable URL.
    network::HttpRequest buildRequest(const llm::LLMRequest &request, const QString &apiKey) const;

private:
    QString m_baseURL;
    AdapterEnvironment m_environment;
    std::chrono::milliseconds m_requestTimeout;
};

}  // namespace pellix::adapters
