/*
 * Works out how large a model's context window is and how much of it a thread fills. The default
 * window comes from the provider id, then from the local catalogue or the model name where the
 * provider needs it. The token count and the ratio are plain functions of their arguments, and the
 * only state that carries over is the cache the caller passes in.
 */
#include "chat/contextwindow.h"

#include "context/compactionmarker.h"
#include "context/contextplanner.h"
#include "context/tokenestimatecache.h"
#include "providerdefaults/modeldefaults.h"
#include "providerdefaults/providerids.h"

#include <algorithm>

namespace pellix::chat {

namespace {

qint64 localWindow(const std::optional<QString> &selectedModel, const LocalModelCatalog *catalog) {
    if (!selectedModel || !catalog) return StaticLocalModelCatalog::defaultSize;
    auto matches = [&](const LocalModelCatalog::Entry &e) { return e.id == *selectedModel || e.name == *selectedModel; };
    // Standard models are searched before custom ones, so a standard entry wins when both match by
    // id or name.
    for (const auto &e : catalog->standardModels())
        if (matches(e)) return catalog->contextSize(e);
    for (const auto &e : catalog->customModels())
        if (matches(e)) return catalog->contextSize(e);
    return StaticLocalModelCatalog::defaultSize;
}

// Matches by substring, so a longer name such as "o3-mini" still gives 200000. An unknown name
// gets 128000.
qint64 openAIWindow(const QString &model) {
    auto has = [&](const char *s) { return model.contains(QLatin1String(s)); };
    if (model.contains(providers::ModelDefaults::openAI) || has("gpt-4.1")) return 128000;
    if (has("o1") || has("o3") || has("o4")) return 200000;
    if (has("gpt-3.5")) return 16384;
    return 128000;
}

}  // namespace

qint64 defaultContextWindow(const QString &providerId, const std::optional<QString> &selectedModel,
                            const QString &resolvedModel, const LocalModelCatalog *catalog) {
    const QString id = providerId.isEmpty() ? QStringLiteral("openai") : providerId;
    if (id == QLatin1String("local")) return localWindow(selectedModel, catalog);
    if (id == providers::ProviderIds::included) return 12000;
    if (id == QLatin1String("openai")) return openAIWindow(resolvedModel);
    if (id == QLatin1String("anthropic")) return 200000;
    if (id == QLatin1String("gemini")) return 1000000;
    return 128000;
}

qint64 effectiveContextWindow(std::optional<qint64> override, qint64 defaultWindow) {
    return override.value_or(defaultWindow);
}

std::vector<context::ContextItem> estimatedItems(const MessageList &allMessages) {
    MessageList sorted = allMessages;
    // Equal times are ordered by id, so the same messages give the same order on each call.
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) {
        const auto ta = a->createdAt(), tb = b->createdAt();
        if (ta != tb) return ta < tb;
        return a->id() < b->id();
    });
    std::vector<context::ContextItem> items;
    items.reserve(size_t(sorted.size()));
    for (const auto &m : sorted)
        items.push_back(context::contextItem(*m));
    return items;
}

qint64 estimatedTokenCount(const MessageList &allMessages, const std::optional<QString> &systemPrompt,
                           const QString &streamingContent, context::TokenEstimateCache *cache) {
    const qint64 sum = context::ContextPlanner::usage(estimatedItems(allMessages), cache) +
                       context::TokenEstimator::text(systemPrompt.value_or(QString())) +
                       context::TokenEstimator::text(streamingContent);
    return std::max<qint64>(sum, 1);
}

double contextUsageRatio(qint64 tokens, qint64 window) {
    // The ratio may pass 1: 150000 tokens in a window of 100000 give 1.5. A window of 0 divides by
    // 1.
    return double(tokens) / double(window < 1 ? 1 : window);
}

}  // namespace pellix::chat
