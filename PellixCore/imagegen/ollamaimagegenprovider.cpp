/*
 * Lists models and makes pictures through an Ollama server whose address, not a secret, is what
 * the "ollama" key entry holds. generate() gets the address from serverBaseURL(), fills a request
 * and leaves the exchange to generateOpenAICompatibleImage(), while availableModels() goes through
 * the fetch service. Each coroutine copies m_network to a local before it first suspends, so later
 * steps do not read the member.
 */
#include "imagegen/ollamaimagegenprovider.h"

#include "providers/modelfetchservice.h"
#include "text/textutil.h"

#include <algorithm>

namespace pellix::imagegen {

OllamaImageGenProvider::OllamaImageGenProvider(ImageGenNetwork network) : m_network(std::move(network)) {}

QString OllamaImageGenProvider::normalisedAddress(const QString &stored, const QString &defaultAddress) {
    QString address = stored.trimmed();
    // The default goes in before the scheme and slash steps, so it is normalised too; a stored
    // text of blanks counts as empty.
    if (address.isEmpty()) address = defaultAddress;
    address = text::withWebScheme(address);
    while (address.endsWith(QLatin1Char('/'))) address.chop(1);
    return address;
}

QCoro::Task<QString> OllamaImageGenProvider::serverBaseURL() const {
    const ImageGenNetwork network = m_network;
    auto reading = network.key(QStringLiteral("ollama"));
    const QString stored = co_await std::move(reading);
    co_return normalisedAddress(stored, network.endpoints.ollama);
}

QCoro::Task<QList<ImageGenModelOption>> OllamaImageGenProvider::availableModels() {
    const ImageGenNetwork network = m_network;
    // No fetch service means an empty list, not an error.
    if (!network.modelFetch) co_return {};
    // The raw stored address; the fetch service reads it the way it reads a typed one.
    auto reading = network.key(QStringLiteral("ollama"));
    const QString stored = co_await std::move(reading);
    auto fetching = network.modelFetch->fetchModels(QStringLiteral("ollama"), stored, std::nullopt);
    const QStringList names = co_await std::move(fetching);
    co_return sortedModelOptions(names, [](const QString &name) { return name; });
}

QCoro::Task<QByteArray> OllamaImageGenProvider::generate(QString prompt, QString modelId, ImageGenOptions options,
                                                         std::stop_token stop) {
    const ImageGenNetwork network = m_network;
    OpenAICompatibleImageRequest request;
    auto addressing = serverBaseURL();
    const QString address = co_await std::move(addressing);
    request.baseURL = address + QStringLiteral("/v1");
    request.modelId = modelId;
    request.prompt = prompt;
    request.negativePrompt = options.negativePrompt;
    request.steps = options.steps;
    request.seed = options.seed;
    // apiKey stays unset, since the entry was already used as the address.
    request.providerName = QStringLiteral("Ollama");
    auto generating = generateOpenAICompatibleImage(network, std::move(request), stop);
    co_return co_await std::move(generating);
}

}  // namespace pellix::imagegen
