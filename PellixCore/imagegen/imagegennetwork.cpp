/*
 * Asks an OpenAI-compatible server for one picture, and looks up stored keys and fetched model
 * ids. The reply is parsed first; inline base64 is tried before a link, and the bytes from either
 * must pass ImageDownsampler::decodes before they are returned. Failures found here leave as
 * ImageGenProviderError, while transport errors pass through, except a refused peer, which counts
 * as no picture. The request's key goes into the POST's Authorization header and is not added to
 * the fetch of a linked picture.
 */
#include "imagegen/imagegennetwork.h"

#include "adapters/adaptererrorbody.h"
#include "async/poolwork.h"
#include "imagegen/imagedownsampler.h"
#include "imagegen/imagegenprovider.h"
#include "imagegen/imagereplyreader.h"
#include "network/httptransport.h"
#include "platform/keychainlane.h"
#include "platform/secretstorage.h"
#include "providers/modelfetchservice.h"

#include <QStringDecoder>
#include <QUrl>

#include <nlohmann/json.hpp>

namespace pellix::imagegen {

using Json = nlohmann::json;

// Without a store the answer is the same empty string as for an absent key, so callers need only
// isEmpty().
QCoro::Task<QString> ImageGenNetwork::key(QString account) const {
    if (!secrets) co_return QString();
    auto reading = platform::readKeyOffThread(secrets, std::move(account));
    // No member is used from here on, so the struct need not outlive the wait.
    const std::optional<QString> stored = co_await std::move(reading);
    co_return stored.value_or(QString());
}

QCoro::Task<QStringList> ImageGenNetwork::keptModelIds(QString providerId,
                                                       std::function<bool(const QString &)> keep) const {
    // Copied before the first co_await; the rest of the coroutine reads only its own frame, not
    // the struct it was called on.
    const auto fetch = modelFetch;
    auto reading = key(providerId);
    const QString stored = co_await std::move(reading);
    QStringList ids;
    // Without a key no list is requested.
    if (stored.isEmpty() || !fetch) co_return ids;
    auto fetching = fetch->fetchModels(providerId, stored, std::nullopt);
    const QStringList fetched = co_await std::move(fetching);
    for (const QString &id : fetched)
        if (keep(id)) ids << id;
    co_return ids;
}

// Runs on the calling thread, so it takes as long as the store's read. A key stored as empty text
// counts as none.
bool ImageGenNetwork::hasKey(const QString &account) const {
    if (!secrets) return false;
    const auto stored = secrets->getKey(account);
    return stored && !stored->isEmpty();
}

QString shownErrorBody(const QByteArray &body, const std::optional<QString> &apiKey) {
    // Stateless makes a character cut off at the end of the body an error instead of keeping its
    // bytes for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() does its work when the result becomes a QString, so hasError() means something only
    // after this line.
    const QString text = decoder.decode(body);
    if (decoder.hasError()) return QStringLiteral("Unknown error");
    QStringList secrets;
    if (apiKey && !apiKey->isEmpty()) secrets << *apiKey;
    return adapters::AdapterErrorBody::shown(text.toUtf8(), secrets);
}

namespace {

// Options that are not set are left out rather than sent as null: steps 30 without a seed gives
// "steps":30 and no "seed" key. toStdString() yields UTF-8, which dump() requires, as it throws on
// invalid text.
QByteArray requestBody(const OpenAICompatibleImageRequest &r) {
    Json body = {{"model", r.modelId.toStdString()}, {"prompt", r.prompt.toStdString()}, {"n", 1}, {"size", "1024x1024"}};
    if (r.steps) body["steps"] = *r.steps;
    if (r.seed) body["seed"] = *r.seed;
    if (r.negativePrompt && !r.negativePrompt->isEmpty()) body["negative_prompt"] = r.negativePrompt->toStdString();
    return QByteArray::fromStdString(body.dump());
}

// A missing port is filled in from the scheme, so an https address without a port equals the same
// host with :443. http and https on one host already differ by scheme.
bool sameOrigin(const QUrl &a, const QUrl &b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(a.scheme() == QLatin1String("https") ? 443 : 80) ==
                                                                     b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

// Whether a link to another origin may be fetched: https, a host, and only public addresses.
// Blocks while it resolves the name.
bool publicPicture(const QUrl &url, const mcp::HostResolver &resolve, const mcp::AddressFilter &allowed) {
    if (url.scheme() != QLatin1String("https") || url.host().isEmpty()) return false;
    // check() refuses by throwing, so whatever it or the resolver throws becomes a plain false.
    try {
        mcp::PublicUrlGuard::check(url, resolve, allowed);
        return true;
    } catch (...) {
        return false;
    }
}

// The picture a reply's link names, or nothing when the link may not be followed or does not
// give a picture; transport errors pass through, except the refusal of a peer.
QCoro::Task<std::optional<QByteArray>> download(ImageGenNetwork network, QUrl url, QUrl base, std::stop_token stop) {
    network::HttpRequest get;
    // The provider's own origin is the address the user gave it; any other must be public,
    // checked again on the peer actually reached.
    if (!sameOrigin(url, base)) {
        // Name lookup blocks, so it runs on the pool; the lambda holds copies because it works on
        // another thread.
        auto vetting = async::onPool<bool>(
            [url, resolve = network.resolveHost, allowed = network.pictureAddressAllowed] {
                return publicPicture(url, resolve, allowed);
            });
        const bool vetted = co_await std::move(vetting);
        if (!vetted) co_return std::nullopt;
        // The name may lead to another address when connecting than it did while vetting. A zone
        // suffix is cut before parsing, "fe80::1%eth0" becoming "fe80::1", and an address that
        // does not parse is refused.
        get.peerCheck = [allowed = network.pictureAddressAllowed](const network::PeerAddress &peer) {
            const auto address = mcp::IPAddress::fromString(peer.ip.section(QLatin1Char('%'), 0, 0));
            return address && allowed(*address);
        };
    }
    get.url = url;
    get.idleTimeout = std::chrono::seconds(ImageGenNetwork::requestTimeoutSeconds);
    get.totalTimeout = network.pictureDeadline;
    get.maxBodyBytes = ImageGenNetwork::maxPictureBytes;
    network::HttpDataReply reply;
    bool refused = false;
    auto fetching = network.transport->data(std::move(get), stop);
    try {
        reply = co_await std::move(fetching);
    } catch (const network::URLError &e) {
        // A refusal during a requested stop is rethrown, so a cancelled run does not end as a
        // missing picture.
        if (e.cause() != network::URLErrorCause::peerRefused || stop.stop_requested()) throw;
        refused = true;
    }
    if (refused) co_return std::nullopt;
    if (reply.response.status < 200 || reply.response.status > 299) co_return std::nullopt;
    // A 2xx answer may still be a web page or an error text, so the status alone does not suffice.
    if (!ImageDownsampler::decodes(reply.body)) co_return std::nullopt;
    co_return reply.body;
}

}  // namespace

QCoro::Task<QByteArray> generateOpenAICompatibleImage(ImageGenNetwork network, OpenAICompatibleImageRequest r,
                                                      std::stop_token stop) {
    const QString name = r.providerName;
    // Joined as text, so baseURL should end without a slash: "/v1" gives "/v1/images/generations".
    // StrictMode rejects a malformed address instead of repairing it.
    const QUrl url(r.baseURL + QStringLiteral("/images/generations"), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        throw ImageGenProviderError::requestFailed(QStringLiteral("Invalid ") + name + QStringLiteral(" URL."));

    network::HttpRequest post;
    post.url = url;
    post.method = "POST";
    post.idleTimeout = std::chrono::seconds(ImageGenNetwork::requestTimeoutSeconds);
    post.maxBodyBytes = ImageGenNetwork::maxReplyBytes;
    // With no key, or an empty one, the header is absent altogether, which suits servers that ask
    // for none.
    if (r.apiKey && !r.apiKey->isEmpty()) post.headers.add("Authorization", "Bearer " + r.apiKey->toUtf8());
    post.headers.add("Content-Type", "application/json");
    post.body = requestBody(r);

    auto sending = network.transport->data(std::move(post), stop);
    const network::HttpDataReply reply = co_await std::move(sending);
    // Tested before the general status check, which would otherwise report it as "error 0".
    if (reply.response.status == 0)
        throw ImageGenProviderError::requestFailed(QStringLiteral("No response from ") + name + QLatin1Char('.'));
    // Only 200 is accepted here, unlike the linked picture, where any 2xx will do.
    if (reply.response.status != 200)
        throw ImageGenProviderError::requestFailed(name + QStringLiteral(" error ") +
                                                   QString::number(reply.response.status) + QStringLiteral(": ") +
                                                   shownErrorBody(reply.body, r.apiKey));

    const QString noImage = name + QStringLiteral("'s response didn't include image data.");
    const auto first = readOpenAICompatibleImageReply(reply.body);
    if (!first) throw ImageGenProviderError::requestFailed(noImage);
    if (first->base64) {
        // Decoded straight from the parser's string, without a copy of the text.
        const QByteArray text = QByteArray::fromRawData(first->base64->data(), qsizetype(first->base64->size()));
        // text borrows the characters of first->base64 and must not outlive it. A stray character
        // fails the decoding instead of being skipped, and a failure here still leaves the link to
        // be tried.
        const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
        if (decoded && ImageDownsampler::decodes(*decoded)) co_return *decoded;
    }
    if (first->url) {
        const QUrl link(*first->url, QUrl::StrictMode);
        // A relative link is not resolved against the server; url is passed on only to compare
        // origins.
        if (link.isValid() && !link.isRelative()) {
            auto fetching = download(network, link, url, stop);
            auto bytes = co_await std::move(fetching);
            if (bytes) co_return std::move(*bytes);
        }
    }
    // Broken base64, an unusable link and a refused or undecodable download all end in this one
    // message.
    throw ImageGenProviderError::requestFailed(noImage);
}

}  // namespace pellix::imagegen
