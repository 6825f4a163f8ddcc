#pragma once

#include "platform/defaults.h"

#include <QString>

namespace pellix::providers {

// The public addresses the built-in providers are reached at. Each is a setting so that a
// proxy (or a test server) can stand in; an unset or empty setting means the public address.
// The settings are "providers.endpoint." and the provider's id ("openai", "anthropic", "gemini",
// "openrouter", "ollama"), and "providers.endpoint.openrouterPrices" for the price list.
struct ProviderEndpoints {
    QString openAI = QStringLiteral("https://api.openai.com/v1");
    QString anthropic = QStringLiteral("https://api.anthropic.com");  // hosts: the API version is in the paths
    QString gemini = QStringLiteral("https://generativelanguage.googleapis.com");
    QString openRouter = QStringLiteral("https://openrouter.ai/api/v1");
    QString ollama = QStringLiteral("http://localhost:11434");  // the server when none is typed
    QString priceList = QStringLiteral("https://openrouter.ai/api/v1/models");

    static ProviderEndpoints fromDefaults(const platform::Defaults &defaults);
};

}  // namespace pellix::providers
