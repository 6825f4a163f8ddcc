#include "remotemcp/mcplegacyssetransport.h"

#include "async/exceptions.h"
#include "async/executor.h"
#include "async/racetimeout.h"
#include "async/sleep.h"
#include "async/taskhandle.h"
#include "mcp/pendingrequests.h"
#include "remotemcp/mcpremoteclient.h"
#include "remotemcp/mcpremoteerror.h"
#include "text/json.h"

namespace pellix::remotemcp {

using text::Json;

void LegacySSETransport::Waiter::succeed(Json value) {
    if (settled) return;
    settled = true;
    reply = std::move(value);
    timer.request_stop();
    done.set();
}

void LegacySSETransport::Waiter::fail(std::exception_ptr failure) {
    if (settled) return;
    settled = true;
    error = std::move(failure);
    timer.request_stop();
    done.set();
}

std::shared_ptr<LegacySSETransport> LegacySSETransport::make(Config config) {
    return std::shared_ptr<LegacySSETransport>(new LegacySSETransport(std::move(config)));
}

LegacySSETransport::LegacySSETransport(Config config)
    : m_config(std::move(config)), m_context(async::currentThreadContext()) {}

LegacySSETransport::~LegacySSETransport() {
    if (m_stream) m_stream->cancel();
}

QCoro::Task<std::optional<QString>> LegacySSETransport::currentToken() {
    if (!m_config.auth) co_return std::nullopt;
    auto auth = m_config.auth;
    auto asking = auth->currentAccessToken();
    co_return co_await std::move(asking);
}

network::HttpRequest LegacySSETransport::makeRequest(const QUrl &url, const QByteArray &method,
                                                     const QByteArray &headerName, const QByteArray &headerValue,
                                                     const std::optional<QString> &token) const {
    network::HttpRequest request;
    request.url = url;
    request.method = method;
    request.headers.set(headerName, headerValue);
    for (auto it = m_config.headers.cbegin(); it != m_config.headers.cend(); ++it)
        request.headers.set(it.key().toUtf8(), it.value().toUtf8());
    if (token) request.headers.set("Authorization", "Bearer " + token->toUtf8());
    if (m_config.delegate) m_config.delegate->apply(request);
    return request;
}

// ---- start ------------------------------------------------------------------------------

QCoro::Task<void> LegacySSETransport::start(std::stop_token stop) {
    auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        auto asking = currentToken();
        const auto token = co_await std::move(asking);
        network::HttpRequest request = makeRequest(m_config.sseURL, "GET", "Accept", "text/event-stream", token);
        // The stream may stay quiet for as long as the user does nothing; only its head is timed.
        request.idleTimeout = std::chrono::milliseconds(0);
        request.maxBodyBytes = 0;  // the parser's stream limit applies
        request.maxLineBytes = m_config.limits.maxLineBytes + 2;
        auto transport = m_config.transport;
        auto opening = async::raceTimeout<network::HttpBodyStreamPtr>(
            m_config.requestTimeout,
            [transport, request](std::stop_token st) { return transport->bytes(request, st); }, stop);
        const auto opened = co_await std::move(opening);
        if (!opened) throw network::URLError(network::URLErrorKind::timedOut);
        const network::HttpBodyStreamPtr body = *opened;
        const auto &response = body->response();
        if (response.status != 200) body->cancel();
        if (response.status == 401 || response.status == 403)
            throw MCPRemoteError::signInRequired(RemoteCopy::signInOrHeaders());
        if (response.status != 200) throw MCPRemoteError::httpStatus(response.status, {});
        const auto type = response.headers.value("Content-Type");
        if (!type || !type->toLower().contains("text/event-stream")) {
            body->cancel();
            throw MCPRemoteError::noResponse();
        }
        if (m_stream) m_stream->cancel();
        m_stream = body;
        m_ended = false;
        const auto limits = m_config.limits;
        std::weak_ptr<LegacySSETransport> weak = weak_from_this();
        async::spawnOnMain([weak, body, limits](std::stop_token) { return readStream(weak, body, limits); });

        auto waiting = waitForEndpoint(stop);
        co_await std::move(waiting);

        JSONObject params;
        params.value = Json{{"protocolVersion", protocolVersion},
                            {"capabilities", Json::object()},
                            {"clientInfo", {{"name", "Pellix"}, {"version", MCPRemoteClient::clientVersion()}}}};
        auto initializing = send(QStringLiteral("initialize"), params, stop);
        const JSONObject reply = co_await std::move(initializing);
        const auto result = reply.value.find("result");
        m_capabilities = Json::object();
        if (result != reply.value.end() && result->is_object())
            if (const auto caps = result->find("capabilities"); caps != result->end() && caps->is_object())
                m_capabilities = *caps;

        auto notifying = post(QStringLiteral("notifications/initialized"), std::nullopt, std::nullopt, stop);
        co_await std::move(notifying);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        LegacySSETransport::stop();
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> LegacySSETransport::waitForEndpoint(std::stop_token stop) {
    if (m_postURL) co_return;
    if (m_ended) throw MCPRemoteError::streamEnded();
    if (stop.stop_requested()) std::rethrow_exception(mcp::cancellationError());
    auto waiter = std::make_shared<Waiter>();
    if (m_endpointWaiter) m_endpointWaiter->fail(mcp::cancellationError());
    m_endpointWaiter = waiter;
    armTimer(waiter, std::nullopt, m_config.endpointTimeout,
             [] { return std::make_exception_ptr(MCPRemoteError::legacyTransportFailed(QStringLiteral("no endpoint announced"))); });
    std::stop_callback onStop(stop, cancelOnStop(waiter, std::nullopt));
    co_await waiter->done.wait();
    if (m_endpointWaiter == waiter) m_endpointWaiter.reset();
    if (waiter->error) std::rethrow_exception(waiter->error);
}

// ---- the stream -------------------------------------------------------------------------

QCoro::Task<void> LegacySSETransport::readStream(std::weak_ptr<LegacySSETransport> weak, network::HttpBodyStreamPtr body,
                                                 MCPSSEParser::Limits limits) {
    MCPSSEParser parser(limits);
    std::exception_ptr error;
    try {
        for (;;) {
            auto reading = body->nextChunk();
            const auto chunk = co_await std::move(reading);
            if (!chunk) break;
            for (const char byte : *chunk) {
                const auto event = parser.feed(byte);
                if (!event) continue;
                const auto self = weak.lock();
                if (!self) {
                    body->cancel();
                    co_return;
                }
                self->handle(*event);
            }
        }
    } catch (...) {
        error = std::current_exception();
    }
    body->cancel();
    if (const auto self = weak.lock())
        self->endOfStream(body, error ? error : std::make_exception_ptr(MCPRemoteError::streamEnded()));
}

void LegacySSETransport::handle(const MCPSSEEvent &event) {
    if (event.event == u"endpoint") {
        std::exception_ptr refusal;
        QUrl resolved;
        const QUrl given(event.data.trimmed());
        if (given.isValid()) resolved = m_config.sseURL.resolved(given);
        if (!given.isValid() || !resolved.isValid() || resolved.scheme().isEmpty()) {
            refusal = std::make_exception_ptr(MCPRemoteURLPolicy::Refusal(MCPRemoteURLPolicy::Refusal::Case::invalidURL));
        } else if (!MCPRemoteURLPolicy::sameOrigin(resolved, m_config.sseURL)) {
            refusal = std::make_exception_ptr(
                MCPRemoteURLPolicy::Refusal(MCPRemoteURLPolicy::Refusal::Case::redirectToAnotherOrigin));
        } else {
            try {
                MCPRemoteURLPolicy::check(resolved, m_config.origin, m_config.resolve);
            } catch (const MCPRemoteURLPolicy::Refusal &) {
                refusal = std::current_exception();
            }
        }
        const auto waiter = std::exchange(m_endpointWaiter, nullptr);
        if (refusal) {
            if (waiter) waiter->fail(refusal);
            return;
        }
        m_postURL = resolved;
        if (waiter) waiter->succeed(Json::object());
        return;
    }
    if (event.event != u"message") return;
    const auto message = text::parseJson(event.data.toUtf8());
    // Requests and notifications of the server are neither answered nor passed on.
    if (!message || !message->is_object() || message->empty() || message->contains("method")) return;
    const QString id = mcp::jsonrpc::responseId(*message).value_or(QString());
    const auto waiter = m_pending.take(id);
    if (waiter) waiter->succeed(*message);
}

void LegacySSETransport::endOfStream(const network::HttpBodyStreamPtr &body, std::exception_ptr error) {
    if (body != m_stream) return;
    m_stream.reset();
    m_ended = true;
    fail(error);
}

void LegacySSETransport::fail(std::exception_ptr error) {
    const bool overLimit = async::holds<MCPSSEFailure>(error);
    if (const auto waiter = std::exchange(m_endpointWaiter, nullptr))
        waiter->fail(overLimit ? std::make_exception_ptr(MCPRemoteError::eventTooLarge()) : error);
    const auto pending = std::exchange(m_pending, {});
    for (const auto &waiter : pending)
        waiter->fail(std::make_exception_ptr(overLimit ? MCPRemoteError::eventTooLarge() : MCPRemoteError::streamEnded()));
}

void LegacySSETransport::stop() {
    if (auto stream = std::exchange(m_stream, nullptr)) stream->cancel();
    m_ended = true;
    fail(std::make_exception_ptr(MCPRemoteError::streamEnded()));
}

// ---- waits ------------------------------------------------------------------------------

void LegacySSETransport::settle(const std::optional<QString> &id, const std::shared_ptr<Waiter> &waiter,
                                std::exception_ptr error) {
    if (id && m_pending.value(*id) == waiter) m_pending.remove(*id);
    if (!id && m_endpointWaiter == waiter) m_endpointWaiter.reset();
    waiter->fail(std::move(error));
}

void LegacySSETransport::armTimer(std::shared_ptr<Waiter> waiter, std::optional<QString> id,
                                  std::chrono::milliseconds after, std::function<std::exception_ptr()> error) {
    std::weak_ptr<LegacySSETransport> weak = weak_from_this();
    async::spawnOnMain([weak, waiter, id, after, error](std::stop_token) -> QCoro::Task<void> {
        const bool elapsed = co_await async::sleepFor(after, waiter->timer.get_token());
        if (!elapsed) co_return;
        if (const auto self = weak.lock()) self->settle(id, waiter, error());
        else waiter->fail(error());
    });
}

// A stop may be requested on any thread, and inside the caller's own call: the wait ends on a
// later turn of this transport's thread.
std::function<void()> LegacySSETransport::cancelOnStop(std::shared_ptr<Waiter> waiter, std::optional<QString> id) {
    std::weak_ptr<LegacySSETransport> weak = weak_from_this();
    return [weak, waiter, id, context = m_context] {
        context->post([weak, waiter, id] {
            if (const auto self = weak.lock()) self->settle(id, waiter, mcp::cancellationError());
            else waiter->fail(mcp::cancellationError());
        });
    };
}

// ---- requests ---------------------------------------------------------------------------

QCoro::Task<JSONObject> LegacySSETransport::send(QString method, std::optional<JSONObject> params, std::stop_token stop) {
    auto self = shared_from_this();
    // With the stream gone no reply can come; say so now rather than after the time-out.
    if (m_ended) throw MCPRemoteError::streamEnded();
    if (!m_postURL) throw MCPRemoteError::notStarted();
    const QString id = QStringLiteral("sse-") + QString::number(++m_counter);
    if (stop.stop_requested()) std::rethrow_exception(mcp::cancellationError());
    auto waiter = std::make_shared<Waiter>();
    m_pending.insert(id, waiter);
    armTimer(waiter, id, m_config.responseTimeout, [] { return std::make_exception_ptr(MCPRemoteError::noResponse()); });
    std::weak_ptr<LegacySSETransport> weak = weak_from_this();
    async::spawnOnMain([weak, method, params, id, waiter](std::stop_token) -> QCoro::Task<void> {
        auto transport = weak.lock();
        if (!transport) co_return;
        std::exception_ptr failure;
        try {
            auto posting = transport->post(method, params, id);
            co_await std::move(posting);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) transport->settle(id, waiter, failure);
    });
    std::stop_callback onStop(stop, cancelOnStop(waiter, id));
    co_await waiter->done.wait();
    if (waiter->error) std::rethrow_exception(waiter->error);
    Json reply = std::move(*waiter->reply);
    if (m_config.checkReply) reply = m_config.checkReply(std::move(reply), method);
    co_return JSONObject{std::move(reply)};
}

QCoro::Task<void> LegacySSETransport::post(QString method, std::optional<JSONObject> params, std::optional<QString> id,
                                           std::stop_token stop) {
    auto self = shared_from_this();
    if (!m_postURL) throw MCPRemoteError::notStarted();
    const QUrl url = *m_postURL;
    Json body{{"jsonrpc", "2.0"}, {"method", method}};
    if (id) body["id"] = *id;
    if (params) body["params"] = params->value;
    auto asking = currentToken();
    const auto token = co_await std::move(asking);
    network::HttpRequest request = makeRequest(url, "POST", "Content-Type", "application/json", token);
    request.body = QByteArray::fromStdString(text::writeCompactJson(body, {.escapeSlashes = false}));
    request.idleTimeout = m_config.requestTimeout;
    auto transport = m_config.transport;
    auto sending = transport->bytes(std::move(request), stop);
    const auto answer = co_await std::move(sending);
    const int status = answer->response().status;
    answer->cancel();  // replies come on the stream only
    if (status == 401 || status == 403) throw MCPRemoteError::signInRequired(RemoteCopy::signInOrHeaders());
    if (status < 200 || status > 299) throw MCPRemoteError::httpStatus(status, {});
}

}  // namespace pellix::remotemcp
