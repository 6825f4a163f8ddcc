#include "providers/adaptermakers.h"

#include "adapters/anthropicadapter.h"
#include "adapters/geminiadapter.h"
#include "adapters/ollamaadapter.h"
#include "adapters/openaiadapter.h"
#include "adapters/openrouteradapter.h"
#include "providerdefaults/modeloutputlimits.h"
#include "providerdefaults/promptcacheminimum.h"

namespace pellix::providers {

QHash<LLMClientFactory::ClientKind, LLMClientFactory::Maker>
builtInAdapterMakers(std::shared_ptr<const platform::Defaults> defaults) {
    using Kind = LLMClientFactory::ClientKind;
    using Env = adapters::AdapterEnvironment;
    if (!defaults) defaults = std::make_shared<platform::InMemoryDefaults>();

    QHash<Kind, LLMClientFactory::Maker> makers;
    const auto openAI = [](const QString &id, const QString &base, const Env &env) {
        return std::make_shared<adapters::OpenAIAdapter>(id, base, env);
    };
    makers.insert(Kind::openAI, openAI);
    makers.insert(Kind::customOpenAI, openAI);
    makers.insert(Kind::networkServer, openAI);
    makers.insert(Kind::openRouter, [](const QString &id, const QString &base, const Env &env) {
        return std::make_shared<adapters::OpenRouterAdapter>(id, base, env);
    });
    makers.insert(Kind::gemini, [](const QString &, const QString &base, const Env &env) {
        return std::make_shared<adapters::GeminiAdapter>(env, base);
    });
    makers.insert(Kind::anthropic, [defaults](const QString &, const QString &base, const Env &env) {
        adapters::AnthropicModelRules rules;
        rules.resolvedMaxTokens = [defaults](const QString &model, bool streaming) {
            return ModelOutputLimits::resolvedMaxTokens(*defaults, model, streaming);
        };
        rules.supportedMaxTokens = [](const QString &model) { return ModelOutputLimits::supportedMaxTokens(model); };
        rules.characters = [](const nlohmann::ordered_json &value) { return PromptCacheMinimum::characters(value); };
        rules.isCacheable = [](const QString &model, qint64 characters) {
            return PromptCacheMinimum::isCacheable(model, characters);
        };
        return std::make_shared<adapters::AnthropicAdapter>(env, std::move(rules), base);
    });
    // The Ollama adapter takes the server address as its key argument; with none it asks the
    // base URL, which is also what the locality guard checks.
    makers.insert(Kind::ollama, [](const QString &, const QString &base, const Env &env) {
        return std::make_shared<adapters::OllamaAdapter>(env, base);
    });
    return makers;
}

}  // namespace pellix::providers
