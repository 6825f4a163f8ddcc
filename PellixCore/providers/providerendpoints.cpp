#include "providers/providerendpoints.h"

namespace pellix::providers {

ProviderEndpoints ProviderEndpoints::fromDefaults(const platform::Defaults &defaults) {
    static const std::pair<const char *, QString ProviderEndpoints::*> settings[] = {
        {"openai", &ProviderEndpoints::openAI},         {"anthropic", &ProviderEndpoints::anthropic},
        {"gemini", &ProviderEndpoints::gemini},         {"openrouter", &ProviderEndpoints::openRouter},
        {"ollama", &ProviderEndpoints::ollama},         {"openrouterPrices", &ProviderEndpoints::priceList},
    };
    ProviderEndpoints e;
    for (const auto &[name, field] : settings) {
        const QString value =
            defaults.value(QStringLiteral("providers.endpoint.") + QLatin1String(name)).toString().trimmed();
        if (!value.isEmpty()) e.*field = value;
    }
    return e;
}

}  // namespace pellix::providers
