// The two cloud providers: one OpenAI embeddings request per batch.
#include "embedding/embeddingservice.h"

#include "lan/provideraddressbook.h"
#include "network/httptransport.h"
#include "network/urlerror.h"
#include "platform/defaults.h"
#include "platform/keychainlane.h"
#include "platform/secretstorage.h"
#include "providers/llmclientfactory.h"
#include "toolsafety/secretredactor.h"

#include <QStringDecoder>

#include <nlohmann/json.hpp>

#include <cmath>

namespace pellix::embedding {

namespace {

constexpr qsizetype shownBodyCharacters = 500;

const QString turnedOffText = QStringLiteral(
    "The provider chosen for embedding is turned off. Turn it on in Settings > Providers, or choose another embedding "
    "provider.");

// A key goes into a header line: a line break would split it.
bool holdsControlCharacter(const QString &key) {
    for (const QChar c : key)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return true;
    return false;
}

// What an error shows of the server's body: cut short, with the key masked (a server may echo
// the request's headers).
QString shownBody(const QByteArray &body, const QString &apiKey) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(body.left(16 * 1024));
    if (decoder.hasError()) return QStringLiteral("Unknown error");
    QStringList secrets;
    if (!apiKey.isEmpty()) secrets.append(apiKey);
    text = SecretRedactor::redact(text.left(8 * shownBodyCharacters), secrets);
    if (text.size() > shownBodyCharacters) text = text.left(shownBodyCharacters) + QStringLiteral("…");
    return text;
}

[[noreturn]] void invalid() { throw EmbeddingError(EmbeddingError::Kind::invalidResponse); }

// One vector per text, placed by "index": a missing, repeated or out-of-range index, an item
// without a vector or a value that is not a finite float fails the whole batch, since callers
// pair texts and vectors by position.
std::vector<std::vector<float>> vectorsFrom(const nlohmann::json &reply, std::size_t count) {
    if (!reply.is_object()) invalid();
    const auto data = reply.find("data");
    if (data == reply.end() || !data->is_array() || data->size() != count) invalid();
    std::vector<std::vector<float>> out(count);
    std::vector<bool> seen(count, false);
    for (const nlohmann::json &item : *data) {
        if (!item.is_object()) invalid();
        const auto index = item.find("index");
        if (index == item.end() || !index->is_number_integer()) invalid();
        const auto at = index->get<std::int64_t>();
        if (at < 0 || std::uint64_t(at) >= count || seen[std::size_t(at)]) invalid();
        seen[std::size_t(at)] = true;
        const auto embedding = item.find("embedding");
        if (embedding == item.end() || !embedding->is_array() || embedding->empty()) invalid();
        std::vector<float> &v = out[std::size_t(at)];
        v.reserve(embedding->size());
        for (const nlohmann::json &value : *embedding) {
            if (!value.is_number()) invalid();
            const auto f = float(value.get<double>());
            if (!std::isfinite(f)) invalid();
            v.push_back(f);
        }
    }
    for (const std::vector<float> &v : out)
        if (v.size() != out.front().size()) invalid();
    return out;
}

}  // namespace

EmbeddingService::CustomEndpoint EmbeddingService::customEndpoint() const {
    const std::optional<QString> id = selectedCustomProviderId();
    // The address the provider has now, so its key never goes where the provider no longer is.
    QString base;
    bool turnedOff = false;
    if (id && m_deps.addressBook) {
        base = m_deps.addressBook->baseURL(*id).value_or(QString()).trimmed();
        turnedOff = m_deps.addressBook->isTurnedOff(*id);
    } else {
        base = selectedCustomBaseURL().trimmed();
    }
    if (base.isEmpty()) throw EmbeddingError(EmbeddingError::Kind::missingCustomProvider);
    if (turnedOff || providers::LLMClientFactory::isTurnedOffAddress(base))
        throw EmbeddingError(EmbeddingError::Kind::cloudNotPermitted, turnedOffText);
    const QString model = selectedCustomModel().trimmed();
    if (model.isEmpty()) throw EmbeddingError(EmbeddingError::Kind::missingCustomModel);
    return {base, model};
}

