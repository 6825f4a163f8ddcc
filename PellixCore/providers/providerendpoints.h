#pragma once

#include "platform/defaults.h"

#include <QString>

namespace pellix::providers {

// The public addresses the built-in providers are reached at. Each is a setting so that a
// proxy (or a test server) can stand in; an unset or empty setting means the public address.
struct ProviderEndpoints {
    static inline const QString openAIKey = QStringLiteral("providers.endpoint.openai");
    static inline const QString anthropicKey = QStringLiteral("providers.endpoint.anthropic");
    static inline const QString geminiKey = QStringLiteral("providers.endpoint.gemini");
    static inline const QString openRouterKey = QStringLiteral("providers.endpoint.openrouter");
    static inline const QString ollamaKey = QStringLiteral("providers.endpoint.ollama");
    static inline const QString priceListKey = QStringLiteral("providers.endpoint.openrouterPrices");

    QString openAI = QStringLiteral("https://api.openai.com/v1");
    QString anthropic = QStringLiteral("https://api.anthropic.com");  // hosts: the API version is in the paths
    QString gemini = QStringLiteral("https://generativelanguage.googleapis.com");
    QString openRouter = QStringLiteral("https://openrouter.ai/api/v1");
    QString ollama = QStringLiteral("http://localhost:11434");  // the server when none is typed
    QString priceList = QStringLiteral("https://openrouter.ai/api/v1/models");

    static ProviderEndpoints fromDefaults(const platform::Defaults &defaults);
};

}  // namespace pellix::providers
