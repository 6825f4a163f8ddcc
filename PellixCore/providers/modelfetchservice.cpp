#include "providers/modelfetchservice.h"

#include "lan/lantransport.h"
#include "providers/llmclientfactory.h"
#include "providerdefaults/modeldefaults.h"
#include "providers/providerslogging.h"
#include "text/json.h"

#include <QCryptographicHash>

namespace pellix::providers {

namespace {

QString joined(QString base, const QString &path) {
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return base + path;
}

QStringList stringsOf(const text::Json &list, const char *field) {
    QStringList ids;
    if (!list.is_array()) return ids;
    for (const auto &item : list) {
        if (!item.is_object()) continue;
        const auto value = item.find(field);
        if (value == item.end() || !value->is_string()) continue;
        const QString id = QString::fromStdString(value->get<std::string>());
        if (!id.isEmpty() && !ids.contains(id)) ids.append(id);
    }
    return ids;
}

}  // namespace

ModelFetchService::ModelFetchService(std::shared_ptr<network::HttpTransport> transport, ProviderEndpoints endpoints,
                                     LocalModels localModels,
                                     std::shared_ptr<const lan::SavedLANServerStore> savedServers)
    : m_transport(std::move(transport)),
      m_endpoints(std::move(endpoints)),
      m_localModels(std::move(localModels)),
      m_savedServers(std::move(savedServers)) {}

QString ModelFetchService::keyFingerprint(const QString &apiKey) {
    return QString::fromLatin1(QCryptographicHash::hash(apiKey.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString ModelFetchService::ollamaAddress(const QString &typed, const QString &defaultAddress) {
    QString address = typed.trimmed();
    if (address.isEmpty()) address = defaultAddress;
    if (!address.contains(QLatin1String("://"))) address.prepend(QLatin1String("http://"));
    while (address.endsWith(QLatin1Char('/'))) address.chop(1);
    return address;
}

void ModelFetchService::clearCache(const std::optional<QString> &providerId) {
    if (providerId)
        m_cache.remove(*providerId);
    else
        m_cache.clear();
}

std::optional<ModelFetchService::Target> ModelFetchService::targetFor(const QString &providerId,
                                                                      const QString &apiKey,
                                                                      const std::optional<QString> &customBaseURL) const {
    Target t;
    t.request.idleTimeout = std::chrono::milliseconds(requestTimeoutMs);
    t.request.totalTimeout = std::chrono::milliseconds(requestTimeoutMs);
    t.request.maxBodyBytes = 32 * 1024 * 1024;
    t.request.headers.set("Accept", "application/json");
    const QByteArray key = apiKey.trimmed().toUtf8();
    const auto bearer = [&] {
        if (!key.isEmpty()) t.request.headers.set("Authorization", "Bearer " + key);
    };

    if (providerId == QLatin1String("openai")) {
        t.request.url = QUrl(joined(m_endpoints.openAI, QStringLiteral("/models")));
        bearer();
    } else if (providerId == QLatin1String("openrouter")) {
        t.request.url = QUrl(joined(m_endpoints.openRouter, QStringLiteral("/models")));
        bearer();
    } else if (providerId == QLatin1String("anthropic")) {
        t.request.url = QUrl(joined(m_endpoints.anthropic, QStringLiteral("/v1/models?limit=1000")));
        if (!key.isEmpty()) t.request.headers.set("x-api-key", key);
        t.request.headers.set("anthropic-version", anthropicVersion.toUtf8());
    } else if (providerId == QLatin1String("gemini")) {
        // The key goes in a header, not the query, so it never sits in a logged address.
        t.request.url = QUrl(joined(m_endpoints.gemini, QStringLiteral("/v1beta/models?pageSize=1000")));
        if (!key.isEmpty()) t.request.headers.set("x-goog-api-key", key);
        t.shape = Target::Shape::geminiModels;
    } else if (providerId == QLatin1String("ollama")) {
        t.request.url = QUrl(ollamaAddress(apiKey, m_endpoints.ollama) + QStringLiteral("/api/tags"));
        t.shape = Target::Shape::ollamaTags;
    } else if (!LLMClientFactory::isBuiltIn(providerId) && customBaseURL && !customBaseURL->trimmed().isEmpty()) {
        t.request.url = QUrl(joined(customBaseURL->trimmed(), QStringLiteral("/models")));
        bearer();
    } else if (const auto server = !LLMClientFactory::isBuiltIn(providerId) && m_savedServers
                                       ? m_savedServers->server(providerId)
                                       : std::nullopt) {
        t.request.url = QUrl(joined(server->baseURL, LLMClientFactory::networkServerAPIPath + QStringLiteral("/models")));
        if (t.request.url.scheme() != QLatin1String("https")) return std::nullopt;
        bearer();
        t.pairedServer = server;
    } else {
        return std::nullopt;
    }
    const QString scheme = t.request.url.scheme();
    if (!t.request.url.isValid() || t.request.url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return std::nullopt;
    return t;
}

QStringList ModelFetchService::parse(Target::Shape shape, const QByteArray &body) {
    const auto json = text::parseJson(body);
    if (!json || !json->is_object()) return {};
    switch (shape) {
    case Target::Shape::openAIData: {
        const auto data = json->find("data");
        return data == json->end() ? QStringList() : stringsOf(*data, "id");
    }
    case Target::Shape::geminiModels: {
        const auto models = json->find("models");
        if (models == json->end()) return {};
        QStringList ids;
        for (QString name : stringsOf(*models, "name")) {
            if (name.startsWith(QLatin1String("models/"))) name.remove(0, 7);
            if (!name.isEmpty() && !ids.contains(name)) ids.append(name);
        }
        return ids;
    }
    case Target::Shape::ollamaTags: {
        const auto models = json->find("models");
        return models == json->end() ? QStringList() : stringsOf(*models, "name");
    }
    }
    return {};
}

QCoro::Task<QStringList> ModelFetchService::fetchModels(QString providerId, QString apiKey,
                                                        std::optional<QString> customBaseURL) {
    if (customBaseURL && LLMClientFactory::isTurnedOffAddress(*customBaseURL)) co_return QStringList();
    if (providerId == QLatin1String("apple")) co_return QStringList{ModelDefaults::apple};
    if (providerId == LLMClientFactory::includedProviderId) co_return QStringList{ModelDefaults::pellixIncluded};
    if (providerId == QLatin1String("local"))
        co_return ModelDefaults::prioritised(m_localModels ? m_localModels() : QStringList(), providerId);

    const QString fingerprint = keyFingerprint(apiKey);
    if (const auto provider = m_cache.constFind(providerId); provider != m_cache.constEnd()) {
        if (const auto hit = provider->constFind(fingerprint); hit != provider->constEnd()) co_return *hit;
    }

    auto target = targetFor(providerId, apiKey, customBaseURL);
    if (!target) co_return QStringList();

    const auto keepAlive = weak_from_this().lock();  // the cache must outlive the request
    std::shared_ptr<network::HttpTransport> transport = m_transport;
    if (target->pairedServer)
        transport = std::make_shared<lan::LANTransport>(transport, target->pairedServer->spkiSHA256,
                                                        target->pairedServer->installId);
    std::optional<network::HttpDataReply> reply;
    bool failed = false;
    try {
        reply = co_await transport->data(std::move(target->request));
    } catch (const std::exception &) {
        failed = true;
    }
    // The message could carry the address; a failed listing is simply empty. Told once per
    // provider, and not at all without a key: the pickers ask again at every showing.
    if (failed && !apiKey.trimmed().isEmpty() && !m_failureLogged.contains(providerId)) {
        m_failureLogged.insert(providerId);
        qCInfo(lcProviders) << "model list request failed for" << providerId;
    }
    if (!reply || reply->response.status != 200) co_return QStringList();

    const QStringList ids = ModelDefaults::prioritised(parse(target->shape, reply->body), providerId);
    if (!ids.isEmpty() && !apiKey.isEmpty()) m_cache[providerId][fingerprint] = ids;
    co_return ids;
}

}  // namespace pellix::providers
