/*
 * Carries the HTTP exchanges of sign-in over the transport it is given. The three public calls
 * only shape a request, choosing its method, body and headers, and hand it to one private sender.
 * That sender checks the URL, sets the time limits, reads the body chunk by chunk and returns
 * status, headers and body together.
 */
#include "remotemcp/mcpoauthhttp.h"

#include "network/urlerror.h"
#include "remotemcp/mcpwwwauthenticate.h"

namespace pellix::remotemcp {

QCoro::Task<MCPHTTPResult> TransportOAuthHTTP::get(QUrl url) {
    network::HttpRequest request;
    request.url = std::move(url);
    request.headers.set("Accept", "application/json");
    auto sending = send(std::move(request));
    co_return co_await std::move(sending);
}

QCoro::Task<MCPHTTPResult> TransportOAuthHTTP::postForm(QUrl url, QList<std::pair<QString, QString>> fields,
                                                        std::optional<std::pair<QString, QString>> basicAuth) {
    network::HttpRequest request;
    request.url = std::move(url);
    request.method = "POST";
    request.headers.set("Content-Type", "application/x-www-form-urlencoded");
    request.headers.set("Accept", "application/json");
    request.body = MCPOAuthForm::encode(fields).toUtf8();
    if (basicAuth) {
        // Id and secret are each form-encoded before they are joined, as OAuth 2.0 asks for client
        // credentials in a Basic header; base64 then covers the joined pair.
        const QString pair = MCPOAuthForm::encodeComponent(basicAuth->first) + u':' +
                             MCPOAuthForm::encodeComponent(basicAuth->second);
        request.headers.set("Authorization", "Basic " + pair.toUtf8().toBase64());
    }
    auto sending = send(std::move(request));
    co_return co_await std::move(sending);
}

QCoro::Task<MCPHTTPResult> TransportOAuthHTTP::postJSON(QUrl url, text::Json json) {
    network::HttpRequest request;
    request.url = std::move(url);
    request.method = "POST";
    request.headers.set("Content-Type", "application/json");
    request.headers.set("Accept", "application/json");
    request.body = QByteArray::fromStdString(text::writeCompactJson(json, {.escapeSlashes = false}));
    auto sending = send(std::move(request));
    co_return co_await std::move(sending);
}

QCoro::Task<MCPHTTPResult> TransportOAuthHTTP::send(network::HttpRequest request) {
    if (!request.url.isValid() || request.url.isEmpty())
        throw MCPRemoteURLPolicy::Refusal(MCPRemoteURLPolicy::Refusal::Case::invalidURL);
    MCPRemoteURLPolicy::check(request.url, m_origin, m_resolve);
    request.idleTimeout = std::chrono::seconds(20);
    request.totalTimeout = m_resourceTimeout;
    request.maxBodyBytes = 0;  // capped below, so the limit is exact
    MCPRemoteSessionDelegate(m_origin, false, m_resolve).apply(request);
    auto sending = m_transport->bytes(std::move(request));
    auto body = co_await std::move(sending);
    const auto &response = body->response();
    // A declared length over the cap ends the exchange before any chunk is read. A header that is
    // missing or not a number (toLongLong gives 0) passes here and leaves the decision to the
    // running count below.
    if (const auto length = response.headers.value("Content-Length"); length && length->toLongLong() > m_maxBytes) {
        body->cancel();
        throw network::URLError(network::URLErrorKind::badServerResponse, network::URLErrorCause::bodyTooLarge);
    }
    MCPHTTPResult result;
    for (;;) {
        auto reading = body->nextChunk();
        const auto chunk = co_await std::move(reading);
        if (!chunk) break;
        result.body += *chunk;
        // The count is taken after appending, so a body of exactly m_maxBytes is accepted and one
        // byte more cancels it.
        if (result.body.size() > m_maxBytes) {
            body->cancel();
            throw network::URLError(network::URLErrorKind::badServerResponse, network::URLErrorCause::bodyTooLarge);
        }
    }
    result.status = response.status;
    // Names are lower-cased so that callers can look them up in one spelling. When a name occurs
    // twice, insert replaces the value and the later field wins.
    for (const auto &[name, value] : response.headers.fields())
        result.headers.insert(QString::fromUtf8(name).toLower(), QString::fromUtf8(value));
    co_return result;
}

}  // namespace pellix::remotemcp
