#pragma once

#include "imagegen/imagereplyreader.h"
#include "mcp/publicurlguard.h"
#include "providers/providerendpoints.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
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

    // A picture linked from another origin comes only from the public internet: the name's
    // addresses before the connection and the peer after it are checked, as page fetches are.
    mcp::HostResolver resolveHost = mcp::PublicUrlGuard::resolve;
    mcp::AddressFilter pictureAddressAllowed = mcp::PublicUrlGuard::isPubliclyRoutable;
    // A linked picture's whole download, however slowly its bytes come, and its size.
    std::chrono::milliseconds pictureDeadline{std::chrono::seconds(requestTimeoutSeconds)};
    static constexpr qint64 maxPictureBytes = 32 * 1024 * 1024;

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
// link is fetched from the server's own origin, or over HTTPS from a public address, with a
// 2xx answer, within the picture deadline and size.
QCoro::Task<QByteArray> generateOpenAICompatibleImage(ImageGenNetwork network, OpenAICompatibleImageRequest request,
                                                      std::stop_token stop = {});

// A failed reply's text for a message: valid UTF-8 or "Unknown error", cut and with the key masked.
QString shownErrorBody(const QByteArray &body, const std::optional<QString> &apiKey);

}  // namespace pellix::imagegen
