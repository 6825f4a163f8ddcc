#include "providerdefaults/modeldefaults.h"

#include "providerdefaults/providerids.h"

#include <algorithm>

namespace pellix::providers {

namespace {
// Each built-in provider's standard model and its fast one (empty when it has none).
struct ProviderModels {
    QString providerId;
    QString standard;
    QString fast;
};

const ProviderModels *modelsOf(const QString &providerId) {
    static const ProviderModels table[] = {
        {QStringLiteral("openai"), ModelDefaults::openAI, ModelDefaults::openAIFast},
        {QStringLiteral("anthropic"), ModelDefaults::anthropic, ModelDefaults::anthropicFast},
        {QStringLiteral("gemini"), ModelDefaults::gemini, ModelDefaults::geminiFast},
        {QStringLiteral("openrouter"), ModelDefaults::openRouter, ModelDefaults::openRouterFast},
        {QStringLiteral("apple"), ModelDefaults::apple, {}},
        {ProviderIds::included, ModelDefaults::pellixIncluded, {}},
    };
    for (const auto &row : table)
        if (row.providerId == providerId) return &row;
    return nullptr;
}
}  // namespace

QString ModelDefaults::standard(const QString &providerId) {
    const ProviderModels *models = modelsOf(providerId);
    return models ? models->standard : openAI;
}

QString ModelDefaults::fast(const QString &providerId) {
    const ProviderModels *models = modelsOf(providerId);
    return models ? models->fast : QString();
}

QStringList ModelDefaults::prioritised(const QStringList &models, const QString &providerId) {
    const QString first = standard(providerId);
    const QString second = fast(providerId);
    auto rank = [&](const QString &model) { return model == first ? 0 : (!second.isEmpty() && model == second) ? 1 : 2; };
    QStringList ordered = models;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [&](const QString &a, const QString &b) { return rank(a) < rank(b); });
    return ordered;
}

}  // namespace pellix::providers
