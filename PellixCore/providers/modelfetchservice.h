#pragma once

#include "lan/savedlanserver.h"
#include "network/httptransport.h"
#include "providers/providerendpoints.h"

#include <QCoro/QCoroTask>

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::providers {

// Lists the models a provider offers. Confined to the main thread; its cache is its own.
class ModelFetchService : public std::enable_shared_from_this<ModelFetchService> {
public:
    // The names of the downloaded on-device models (provider "local").
    using LocalModels = std::function<QStringList()>;

    static constexpr int requestTimeoutMs = 20'000;
    static inline const QString anthropicVersion = QStringLiteral("2023-06-01");

    // Paired servers are listed over a transport pinned to their key; the key passed for
    // one is its device token.
    ModelFetchService(std::shared_ptr<network::HttpTransport> transport, ProviderEndpoints endpoints,
                      LocalModels localModels = {},
                      std::shared_ptr<const lan::SavedLANServerStore> savedServers = {});

    // Never throws: an empty list when nothing could be had. A non-empty list fetched with a
    // non-empty key is cached under the provider and a fingerprint of the key.
    QCoro::Task<QStringList> fetchModels(QString providerId, QString apiKey, std::optional<QString> customBaseURL);

    // One provider's cached lists, or every list when no id is given.
    void clearCache(const std::optional<QString> &providerId = std::nullopt);

    // The server address Ollama is reached at for what was typed in the settings.
    static QString ollamaAddress(const QString &typed, const QString &defaultAddress);
    // SHA-256 of the key, hex: the key itself is never kept.
    static QString keyFingerprint(const QString &apiKey);

private:
    struct Target {
        network::HttpRequest request;
        enum class Shape { openAIData, geminiModels, ollamaTags } shape = Shape::openAIData;
        std::optional<lan::SavedLANServer> pairedServer;  // set: the request goes pinned
    };

    std::optional<Target> targetFor(const QString &providerId, const QString &apiKey,
                                    const std::optional<QString> &customBaseURL) const;
    static QStringList parse(Target::Shape shape, const QByteArray &body);

    const std::shared_ptr<network::HttpTransport> m_transport;
    const ProviderEndpoints m_endpoints;
    const LocalModels m_localModels;
    const std::shared_ptr<const lan::SavedLANServerStore> m_savedServers;
    QHash<QString, QHash<QString, QStringList>> m_cache;  // provider id -> key fingerprint -> ids
    QSet<QString> m_failureLogged;  // provider ids whose failed listing was logged once
};

}  // namespace pellix::providers
