/*
 * Talks JSON-RPC to a remote MCP server over HTTP, settling at start which protocol generation
 * both sides share. Negotiation tries the modern protocol first, then the legacy handshake, then
 * the older SSE transport, and the era it settles on decides how later messages are built. A
 * request passes through layers that each handle one kind of trouble: resending after a lost
 * connection, renewing an expired session, recovering from refused authorisation, and finally the
 * exchange itself, whose reply is plain JSON or an event stream. Raw HTTP failures stay internal
 * until a layer can interpret them. Start must succeed before requests or notifications are sent,
 * and stop drops the session and the negotiated era.
 */
#include "remotemcp/mcpremoteclient.h"

#include "async/exceptions.h"
#include "async/poolwork.h"
#include "async/sleep.h"
#include "async/taskhandle.h"
#include "remotemcp/mcpremoteerror.h"
#include "network/urlerror.h"
#include "text/json.h"

#include <QCoreApplication>
#include <QUuid>

#include <cmath>
#include <limits>

namespace pellix::remotemcp {

using text::Json;
using text::stringListMember;
using text::stringMember;

namespace {
// Limits how much of a failed response is read; its body serves only to find an error object or to
// report the failure.
constexpr qsizetype kFailureBodyBytes = 8192;

// A fractional number or a numeric string counts as absent, so callers choose their own default.
std::optional<qint64> intValue(const Json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<qint64>();
}
// Gives an empty object instead of nothing, so nested lookups can be chained without checks in
// between.
Json objectValue(const Json &object, const char *key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_object() ? *it : Json::object();
}
// A negotiation error in an HTTP failure's body: a JSON-RPC error with one of the three codes.
std::optional<Json> negotiationError(const QByteArray &body) {
    const auto parsed = text::parseJson(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    // An error member that is missing or not an object becomes an empty one, which has no code and
    // so ends in nullopt.
    const Json error = objectValue(*parsed, "error");
    const auto code = intValue(error, "code");
    if (code && (*code == -32020 || *code == -32021 || *code == -32022)) return error;
    return std::nullopt;
}
// Accepts an error object with any code or none, unlike negotiationError; discover therefore asks
// for it only after the narrower checks.
std::optional<Json> rpcErrorIn(const QByteArray &body) {
    const auto parsed = text::parseJson(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto it = parsed->find("error");
    if (it == parsed->end() || !it->is_object()) return std::nullopt;
    return *it;
}
// Checks for the characters HTTP allows in a header name: "X-Region" passes, while "my region" and
// an empty string do not.
bool isHttpToken(const QString &text) {
    if (text.isEmpty()) return false;
    static const QString extra = QStringLiteral("!#$%&'*+-.^_`|~");
    for (const QChar c : text) {
        // Must come before isLetterOrNumber, which also accepts letters and digits of other
        // scripts.
        if (c.unicode() > 127) return false;
        if (!c.isLetterOrNumber() && !extra.contains(c)) return false;
    }
    return true;
}
// A cancelled URLError whose cause is peerRefused is not counted, so it is handled as a failure
// rather than as the caller's wish to stop.
bool isCancellation(const std::exception_ptr &error) {
    const auto e = async::exceptionAs<network::URLError>(error);
    return e && e->kind() == network::URLErrorKind::cancelled && e->cause() != network::URLErrorCause::peerRefused;
}
}  // namespace

// The client has to live in a shared_ptr: its coroutines call shared_from_this, which throws on an
// object that no shared_ptr owns.
std::shared_ptr<MCPRemoteClient> MCPRemoteClient::make(QString serverId, QUrl endpoint, QHash<QString, QString> headers,
                                                       MCPRemoteURLPolicy::Origin origin,
                                                       std::shared_ptr<MCPAccessTokenProviding> auth,
                                                       MCPSSEParser::Limits limits,
                                                       std::shared_ptr<network::HttpTransport> transport, Options options) {
    return std::shared_ptr<MCPRemoteClient>(new MCPRemoteClient(std::move(serverId), std::move(endpoint), std::move(headers),
                                                                std::move(origin), std::move(auth), limits,
                                                                std::move(transport), std::move(options)));
}

namespace {
// The origin set for tests wins; otherwise a discovered origin is replaced by a fresh discovered()
// value and other kinds are passed on as they are.
MCPRemoteURLPolicy::Origin delegateOrigin(const MCPRemoteURLPolicy::Origin &origin,
                                          const std::optional<MCPRemoteURLPolicy::Origin> &forTests) {
    if (forTests) return *forTests;
    if (origin.kind == MCPRemoteURLPolicy::Origin::Kind::discovered) return MCPRemoteURLPolicy::Origin::discovered();
    return origin;
}
}  // namespace

// The delegate reads the options from m_options, since the parameter has been moved from by then.
// Members are initialised in the order of their declaration, so m_options has to be declared
// before m_delegate.
MCPRemoteClient::MCPRemoteClient(QString serverId, QUrl endpoint, QHash<QString, QString> headers,
                                 MCPRemoteURLPolicy::Origin origin, std::shared_ptr<MCPAccessTokenProviding> auth,
                                 MCPSSEParser::Limits limits, std::shared_ptr<network::HttpTransport> transport,
                                 Options options)
    : m_serverId(std::move(serverId)),
      m_endpoint(std::move(endpoint)),
      m_extraHeaders(std::move(headers)),
      m_origin(origin),
      m_auth(std::move(auth)),
      m_limits(limits),
      m_transport(std::move(transport)),
      m_options(std::move(options)),
      m_delegate(delegateOrigin(origin, m_options.delegateOriginForTests), true, m_options.resolve) {}

// Falls back to "0" so that the client info sent to servers carries a non-empty version.
QString MCPRemoteClient::clientVersion() {
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("0") : version;
}

// Joins eight random hex digits and a running counter, for example "3fa85f64-7". The counter alone
// keeps ids distinct within this client.
QString MCPRemoteClient::nextRequestId() {
    ++m_requestCounter;
    return QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toLower() + u'-' + QString::number(m_requestCounter);
}

// ---- lifecycle --------------------------------------------------------------------------

QCoro::Task<void> MCPRemoteClient::start(std::stop_token stop) {
    // The coroutine frame holds this pointer, so the client survives each suspension even if the
    // caller lets go of it meanwhile. The other coroutines here do the same.
    auto self = shared_from_this();
    // A repeated start on a negotiated client does nothing.
    if (m_started && m_era.kind != EraKind::unknown) co_return;
    // The check may resolve a name, which blocks: on the pool, never on the caller's thread.
    struct Checked {
        std::exception_ptr refusal;  // a task cannot carry an exception_ptr as its value
    };
    auto checking = async::onPool<Checked>([url = m_endpoint, origin = m_origin, resolve = m_options.resolve] {
        try {
            MCPRemoteURLPolicy::check(url, origin, resolve);
            return Checked{};
        } catch (...) {
            // Brought back as a value and rethrown after the await, so that the caller sees the
            // original exception.
            return Checked{std::current_exception()};
        }
    });
    const Checked checked = co_await std::move(checking);
    if (checked.refusal) std::rethrow_exception(checked.refusal);
    auto discovering = discover(stop);
    co_await std::move(discovering);
    // Set only once negotiation has succeeded. After a failure the flag is still false, so
    // requests are refused and start can be called again.
    m_started = true;
}

// Returns without waiting for the network. The DELETE that ends a legacy session is built while
// the session id is still known and is sent by a separate task.
void MCPRemoteClient::stop() {
    m_started = false;
    if (m_era.kind == EraKind::legacy && m_sessionId) {
        network::HttpRequest request;
        request.url = m_endpoint;
        request.method = "DELETE";
        request.idleTimeout = std::chrono::seconds(60);
        request.headers.set("MCP-Session-Id", m_sessionId->toUtf8());
        addExtraHeaders(request.headers);
        m_delegate.apply(request);
        // Captures the transport and the finished request but not the client, so the DELETE does
        // not depend on the client still existing.
        async::spawnOnMain([transport = m_transport, request](std::stop_token) -> QCoro::Task<void> {
            try {
                auto sending = transport->data(request);
                co_await std::move(sending);
            } catch (...) {
                // The server forgets the session on its own in time.
            }
        });
    }
    m_sessionId.reset();
    // The member is emptied before the transport is stopped, so code that runs during its stop no
    // longer finds it here.
    if (auto legacy = std::exchange(m_legacySSE, nullptr)) legacy->stop();
    m_era = {};
}

// ---- negotiation ------------------------------------------------------------------------

std::optional<QString> MCPRemoteClient::versionFromDiscoverError(const Json &error) {
    // Returns the legacy version to initialise with, or nullopt when the modern era has been set
    // and nothing is left to negotiate. Of the codes discover passes in, only -32022 can lead to a
    // version; the others end as an rpc error.
    const qint64 code = intValue(error, "code").value_or(0);
    if (code == -32022) {
        const QStringList supported = stringListMember(objectValue(error, "data"), "supported").value_or(QStringList{});
        if (supported.contains(QString::fromLatin1(modernVersion))) {
            m_era = {EraKind::modern, QString::fromLatin1(modernVersion)};
            return std::nullopt;
        }
        // The order of legacyVersions decides, not the order in which the server lists its own.
        for (const auto &v : legacyVersions)
            if (supported.contains(v)) return v;
        throw MCPRemoteError::noCommonProtocolVersion(supported);
    }
    throw MCPRemoteError::rpc(code, stringMember(error, "message").value_or(QStringLiteral("Error")));
}

// Sends server/discover in the modern form and reads the outcome as one of three: modern agreed, a
// legacy version to initialise with, or an error. An older server typically rejects the unknown
// method, either with an error in the reply or with a plain HTTP status, and both lead to the
// legacy handshake.
QCoro::Task<void> MCPRemoteClient::discover(std::stop_token stop) {
    std::optional<QString> legacyVersion;
    std::exception_ptr failure;
    try {
        auto posting = authorizedPost(QStringLiteral("server/discover"), std::nullopt, nextRequestId(),
                                      QString::fromLatin1(modernVersion), EraKind::modern, stop);
        const auto reply = co_await std::move(posting);
        if (!reply) throw MCPRemoteError::noResponse();
        if (const auto error = reply->find("error"); error != reply->end() && error->is_object()) {
            const qint64 code = intValue(*error, "code").value_or(0);
            if (code == -32020 || code == -32021 || code == -32022) {
                legacyVersion = versionFromDiscoverError(*error);
                // The era was set by versionFromDiscoverError, so no handshake follows.
                if (!legacyVersion) co_return;
            } else {
                // Another error code is taken to mean that the server does not know this method,
                // so the first legacy version is offered.
                legacyVersion = legacyVersions.front();
            }
        } else {
            const Json result = objectValue(*reply, "result");
            // A result that does not list its versions is taken as modern, because the server did
            // answer a modern method.
            const QStringList versions =
                stringListMember(result, "supportedVersions").value_or(QStringList{QString::fromLatin1(modernVersion)});
            if (versions.contains(QString::fromLatin1(modernVersion))) {
                m_capabilities = objectValue(result, "capabilities");
                m_instructions = stringMember(result, "instructions");
                m_era = {EraKind::modern, QString::fromLatin1(modernVersion)};
                co_return;
            }
            for (const auto &v : legacyVersions)
                if (versions.contains(v)) {
                    legacyVersion = v;
                    break;
                }
            if (!legacyVersion) throw MCPRemoteError::noCommonProtocolVersion(versions);
        }
    } catch (const RawFailure &raw) {
        try {
            // Looked at before the status, because the two can come together: a 400 whose body
            // carries -32022 names the supported versions, which the status alone would hide.
            if (const auto negotiation = negotiationError(raw.body)) {
                legacyVersion = versionFromDiscoverError(*negotiation);
                if (!legacyVersion) co_return;
            } else if (QList<int>{400, 404, 405, 406, 415}.contains(raw.status)) {
                // With these statuses and no negotiation error, the server is assumed to have
                // rejected the modern form of the request, not the client.
                legacyVersion = legacyVersions.front();
            } else if (const auto rpc = rpcErrorIn(raw.body)) {
                throw MCPRemoteError::rpc(intValue(*rpc, "code").value_or(0),
                                          stringMember(*rpc, "message").value_or(QStringLiteral("Error")));
            } else {
                throw MCPRemoteError::httpStatus(raw.status, raw.body);
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
    // Runs after the try block because co_await is not allowed inside a catch handler. By now
    // legacyVersion is set, since the other paths have returned or thrown.
    auto initializing = initializeLegacy(*legacyVersion, stop);
    co_await std::move(initializing);
}

// Performs the legacy handshake: initialize, then the initialized notification. It also runs again
// when a session has expired, so it has to replace the capabilities and instructions of the
// earlier one.
QCoro::Task<void> MCPRemoteClient::initializeLegacy(QString version, std::stop_token stop) {
    m_era = {EraKind::legacy, version};
    bool fallBack = false;
    try {
        JSONObject params;
        params.value["protocolVersion"] = version;
        params.value["capabilities"] = Json::object();
        params.value["clientInfo"] = Json{{"name", "Pellix"}, {"version", clientVersion()}};
        auto posting = authorizedPost(QStringLiteral("initialize"), params, nextRequestId(), version, EraKind::legacy, stop);
        const auto reply = co_await std::move(posting);
        if (!reply) throw MCPRemoteError::noResponse();
        if (const auto error = reply->find("error"); error != reply->end() && error->is_object())
            throw MCPRemoteError::rpc(intValue(*error, "code").value_or(0),
                                      stringMember(*error, "message").value_or(QStringLiteral("initialize failed")));
        const Json result = objectValue(*reply, "result");
        // The server may answer with a version other than the one offered. A missing one means the
        // offer was accepted; one this client does not speak ends the attempt.
        const QString negotiated = stringMember(result, "protocolVersion").value_or(version);
        if (!legacyVersions.contains(negotiated) && negotiated != QString::fromLatin1(sseVersion))
            throw MCPRemoteError::noCommonProtocolVersion({negotiated});
        m_capabilities = objectValue(result, "capabilities");
        m_instructions = stringMember(result, "instructions");
        // Replaces the offered version with the agreed one, which later requests then name in
        // their headers.
        m_era = {EraKind::legacy, negotiated};
    } catch (const RawFailure &raw) {
        // A bare 400, 404 or 405 to initialize suggests a server that knows only the older SSE
        // transport. A body with a negotiation error shows that it did understand the request, so
        // no fallback is tried.
        if (!negotiationError(raw.body) && QList<int>{400, 404, 405}.contains(raw.status)) {
            fallBack = true;
        } else {
            // The exchange records a session id even from a failed response, so it is dropped
            // together with the attempt.
            m_sessionId.reset();
            throw MCPRemoteError::httpStatus(raw.status, raw.body);
        }
    }
    // Waits until the handler has ended, as co_await cannot be used inside it.
    if (fallBack) {
        auto falling = fallBackToLegacyTransport(stop);
        co_await std::move(falling);
        co_return;
    }
    try {
        std::optional<QString> token;
        if (m_auth) {
            auto asking = m_auth->currentAccessToken();
            token = co_await std::move(asking);
        }
        // Goes straight to perform with the token at hand, so a refusal here starts no sign-in
        // recovery. Without an id no reply is awaited.
        auto request = makeRequest(QStringLiteral("notifications/initialized"), std::nullopt, std::nullopt,
                                   m_era.version, EraKind::legacy, token);
        auto sending = perform(std::move(request), std::nullopt, m_era.version, EraKind::legacy, stop);
        co_await std::move(sending);
    } catch (...) {
        // The session stands without it.
    }
}

// Hands this client's settings to a LegacySSETransport and adopts it only once it has started.
// Failures become one legacyTransportFailed with a reason, except for those a caller must be able
// to recognise.
QCoro::Task<void> MCPRemoteClient::fallBackToLegacyTransport(std::stop_token stop) {
    LegacySSETransport::Config config;
    config.sseURL = m_endpoint;
    config.headers = m_extraHeaders;
    config.origin = m_origin;
    config.auth = m_auth;
    config.transport = m_transport;
    config.limits = m_limits;
    config.delegate = m_delegate;
    config.resolve = m_options.resolve;
    // The client owns the transport and the transport owns this callback, so a strong pointer here
    // would form a cycle that keeps both alive.
    std::weak_ptr<MCPRemoteClient> weak = weak_from_this();
    config.checkReply = [weak](Json reply, const QString &method) {
        const auto self = weak.lock();
        // If the client is already gone, the reply is passed on unchecked.
        return self ? self->checkReply(std::move(reply), method) : reply;
    };
    auto transport = LegacySSETransport::make(std::move(config));
    std::exception_ptr failure;
    std::optional<QString> reason;
    try {
        auto starting = transport->start(stop);
        co_await std::move(starting);
    } catch (const MCPRemoteError &e) {
        // A refused sign-in is for the hub to see, not one more reason the transports failed;
        // the transport's own "no transport" error already says so.
        if (e.kind() == MCPRemoteError::Case::signInRequired || e.kind() == MCPRemoteError::Case::legacyTransportFailed)
            failure = std::current_exception();
        else
            reason = e.description();
    } catch (const mcp::MCPError &e) {
        reason = e.description();
    } catch (const MCPRemoteURLPolicy::Refusal &e) {
        reason = e.description();
    } catch (const network::URLError &e) {
        // When the caller asked to stop, the error is passed on unchanged, so a cancellation is
        // not reported as a failed transport.
        if (stop.stop_requested()) failure = std::current_exception();
        else reason = e.description();
    }
    if (failure) std::rethrow_exception(failure);
    if (reason) throw MCPRemoteError::legacyTransportFailed(*reason);
    // Reached only after a successful start; until then the client keeps no reference to the new
    // transport.
    m_legacySSE = transport;
    m_era = {EraKind::httpSSE, QString::fromLatin1(sseVersion)};
    m_capabilities = transport->capabilities();
}

// ---- requests ---------------------------------------------------------------------------

QCoro::Task<JSONObject> MCPRemoteClient::sendRequest(QString method, std::optional<JSONObject> params,
                                                     std::stop_token stop) {
    // Sends through whichever transport was negotiated. On the HTTP path a lost connection leads
    // to one more attempt under a new id, and a second loss reaches the caller.
    auto self = shared_from_this();
    if (!m_started || m_era.kind == EraKind::unknown) throw MCPRemoteError::notStarted();
    if (m_era.kind == EraKind::httpSSE) {
        if (!m_legacySSE) throw MCPRemoteError::notStarted();
        // The local copy keeps the transport alive if stop clears the member while the request is
        // under way.
        auto legacy = m_legacySSE;
        auto sending = legacy->send(method, params, stop);
        co_return co_await std::move(sending);
    }
    bool lost = false;
    try {
        auto posting = postRequest(method, params, nextRequestId(), stop);
        co_return co_await std::move(posting);
    } catch (const MCPRemoteError &e) {
        if (e.kind() != MCPRemoteError::Case::connectionLost) throw;
        lost = true;
    }
    // A tool may already have run on the server before the connection broke, and running it twice
    // could repeat its effects, so tools/call is not sent again.
    if (lost && method == u"tools/call") throw MCPRemoteError::connectionLost(true);
    auto again = postRequest(method, params, nextRequestId(), stop);
    co_return co_await std::move(again);
}

// Sends one message in the current era and turns the result into a checked reply. Exceptions are
// stored first and handled after the try block, because the session renewal has to await.
QCoro::Task<JSONObject> MCPRemoteClient::postRequest(QString method, std::optional<JSONObject> params,
                                                     std::optional<QString> id, std::stop_token stop) {
    bool repeated = false;
    for (;;) {
        std::optional<RawFailure> raw;
        std::exception_ptr other;
        std::optional<Json> reply;
        try {
            auto posting = authorizedPost(method, params, id, m_era.version, m_era.kind, stop);
            reply = co_await std::move(posting);
        } catch (const RawFailure &failure) {
            raw = failure;
        } catch (...) {
            other = std::current_exception();
        }
        if (other) {
            // Only a request the caller cancelled in the legacy era is announced to the server.
            // Excluding the cancel notification itself keeps it from announcing its own
            // cancellation.
            if (stop.stop_requested() && isCancellation(other) && m_era.kind == EraKind::legacy && id &&
                method != u"notifications/cancelled") {
                std::weak_ptr<MCPRemoteClient> weak = weak_from_this();
                const QString requestId = *id;
                // Sent by a separate task, so the caller gets the cancellation at once. The weak
                // pointer lets the client go without waiting for it.
                async::spawnOnMain([weak, requestId](std::stop_token) -> QCoro::Task<void> {
                    auto self = weak.lock();
                    if (!self) co_return;
                    JSONObject cancel;
                    cancel.value["requestId"] = requestId;
                    cancel.value["reason"] = "cancelled by the user";
                    try {
                        // Uses an empty stop token because the caller's has already fired and
                        // would end this message as well.
                        auto sending = self->postRequest(QStringLiteral("notifications/cancelled"), cancel, std::nullopt, {});
                        co_await std::move(sending);
                    } catch (...) {
                    }
                });
            }
            std::rethrow_exception(other);
        }
        if (raw) {
            // A 404 while a session id is held means the server no longer knows the session. A new
            // one is set up and the message sent again, once; a second 404 is reported as an HTTP
            // failure.
            if (raw->status == 404 && m_era.kind == EraKind::legacy && m_sessionId && method != u"initialize" && !repeated) {
                m_sessionId.reset();
                auto initializing = initializeLegacy(legacyVersions.front(), stop);
                co_await std::move(initializing);
                repeated = true;
                continue;
            }
            throw MCPRemoteError::httpStatus(raw->status, raw->body);
        }
        // Notifications, and requests answered with 202, have no reply to check and give an empty
        // object.
        if (!reply || !id) co_return JSONObject{};
        co_return JSONObject{checkReply(std::move(*reply), method)};
    }
}

QCoro::Task<void> MCPRemoteClient::sendNotification(QString method, std::optional<JSONObject> params,
                                                    std::stop_token stop) {
    // Whether anything is sent depends on the era: the modern one sends no notifications at all,
    // while the other two pass them on apart from notifications/initialized.
    auto self = shared_from_this();
    if (!m_started) throw MCPRemoteError::notStarted();
    switch (m_era.kind) {
    case EraKind::unknown: throw MCPRemoteError::notStarted();
    case EraKind::modern: co_return;
    case EraKind::legacy: {
        // The handshake has already sent this one, so a caller's own copy is dropped.
        if (method == u"notifications/initialized") co_return;
        auto posting = postRequest(method, params, std::nullopt, stop);
        co_await std::move(posting);
        co_return;
    }
    case EraKind::httpSSE: {
        if (method == u"notifications/initialized" || !m_legacySSE) co_return;
        // Held locally for the same reason as in sendRequest: stop may clear the member during the
        // await.
        auto legacy = m_legacySSE;
        auto sending = legacy->post(method, params, std::nullopt, stop);
        co_await std::move(sending);
        co_return;
    }
    }
}

// ---- the authorised exchange ------------------------------------------------------------

QCoro::Task<std::optional<Json>> MCPRemoteClient::authorizedPost(QString method, std::optional<JSONObject> params,
                                                                 std::optional<QString> id, QString version, EraKind era,
                                                                 std::stop_token stop) {
    auto self = shared_from_this();
    std::optional<QString> token;
    // Without a provider the token stays empty, and the message relies on the configured headers
    // alone.
    if (m_auth) {
        auto asking = m_auth->currentAccessToken();
        token = co_await std::move(asking);
    }
    // The two kinds of refusal are counted separately, with two recoveries each. In the worst case
    // one message is sent five times: the first attempt and one after each of four recoveries.
    int unauthorized = 0;
    int scope = 0;
    for (;;) {
        std::optional<RawFailure> raw;
        try {
            // The request is built anew on each round, because recovery may have changed the
            // token.
            auto sending = perform(makeRequest(method, params, id, version, era, token), id, version, era, stop);
            co_return co_await std::move(sending);
        } catch (const RawFailure &failure) {
            // Statuses other than 401 and 403 are not about authorisation and are left to the
            // caller.
            if (failure.status != 401 && failure.status != 403) throw;
            raw = failure;
        }
        // The lookup uses lower case because perform stores the header names that way.
        const auto challenge = MCPWWWAuthenticate::parse(raw->headers.contains(QStringLiteral("www-authenticate"))
                                                             ? std::optional(raw->headers.value(QStringLiteral("www-authenticate")))
                                                             : std::nullopt);
        // With no provider there is nothing to recover with, so the user is told to sign in or to
        // set headers.
        if (!m_auth) throw MCPRemoteError::signInRequired(RemoteCopy::signInOrHeaders());
        if (raw->status == 401) {
            if (unauthorized >= 2) throw MCPRemoteError::signInRequired(RemoteCopy::signIn());
            ++unauthorized;
            // The refused token goes along with the challenge, which tells the provider which
            // token failed.
            auto recovering = m_auth->recoverFromUnauthorized(challenge, token);
            token = co_await std::move(recovering);
            continue;
        }
        // A 403 for another reason would not be cured by a wider scope, so the raw failure goes
        // back to the caller.
        if (!challenge || challenge->error != QStringLiteral("insufficient_scope")) throw *raw;
        if (scope >= 2) throw MCPRemoteError::insufficientScope(challenge->scopes());
        ++scope;
        auto recovering = m_auth->recoverFromInsufficientScope(*challenge);
        token = co_await std::move(recovering);
    }
}

// Callers add these after the protocol's own headers and before any bearer token, so the token is
// the last one written.
void MCPRemoteClient::addExtraHeaders(network::HttpHeaders &headers) const {
    for (auto it = m_extraHeaders.cbegin(); it != m_extraHeaders.cend(); ++it)
        headers.set(it.key().toUtf8(), it.value().toUtf8());
}

// Builds a POST whose shape depends on the era. Legacy puts version and session in headers; modern
// repeats version, client info and capabilities in every message, as it has no handshake to
// remember them; the remaining eras get the bare JSON-RPC form.
network::HttpRequest MCPRemoteClient::makeRequest(const QString &method, const std::optional<JSONObject> &params,
                                                  const std::optional<QString> &id, const QString &version, EraKind era,
                                                  const std::optional<QString> &token) const {
    network::HttpRequest request;
    request.url = m_endpoint;
    request.method = "POST";
    request.idleTimeout = m_options.requestTimeout;
    request.maxBodyBytes = 0;  // the readers apply their own caps
    request.maxLineBytes = m_limits.maxLineBytes + 2;
    Json body{{"jsonrpc", "2.0"}, {"method", method}};
    // In JSON-RPC a message without an id is a notification and gets no response.
    if (id) body["id"] = *id;
    const bool hasParams = params && !params->value.empty();
    auto &headers = request.headers;
    headers.set("Content-Type", "application/json");
    headers.set("Accept", "application/json, text/event-stream");
    if (era == EraKind::legacy) {
        // The params of initialize are written even when empty; other methods leave the member
        // out.
        if (hasParams || method == u"initialize") body["params"] = params ? params->value : Json::object();
        // The version is not agreed until initialize has been answered, so that message carries no
        // version header.
        if (method != u"initialize") headers.set("MCP-Protocol-Version", version.toUtf8());
        if (m_sessionId) headers.set("MCP-Session-Id", m_sessionId->toUtf8());
    } else if (era == EraKind::modern) {
        Json p = params && params->value.is_object() ? params->value : Json::object();
        // Entries the caller put into _meta are kept, except that the three protocol keys below
        // are overwritten.
        Json meta = p.contains("_meta") && p["_meta"].is_object() ? p["_meta"] : Json::object();
        meta["io.modelcontextprotocol/protocolVersion"] = version;
        meta["io.modelcontextprotocol/clientInfo"] = Json{{"name", "Pellix"}, {"version", clientVersion()}};
        meta["io.modelcontextprotocol/clientCapabilities"] = Json::object();
        p["_meta"] = meta;
        headers.set("MCP-Protocol-Version", version.toUtf8());
        headers.set("Mcp-Method", method.toUtf8());
        if (const auto name = nameHeaderValue(method, p)) headers.set("Mcp-Name", encodeHeaderValue(*name).toUtf8());
        if (method == u"tools/call" && p.contains("name") && p["name"].is_string()) {
            const QString tool = QString::fromStdString(p["name"].get<std::string>());
            const Json arguments = objectValue(p, "arguments");
            // The parameters were recorded from the server's tool list. A tool that was not
            // recorded gives an empty list and so no extra headers.
            for (const auto &param : m_toolHeaderParams.value(tool)) {
                // Follows the path through nested arguments. With path region, code and header
                // "Region-Code", the arguments {"region": {"code": 7}} produce
                // "Mcp-Param-Region-Code: 7".
                const Json *at = &arguments;
                for (const auto &key : param.path) {
                    const auto it = at->is_object() ? at->find(key.toStdString()) : at->end();
                    if (!at->is_object() || it == at->end()) {
                        at = nullptr;
                        break;
                    }
                    at = &*it;
                }
                // An argument that is missing or null gets no header at all, rather than an empty
                // one.
                if (!at || at->is_null()) continue;
                if (const auto text = headerText(*at))
                    headers.set("Mcp-Param-" + param.header.toUtf8(), encodeHeaderValue(*text).toUtf8());
            }
        }
        body["params"] = p;
    } else if (hasParams) {
        body["params"] = params->value;
    }
    request.body = QByteArray::fromStdString(text::writeCompactJson(body, {.escapeSlashes = false}));
    addExtraHeaders(headers);
    if (token) headers.set("Authorization", "Bearer " + token->toUtf8());
    m_delegate.apply(request);
    return request;
}

// Does one HTTP exchange without retries. A status outside 200 to 299 is thrown as RawFailure,
// nullopt means no reply is expected, and anything else is the JSON reply, read directly or out of
// an event stream.
QCoro::Task<std::optional<Json>> MCPRemoteClient::perform(network::HttpRequest request, std::optional<QString> id,
                                                          QString version, EraKind era, std::stop_token stop) {
    auto self = shared_from_this();
    auto sending = m_transport->bytes(std::move(request), stop);
    auto body = co_await std::move(sending);
    const auto &response = body->response();
    QHash<QString, QString> headers;
    // Names are lowered so that lookups work whatever case the server used; if a name repeats, the
    // last value stays.
    for (const auto &[name, value] : response.headers.fields())
        headers.insert(QString::fromUtf8(name).toLower(), QString::fromUtf8(value));
    if (era == EraKind::legacy) {
        const QString session = headers.value(QStringLiteral("mcp-session-id"));
        // Recorded before the status is examined, so a failed response can set it too.
        if (!session.isEmpty()) m_sessionId = session;
    }
    if (response.status < 200 || response.status > 299) {
        QByteArray start;
        while (start.size() < kFailureBodyBytes) {
            auto reading = body->nextChunk();
            const auto chunk = co_await std::move(reading);
            if (!chunk) break;
            start += *chunk;
        }
        body->cancel();
        // The last chunk may pass the limit: 8000 bytes and then 1000 make 9000, of which 8192 are
        // kept.
        throw RawFailure(response.status, start.left(kFailureBodyBytes), headers);
    }
    // Neither case has a reply to wait for, so the body is given up unread.
    if (response.status == 202 || !id) {
        body->cancel();
        co_return std::nullopt;
    }
    // Uses contains because the header may carry parameters, as in "text/event-stream;
    // charset=utf-8".
    if (headers.value(QStringLiteral("content-type")).toLower().contains(u"text/event-stream")) {
        auto reading = readEventStream(body, *id, version, era, stop);
        co_return co_await std::move(reading);
    }
    QByteArray all;
    for (;;) {
        auto reading = body->nextChunk();
        const auto chunk = co_await std::move(reading);
        if (!chunk) break;
        all += *chunk;
        // Checked after each chunk, so the buffer exceeds the limit by no more than one chunk
        // before the read is given up.
        if (all.size() > maxJSONBytes) {
            body->cancel();
            throw MCPRemoteError::eventTooLarge();
        }
    }
    const auto parsed = text::parseJson(all);
    if (!parsed || !parsed->is_object()) throw MCPRemoteError::noResponse();
    co_return *parsed;
}

// Reads events until one answers the awaited id, then drops the stream. If it breaks off first, a
// legacy stream is resumed after the last event seen; otherwise the loss is reported and
// sendRequest decides whether to start over.
QCoro::Task<Json> MCPRemoteClient::readEventStream(network::HttpBodyStreamPtr body, QString id, QString version,
                                                   EraKind era, std::stop_token stop) {
    auto self = shared_from_this();
    // One parser serves all resumed streams, which keeps the last event id and retry time across
    // them.
    MCPSSEParser parser(m_limits);
    int resumptions = 0;
    for (;;) {
        bool dropped = false;
        std::exception_ptr failure;
        try {
            for (;;) {
                auto reading = body->nextChunk();
                const auto chunk = co_await std::move(reading);
                if (!chunk) {
                    // A stream that ends without the awaited reply is treated like a broken one.
                    dropped = true;
                    break;
                }
                for (const char byte : *chunk) {
                    std::optional<MCPSSEEvent> event;
                    try {
                        event = parser.feed(byte);
                    } catch (const MCPSSEFailure &) {
                        body->cancel();
                        throw MCPRemoteError::eventTooLarge();
                    }
                    if (!event) continue;
                    if (auto reply = handleEvent(*event, id, era, version)) {
                        body->cancel();
                        co_return std::move(*reply);
                    }
                }
            }
        } catch (const MCPRemoteError &) {
            // These errors are final, such as an event that is too large, and must not lead to a
            // resumption.
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // A cancelled read is passed on at once; other read errors count as a dropped stream.
            if (stop.stop_requested() || isCancellation(failure)) std::rethrow_exception(failure);
            dropped = true;
        }
        if (!dropped) continue;

        parser.finish();
        // Resuming needs the legacy era, an event id to continue from and an attempt left.
        // Attempts are counted over the whole call and are not reset when a resumed stream
        // delivers events.
        if (era != EraKind::legacy || !parser.lastEventId() || resumptions >= resumeAttempts)
            throw MCPRemoteError::connectionLost(era != EraKind::modern && !id.isEmpty());
        qint64 waitMs = parser.lastRetryMilliseconds().value_or(500);
        // The server's wish is kept between 0 and 5 seconds: a retry of 30000 waits 5000 ms, and
        // with no retry given the wait is 500 ms.
        waitMs = std::clamp<qint64>(waitMs, 0, 5000);
        std::chrono::milliseconds wait(waitMs);
        if (m_options.resumeWait) wait = m_options.resumeWait(wait);
        const bool slept = co_await async::sleepFor(wait, stop);
        // Thrown as a cancelled URLError, the kind isCancellation looks for, so stopping during
        // the wait looks the same as stopping during a read.
        if (!slept || stop.stop_requested()) throw network::URLError(network::URLErrorKind::cancelled);

        network::HttpRequest resume;
        resume.url = m_endpoint;
        resume.idleTimeout = std::chrono::seconds(60);
        resume.maxBodyBytes = 0;
        resume.headers.set("Accept", "text/event-stream");
        // Tells the server which event arrived last, so that it can continue after it.
        resume.headers.set("Last-Event-ID", parser.lastEventId()->toUtf8());
        resume.headers.set("MCP-Protocol-Version", version.toUtf8());
        if (m_sessionId) resume.headers.set("MCP-Session-Id", m_sessionId->toUtf8());
        addExtraHeaders(resume.headers);
        if (m_auth) {
            // Asked for again because the token may have changed since the stream was first
            // opened.
            auto asking = m_auth->currentAccessToken();
            const auto token = co_await std::move(asking);
            if (token) resume.headers.set("Authorization", "Bearer " + token->toUtf8());
        }
        m_delegate.apply(resume);
        auto getting = m_transport->bytes(std::move(resume), stop);
        body = co_await std::move(getting);
        // There is no sign-in recovery here; any status other than 200 counts as a lost
        // connection.
        if (body->response().status != 200) {
            body->cancel();
            throw MCPRemoteError::connectionLost(true);
        }
        ++resumptions;
    }
}

// Returns the message only if it answers the awaited id; nullopt tells the reader to go on.
// Requests from the server that arrive on the same stream are answered on the side.
std::optional<Json> MCPRemoteClient::handleEvent(const MCPSSEEvent &event, const QString &awaitedId, EraKind era,
                                                 const QString &version) {
    const auto message = text::parseJson(event.data.toUtf8());
    // Data that is not a JSON object is skipped and does not end the stream.
    if (!message || !message->is_object()) return std::nullopt;
    if (message->contains("method")) {
        // A message with a method but no id is a notification and needs no answer. Requests from
        // the server are answered in the legacy era only.
        if (!message->contains("id") || era != EraKind::legacy) return std::nullopt;
        // The id is copied as it came, since JSON-RPC allows strings as well as numbers and the
        // answer must match.
        Json answer{{"jsonrpc", "2.0"}, {"id", (*message)["id"]}};
        // Ping is the one request supported; -32601 is the JSON-RPC code for an unknown method.
        if ((*message)["method"] == "ping") answer["result"] = Json::object();
        else answer["error"] = Json{{"code", -32601}, {"message", "Method not found"}};
        // Called for the address and headers only; the body it builds is replaced on the next
        // line, so the empty method is never sent.
        network::HttpRequest request = makeRequest(QString(), std::nullopt, std::nullopt, version, EraKind::legacy, std::nullopt);
        request.body = QByteArray::fromStdString(text::writeCompactJson(answer, {.escapeSlashes = false}));
        std::weak_ptr<MCPRemoteClient> weak = weak_from_this();
        // A separate task sends the answer, so the stream can be read on meanwhile. A failure to
        // send it does not affect the awaited reply.
        async::spawnOnMain([weak, request](std::stop_token) mutable -> QCoro::Task<void> {
            auto self = weak.lock();
            if (!self) co_return;
            if (self->m_auth) {
                auto asking = self->m_auth->currentAccessToken();
                const auto token = co_await std::move(asking);
                if (token)
                    request.headers.set("Authorization", "Bearer " + token->toUtf8());
            }
            try {
                auto sending = self->m_transport->data(request);
                co_await std::move(sending);
            } catch (...) {
            }
        });
        return std::nullopt;
    }
    if (mcp::jsonrpc::responseId(*message) == awaitedId) return message;
    return std::nullopt;
}

// ---- replies and headers ----------------------------------------------------------------

Json MCPRemoteClient::checkReply(Json reply, const QString &method) {
    // An error object wins over any result in the same reply and is thrown with the server's code
    // and message.
    if (const auto error = reply.find("error"); error != reply.end() && error->is_object())
        throw MCPRemoteError::rpc(intValue(*error, "code").value_or(0),
                                  stringMember(*error, "message").value_or(QStringLiteral("Unknown error")));
    const auto result = reply.find("result");
    if (result == reply.end() || !result->is_object()) return reply;
    // Replies without a resultType are accepted as they are. If one is given, only "complete"
    // passes, and "input_required" has an error of its own.
    if (const auto type = stringMember(*result, "resultType")) {
        if (*type == u"input_required") throw MCPRemoteError::inputRequired();
        if (*type != u"complete") throw MCPRemoteError::rpc(-32600, QStringLiteral("Unrecognised result type"));
    }
    if (method == u"tools/list") {
        const auto tools = result->find("tools");
        if (tools != result->end() && tools->is_array()) {
            Json kept = Json::array();
            for (const auto &tool : *tools) {
                if (!tool.is_object()) continue;
                const auto schema = tool.find("inputSchema");
                // Tools with invalid header annotations are removed from the list the caller sees,
                // because their calls could not be given the right headers. A tool without an
                // object schema has nothing to check and stays.
                if (schema != tool.end() && schema->is_object() && !headerParams(*schema).second) continue;
                kept.push_back(tool);
            }
            (*result)["tools"] = kept;
            std::weak_ptr<MCPRemoteClient> weak = weak_from_this();
            async::spawnOnMain([weak, kept](std::stop_token) -> QCoro::Task<void> {
                if (auto self = weak.lock()) self->recordToolHeaderParams(kept);
                co_return;
            });
        }
    }
    return reply;
}

// Remembers per tool which arguments makeRequest must repeat as headers. Entries are added or
// replaced by name, so tools absent from this list keep what was recorded earlier.
void MCPRemoteClient::recordToolHeaderParams(const Json &tools) {
    for (const auto &tool : tools) {
        const auto name = stringMember(tool, "name");
        if (!name) continue;
        const auto schema = tool.find("inputSchema");
        if (schema == tool.end() || !schema->is_object()) {
            // The empty list replaces an entry from an earlier listing that may have named
            // headers.
            m_toolHeaderParams.insert(*name, {});
            continue;
        }
        auto [params, valid] = headerParams(*schema);
        if (valid) m_toolHeaderParams.insert(*name, params);
    }
}

// Collects the x-mcp-header annotations of a schema with the path to each argument, plus whether
// all are valid. A "region" property of type string annotated "Region" gives the header "Region"
// with path region. One bad annotation rejects the whole schema.
std::pair<QList<MCPRemoteClient::HeaderParam>, bool> MCPRemoteClient::headerParams(const Json &inputSchema) {
    QList<HeaderParam> found;
    QStringList lowered;
    // Shared by the whole recursion: once it is false, the remaining calls return at once.
    bool valid = true;
    // `viaProperties`: this node is a property schema reached through "properties" only.
    std::function<void(const Json &, const QStringList &, bool)> walk = [&](const Json &node, const QStringList &path,
                                                                           bool viaProperties) {
        if (!valid) return;
        if (node.is_array()) {
            // Entries of an array, such as the alternatives of anyOf, are not named arguments, so
            // an annotation directly on one of them is invalid.
            for (const auto &item : node) walk(item, path, false);
            return;
        }
        if (!node.is_object()) return;
        if (const auto header = node.find("x-mcp-header"); header != node.end()) {
            const auto type = stringMember(node, "type");
            const QString name = header->is_string() ? QString::fromStdString(header->get<std::string>()) : QString();
            if (!viaProperties || !isHttpToken(name) || !type ||
                !(type == u"string" || type == u"integer" || type == u"boolean") || lowered.contains(name.toLower())) {
                // An annotation must sit directly on a named property, carry a usable header name
                // and describe a string, integer or boolean. Names are compared in lower case
                // because HTTP header names ignore case, so "Region" and "region" collide.
                valid = false;
                return;
            }
            lowered << name.toLower();
            found.append({name, path});
        }
        for (auto it = node.begin(); it != node.end(); ++it) {
            if (it.key() == "x-mcp-header") continue;
            if (it.key() == "properties" && it->is_object()) {
                for (auto prop = it->begin(); prop != it->end(); ++prop)
                    walk(*prop, path + QStringList{QString::fromStdString(prop.key())}, true);
            } else {
                walk(*it, path, false);
            }
        }
    };
    walk(inputSchema, {}, false);
    // What was found before the bad annotation is discarded, so callers do not get a partial list.
    if (!valid) return {{}, false};
    return {found, true};
}

// Names the target of the call for the Mcp-Name header; methods without a single target get none.
std::optional<QString> MCPRemoteClient::nameHeaderValue(const QString &method, const Json &params) {
    if (method == u"tools/call" || method == u"prompts/get") return stringMember(params, "name");
    if (method == u"resources/read") return stringMember(params, "uri");
    return std::nullopt;
}

// Gives the text form of a simple argument. Null, arrays, objects and numbers that are not whole
// give nullopt, and the header is then left out.
std::optional<QString> MCPRemoteClient::headerText(const Json &value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.is_number_integer()) {
        // Larger values do not fit the signed type read below and would come out as a different
        // number.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return QString::number(value.get<qint64>());
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Whole doubles are written as integers, so 3.0 becomes "3" while 3.5 gets no header. The
        // range is checked before the cast, which is undefined for values that do not fit; the
        // upper bound is exclusive because 2^63 itself does not.
        if (std::isfinite(d) && std::floor(d) == d && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)
            return QString::number(static_cast<qint64>(d));
    }
    return std::nullopt;
}

// Printable ASCII without spaces at the ends goes out unchanged, and so does an empty value.
// Anything else is wrapped as Base64 of its UTF-8 bytes: "é" becomes "=?base64?w6k=?=". A value
// that already looks wrapped is wrapped again, so the receiver does not take it for an encoded
// one.
QString MCPRemoteClient::encodeHeaderValue(const QString &value) {
    bool plain = !value.startsWith(u' ') && !value.endsWith(u' ') &&
                 !(value.startsWith(QStringLiteral("=?base64?")) && value.endsWith(QStringLiteral("?=")));
    for (const QChar c : value)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E) plain = false;
    if (plain) return value;
    return QStringLiteral("=?base64?") + QString::fromLatin1(value.toUtf8().toBase64()) + QStringLiteral("?=");
}

}  // namespace pellix::remotemcp
