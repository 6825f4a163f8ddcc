#pragma once

#include "llm/streamedtext.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include "chat/memoryservices.h"

#include <QPointer>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace pellix::intents {

// A run's provider id and model id.
struct ProviderModel {
    QString providerId;
    QString model;
    bool operator==(const ProviderModel &) const = default;
};

struct LocalModelUnavailableError {
    bool operator==(const LocalModelUnavailableError &) const = default;
    static QString errorDescription();
};

// Why a one-shot call gave no answer: the sentence the intent puts after its failure prefix.
struct IntentCallFailure {
    QString description;
    bool operator==(const IntentCallFailure &) const = default;
};

// One of the user's own OpenAI-compatible servers, as the model picker names it.
struct IntentCustomProvider {
    QString id;
    QString name;
    bool isEnabled = true;
    bool operator==(const IntentCustomProvider &) const = default;
};

// What the model access reads; the composition root builds it over the keychain, the local
// models, consent, the monthly cap and the clients.
struct IntentModelServices {
    // The key stored for a provider, read off the UI thread; nothing when no item exists.
    std::function<QCoro::Task<std::optional<QString>>(QString providerId)> keyLookup;
    // Names of the downloaded on-device models, first first.
    std::function<QStringList()> downloadedModels;
    // The user's custom providers in store order; none when unset.
    std::function<std::vector<IntentCustomProvider>()> customProviders;
    // Whether the account's included provider is offered now (signed in, the model picker
    // shows it); unset: never.
    std::function<bool()> includedOffered;
    // The models a custom provider's server lists, first first; empty when none could be had.
    std::function<QCoro::Task<QStringList>(QString providerId)> customModels;
    // Empty when cloud use is allowed for the provider, else the consent error's description.
    std::function<std::optional<QString>(const QString &providerId)> consentRefusal;
    // Empty when the monthly cap allows a call, else why not.
    std::function<std::optional<QString>(const QString &providerId)> budgetRefusal;
    // Waits until no other paid request is in flight and gives a turn, held until the call's
    // usage is saved, so calls that arrive together meet the cap one after another; nothing
    // when stopped first. Unset: no waiting.
    std::function<QCoro::Task<std::optional<std::shared_ptr<void>>>(QString providerId, std::stop_token stop)> paidTurn;
    // One non-streamed request read to its first stop, failure notices kept apart; a stream
    // error is thrown. The counts the reply reports go to `reported` as they come.
    std::function<QCoro::Task<llm::StreamedText>(QString providerId, QString model, QString systemPrompt, QString prompt,
                                                 QString customBaseURL, std::shared_ptr<llm::TokenCounts> reported,
                                                 std::stop_token stop)>
        call;
    // How long one model call may take before it is stopped and fails.
    std::chrono::milliseconds callDeadline = std::chrono::minutes(10);
    // Told of the tokens a call's provider reported, however the call ended (answered, stopped,
    // given up at its deadline or failed), so the month's spend counts them.
    std::function<void(const QString &providerId, const QString &model, const llm::TokenCounts &reported)> saveUsage;
};

// What the model-calling intents share. No state: every run reads keys and models afresh.
class IntentModelAccess {
public:
    IntentModelAccess() = delete;

    static QCoro::Task<ProviderModel> autoSelectProvider(const IntentModelServices &services, bool preferFast);
    // providerId: the id of the provider entity the caller picked, if any.
    static QCoro::Task<std::expected<ProviderModel, LocalModelUnavailableError>>
    resolve(const IntentModelServices &services, std::optional<QString> providerId,
            std::optional<QString> modelOverride, bool preferFast);
    // The model a picked provider runs by default; nothing for "local" with no model downloaded.
    static std::optional<QString> defaultModel(const IntentModelServices &services, const QString &providerId);
    // Runs without a stored key: the on-device models, Ollama (its item is an address) and the
    // user's own servers (the server says when it wants one).
    static bool needsNoKey(const IntentModelServices &services, const QString &providerId);
    // The custom provider of that id, if the user has one.
    static std::optional<IntentCustomProvider> customProvider(const IntentModelServices &services,
                                                              const QString &providerId);

    // One trimmed answer. Refused without consent or over the cap (nothing is sent); a failure
    // notice the client writes into the stream is a failure, never an answer.
    static QCoro::Task<std::expected<QString, IntentCallFailure>>
    generate(const IntentModelServices &services, QString providerId, QString model, QString systemPrompt,
             QString prompt, QString customBaseURL = {}, std::stop_token stop = {});
    static QString deadlineFailure();
    static QString stoppedFailure();

    // Keeps an exchange as a user-created memory of importance 0.5, unpinned and without a
    // summary. A failed store is ignored: the answer stands without it.
    static QCoro::Task<void> storeShortcutMemory(chat::LongTermMemory *memory, QString text, QStringList tags,
                                                 QString category, std::optional<QString> threadId,
                                                 QString agentName, QPointer<store::ModelContext> context,
                                                 std::stop_token stop = {});
};

}  // namespace pellix::intents
