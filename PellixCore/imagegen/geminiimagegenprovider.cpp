/*
 * Turns a prompt into picture bytes through Gemini's generateContent call, and lists the models
 * that can draw. A generation reads the stored key, checks the model id and URL, posts a JSON
 * body, then walks the reply until one inline part decodes as a picture. The refusals made along
 * that path are thrown as ImageGenProviderError, so a normal return means bytes that did decode.
 * The network object is the one piece of state both coroutines use.
 */
#include "imagegen/geminiimagegenprovider.h"

#include "adapters/geminiadapter.h"
#include "imagegen/imagedownsampler.h"
#include "network/httptransport.h"

#include <QUrl>

#include <nlohmann/json.hpp>


namespace pellix::imagegen {

using Json = nlohmann::json;

GeminiImageGenProvider::GeminiImageGenProvider(ImageGenNetwork network, QString iconSystemName)
    : m_network(std::move(network)), m_icon(std::move(iconSystemName)) {}

// The suffix is replaced before the split, so "image (Preview)" stays one piece. In that piece the
// space and the bracket both count as word breaks, which is how the "P" gets its capital back
// after toLower. A piece that starts with a digit, such as "2.5", is kept as it is.
QString GeminiImageGenProvider::modelDisplayName(const QString &id) {
    QString text = id;
    text.replace(QLatin1String("-preview"), QLatin1String(" (Preview)"));
    QStringList pieces;
    // Skipping empty parts is what makes piece.front() valid below; an id with a doubled dash
    // would otherwise yield an empty piece.
    for (const QString &piece : text.split(QLatin1Char('-'), Qt::SkipEmptyParts)) {
        if (piece.front().isNumber()) {
            pieces << piece;
            continue;
        }
        // Each word's first letter up, the rest down.
        QString cased = piece.toLower();
        bool startOfWord = true;
        for (QChar &c : cased) {
            if (!c.isLetterOrNumber()) {
                startOfWord = true;
            } else if (startOfWord) {
                c = c.toUpper();
                startOfWord = false;
            }
        }
        pieces << cased;
    }
    return pieces.join(QLatin1Char(' '));
}

bool GeminiImageGenProvider::isConfigured() const { return m_network.hasKey(QStringLiteral("gemini")); }

QCoro::Task<QList<ImageGenModelOption>> GeminiImageGenProvider::availableModels() {
    const QStringList fallback = adapters::GeminiAdapter::imageCapableModels().values();
    // An id is kept if the adapter lists it or if its name contains "-image", so a new image model
    // can appear without being added to the list.
    auto fetching = m_network.keptModelIds(QStringLiteral("gemini"), [](const QString &id) {
        return adapters::GeminiAdapter::imageCapableModels().contains(id) || id.contains(QLatin1String("-image"));
    });
    QStringList ids = co_await std::move(fetching);
    // An empty answer falls back to the adapter's own list, so the picker still has entries.
    if (ids.isEmpty()) ids = fallback;
    co_return sortedModelOptions(ids, &modelDisplayName);
}

QCoro::Task<QByteArray> GeminiImageGenProvider::generate(QString prompt, QString modelId, ImageGenOptions,
                                                         std::stop_token stop) {
    using E = ImageGenProviderError;
    // A copy in the coroutine's frame: nothing after the first wait reads the provider's member.
    const ImageGenNetwork network = m_network;
    auto reading = network.key(QStringLiteral("gemini"));
    const QString key = co_await std::move(reading);
    if (key.isEmpty()) throw E::missingAPIKey(QStringLiteral("Gemini"));
    // The id becomes part of the path: only plain model names reach it.
    const QUrl url(network.endpoints.gemini + QStringLiteral("/v1beta/models/") + modelId +
                       QStringLiteral(":generateContent"),
                   QUrl::StrictMode);
    // Both checks come before the request is built, so a refused id is never sent. The host test
    // catches an endpoint that parses as a URL but names no server.
    if (!adapters::GeminiAdapter::isSafeModelId(modelId) || !url.isValid() || url.host().isEmpty())
        throw E::requestFailed(QStringLiteral("Invalid Gemini URL."));

    network::HttpRequest post;
    post.url = url;
    post.method = "POST";
    post.idleTimeout = std::chrono::seconds(ImageGenNetwork::requestTimeoutSeconds);
    post.maxBodyBytes = ImageGenNetwork::maxReplyBytes;
    post.headers.add("x-goog-api-key", key.toUtf8());
    post.headers.add("Content-Type", "application/json");
    // Json::array is spelled out because nlohmann turns a brace list of string-led pairs into an
    // object. The result is {"contents":[{"role":"user","parts":[{"text":prompt}]}],
    // "generationConfig":{"responseModalities":["TEXT","IMAGE"]}}.
    const Json body = {{"contents", Json::array({{{"role", "user"}, {"parts", Json::array({{{"text", prompt.toStdString()}}})}}})},
                       {"generationConfig", {{"responseModalities", Json::array({"TEXT", "IMAGE"})}}}};
    post.body = QByteArray::fromStdString(body.dump());

    auto sending = network.transport->data(std::move(post), stop);
    const network::HttpDataReply reply = co_await std::move(sending);
    // Status 0 is reported apart, so the message does not read as a server error numbered 0.
    if (reply.response.status == 0) throw E::requestFailed(QStringLiteral("No response from Gemini."));
    if (reply.response.status != 200)
        throw E::requestFailed(QStringLiteral("Gemini error ") + QString::number(reply.response.status) +
                               QStringLiteral(": ") + shownErrorBody(reply.body, key));

    // With exceptions turned off, bad JSON becomes a discarded value, which the is_object test
    // then rejects.
    const Json json = Json::parse(reply.body.toStdString(), nullptr, false);
    if (!json.is_object()) throw E::requestFailed(QStringLiteral("Couldn't parse Gemini's response."));
    const auto candidates = json.find("candidates");
    if (candidates != json.end() && candidates->is_array() && !candidates->empty() && (*candidates)[0].is_object()) {
        const Json &first = (*candidates)[0];
        const auto content = first.find("content");
        if (content != first.end() && content->is_object()) {
            const auto parts = content->find("parts");
            if (parts != content->end() && parts->is_array()) {
                // Text parts may sit beside the picture, so a part without usable inline data is
                // skipped rather than treated as an error. Broken base64 or undecodable bytes also
                // move on to the next part.
                for (const Json &part : *parts) {
                    if (!part.is_object()) continue;
                    const auto inlineData = part.find("inlineData");
                    if (inlineData == part.end() || !inlineData->is_object()) continue;
                    const auto data = inlineData->find("data");
                    if (data == inlineData->end() || !data->is_string()) continue;
                    const auto bytes = QByteArray::fromBase64Encoding(QByteArray::fromStdString(data->get<std::string>()),
                                                                      QByteArray::AbortOnBase64DecodingErrors);
                    if (bytes && ImageDownsampler::decodes(*bytes)) co_return *bytes;
                }
                // Once the first candidate has a parts list, the search ends here and
                // promptFeedback is not consulted.
                throw E::requestFailed(QStringLiteral("Gemini's response didn't include image data."));
            }
        }
    }
    // Reached when the first candidate is absent or has no parts list; a block reason then
    // explains the missing picture better than the general message.
    const auto feedback = json.find("promptFeedback");
    if (feedback != json.end() && feedback->is_object()) {
        const auto reason = feedback->find("blockReason");
        if (reason != feedback->end() && reason->is_string())
            throw E::requestFailed(QStringLiteral("Gemini blocked this prompt: ") +
                                   QString::fromStdString(reason->get<std::string>()));
    }
    throw E::requestFailed(QStringLiteral("Gemini returned no image."));
}

}  // namespace pellix::imagegen
