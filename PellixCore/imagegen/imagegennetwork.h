#pragma once

#include "providers/providerendpoints.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace pellix::network {
class HttpTransport;
}
namespace pellix::platform {
class SecretStorage;
}
namespace pellix::providers {
class ModelFetchService;
}
namespace pellix::lan {
class ProviderAddressBook;
}

namespace pellix::imagegen {

// What the network image providers share: one transport, the key store, the model lists and
// the providers' addresses.
struct ImageGenNetwork {
    std::shared_ptr<network::HttpTransport> transport;
    std::shared_ptr<platform::SecretStorage> secrets;
    std::shared_ptr<providers::ModelFetchService> modelFetch;
    providers::ProviderEndpoints endpoints;
    std::shared_ptr<lan::ProviderAddressBook> addressBook;

    // A reply carrying a picture is held to this many bytes.
    static constexpr qint64 maxReplyBytes = 64 * 1024 * 1024;
    static constexpr int requestTimeoutSeconds = 120;

    // The stored text, read on the keychain's own thread; absent and empty are both empty.
    QCoro::Task<QString> key(QString account) const;
    // The provider's fetched model ids that pass keep, in their order; none without a stored key.
    QCoro::Task<QStringList> keptModelIds(QString providerId, std::function<bool(const QString &)> keep) const;
    // Read at once, for the synchronous "is configured" question.
    bool hasKey(const QString &account) const;
};

// The shared OpenAI-compatible images request.
struct OpenAICompatibleImageRequest {
    QString baseURL;
    std::optional<QString> apiKey;
    QString modelId;
    QString prompt;
    std::optional<QString> negativePrompt;
    std::optional<qint64> steps;
    std::optional<qint64> seed;
    QString providerName;  // for the messages only
};

// One POST to baseURL + "/images/generations"; the picture's bytes as the server sent them.
// A result that does not decode as a picture is never returned, and a picture named by a
// link is fetched only over HTTPS or from the server's own origin, with a 2xx answer.
QCoro::Task<QByteArray> generateOpenAICompatibleImage(ImageGenNetwork network, OpenAICompatibleImageRequest request,
                                                      std::stop_token stop = {});

// A failed reply's text for a message: valid UTF-8 or "Unknown error", cut and with the key masked.
QString shownErrorBody(const QByteArray &body, const std::optional<QString> &apiKey);

}  // namespace pellix::imagegen
