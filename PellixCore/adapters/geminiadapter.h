#pragma once

#include "adapters/adapterenvironment.h"
#include "llm/llmclient.h"

#include <nlohmann/json.hpp>

#include <QSet>
#include <QString>

#include <optional>

namespace pellix::adapters {

// Google's Gemini API: text models stream as server-sent events, image models answer once.
class GeminiAdapter : public llm::LLMClient {
public:
    static inline const QString defaultBaseURL = QStringLiteral("https://generativelanguage.googleapis.com");

    // baseURL is the API host (tests point it at a loopback server).
    explicit GeminiAdapter(AdapterEnvironment environment, QString baseURL = defaultBaseURL);

    QString providerId() const override { return QStringLiteral("gemini"); }
    async::AsyncStream<llm::LLMEvent> stream(const llm::LLMRequest &request, const QString &apiKey) override;

    static const QSet<QString> &imageCapableModels();
    static bool isImageCapableModelName(const QString &name);
    // Only unreserved URL characters, so an id cannot reach into the path or the query.
    static bool isSafeModelId(const QString &model);

    static nlohmann::ordered_json makeRequestBody(const llm::LLMRequest &request, bool imageOutput);
    static void applyGenerationConfig(const std::optional<llm::GenerationParams> &params, const QString &model,
                                      nlohmann::ordered_json &config);

private:
    AdapterEnvironment m_environment;
    QString m_baseURL;
};

}  // namespace pellix::adapters
