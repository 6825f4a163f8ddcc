/*
 * Talks to a server over one long GET for everything incoming and a separate POST for each
 * outgoing message. start() opens the stream, leaves readLoop() running on its own and waits until
 * handleEvent() has stored the endpoint, without which nothing can be sent. Replies travel from
 * the body through the parser and handleEvent() into m_pending, where sendRequest() waits for them
 * by id. start() and stop() both raise m_generation, so a reader of an earlier connection notices
 * that it is outdated and leaves the newer state alone.
 */
#include "mcp/sseclient.h"

#include "async/asyncevent.h"
#include "async/executor.h"
#include "async/sleep.h"
#include "async/taskhandle.h"
#include "mcp/mcperrors.h"
#include "mcp/mcplogging.h"
#include "network/urlerror.h"
#include "text/json.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>



namespace pellix::mcp {

namespace {
// The body of a POST answer is cancelled unread, so a small cap is enough.
constexpr qint64 kPostAnswerBytes = 64 * 1024;
}  // namespace

bool SSEClient::sameOrigin(const QUrl &a, const QUrl &b) {
    const auto effectivePort = [](const QUrl &u) {
        return u.port(u.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
    };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && effectivePort(a) == effectivePort(b);
}

// The constructor is private, so a client is owned by a shared_ptr from the start; start() relies
// on that for weak_from_this().
std::shared_ptr<SSEClient> SSEClient::make(QString serverId, QUrl sseURL, std::shared_ptr<network::HttpTransport> transport,
                                           Options options) {
    return std::shared_ptr<SSEClient>(new SSEClient(std::move(serverId), std::move(sseURL), std::move(transport), options));
}

SSEClient::SSEClient(QString serverId, QUrl sseURL, std::shared_ptr<network::HttpTransport> transport, Options options)
    : m_serverId(std::move(serverId)),
      m_sseURL(std::move(sseURL)),
      m_transport(std::move(transport)),
      m_options(options),
      m_pending(std::make_shared<PendingRequests>(
          [](const QString &message) { return std::make_exception_ptr(SSEError::rpcError(message)); })) {}

// Stopping the connection also stops the posts tied to it, as their stop sources listen to its
// token.
SSEClient::~SSEClient() {
    if (m_connection) m_connection->request_stop();
}

QCoro::Task<void> SSEClient::start(std::stop_token stop) {
    // Held weakly across the network waits: a client dropped meanwhile ends the start.
    const std::weak_ptr<SSEClient> weak = weak_from_this();
    // The previous stream is stopped and outdated before the endpoint is cleared. Otherwise its
    // reader could still store an old endpoint or fail requests made on the new connection.
    if (m_connection) m_connection->request_stop();
    const quint64 generation = ++m_generation;
    auto connection = std::make_shared<std::stop_source>();
    m_connection = connection;
    m_postEndpoint.reset();
    m_endpointRefused = false;

    network::HttpRequest request;
    request.url = m_sseURL;
    request.headers.add("Accept", "text/event-stream");
    // A session stream may stay quiet for as long as the user does nothing.
    request.idleTimeout = std::chrono::milliseconds(0);
    request.totalTimeout = std::chrono::hours(24);
    request.maxBodyBytes = 0;
    request.maxLineBytes = m_options.limits.maxLineBytes;
    // Copied out now, because the client may be gone once the coroutine resumes.
    const auto poll = m_options.endpointPoll;
    const int polls = m_options.endpointPolls;

    // Lives only as long as this coroutine: the caller's stop ends the stream while start() runs,
    // but not after it has returned.
    std::stop_callback onStop(stop, [connection] { connection->request_stop(); });
    auto opening = m_transport->bytes(request, connection->get_token());
    auto body = co_await std::move(opening);
    if (body->response().status != 200) {
        body->cancel();
        throw SSEError::connectionFailed();
    }
    if (weak.expired()) {
        body->cancel();
        std::rethrow_exception(cancellationError());
    }
    // The reader outlives start() and holds the client weakly, so an open stream does not keep the
    // client alive.
    async::spawnNow([weak, generation, body](std::stop_token) { return readLoop(weak, generation, body); });

    // The endpoint is looked for before each sleep, so one that is already there costs no wait.
    // With the default 50 polls of 100 ms the loop gives up after about 5 seconds.
    for (int i = 0;; ++i) {
        {
            // This block drops the strong reference before the sleep; held across it, the
            // reference would keep an abandoned client alive.
            const auto self = weak.lock();
            if (!self || generation != m_generation) std::rethrow_exception(cancellationError());
            if (m_postEndpoint) co_return;
            // Tested after m_postEndpoint, so an accepted endpoint wins even if another one was
            // refused.
            if (m_endpointRefused || i >= polls) {
                connection->request_stop();
                m_connection.reset();
                if (m_endpointRefused) throw SSEError::endpointRefused();
                throw SSEError::noEndpoint();
            }
        }
        const bool waited = co_await async::sleepFor(poll, stop);  // not in the `if`: g++ 12
        if (!waited) std::rethrow_exception(cancellationError());
    }
}

QCoro::Task<void> SSEClient::readLoop(std::weak_ptr<SSEClient> weak, quint64 generation, network::HttpBodyStreamPtr body) {
    std::exception_ptr error;
    std::vector<SSEEvent> events;
    SSELimits limits;
    // Read once up front; if the client is already gone the defaults serve until the loop notices.
    if (auto self = weak.lock()) limits = self->m_options.limits;
    SSEEventParser parser(limits);
    try {
        while (true) {
            auto chunk = co_await body->nextChunk();
            if (!chunk) break;
            parser.feed(*chunk, events);
            // Locked only while the events of one chunk are handled, never while waiting for the
            // next.
            auto self = weak.lock();
            if (!self || self->m_generation != generation) co_return;
            for (const auto &event : events) self->handleEvent(event);
            events.clear();
        }
        parser.finish(events);
    } catch (const SSELimitExceeded &) {
        // Events completed before the breach are still in `events` and are handled below, so their
        // requests get answers before the rest fail with streamTooLarge.
        error = std::make_exception_ptr(SSEError::streamTooLarge());
    } catch (const network::URLError &e) {
        if (e.kind() != network::URLErrorKind::cancelled)
            if (auto self = weak.lock())
                qCInfo(lcMcp).noquote() << "SSE Client (" + self->m_serverId + ") read loop failed: " + e.description();
        events.clear();
    }
    body->cancel();
    auto self = weak.lock();
    // m_pending is shared by all connections of this client, so an outdated reader must not reach
    // endOfStream().
    if (!self || self->m_generation != generation) co_return;
    for (const auto &event : events) self->handleEvent(event);
    self->endOfStream(generation, error);
}

void SSEClient::handleEvent(const SSEEvent &event) {
    if (event.event == QLatin1String("endpoint")) {
        // Strict parsing rejects a malformed URL instead of repairing it. The event is then
        // ignored and start() goes on polling.
        const QUrl given(event.data.trimmed(), QUrl::StrictMode);
        if (!given.isValid()) {
            qCInfo(lcMcp) << "SSE Client received an invalid endpoint URL";
            return;
        }
        const QUrl resolved = m_sseURL.resolved(given);
        // The server may only name a place on its own origin: anything else would post the
        // session's messages to whoever the stream points at.
        if (!sameOrigin(resolved, m_sseURL)) {
            qCWarning(lcMcp).noquote() << "SSE Client (" + m_serverId + ") refused an endpoint on another origin";
            m_endpointRefused = true;
            return;
        }
        m_postEndpoint = resolved;
        qCInfo(lcMcp).noquote() << "SSE Client (" + m_serverId + ") connected";
        return;
    }
    if (event.event != QLatin1String("message")) return;
    const auto message = text::parseJson(event.data.toUtf8());
    // Only single JSON objects are taken; an array or broken JSON is dropped silently.
    if (!message || !message->is_object()) return;
    m_pending->answer(*message);
}

void SSEClient::endOfStream(quint64 generation, std::exception_ptr error) {
    if (generation != m_generation) return;
    // With the endpoint gone, later calls fail at once with noEndpoint instead of waiting for a
    // reply that no stream can bring.
    m_postEndpoint.reset();
    m_pending->failAll(error ? error : std::make_exception_ptr(SSEError::connectionFailed()));
}

// Dereferences m_postEndpoint, so callers check it first.
network::HttpRequest SSEClient::postRequest(const QByteArray &body) const {
    network::HttpRequest request;
    request.url = *m_postEndpoint;
    request.method = "POST";
    request.headers.add("Content-Type", "application/json");
    request.body = body;
    request.maxBodyBytes = kPostAnswerBytes;
    return request;
}

// Nothing of the client is touched after the awaits below, so a call does not keep it alive;
// a client that goes away fails its waiting requests with cancellation.
QCoro::Task<JSONObject> SSEClient::sendRequest(QString method, std::optional<JSONObject> params, std::stop_token stop) {
    if (!m_postEndpoint || !m_connection) throw SSEError::noEndpoint();
    const QString id = jsonrpc::newRequestId();
    const auto request = postRequest(jsonrpc::encode(method, params, id));
    if (stop.stop_requested()) std::rethrow_exception(cancellationError());

    // Registered before the POST starts, because the reply may arrive on the stream before the
    // POST itself is answered.
    auto entry = m_pending->add(id, m_options.requestTimeout, this,
                                [] { return std::make_exception_ptr(SSEError::timeout()); });
    const std::weak_ptr<PendingRequests> pendingRequests = m_pending;

    // The answer comes on the stream; the POST only tells whether the server took it.
    auto postStop = std::make_shared<std::stop_source>();
    std::stop_callback onConnectionStop(m_connection->get_token(), [postStop] { postStop->request_stop(); });
    // Runs apart from the caller, who waits for the stream, and works on copies only. A transport
    // error or a status of 400 and above fails just this id; success does nothing here.
    async::spawnNow([pendingRequests, id, request, transport = m_transport, postStop](std::stop_token) -> QCoro::Task<void> {
        std::exception_ptr failure;
        auto posting = transport->bytes(request, postStop->get_token());
        try {
            auto body = co_await std::move(posting);
            const int status = body->response().status;
            body->cancel();
            if (status >= 400) failure = std::make_exception_ptr(SSEError::connectionFailed());
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) co_return;
        if (auto pending = pendingRequests.lock()) pending->fail(id, failure);
    });

    std::stop_callback onStop(stop, PendingRequests::cancelLater(m_pending, this, id));
    auto answer = PendingRequests::result(entry);
    auto response = co_await std::move(answer);
    // The reply can overtake the POST's own response; a POST still open then is no longer needed.
    postStop->request_stop();
    co_return response;
}

QCoro::Task<void> SSEClient::sendNotification(QString method, std::optional<JSONObject> params, std::stop_token stop) {
    if (!m_postEndpoint || !m_connection) throw SSEError::noEndpoint();
    const auto request = postRequest(jsonrpc::encode(method, params, std::nullopt));
    auto posting = m_transport->bytes(request, stop);
    // No reply will come on the stream, so the POST is awaited here and its failure goes straight
    // to the caller.
    auto body = co_await std::move(posting);
    const int status = body->response().status;
    body->cancel();
    if (status >= 400) throw SSEError::connectionFailed();
}

void SSEClient::stop() {
    // Raised first, so that the ending reader returns without endOfStream() and waiting requests
    // see cancellation, not connectionFailed.
    ++m_generation;
    if (m_connection) m_connection->request_stop();
    m_connection.reset();
    m_postEndpoint.reset();
    m_pending->failAll(cancellationError());
}

}  // namespace pellix::mcp
