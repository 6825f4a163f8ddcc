/*
 * Probes model servers with a single request each, and tells whether a base URL would carry a key
 * over plain HTTP to a public host. Malformed addresses are turned away before anything is sent. A
 * network::URLError becomes a failed result, while other exceptions reach the awaiting caller.
 */
#include "Pellix_Mac/settings/connectionchecks.h"

#include "network/urlerror.h"

#include "lan/networklocality.h"
#include "text/textutil.h"

namespace pellix::settings {

std::optional<QUrl> ollamaTagsURL(const QString &host) {
    QString text = host.trimmed();
    while (text.endsWith(QLatin1Char('/'))) text.chop(1);
    text = text::withWebScheme(text);
    text += QLatin1String("/api/tags");
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    return url;
}

QCoro::Task<bool> checkOllama(network::HttpTransport &transport, QString host) {
    const auto url = ollamaTagsURL(host);
    if (!url) co_return false;
    network::HttpRequest request;
    request.url = *url;
    request.totalTimeout = std::chrono::seconds(8);
    request.idleTimeout = std::chrono::seconds(8);
    bool ok = false;
    try {
        auto reply = co_await transport.data(std::move(request));
        ok = reply.response.status == 200;
    } catch (const network::URLError &) {
        ok = false;
    }
    co_return ok;
}

QCoro::Task<ConnectionResult> testCustomProvider(network::HttpTransport &transport, QString baseURL, QString apiKey) {
    const QUrl url(baseURL.trimmed() + QLatin1String("/models"), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        co_return ConnectionResult{false, QStringLiteral("Invalid URL format")};
    network::HttpRequest request;
    request.url = url;
    request.idleTimeout = std::chrono::seconds(10);
    // Without a key the header is left out entirely, not sent with an empty token.
    if (!apiKey.isEmpty()) request.headers.set("Authorization", "Bearer " + apiKey.toUtf8());
    ConnectionResult result;
    try {
        auto reply = co_await transport.data(std::move(request));
        if (reply.response.status == 200) result = {true, QStringLiteral("Connected successfully!")};
        else result = {false, QStringLiteral("Server returned status %1").arg(reply.response.status)};
    } catch (const network::URLError &error) {
        result = {false, error.description()};
    }
    co_return result;
}

bool sendsKeyInTheClear(const QString &baseURL) {
    const QUrl url(baseURL.trimmed());
    if (url.scheme() != QLatin1String("http") || url.host().isEmpty()) return false;
    return lan::NetworkLocalityClassifier::classify(url.host()) == lan::NetworkLocality::publicInternet;
}

}  // namespace pellix::settings
