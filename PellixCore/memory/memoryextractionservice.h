#pragma once

#include "chat/memoryservices.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace pellix::platform {
class Defaults;
}

namespace pellix::memory {

// What the model jobs of memory fail with, with the texts the user sees.
class MemoryLLMFailure : public std::exception {
public:
    enum class Kind { providersFailed, notEnoughContent, noProviderAvailable, memoryWasCleared };
    explicit MemoryLLMFailure(Kind kind, QString lastProviderId = {}, QString message = {});
    Kind kind() const { return m_kind; }
    QString description() const;
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    Kind m_kind;
    QString m_lastProviderId;
    QString m_message;
    std::string m_what;
};

// An explicit model call with no completion installed.
class MemoryCompletionMissing : public std::exception {
public:
    static constexpr const char *domain = "MemoryExtractionService";
    static constexpr int code = 2;
    QString localizedDescription() const { return QStringLiteral("LLM bridge not configured."); }
    const char *what() const noexcept override { return "LLM bridge not configured."; }
};

// Short model jobs that run without the user watching: the facts of one exchange and the
// summary of a thread. The provider is chosen for background work (a downloaded local model
// first, then cloud providers that have a key and are allowed in the background), never the
// chat's own; every call goes through the one completion the application installs.
class MemoryExtractionService final : public chat::FactExtracting {
public:
    static inline const QString smartExtractionKey = QStringLiteral("memorySmartExtraction");
    static constexpr int maxFacts = 20;
    static constexpr int maxFactLength = 1000;

    using Completion = std::function<QCoro::Task<QString>(QString providerId, QString model, QString systemPrompt,
                                                          QString prompt)>;
    // The same call, ended (its transfer aborted) when the stop is requested.
    using StoppableCompletion = std::function<QCoro::Task<QString>(QString providerId, QString model, QString systemPrompt,
                                                                   QString prompt, std::stop_token stop)>;
    struct Hooks {
        Completion completion;
        // What runCompletion calls when it is installed, so that a cancelled run stops its call.
        StoppableCompletion stoppableCompletion;
        std::function<bool(const QString &providerId)> backgroundProviderPermitted;
        // Whether the user's consent lets a call the user asked for reach the provider.
        std::function<bool(const QString &providerId)> explicitProviderPermitted;
        // Why the monthly cap holds the provider now; nothing when it may run.
        std::function<std::optional<QString>(const QString &providerId)> budgetBlockReason;
        std::function<bool(const QString &providerId)> providerHasKey;
        // The smallest downloaded GGUF model that fits this machine.
        std::function<std::optional<QString>()> localModelForBackground;
        // Secrets the failure texts must not show.
        std::function<QStringList()> knownSecrets;
    };

    MemoryExtractionService(std::shared_ptr<platform::Defaults> defaults, Hooks hooks);

    // The same settings and choices over another completion (one that also counts its tokens),
    // which a stop ends.
    std::shared_ptr<MemoryExtractionService> withCompletion(StoppableCompletion completion) const;

    bool smartExtractionEnabled() const override;
    void setSmartExtractionEnabled(bool on);

    QCoro::Task<std::vector<chat::ExtractedFact>> extractFacts(QString userMessage, QString assistantResponse,
                                                               std::optional<QString> provider,
                                                               std::stop_token stop) override;
    QCoro::Task<std::optional<QString>> summarizeThread(std::vector<std::pair<QString, QString>> messages,
                                                        QString threadTitle, std::optional<QString> provider,
                                                        std::stop_token stop) override;

    // The weekly digest of the notes (at least 3 that are not blank); throws MemoryLLMFailure.
    QCoro::Task<QString> generateUserDigest(QStringList notes, std::optional<QString> previousDigest);

    // (provider id, model id) in the order they are tried.
    std::vector<std::pair<QString, QString>> backgroundCandidates(const std::optional<QString> &preferred) const;
    // The reply of the first candidate that answers; throws MemoryLLMFailure. A stop ends the
    // call in flight where the stoppable completion is installed, and no further one is made.
    QCoro::Task<QString> completeWithFallback(QString systemPrompt, QString userPrompt,
                                              std::optional<QString> preferredProvider, std::stop_token stop = {});
    // One named provider and model, as a feature the user runs asks: no fallback and no
    // trimming. Throws MemoryCompletionMissing, the consent's or the cap's error, or the
    // completion's own. A stop ends the call in flight where the stoppable completion is installed.
    QCoro::Task<QString> runCompletion(QString providerId, QString model, QString systemPrompt, QString userPrompt,
                                       std::stop_token stop = {});

    // At most 20 facts, each cut to 1,000 characters: the reply is outside text.
    static std::vector<chat::ExtractedFact> parseFacts(const QString &reply);
    // The fenced block of outside text and the system prompt of a job, for one fence id.
    static QString fenced(const QString &boundary, const QString &kind, const QString &text);
    static QString systemPrompt(const QString &boundary, const QString &instruction);

private:
    std::shared_ptr<platform::Defaults> m_defaults;
    Hooks m_hooks;
};

}  // namespace pellix::memory
