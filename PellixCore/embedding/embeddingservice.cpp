/*
 * Checks each embedding request against the cloud policy, then routes it to word hashing, the
 * contextual model or a cloud request. The entry points funnel into the embedBatch that takes a
 * provider: a single text becomes a batch of one, and a call without a provider reads the stored
 * selection first. That function asks denialReason before it looks at the texts, so a refused
 * cloud request ends in an exception, not in local vectors. A caller that prefers a local result
 * can ask effectiveProvider first and pass its answer on.
 */
#include "embedding/embeddingservice.h"

#include "budget/aiconsentmanager.h"
#include "budget/backgroundaipolicy.h"
#include "embedding/hashingembedder.h"
#include "lan/provideraddressbook.h"
#include "platform/defaults.h"
#include "platform/secretstorage.h"

namespace pellix::embedding {

namespace {

// Whatever is not openai gets the custom wording, on-device providers too, so callers must sort
// those out first, as denialReason does.
QString cloudName(EmbeddingProvider provider) {
    return provider == EmbeddingProvider::openai ? QStringLiteral("OpenAI") : QStringLiteral("your custom embedding endpoint");
}

QString explanationName(EmbeddingProvider provider) {
    return provider == EmbeddingProvider::openai ? QStringLiteral("OpenAI") : QStringLiteral("the custom endpoint you chose");
}

}  // namespace

// m_contextual takes its options out of m_deps, which works because m_deps is declared first and
// so is initialized first. m_deps.contextual is moved from afterwards and must not be read again.
EmbeddingService::EmbeddingService(Dependencies dependencies)
    : m_deps(std::move(dependencies)), m_contextual(std::move(m_deps.contextual)) {
    if (!m_deps.policyProvider) m_deps.policyProvider = [] { return CloudPolicy{}; };
}

std::function<CloudPolicy()> EmbeddingService::currentPolicy(std::shared_ptr<const budget::AIConsentManager> consent,
                                                             std::shared_ptr<const budget::BackgroundAIPolicy> background) {
    // The lambda shares ownership of both objects, so they live as long as any copy of it. A null
    // pointer counts as "not allowed" for its flag.
    return [consent, background] {
        return CloudPolicy{consent && consent->hasConsented(), background && background->allowCloudModels()};
    };
}

EmbeddingProvider EmbeddingService::selectedProvider() const {
    // A stored string that matches no raw value falls back to local, so an unknown setting never
    // selects a cloud provider.
    return embeddingProviderFrom(m_deps.defaults->stringValue(providerKey)).value_or(EmbeddingProvider::local);
}
void EmbeddingService::setSelectedProvider(EmbeddingProvider provider) {
    m_deps.defaults->setValue(providerKey, rawValue(provider));
}
QString EmbeddingService::selectedOpenAIModel() const {
    // The default stands in only for an absent key; an empty model name that was stored comes back
    // empty.
    return m_deps.defaults->contains(openAIModelKey) ? m_deps.defaults->stringValue(openAIModelKey) : defaultOpenAIModel;
}
void EmbeddingService::setSelectedOpenAIModel(const QString &model) { m_deps.defaults->setValue(openAIModelKey, model); }
std::optional<QString> EmbeddingService::selectedCustomProviderId() const {
    if (!m_deps.defaults->contains(customProviderIdKey)) return std::nullopt;
    return m_deps.defaults->stringValue(customProviderIdKey);
}
void EmbeddingService::setSelectedCustomProviderId(const std::optional<QString> &id) {
    // No id is stored as an absent key, because the getter tells "none" from an empty id by the
    // key's presence.
    if (id) m_deps.defaults->setValue(customProviderIdKey, *id);
    else m_deps.defaults->remove(customProviderIdKey);
}
QString EmbeddingService::selectedCustomBaseURL() const { return m_deps.defaults->stringValue(customBaseURLKey); }
void EmbeddingService::setSelectedCustomBaseURL(const QString &url) { m_deps.defaults->setValue(customBaseURLKey, url); }
QString EmbeddingService::selectedCustomModel() const { return m_deps.defaults->stringValue(customModelKey); }
void EmbeddingService::setSelectedCustomModel(const QString &model) { m_deps.defaults->setValue(customModelKey, model); }

QList<EmbeddingProvider> EmbeddingService::availableProviders() const {
    QList<EmbeddingProvider> providers;
    for (const EmbeddingProvider p : allEmbeddingProviders())
        if (p != EmbeddingProvider::contextual || m_contextual.isAvailable()) providers.append(p);
    return providers;
}

// The order of checks picks the message. Without consent, a background call gets the consent text
// even if allowBackgroundCloud is true, since that switch alone permits nothing. With consent but
// without the switch, interactive calls pass and background calls are refused.
std::optional<QString> EmbeddingService::denialReason(EmbeddingProvider provider, Origin origin, const CloudPolicy &policy) {
    if (isOnDevice(provider)) return std::nullopt;
    const QString name = cloudName(provider);
    if (!policy.consented)
        return QStringLiteral("Embedding with %1 sends your text off this device. Allow cloud AI first (Settings › Privacy & "
                              "Data); until then Pellix embeds on-device.")
            .arg(name);
    if (origin == Origin::background && !policy.allowBackgroundCloud)
        return QStringLiteral("This runs in the background, so it uses on-device embeddings. Turn on “Use cloud models for "
                              "background tasks” (Settings › Privacy & Data) to let it use %1.")
            .arg(name);
    return std::nullopt;
}

std::optional<QString> EmbeddingService::denialReason(EmbeddingProvider provider, std::optional<Origin> origin) const {
    return denialReason(provider, resolve(origin), m_deps.policyProvider());
}

EmbeddingProvider EmbeddingService::effectiveProvider(std::optional<Origin> origin) const {
    return effective(selectedProvider(), origin);
}

EmbeddingProvider EmbeddingService::effective(EmbeddingProvider provider, std::optional<Origin> origin) const {
    // Any reason at all means refusal; its text is dropped here, so a caller that wants to show it
    // must ask denialReason itself.
    return denialReason(provider, origin) ? EmbeddingProvider::local : provider;
}

std::optional<QString> EmbeddingService::cloudExplanation(EmbeddingProvider provider) const {
    if (isOnDevice(provider)) return std::nullopt;
    const QString name = explanationName(provider);
    QString text = QStringLiteral("Cloud embeddings: text you search for, save or import is sent to %1 to be turned into "
                                  "vectors. This needs cloud AI to be allowed (Settings › Privacy & Data). Work the app does "
                                  "on its own, such as saving memories after a chat or indexing watched folders, keeps using "
                                  "on-device embeddings unless “Use cloud models for background tasks” is on.")
                       .arg(name);
    // The three endings go from strictest to loosest. Consent is all an interactive call needs, so
    // a reason here means that background work is refused as well, and this one reason covers
    // both.
    if (auto reason = denialReason(provider, Origin::interactive, m_deps.policyProvider()))
        return text + QStringLiteral(" Right now: ") + *reason;
    if (!denialReason(provider, Origin::background, m_deps.policyProvider()))
        return text + QStringLiteral(" Right now: both are allowed.");
    // Reached when interactive use is allowed and background use is not. The name is filled into
    // this last sentence alone, before it is joined to the text.
    return text + QStringLiteral(" Right now: your own searches and saves use %1; automatic background work stays on-device.")
                      .arg(name);
}

// Text that yields no features, such as an empty string or only spaces, throws instead of giving a
// zero vector.
Embedding EmbeddingService::local(const QString &text) {
    std::optional<std::vector<float>> vector = HashingEmbedder::embed(text);
    if (!vector) throw EmbeddingError(EmbeddingError::Kind::noEmbeddingForText);
    return {std::move(*vector), EmbeddingProvider::local};
}

QCoro::Task<Embedding> EmbeddingService::embed(QString text, std::optional<Origin> origin, std::stop_token stop) {
    auto embedding = embed(std::move(text), selectedProvider(), origin, std::move(stop));
    co_return co_await std::move(embedding);
}

QCoro::Task<Embedding> EmbeddingService::embed(QString text, EmbeddingProvider provider, std::optional<Origin> origin,
                                               std::stop_token stop) {
    auto batch = embedBatch(QStringList{std::move(text)}, provider, origin, std::move(stop));
    std::vector<Embedding> vectors = co_await std::move(batch);
    // Guards front(), which is undefined on an empty vector.
    if (vectors.empty()) throw EmbeddingError(EmbeddingError::Kind::noEmbeddingForText);
    co_return std::move(vectors.front());
}

QCoro::Task<std::vector<Embedding>> EmbeddingService::embedBatch(QStringList texts, std::optional<Origin> origin,
                                                                 std::stop_token stop) {
    auto batch = embedBatch(std::move(texts), selectedProvider(), origin, std::move(stop));
    co_return co_await std::move(batch);
}

QCoro::Task<std::vector<Embedding>> EmbeddingService::embedBatch(QStringList texts, EmbeddingProvider provider,
                                                                 std::optional<Origin> origin, std::stop_token stop) {
    // Comes before the empty check, so a refused provider throws even for an empty list. As this
    // is a coroutine, the exception reaches the caller when the task is awaited.
    if (auto reason = denialReason(provider, origin)) throw EmbeddingError(EmbeddingError::Kind::cloudNotPermitted, *reason);
    std::vector<Embedding> out;
    if (texts.isEmpty()) co_return out;
    out.reserve(std::size_t(texts.size()));
    switch (provider) {
    case EmbeddingProvider::local:
        // One text without features throws and so fails the whole batch; no partial result is
        // returned.
        for (const QString &text : texts) out.push_back(local(text));
        break;
    case EmbeddingProvider::contextual: {
        // The texts are passed without a move because the loop below still needs them for the
        // fallback.
        auto embedding = m_contextual.embedBatch(texts);
        auto vectors = co_await std::move(embedding);
        for (qsizetype i = 0; i < texts.size(); ++i) {
            // The outer optional is empty when the model gave nothing for the batch, an inner one
            // when it gave nothing for that text. With three texts and only the second vector
            // missing, the tags are contextual, local, contextual, and the order is kept.
            if (vectors && (*vectors)[std::size_t(i)])
                out.push_back({std::move(*(*vectors)[std::size_t(i)]), EmbeddingProvider::contextual});
            else
                out.push_back(local(texts[i]));
        }
        break;
    }
    case EmbeddingProvider::openai:
    case EmbeddingProvider::custom: {
        auto request = cloudBatch(std::move(texts), provider, std::move(stop));
        auto vectors = co_await std::move(request);
        // Cloud vectors carry the requested provider, as this branch has no local fallback: a
        // failed request throws out of the await above.
        for (std::vector<float> &v : vectors) out.push_back({std::move(v), provider});
        break;
    }
    }
    co_return out;
}

}  // namespace pellix::embedding
