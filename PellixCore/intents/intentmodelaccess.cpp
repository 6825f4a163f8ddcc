#include "intents/intentmodelaccess.h"

#include "async/racetimeout.h"

#include "providerdefaults/modeldefaults.h"
#include "providerdefaults/providerids.h"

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

// The first model a custom server lists; empty (the server's own choice) when it lists none.
QCoro::Task<QString> firstCustomModel(const IntentModelServices &services, QString providerId) {
    if (!services.customModels) co_return QString();
    const QStringList models = co_await services.customModels(providerId);
    if (models.isEmpty()) co_return QString();
    co_return models.first();
}

std::vector<IntentCustomProvider> enabledCustomProviders(const IntentModelServices &services) {
    std::vector<IntentCustomProvider> out;
    if (!services.customProviders) return out;
    for (const auto &p : services.customProviders())
        if (p.isEnabled) out.push_back(p);
    return out;
}

}  // namespace

QCoro::Task<ProviderModel> IntentModelAccess::autoSelectProvider(const IntentModelServices &services, bool preferFast) {
    for (const auto &row : autoRows()) {
        const QString id = QString::fromLatin1(row.providerId);
        // A server of the user's own, when it is the only one set up, before Ollama's address item.
        if (id == u"ollama") {
            const auto custom = enabledCustomProviders(services);
            if (custom.size() == 1) {
                const QString customId = custom.front().id;
                const QString model = co_await firstCustomModel(services, customId);
                co_return ProviderModel{customId, model};
            }
        }
        auto key = co_await services.keyLookup(id);
        if (key && !key->isEmpty()) co_return ProviderModel{id, preferFast ? *row.fastModel : *row.model};
    }
    const QStringList local = services.downloadedModels ? services.downloadedModels() : QStringList{};
    if (!local.isEmpty()) co_return ProviderModel{QStringLiteral("local"), local.first()};
    co_return ProviderModel{QStringLiteral("openai"), preferFast ? ModelDefaults::openAIFast : ModelDefaults::openAI};
}

std::optional<IntentCustomProvider> IntentModelAccess::customProvider(const IntentModelServices &services,
                                                                     const QString &providerId) {
    if (!services.customProviders) return std::nullopt;
    for (const auto &p : services.customProviders())
        if (p.id == providerId) return p;
    return std::nullopt;
}

bool IntentModelAccess::needsNoKey(const IntentModelServices &services, const QString &providerId) {
    return providerId == u"local" || providerId == u"apple" || providerId == u"ollama" ||
           providerId == providers::ProviderIds::included || customProvider(services, providerId).has_value();
}

std::optional<QString> IntentModelAccess::defaultModel(const IntentModelServices &services, const QString &providerId) {
    if (providerId == u"openai") return ModelDefaults::openAI;
    if (providerId == u"anthropic") return ModelDefaults::anthropic;
    if (providerId == u"gemini") return ModelDefaults::gemini;
    if (providerId == u"openrouter") return ModelDefaults::openRouter;
    if (providerId == u"ollama") return ollamaModel();
    if (providerId == u"apple") return QStringLiteral("apple-intelligence");
    if (providerId == providers::ProviderIds::included) return ModelDefaults::pellixIncluded;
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
        // A picked provider reads no key; its default model only when nothing overrides it, and
        // a server of the user's own runs the first model it lists.
        const bool custom = customProvider(services, *providerId).has_value();
        if (modelOverride) {
            chosen.model = *modelOverride;
        } else if (custom) {
            const QString first = co_await firstCustomModel(services, *providerId);
            chosen.model = first;
        } else {
            chosen.model = defaultModel(services, *providerId).value_or(QString());
        }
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
    // Checked in turn, the turn held until the usage is saved: the spend then counts every
    // answer that came before.
    std::shared_ptr<void> turn;
    if (services.paidTurn) {
        auto waiting = services.paidTurn(providerId, stop);
        auto given = co_await std::move(waiting);
        if (!given || stop.stop_requested()) co_return std::unexpected(IntentCallFailure{stoppedFailure()});
        turn = std::move(*given);
    }
    // Any program of the user can run an intent: it spends under the same cap as the chat.
    if (services.budgetRefusal) {
        if (auto refused = services.budgetRefusal(providerId)) co_return std::unexpected(IntentCallFailure{*refused});
    }
    std::optional<llm::StreamedText> read;
    std::exception_ptr thrown;
    const auto reported = std::make_shared<llm::TokenCounts>();
    // A caller may wait without a time-out of its own, so a silent server must not hold it forever.
    std::function<QCoro::Task<llm::StreamedText>(std::stop_token)> work =
        [call = services.call, providerId, model, systemPrompt, prompt, customBaseURL, reported](std::stop_token t) {
            return call(providerId, model, systemPrompt, prompt, customBaseURL, reported, t);
        };
    try {
        read = co_await async::raceTimeout<llm::StreamedText>(services.callDeadline, std::move(work), stop);
    } catch (...) {
        thrown = std::current_exception();
    }
    // What the provider reported is spent however the call ended: answered, stopped, given up
    // at the deadline or failed mid-stream.
    if (services.saveUsage && reported->any()) services.saveUsage(providerId, model, *reported);
    if (thrown) {
        QString failure;
        try {
            std::rethrow_exception(thrown);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        co_return std::unexpected(IntentCallFailure{failure});
    }
    if (!read) co_return std::unexpected(IntentCallFailure{deadlineFailure()});
    // A failure the adapter wrote as text is no answer: the intent reports it and saves nothing.
    if (read->sawFailureNotice) co_return std::unexpected(IntentCallFailure{read->failureNotice.trimmed()});
    co_return read->text.trimmed();
}

QString IntentModelAccess::deadlineFailure() {
    return QStringLiteral("The model did not answer within the time allowed.");
}

QString IntentModelAccess::stoppedFailure() { return QStringLiteral("Stopped before anything was sent."); }

QCoro::Task<void> IntentModelAccess::storeShortcutMemory(chat::LongTermMemory *memory, QString text, QStringList tags,
                                                         QString category, std::optional<QString> threadId,
                                                         QString agentName, QPointer<store::ModelContext> context,
                                                         std::stop_token stop) {
    if (!memory) co_return;
    chat::MemoryStoreRequest request;
    request.text = text;
    request.threadId = threadId;
    request.agentName = agentName;
    request.tags = tags;
    request.category = category;
    request.importance = 0.5;
    request.isUserCreated = true;
    std::exception_ptr ignored;
    try {
        co_await memory->storeWithDedup(request, context, stop);
    } catch (...) {
        ignored = std::current_exception();  // a failed memory is discarded
    }
}

}  // namespace pellix::intents
