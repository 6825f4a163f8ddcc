/*
 * Sends each JSON-RPC message as its own POST and returns the object that answers it, taken from a
 * plain JSON body or an event stream. start(), sendRequest() and sendNotification() share post(),
 * which puts the current protocol version and session id on the request and picks up a session id
 * from the reply. start() must have its answer before sendRequest() accepts anything. When an
 * event stream ends without the answer, readEventStream() asks for the rest from the last event
 * id, a limited number of times. stop() forgets the session at once and leaves the closing DELETE
 * to run on its own.
 */
#include "mcp/streamablehttpclient.h"

#include "async/sleep.h"
#include "async/taskhandle.h"
#include "mcp/mcperrors.h"
#include "network/urlerror.h"
#include "text/json.h"

#include <algorithm>

namespace pellix::mcp {

namespace {
constexpr qsizetype kErrorBodyCharacters = 400;

// The first reply in the events that answers the request (objects with "method" are the
// server's own requests and notifications).
std::optional<text::Json> answerIn(const std::vector<SSEEvent> &events, const QString &id) {
    for (const auto &event : events) {
        const auto message = text::parseJson(event.data.toUtf8());
        // Servers may interleave other traffic on the stream, so data that is not a JSON object is
        // skipped rather than treated as a failure.
        if (!message || !message->is_object() || message->contains("method")) continue;
        if (jsonrpc::responseId(*message) == id) return message;
    }
    return std::nullopt;
}

// An RPC error becomes an exception, so callers of post() only see successful replies. The object
// still has "result" inside it, which is where start() looks for the version.
JSONObject finished(const text::Json &message) {
    auto outcome = jsonrpc::outcome(message);
    if (outcome.errorMessage) throw StreamableHTTPError::rpcError(*outcome.errorMessage);
    return std::move(*outcome.response);
}
}  // namespace

std::shared_ptr<StreamableHTTPClient> StreamableHTTPClient::make(QString serverId, QUrl endpoint,
                                                                 QHash<QString, QString> headers,
                                                                 std::shared_ptr<network::HttpTransport> transport,
                                                                 Options options) {
    return std::shared_ptr<StreamableHTTPClient>(new StreamableHTTPClient(
        std::move(serverId), std::move(endpoint), std::move(headers), std::move(transport), options));
}

StreamableHTTPClient::StreamableHTTPClient(QString serverId, QUrl endpoint, QHash<QString, QString> headers,
                                           std::shared_ptr<network::HttpTransport> transport, Options options)
    : m_serverId(std::move(serverId)),
      m_endpoint(std::move(endpoint)),
      m_extraHeaders(std::move(headers)),
      m_transport(std::move(transport)),
      m_options(std::move(options)),
      m_negotiated(m_options.requestedProtocolVersion) {}

void StreamableHTTPClient::addExtraHeaders(network::HttpHeaders &headers) const {
    for (auto it = m_extraHeaders.cbegin(); it != m_extraHeaders.cend(); ++it)
        headers.set(it.key().toUtf8(), it.value().toUtf8());
}

// A reply without the header, or with an empty one, leaves the current id in place.
void StreamableHTTPClient::adoptSession(const network::HttpResponse &response) {
    const auto session = response.headers.value("Mcp-Session-Id");
    if (session && !session->isEmpty()) m_sessionId = QString::fromUtf8(*session);
}

QCoro::Task<void> StreamableHTTPClient::start(std::stop_token stop) {
    // Keeps the client alive until the coroutine ends, even if its owner lets go during an await.
    auto self = shared_from_this();
    // Tasks are named before they are awaited: g++ 12 may destroy temporaries of an awaited call early.
    auto initialize = post(QStringLiteral("initialize"), jsonrpc::initializeParams(m_options.requestedProtocolVersion),
                           jsonrpc::newRequestId(), true, stop);
    const auto reply = co_await std::move(initialize);
    // A missing, non-string or empty version is tolerated: m_negotiated then keeps the requested
    // version it was constructed with.
    if (const auto result = reply[QStringLiteral("result")]; result && result->is_object()) {
        const auto version = result->find("protocolVersion");
        if (version != result->end() && version->is_string() && !version->get<std::string>().empty())
            m_negotiated = QString::fromStdString(version->get<std::string>());
    }
    // Set only after the reply arrived, so a failed handshake leaves sendRequest() closed. It
    // comes before the notice because the outcome of the notice does not matter.
    m_initialized = true;
    auto notice = post(QStringLiteral("notifications/initialized"), std::nullopt, std::nullopt, false, stop);
    try {
        co_await std::move(notice);
    } catch (...) {
        // The server has what it needs; a lost notice does not undo the session.
    }
}

QCoro::Task<JSONObject> StreamableHTTPClient::sendRequest(QString method, std::optional<JSONObject> params,
                                                          std::stop_token stop) {
    auto self = shared_from_this();
    if (!m_initialized) throw StreamableHTTPError::notInitialized();
    auto request = post(std::move(method), std::move(params), jsonrpc::newRequestId(), true, stop);
    co_return co_await std::move(request);
}

QCoro::Task<void> StreamableHTTPClient::sendNotification(QString method, std::optional<JSONObject> params,
                                                         std::stop_token stop) {
    auto self = shared_from_this();
    auto notice = post(std::move(method), std::move(params), std::nullopt, false, stop);
    co_await std::move(notice);
}

// Takes no shared_from_this() of its own: the three callers hold one across the await. An id must
// be given whenever expectsResponse is true, because the event stream branch dereferences it.
QCoro::Task<JSONObject> StreamableHTTPClient::post(QString method, std::optional<JSONObject> params,
                                                   std::optional<QString> id, bool expectsResponse, std::stop_token stop) {
    network::HttpRequest request;
    request.url = m_endpoint;
    request.method = "POST";
    request.headers.add("Content-Type", "application/json");
    request.headers.add("Accept", "application/json, text/event-stream");
    request.headers.add("MCP-Protocol-Version", m_negotiated.toUtf8());
    if (m_sessionId) request.headers.add("Mcp-Session-Id", m_sessionId->toUtf8());
    addExtraHeaders(request.headers);
    request.body = jsonrpc::encode(method, params, id);
    request.maxLineBytes = m_options.streamLimits.maxLineBytes;
    request.maxBodyBytes = 0;

    auto opening = m_transport->bytes(request, stop);
    auto body = co_await std::move(opening);
    const auto &response = body->response();
    // Runs before the status check, so an id sent with an error reply is adopted as well.
    adoptSession(response);
    if (response.status < 200 || response.status > 299) {
        QString start;
        // Lines are added whole and without separators, so the text can run past the limit by the
        // length of the last line. With 390 characters collected, another line is still read.
        while (start.size() <= kErrorBodyCharacters) {
            const auto line = co_await body->nextLine();
            if (!line) break;
            start += QString::fromUtf8(*line);
        }
        body->cancel();
        throw StreamableHTTPError::badStatus(response.status, start);
    }
    // For a notification any 2xx status is success, and the body is dropped unread.
    if (!expectsResponse) {
        body->cancel();
        co_return JSONObject{};
    }
    // 202 only says the message was accepted. A request needs an answer, so this counts as none.
    if (response.status == 202) {
        body->cancel();
        throw StreamableHTTPError::noResponse();
    }
    const QByteArray contentType = response.headers.value("Content-Type").value_or(QByteArray()).toLower();
    // Lower-cased and searched by substring, so a value such as "Text/Event-Stream; charset=utf-8"
    // matches too. Any other type, or none, is read as one JSON document.
    if (contentType.contains("text/event-stream")) {
        auto reading = readEventStream(body, *id, stop);
        co_return co_await std::move(reading);
    }

    QByteArray whole;
    while (true) {
        auto chunk = co_await body->nextChunk();
        if (!chunk) break;
        whole += *chunk;
        // Checked after each chunk, so memory use goes past the limit by one chunk at most. A
        // reply of exactly the limit passes.
        if (whole.size() > m_options.maxJsonReplyBytes) {
            body->cancel();
            throw StreamableHTTPError::replyTooLarge();
        }
    }
    const auto message = text::parseJson(whole);
    if (!message) throw StreamableHTTPError::noResponse();
    if (!message->is_object()) throw StreamableHTTPError::noResponse();
    co_return finished(*message);
}

QCoro::Task<JSONObject> StreamableHTTPClient::readEventStream(network::HttpBodyStreamPtr body, QString id,
                                                              std::stop_token stop) {
    // Lives outside the loop because the last event id and the retry time must carry over from one
    // stream to the next.
    SSEEventParser parser(m_options.streamLimits);
    std::vector<SSEEvent> events;
    int resumed = 0;
    while (true) {
        try {
            while (true) {
                auto chunk = co_await body->nextChunk();
                if (!chunk) break;
                parser.feed(*chunk, events);
                // Looked for after each chunk, since a server may keep the stream open after it
                // has answered.
                if (auto answer = answerIn(events, id)) {
                    body->cancel();
                    co_return finished(*answer);
                }
                events.clear();
            }
            // Lets the parser hand over what it still holds at the end of the stream; the check
            // after the try block looks at those events.
            parser.finish(events);
        } catch (const SSELimitExceeded &) {
            body->cancel();
            throw StreamableHTTPError::replyTooLarge();
        } catch (const network::URLError &e) {
            // A dropped stream that named its events can be picked up again below.
            if (stop.stop_requested() || !parser.lastEventId()) throw;
        }
        // Also reached after a dropped connection, when finish() was skipped.
        if (auto answer = answerIn(events, id)) co_return finished(*answer);
        events.clear();

        // The server ended the stream before answering; one that numbered its events keeps
        // them, so the rest is asked for from the last one seen.
        if (!parser.lastEventId() || resumed >= m_options.maxResumptions) throw StreamableHTTPError::noResponse();
        // resumed limits this one request, while m_resumptions adds up over the life of the
        // client. With maxResumptions at 3, the fourth stream to end unanswered raises noResponse.
        ++resumed;
        ++m_resumptions;
        // The server's retry time is honoured within 0 to 5 seconds: 12000 becomes 5000, and no
        // value gives 500.
        const qint64 wait = std::clamp<qint64>(parser.retryMilliseconds().value_or(500), 0, 5000);
        const bool waited = co_await async::sleepFor(std::chrono::milliseconds(wait), stop);  // not in the `if`: g++ 12
        if (!waited)
            throw network::URLError(network::URLErrorKind::cancelled);

        network::HttpRequest request;
        request.url = m_endpoint;
        request.headers.add("Accept", "text/event-stream");
        request.headers.add("Last-Event-ID", parser.lastEventId()->toUtf8());
        request.headers.add("MCP-Protocol-Version", m_negotiated.toUtf8());
        if (m_sessionId) request.headers.add("Mcp-Session-Id", m_sessionId->toUtf8());
        addExtraHeaders(request.headers);
        request.maxLineBytes = m_options.streamLimits.maxLineBytes;
        request.maxBodyBytes = 0;
        auto resuming = m_transport->bytes(request, stop);
        // Replaces the ended stream, and the loop goes on reading with the same parser and the
        // same request id.
        body = co_await std::move(resuming);
        if (body->response().status != 200) {
            body->cancel();
            throw StreamableHTTPError::noResponse();
        }
    }
}

// Does not wait for the server. The session is cleared before returning, and without a session id
// no request is sent.
void StreamableHTTPClient::stop() {
    if (m_sessionId) {
        network::HttpRequest request;
        request.url = m_endpoint;
        request.method = "DELETE";
        request.headers.add("Mcp-Session-Id", m_sessionId->toUtf8());
        addExtraHeaders(request.headers);
        request.maxBodyBytes = 64 * 1024;
        // Captures the transport and a copy of the request instead of the client, so the DELETE
        // can outlive it.
        async::spawnNow([transport = m_transport, request](std::stop_token) -> QCoro::Task<void> {
            auto deleting = transport->data(request);
            try {
                co_await std::move(deleting);
            } catch (...) {
                // Ending the session is a courtesy; the server forgets it on its own too.
            }
        });
    }
    m_sessionId.reset();
    m_initialized = false;
}

}  // namespace pellix::mcp
