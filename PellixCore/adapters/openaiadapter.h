#pragma once

#include "adapters/adapterenvironment.h"
#include "llm/llmclient.h"

#include <QString>

#include <chrono>
#include <optional>

namespace pellix::adapters {

// The client for OpenAI and every server speaking its chat-completions protocol. Immutable;
// one instance serves any number of streams at once.
class OpenAIAdapter final : public llm::LLMClient {
public:
    static inline const QString errorDomain = QStringLiteral("OpenAIAdapter");
    static constexpr std::chrono::seconds openAITimeout{90};
    static constexpr std::chrono::seconds customTimeout{180};
    // A whole (non-streamed) completion is read up to this: room for the longest reply a chat
    // keeps (4 million UTF-16 units) in plain UTF-8, far below the transport's own cap. Past it
    // the transfer stops, what came is read, and the reply ends as interrupted.
    static constexpr qint64 maxCompletionBytes = 16 * 1024 * 1024;
    // A completion larger than this is parsed on the pool, not on the event loop's thread.
    static constexpr qint64 inlineParseBytes = 1024 * 1024;

    // baseURL is kept as text and joined to "/chat/completions" as it is. requestTimeout
    // replaces the wait for more data (90 s for "openai", 180 s otherwise).
    OpenAIAdapter(QString providerId, QString baseURL, AdapterEnvironment environment,
                  std::optional<std::chrono::milliseconds> requestTimeout = std::nullopt);

    QString providerId() const override { return m_providerId; }
    const QString &baseURL() const { return m_baseURL; }
    std::chrono::milliseconds requestTimeout() const { return m_requestTimeout; }

    async::AsyncStream<llm::LLMEvent> stream(const llm::LLMRequest &request, const QString &apiKey) override;

    // The HTTP request one stream sends; throws URLError badURL for an unusable URL.
    network::HttpRequest buildRequest(const llm::LLMRequest &request, const QString &apiKey) const;

    // The Markdown text a custom server's connection failure becomes.
    static QString failureText(const network::URLError &error, const QString &baseURL);

private:
    QString m_providerId;
    QString m_baseURL;
    AdapterEnvironment m_environment;
    std::chrono::milliseconds m_requestTimeout;
};

}  // namespace pellix::adapters
