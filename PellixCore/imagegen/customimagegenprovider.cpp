/*
 * Lists models and generates images through a user's OpenAI-compatible server. Both calls first
 * resolve the address with currentBaseURL() and only then read the key. Without an address the
 * model list is empty, while generating throws.
 */
#include "imagegen/customimagegenprovider.h"

#include "lan/provideraddressbook.h"
#include "providers/llmclientfactory.h"
#include "providers/modelfetchservice.h"

#include <algorithm>

namespace pellix::imagegen {

CustomImageGenProvider::CustomImageGenProvider(ImageGenNetwork network, QString customProviderId, QString baseURL,
                                               QString name)
    : m_network(std::move(network)), m_customProviderId(std::move(customProviderId)), m_baseURL(std::move(baseURL)),
      m_name(std::move(name)) {}

QString CustomImageGenProvider::normalisedBaseURL(const QString &baseURL) {
    QString url = baseURL.trimmed();
    while (url.endsWith(QLatin1Char('/'))) url.chop(1);
    return url;
}

std::optional<QString> CustomImageGenProvider::currentBaseURL() const {
    QString base = m_baseURL;
    if (const auto &book = m_network.addressBook) {
        if (book->isTurnedOff(m_customProviderId)) return std::nullopt;
        // With a book present the stored m_baseURL is not a fallback: a provider the book has no
        // address for ends up with none.
        base = book->baseURL(m_customProviderId).value_or(QString());
    }
    if (providers::LLMClientFactory::isTurnedOffAddress(base)) return std::nullopt;
    base = normalisedBaseURL(base);
    if (base.isEmpty()) return std::nullopt;
    return base;
}

QCoro::Task<QList<ImageGenModelOption>> CustomImageGenProvider::availableModels() {
    // Copies kept in the coroutine frame, so nothing after a co_await reads the provider's
    // members.
    const ImageGenNetwork network = m_network;
    const QString providerId = m_customProviderId;
    const std::optional<QString> base = currentBaseURL();
    if (!base || !network.modelFetch) co_return {};
    auto reading = network.key(providerId);
    const QString key = co_await std::move(reading);
    auto fetching = network.modelFetch->fetchModels(providerId, key, *base);
    const QStringList ids = co_await std::move(fetching);
    co_return sortedModelOptions(ids, [](const QString &id) { return id; });
}

QCoro::Task<QByteArray> CustomImageGenProvider::generate(QString prompt, QString modelId, ImageGenOptions options,
                                                         std::stop_token stop) {
    const ImageGenNetwork network = m_network;
    const QString providerId = m_customProviderId, name = m_name;
    const std::optional<QString> base = currentBaseURL();
    if (!base) throw ImageGenProviderError::requestFailed(QStringLiteral("Invalid ") + name + QStringLiteral(" URL."));
    auto reading = network.key(providerId);
    const QString key = co_await std::move(reading);
    OpenAICompatibleImageRequest request;
    request.baseURL = *base;
    // Without a stored key, apiKey keeps its default instead of being set to an empty string.
    if (!key.isEmpty()) request.apiKey = key;
    request.modelId = modelId;
    request.prompt = prompt;
    request.negativePrompt = options.negativePrompt;
    request.steps = options.steps;
    request.seed = options.seed;
    request.providerName = name;
    // Only the negative prompt, steps and seed are taken from the options here; the stop token is
    // handed on to the request.
    auto generating = generateOpenAICompatibleImage(network, std::move(request), stop);
    co_return co_await std::move(generating);
}

}  // namespace pellix::imagegen
