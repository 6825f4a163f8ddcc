#pragma once

#include "embedding/contextualembedder.h"
#include "embedding/embeddingtypes.h"
#include "llm/httpretry.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace pellix::budget {
class AIConsentManager;
class BackgroundAIPolicy;
}  // namespace pellix::budget
namespace pellix::lan {
class ProviderAddressBook;
}
namespace pellix::network {
class HttpTransport;
}
namespace pellix::platform {
class Defaults;
class SecretStorage;
}  // namespace pellix::platform

namespace pellix::embedding {

// Turns text into vectors for memory, knowledge bases and search, and decides for every call
// whether a cloud provider may be used: nothing leaves the device before the user allowed
// cloud AI, and background work uses a cloud provider only when cloud models for background
// tasks are on too. An origin that is not given is background. Settings and the policy are
// read anew at every call. Used from the main thread; it holds no state of its own.
class EmbeddingService {
public:
    static inline const QString providerKey = QStringLiteral("embeddingProvider");
    static inline const QString openAIModelKey = QStringLiteral("embeddingOpenAIModel");
    static inline const QString customProviderIdKey = QStringLiteral("embeddingCustomProviderId");
    static inline const QString customBaseURLKey = QStringLiteral("embeddingCustomBaseURL");
    static inline const QString customModelKey = QStringLiteral("embeddingCustomModel");
    static inline const QString defaultOpenAIModel = QStringLiteral("text-embedding-3-small");

    struct Dependencies {
        std::shared_ptr<platform::Defaults> defaults;
        std::shared_ptr<network::HttpTransport> session;
        std::shared_ptr<platform::SecretStorage> secrets;
        std::function<CloudPolicy()> policyProvider;
        // Where each custom provider lives now.
        std::shared_ptr<const lan::ProviderAddressBook> addressBook;
        ContextualEmbedder::Options contextual;
        QUrl openAIBaseURL = QUrl(QStringLiteral("https://api.openai.com/v1"));
        // The retry's wait and random source; none: the real ones.
        llm::HTTPRetry::Sleep sleep;
        llm::HTTPRetry::Random random;
    };

    explicit EmbeddingService(Dependencies dependencies);

    // The policy of the moment, from the consent and the background switch.
    static std::function<CloudPolicy()> currentPolicy(std::shared_ptr<const budget::AIConsentManager> consent,
                                                      std::shared_ptr<const budget::BackgroundAIPolicy> background);

    EmbeddingProvider selectedProvider() const;
    void setSelectedProvider(EmbeddingProvider provider);
    QString selectedOpenAIModel() const;
    void setSelectedOpenAIModel(const QString &model);
    std::optional<QString> selectedCustomProviderId() const;
    void setSelectedCustomProviderId(const std::optional<QString> &id);
    QString selectedCustomBaseURL() const;
    void setSelectedCustomBaseURL(const QString &url);
    QString selectedCustomModel() const;
    void setSelectedCustomModel(const QString &model);

    const std::function<CloudPolicy()> &policyProvider() const { return m_deps.policyProvider; }

    // The providers a picker offers: "contextual" only while an embedding model is installed.
    QList<EmbeddingProvider> availableProviders() const;

    // Why the provider may not be used for the origin, or nothing when it may. Pure.
    static std::optional<QString> denialReason(EmbeddingProvider provider, Origin origin, const CloudPolicy &policy);
    std::optional<QString> denialReason(EmbeddingProvider provider, std::optional<Origin> origin) const;
    // The selected (or given) provider when it may be used, else local.
    EmbeddingProvider effectiveProvider(std::optional<Origin> origin) const;
    EmbeddingProvider effective(EmbeddingProvider provider, std::optional<Origin> origin) const;
    // What a cloud provider does with the user's text and what the policy allows now; nothing
    // for the on-device providers.
    std::optional<QString> cloudExplanation(EmbeddingProvider provider) const;

    // Throw EmbeddingError, the transport's network::URLError (cancellation included) or the
    // JSON reader's error. A batch result has exactly one vector per text, in the texts' order.
    QCoro::Task<Embedding> embed(QString text, std::optional<Origin> origin = std::nullopt, std::stop_token stop = {});
    QCoro::Task<Embedding> embed(QString text, EmbeddingProvider provider, std::optional<Origin> origin = std::nullopt,
                                 std::stop_token stop = {});
    QCoro::Task<std::vector<Embedding>> embedBatch(QStringList texts, std::optional<Origin> origin = std::nullopt,
                                                   std::stop_token stop = {});
    QCoro::Task<std::vector<Embedding>> embedBatch(QStringList texts, EmbeddingProvider provider,
                                                   std::optional<Origin> origin = std::nullopt, std::stop_token stop = {});

    struct CustomEndpoint {
        QString baseURL;
        QString model;
    };
    // The custom provider's address (from the address book when a provider id is set) and model,
    // checked; throws EmbeddingError. Its key is read apart, off the UI thread.
    CustomEndpoint customEndpoint() const;

private:
    static Origin resolve(std::optional<Origin> origin) { return origin.value_or(Origin::background); }
    static Embedding local(const QString &text);
    QCoro::Task<std::vector<std::vector<float>>> requestEmbeddings(QStringList texts, QString baseURL, QString apiKey,
                                                                   QString model, QString label, std::stop_token stop);
    QCoro::Task<std::vector<std::vector<float>>> cloudBatch(QStringList texts, EmbeddingProvider provider,
                                                            std::stop_token stop);

    Dependencies m_deps;
    ContextualEmbedder m_contextual;
};

}  // namespace pellix::embedding
