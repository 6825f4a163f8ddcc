/*
 * Makes pictures through OpenAI with the stored "openai" key and lists the image models that key
 * can reach. generate() reads the key, refuses to go on without one and hands a filled request to
 * generateOpenAICompatibleImage(). availableModels() filters the fetched ids by prefix and falls
 * back to builtInModels(), then names them through modelDisplayName().
 */
#include "imagegen/openaiimagegenprovider.h"


namespace pellix::imagegen {

OpenAIImageGenProvider::OpenAIImageGenProvider(ImageGenNetwork network, QString id, QString displayName,
                                               QString iconSystemName)
    : m_network(std::move(network)), m_id(std::move(id)), m_displayName(std::move(displayName)),
      m_icon(std::move(iconSystemName)) {}

const QStringList &OpenAIImageGenProvider::builtInModels() {
    // Built once on the first call and kept until the program ends, so the returned reference
    // stays valid.
    static const QStringList models = {QStringLiteral("gpt-image-1.5"), QStringLiteral("gpt-image-1"),
                                       QStringLiteral("dall-e-3")};
    return models;
}

QString OpenAIImageGenProvider::modelDisplayName(const QString &id) {
    if (id == QLatin1String("dall-e-3")) return QStringLiteral("DALL\u00B7E 3");
    if (id == QLatin1String("dall-e-2")) return QStringLiteral("DALL\u00B7E 2");
    if (id == QLatin1String("gpt-image-1")) return QStringLiteral("GPT Image 1");
    if (id == QLatin1String("gpt-image-1.5")) return QStringLiteral("GPT Image 1.5");
    // An id without an entry above is shown as it is, so a newly fetched model still appears in
    // the list.
    return id;
}

// Looks up the fixed "openai" entry and not m_id, so an instance built with another id shares the
// same key.
bool OpenAIImageGenProvider::isConfigured() const { return m_network.hasKey(QStringLiteral("openai")); }

QCoro::Task<QList<ImageGenModelOption>> OpenAIImageGenProvider::availableModels() {
    // The prefix test keeps "gpt-image-1.5" and drops a chat model such as "gpt-4o".
    auto fetching = m_network.keptModelIds(QStringLiteral("openai"), [](const QString &id) {
        return id.startsWith(QLatin1String("dall-e")) || id.startsWith(QLatin1String("gpt-image"));
    });
    QStringList ids = co_await std::move(fetching);
    if (ids.isEmpty()) ids = builtInModels();
    co_return sortedModelOptions(ids, &modelDisplayName);
}

QCoro::Task<QByteArray> OpenAIImageGenProvider::generate(QString prompt, QString modelId, ImageGenOptions,
                                                         std::stop_token stop) {
    const ImageGenNetwork network = m_network;
    auto reading = network.key(QStringLiteral("openai"));
    const QString key = co_await std::move(reading);
    // Thrown inside the coroutine, so the caller meets it when awaiting the task, and before any
    // request is built.
    if (key.isEmpty()) throw ImageGenProviderError::missingAPIKey(QStringLiteral("OpenAI"));
    OpenAICompatibleImageRequest request;
    request.baseURL = network.endpoints.openAI;
    request.apiKey = key;
    request.modelId = modelId;
    request.prompt = prompt;
    request.providerName = QStringLiteral("OpenAI");
    auto generating = generateOpenAICompatibleImage(network, std::move(request), stop);
    co_return co_await std::move(generating);
}

}  // namespace pellix::imagegen