QCoro::Task<std::vector<std::vector<float>>> EmbeddingService::cloudBatch(QStringList texts, EmbeddingProvider provider,
                                                                          std::stop_token stop) {
    // Keys are read on the keychain's own thread: a slow Secret Service must not freeze the window.
    if (provider == EmbeddingProvider::openai) {
        auto reading = platform::readKeyOffThread(m_deps.secrets, QStringLiteral("openai"));
        const auto stored = co_await std::move(reading);
        const QString key = stored.value_or(QString());
        if (key.isEmpty()) throw EmbeddingError(EmbeddingError::Kind::missingAPIKey, QStringLiteral("OpenAI"));
        auto request = requestEmbeddings(std::move(texts), m_deps.openAIBaseURL.toString(), key, selectedOpenAIModel(),
                                         QStringLiteral("OpenAI"), std::move(stop));
        co_return co_await std::move(request);
    }
    // The key of the provider chosen when the read ends, and its address read after it: the one
    // in force now.
    std::optional<QString> id;
    QString key;
    do {
        id = selectedCustomProviderId();
        key = QString();
        if (id) {
            auto reading = platform::readKeyOffThread(m_deps.secrets, *id);
            const auto stored = co_await std::move(reading);
            key = stored.value_or(QString());
        }
    } while (selectedCustomProviderId() != id);
    const CustomEndpoint endpoint = customEndpoint();
    auto request = requestEmbeddings(std::move(texts), endpoint.baseURL, key, endpoint.model,
                                     QStringLiteral("the custom provider"), std::move(stop));
    co_return co_await std::move(request);
}

QCoro::Task<std::vector<std::vector<float>>> EmbeddingService::requestEmbeddings(QStringList texts, QString baseURL,
                                                                                 QString apiKey, QString model,
                                                                                 QString label, std::stop_token stop) {
    if (baseURL.endsWith(QLatin1Char('/'))) baseURL.chop(1);
    const QUrl url(baseURL + QStringLiteral("/embeddings"), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        throw EmbeddingError(EmbeddingError::Kind::invalidResponse);
    if (holdsControlCharacter(apiKey)) throw EmbeddingError(EmbeddingError::Kind::invalidAPIKey, label);

    network::HttpRequest request;
    request.url = url;
    request.method = "POST";
    request.idleTimeout = std::chrono::seconds(60);
    if (!apiKey.isEmpty()) request.headers.add("Authorization", "Bearer " + apiKey.toUtf8());
    request.headers.add("Content-Type", "application/json");
    nlohmann::json input = nlohmann::json::array();
    for (const QString &text : texts) input.push_back(text.toStdString());
    request.body = QByteArray::fromStdString(nlohmann::json{{"model", model.toStdString()}, {"input", input}}.dump());

    if (stop.stop_requested()) throw network::URLError(network::URLErrorKind::cancelled);
    // Held by this call: the exchange may outlast the service.
    const std::shared_ptr<network::HttpTransport> session = m_deps.session;
    auto sending = llm::HTTPRetry::data(std::move(request), *session, llm::RetryPolicy::standard(), m_deps.sleep,
                                        m_deps.random, {}, stop);
    const network::HttpDataReply reply = co_await std::move(sending);
    if (reply.response.status != 200)
        throw EmbeddingError(EmbeddingError::Kind::apiError, label + QStringLiteral(": ") + shownBody(reply.body, apiKey));
    // A body that is not JSON fails with the reader's own error; a number beyond a double
    // ("1e999") is a vector value that is not finite.
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(reply.body.constBegin(), reply.body.constEnd());
    } catch (const nlohmann::json::out_of_range &) {
        invalid();
    }
    co_return vectorsFrom(parsed, std::size_t(texts.size()));
}

}  // namespace pellix::embedding
