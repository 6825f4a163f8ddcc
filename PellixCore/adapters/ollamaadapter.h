#pragma once

#include "adapters/adapterenvironment.h"
#include "llm/llmclient.h"

#include <nlohmann/json.hpp>

#include <QString>


namespace pellix::adapters {

// Ollama's native chat endpoint. The key argument carries the server address typed by the
// user; empty, the address the client was made with is asked (the one its locality guard
// checks; by default the local server). A failure never ends the stream with an error but is
// written as a Markdown message followed by a stop event.
class OllamaAdapter final : public llm::LLMClient {
public:
    explicit OllamaAdapter(AdapterEnvironment environment, QString address = {});

    static inline const QString defaultBaseURL = QStringLiteral("http://localhost:11434");

    QString providerId() const override { return QStringLiteral("ollama"); }
    async::AsyncStream<llm::LLMEvent> stream(const llm::LLMRequest &request, const QString &apiKey) override;

    // Trimmed, "http://" added when no scheme is typed, trailing slashes removed.
    static QString normalizedBaseURL(const QString &address);
    static nlohmann::ordered_json makeRequestBody(const llm::LLMRequest &request);
    // The message for a failure the producer ended with (never for a cancellation).
    static QString failureMessage(const std::exception_ptr &error, const QString &model, const QString &baseURL);

    // Texts shown in the reply.
    static QString cannotConnectText(const QString &baseURL);
    static QString timedOutText();
    static QString modelNotFoundText(const QString &model);
    static QString insecureAddressText();

private:
    AdapterEnvironment m_environment;
    QString m_address;
};

}  // namespace pellix::adapters
