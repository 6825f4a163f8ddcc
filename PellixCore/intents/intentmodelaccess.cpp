#include "intents/intentmodelaccess.h"

#include "providerdefaults/modeldefaults.h"

#include <array>
#include <exception>

namespace pellix::intents {

using providers::ModelDefaults;

QString LocalModelUnavailableError::errorDescription() {
    return QStringLiteral("No local models are downloaded. Open Pellix \u2192 Settings \u2192 Local Models to download "
                          "one, or choose a different provider.");
}

namespace {

struct AutoRow {
    const char *providerId;
    const QString *model;
    const QString *fastModel;
};

const QString &ollamaModel() {
    static const QString m = QStringLiteral("llama3");
    return m;
}

// Tried in this order; Anthropic and Gemini keep their standard model when asked for speed.
const std::array<AutoRow, 5> &autoRows() {
    static const std::array<AutoRow, 5> rows{{
        {"openai", &ModelDefaults::openAI, &ModelDefaults::openAIFast},
        {"anthropic", &ModelDefaults::anthropic, &ModelDefaults::anthropic},
        {"gemini", &ModelDefaults::gemini, &ModelDefaults::gemini},
        {"openrouter", &ModelDefaults::openRouter, &ModelDefaults::openRouterFast},
        {"ollama", &ollamaModel(), &ollamaModel()},
    }};
    return rows;
}

}  // namespace

QCoro::Task<ProviderModel> IntentModelAccess::autoSelectProvider(const IntentModelServices &services, bool preferFast) {
    for (const auto &row : autoRows()) {
        const QString id = QString::fromLatin1(row.providerId);
        auto key = co_await services.keyLookup(id);
        if (key && !key->isEmpty()) co_return ProviderModel{id, preferFast ? *row.fastModel : *row.model};
    }
    const QStringList local = services.downloadedModels ? services.downloadedModels() : QStringList{};
    if (!local.isEmpty()) co_return ProviderModel{QStringLiteral("local"), local.first()};
    co_return ProviderModel{QStringLiteral("openai"), preferFast ? ModelDefaults::openAIFast : ModelDefaults::openAI};
}

std::optional<QString> IntentModelAccess::defaultModel(const IntentModelServices &services, const QString &providerId) {
    if (providerId == u"openai") return ModelDefaults::openAI;
    if (providerId == u"anthropic") return ModelDefaults::anthropic;
    if (providerId == u"gemini") return ModelDefaults::gemini;
    if (providerId == u"openrouter") return ModelDefaults::openRouter;
    if (providerId == u"ollama") return ollamaModel();
    if (providerId == u"apple") return QStringLiteral("apple-intelligence");
    if (providerId == u"local") {
        const QStringList local = services.downloadedModels ? services.downloadedModels() : QStringList{};
        if (local.isEmpty()) return std::nullopt;
        return local.first();
    }
    return ModelDefaults::openAI;
}

QCoro::Task<std::expected<ProviderModel, LocalModelUnavailableError>>
IntentModelAccess::resolve(const IntentModelServices &services, std::optional<QString> providerId,
                           std::optional<QString> modelOverride, bool preferFast) {
    ProviderModel chosen;
    if (providerId) {
        chosen.providerId = *providerId;
        // A picked provider reads no key; its default model only when nothing overrides it.
        if (modelOverride) chosen.model = *modelOverride;
        else chosen.model = defaultModel(services, *providerId).value_or(QString());
    } else {
        chosen = co_await autoSelectProvider(services, preferFast);
        if (modelOverride) chosen.model = *modelOverride;
    }
    if (chosen.providerId == u"local") {
        const QStringList local = services.downloadedModels ? services.downloadedModels() : QStringList{};
        if (local.isEmpty()) co_return std::unexpected(LocalModelUnavailableError{});
    }
    co_return chosen;
}

QCoro::Task<std::expected<QString, IntentCallFailure>>
IntentModelAccess::generate(const IntentModelServices &services, QString providerId, QString model,
                            QString systemPrompt, QString prompt, QString customBaseURL, std::stop_token stop) {
    if (services.consentRefusal) {
        if (auto refused = services.consentRefusal(providerId)) co_return std::unexpected(IntentCallFailure{*refused});
    }
    // Any program of the user can run an intent: it spends under the same cap as the chat.
    if (services.budgetRefusal) {
        if (auto refused = services.budgetRefusal(providerId)) co_return std::unexpected(IntentCallFailure{*refused});
    }
    llm::StreamedText read;
    QString thrown;
    bool failed = false;
    try {
        read = co_await services.call(providerId, model, systemPrompt, prompt, customBaseURL, stop);
    } catch (const std::exception &e) {
        failed = true;
        thrown = QString::fromUtf8(e.what());
    }
    if (failed) co_return std::unexpected(IntentCallFailure{thrown});
    if (services.saveUsage) services.saveUsage(providerId, model, read);
    // A failure the adapter wrote as text is no answer: the intent reports it and saves nothing.
    if (read.sawFailureNotice) co_return std::unexpected(IntentCallFailure{read.failureNotice.trimmed()});
    co_return read.text.trimmed();
}

}  // namespace pellix::intents
