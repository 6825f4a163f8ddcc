#include "intents/intententities.h"

namespace pellix::intents {

const std::vector<AIProviderEntity> &AIProviderEntity::allProviders() {
    static const std::vector<AIProviderEntity> rows{
        {QStringLiteral("openai"), QStringLiteral("OpenAI"), QStringLiteral("brain.head.profile")},
        {QStringLiteral("anthropic"), QStringLiteral("Anthropic"), QStringLiteral("bolt.fill")},
        {QStringLiteral("gemini"), QStringLiteral("Google Gemini"), QStringLiteral("sparkles")},
        {QStringLiteral("openrouter"), QStringLiteral("OpenRouter"), QStringLiteral("arrow.triangle.branch")},
        {QStringLiteral("ollama"), QStringLiteral("Ollama (Local)"), QStringLiteral("desktopcomputer")},
        {QStringLiteral("local"), QStringLiteral("On-Device Model"), QStringLiteral("iphone")},
    };
    return rows;
}

std::vector<AIProviderEntity> AIProviderQuery::entities(const QStringList &ids) {
    std::vector<AIProviderEntity> out;
    for (const auto &row : AIProviderEntity::allProviders())
        if (ids.contains(row.id)) out.push_back(row);
    return out;
}

QCoro::Task<std::vector<AIProviderEntity>> AIProviderQuery::suggestedEntities(const IntentModelServices &services) {
    std::vector<AIProviderEntity> withKey;
    std::vector<AIProviderEntity> without;
    for (const auto &row : AIProviderEntity::allProviders()) {
        auto key = co_await services.keyLookup(row.id);
        (key ? withKey : without).push_back(row);
    }
    withKey.insert(withKey.end(), without.begin(), without.end());
    co_return withKey;
}

IntentEntityDisplay AIProviderQuery::display(const AIProviderEntity &e) {
    return {e.id, e.displayName, QString(), e.iconName};
}

}  // namespace pellix::intents
