#include "providerdefaults/modeldefaults.h"

#include "providerdefaults/providerids.h"

#include <algorithm>

namespace pellix::providers {

QString ModelDefaults::standard(const QString &providerId) {
    if (providerId == QLatin1String("anthropic"))
        return anthropic;
    if (providerId == QLatin1String("gemini"))
        return gemini;
    if (providerId == QLatin1String("openrouter"))
        return openRouter;
    if (providerId == QLatin1String("apple"))
        return apple;
    if (providerId == ProviderIds::included)
        return pellixIncluded;
    return openAI;
}

QString ModelDefaults::fast(const QString &providerId) {
    if (providerId == QLatin1String("openai"))
        return openAIFast;
    if (providerId == QLatin1String("anthropic"))
        return anthropicFast;
    if (providerId == QLatin1String("gemini"))
        return geminiFast;
    if (providerId == QLatin1String("openrouter"))
        return openRouterFast;
    return {};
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
