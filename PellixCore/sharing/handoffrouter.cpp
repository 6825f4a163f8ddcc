/*
 * Answers HTTP requests for sharing local models with paired devices. A request first passes
 * admission, which looks only at its head and picks a route or a refusal; serving then runs that
 * route's handler and writes one log entry. Model listing, the info reply and chat all build on
 * the same freshly computed list of served models, so an id shown to a client is the id chat
 * accepts. Chat also takes a slot from a shared gate and holds it until the back end's answer is
 * complete, which for a stream is after the reply has been returned.
 */
#include "sharing/handoffrouter.h"

#include "async/taskhandle.h"
#include "lan/lancontract.h"
#include "network/ipaddress.h"
#include "sharing/sharingcopy.h"
#include "text/json.h"
#include "text/textutil.h"

#include <algorithm>

namespace pellix::sharing {

using Route = HandoffAdmission::Route;
using Json = nlohmann::json;

namespace {

// A streamed reply stops reading its back end while this much waits for a client that does
// not read.
constexpr qint64 relayBacklogBytes = 256 * 1024;

struct RouteRow {
    const char *method;
    const char *path;
    Route route;
};
// Admission compares paths exactly and case-sensitively with these rows, so a trailing slash makes
// a path unknown. A new route also needs a body cap and a token rule in admit, and a case in
// serve.
const RouteRow routeTable[] = {
    {"GET", lan::LANContract::infoPath, Route::info},
    {"POST", lan::LANContract::pairPath, Route::pair},
    {"POST", lan::LANContract::unpairPath, Route::unpair},
    {"GET", "/v1/models", Route::models},
    {"POST", "/v1/chat/completions", Route::chat},
};

HandoffHTTPResponse refusal(int status, const QString &message, QMap<QString, QString> headers = {}) {
    return HandoffHTTPResponse::error(status, message, QStringLiteral("invalid_request_error"), std::move(headers));
}

HandoffHTTPResponse serverError(int status, const QString &message) {
    return HandoffHTTPResponse::error(status, message, QStringLiteral("server_error"));
}

// A port after the host's ":": one or more ASCII digits naming 0 to 65535.
// A host name as DNS and mDNS carry it: dot-separated labels of 1 to 63 letters, digits and
// hyphens, none starting or ending with a hyphen. The value is lower-case already.
bool isHostName(QStringView text) {
    // The split keeps empty parts, so a doubled, leading or trailing dot yields an empty label and
    // the name is refused.
    for (const QStringView label : text.split(u'.')) {
        if (label.isEmpty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-') return false;
        for (const QChar c : label)
            if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-')) return false;
    }
    return true;
}

// Checks the range after each digit, so a long run of digits returns early and the int cannot
// overflow: "65536" fails at its last digit, when value goes from 6553 to 65536. Leading zeros are
// accepted.
bool isPort(QStringView text) {
    if (text.isEmpty()) return false;
    int value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') return false;
        value = value * 10 + (c.unicode() - u'0');
        if (value > 65535) return false;
    }
    return true;
}

// The request's body is already whole here, so its actual size stands in for the declared length
// and no 100-continue is expected.
HandoffHTTPHead headOf(const HandoffHTTPRequest &request) {
    return {request.method, request.path, request.query, request.headers, request.body.size(), false};
}

// Gives a generation slot back once, whichever way its owner ends.
class SlotHold {
public:
    explicit SlotHold(std::shared_ptr<HandoffRouter::Gate> gate) : m_gate(std::move(gate)) {}
    // A copy would hold the same gate and give one slot back twice; owners share a single SlotHold
    // through a shared_ptr instead.
    SlotHold(const SlotHold &) = delete;
    SlotHold &operator=(const SlotHold &) = delete;
    ~SlotHold() { release(); }
    void release() {
        // The exchange empties m_gate first, so a later call, or the destructor after an explicit
        // release, does nothing.
        if (auto gate = std::exchange(m_gate, nullptr)) gate->giveBack();
    }

private:
    std::shared_ptr<HandoffRouter::Gate> m_gate;
};

// Passes the back end's chunks on unchanged; the slot goes back when the relay ends, fails or
// loses its reader.
std::shared_ptr<ChunkStream> relayStream(std::shared_ptr<ChunkStream> source, std::shared_ptr<SlotHold> slot) {
    // The channel is bounded by bytes rather than by number of chunks, since chunk sizes are up to
    // the back end.
    async::ChannelBounds<QByteArray> bounds;
    bounds.capacity = relayBacklogBytes;
    bounds.weigh = [](const QByteArray &chunk) { return qint64(chunk.size()); };
    auto [sender, stream] = async::AsyncChannel<QByteArray>::make(bounds);
    async::spawnNow([sender = std::move(sender), source = std::move(source),
                     slot = std::move(slot)](std::stop_token) -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
            for (;;) {
                // The sender's stop token is passed down so that a wait for the next chunk can end
                // when the reading side goes away, not only when the next put is refused.
                auto chunk = co_await source->next(sender.stopToken());
                if (!chunk) break;
                const bool taken = co_await sender.put(std::move(*chunk));
                if (!taken) break;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // Runs on each way out of the loop; failure is null after a normal end and otherwise hands
        // the back end's exception to the channel.
        finishChannel(sender, failure);
        slot->release();
    });
    return std::make_shared<ChunkStream>(std::move(stream));
}

}  // namespace

// The test and the increment share one lock, so two requests cannot both take the last slot. With
// maxConcurrent at 2, a third caller gets false until one slot returns; at 0 every caller does.
bool HandoffRouter::Gate::take() {
    std::lock_guard guard(lock);
    if (inFlight >= maxConcurrent) return false;
    ++inFlight;
    return true;
}

void HandoffRouter::Gate::giveBack() {
    std::lock_guard guard(lock);
    if (inFlight > 0) --inFlight;
}

// Members are initialised in the order the header declares them, not the order written here. Both
// limiters copy `now` before m_now moves it away, so m_now must stay declared after them. Each
// limiter has a window of 60,000 ms, which makes its limit a per-minute figure.
HandoffRouter::HandoffRouter(std::function<Identity()> identity, std::shared_ptr<HandoffTokenStore> tokens,
                             std::shared_ptr<HandoffPairingCodes> codes, std::shared_ptr<HandoffRequestLog> log,
                             Backends backends, std::function<QSet<QString>()> sharedKeys,
                             std::function<TransportInfo()> transportInfo, qint64 requestsPerMinute,
                             qint64 pairAttemptsPerMinute, int maxConcurrentGenerations, HandoffClock now)
    : m_identity(std::move(identity)), m_tokens(std::move(tokens)), m_codes(std::move(codes)), m_log(std::move(log)),
      m_backends(std::move(backends)), m_sharedKeys(std::move(sharedKeys)), m_transportInfo(std::move(transportInfo)),
      m_apiLimiter(requestsPerMinute, 60'000, now), m_pairLimiter(pairAttemptsPerMinute, 60'000, now),
      m_now(std::move(now)), m_gate(std::make_shared<Gate>()) {
    m_gate->maxConcurrent = maxConcurrentGenerations;
}

void HandoffRouter::setOnEvent(std::function<void()> onEvent) {
    std::lock_guard lock(m_eventLock);
    m_onEvent = std::move(onEvent);
}

// Copies the callback under the lock and calls it after release, so it may call setOnEvent itself.
// A callback that is being replaced on another thread can therefore still run once more.
void HandoffRouter::fireEvent() {
    std::function<void()> callback;
    {
        std::lock_guard lock(m_eventLock);
        callback = m_onEvent;
    }
    if (callback) callback();
}

int HandoffRouter::inFlight() const {
    std::lock_guard lock(m_gate->lock);
    return m_gate->inFlight;
}

// Accepts address literals, "localhost" and names under ".local". Other names are refused even if
// they resolve to this machine, which stops a web page from reaching it through a domain pointed
// at its address.
bool HandoffRouter::isAcceptableHost(const QString &value) {
    const QString text = text::trimmedBlanks(value).toLower();
    if (text.isEmpty() || text.size() > 255) return false;
    // A C reader stops at a NUL: "127.0.0.1<NUL>.evil.example" would pass for its first part.
    if (text.contains(QChar(0))) return false;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0) return false;
        // Only a port may follow the address: "[::1]evil.example" names another host.
        const QStringView rest = QStringView(text).mid(close + 1);
        if (!rest.isEmpty() && (rest.front() != u':' || !isPort(rest.mid(1)))) return false;
        // Cuts a zone off the address: "[::1%eth0]:8080" has its bracket at index 9, leaving
        // "::1%eth0" inside, and the first piece before "%" is "::1".
        const QString inside = text.mid(1, close - 1);
        QString host = inside;
        for (const QString &run : inside.split(u'%', Qt::SkipEmptyParts)) {
            host = run;
            break;
        }
        return network::IPAddress::fromString(host).has_value();
    }
    QString host = text;
    // Exactly one colon means a host and a port: "desk.local:8080" becomes "desk.local" once
    // "8080" passes. Text with two or more colons can only be a bare IPv6 address and goes whole
    // to the address parser below.
    if (text.count(u':') == 1) {
        const qsizetype colon = text.indexOf(u':');
        if (!isPort(QStringView(text).mid(colon + 1))) return false;
        host = text.left(colon);
    }
    if (network::IPAddress::fromString(host)) return true;
    if (host == u"localhost") return true;
    // A name of the local link, not text that merely ends so: "evil.example,desk.local" and
    // "evil.example/.local" name another host to whatever reads them next.
    return host.endsWith(QStringLiteral(".local")) && host.size() > 6 && isHostName(host);
}

// Returns nothing on success and fills `device`; otherwise returns the refusal and leaves `device`
// untouched. Only a valid token touches the device's record. A revoked one gets 403 rather than
// 401 and carries the device name for the log.
std::optional<HandoffHTTPResponse> HandoffRouter::authenticateBearer(const HandoffHTTPHead &head,
                                                                     std::optional<PairedDevice> &device) {
    const auto value = head.headers.constFind(QStringLiteral("authorization"));
    if (value == head.headers.cend()) return refusal(401, SharingCopy::tokenRequired());
    // The scheme is matched without regard to case and must be followed by a space and at least
    // one more character, so "Bearer" and "Bearer " are both refused here.
    const qsizetype space = value->indexOf(u' ');
    if (space < 0 || space + 1 >= value->size() || value->left(space).toLower() != u"bearer")
        return refusal(401, SharingCopy::bearerRequired());
    const auto result = m_tokens->authenticate(text::trimmedBlanks(value->mid(space + 1)));
    switch (result.kind) {
    case HandoffTokenStore::AuthResult::Kind::valid:
        m_tokens->touch(result.device->id);
        device = result.device;
        return std::nullopt;
    case HandoffTokenStore::AuthResult::Kind::revoked: {
        auto reply = refusal(403, SharingCopy::deviceRevoked());
        reply.logDevice = result.device->name;
        return reply;
    }
    case HandoffTokenStore::AuthResult::Kind::unknown:
        break;
    }
    return refusal(401, SharingCopy::tokenUnknown());
}

// The order of the checks matters. The limiter is hit only after the host, origin and route have
// passed, so requests refused by those use up no allowance. It is hit before the body size and
// token checks, so wrong tokens do count against the remote address.
HandoffAdmission HandoffRouter::admit(const HandoffHTTPHead &head, const QString &remote) {
    HandoffAdmission admission;
    admission.startMs = m_now();
    // Records first and clears logDevice afterwards: the log needs the device name, while the
    // reply handed to the listener must not keep it.
    const auto refuse = [&](HandoffHTTPResponse reply) {
        record(head, remote, admission.startMs, reply);
        reply.logDevice.reset();
        admission.refusal = std::move(reply);
        return admission;
    };

    const auto host = head.headers.constFind(QStringLiteral("host"));
    if (host == head.headers.cend() || !isAcceptableHost(*host)) return refuse(refusal(400, SharingCopy::hostRefused()));
    // Browsers attach Origin to cross-site requests, so its mere presence is enough to refuse,
    // whatever its value.
    if (head.headers.contains(QStringLiteral("origin"))) return refuse(refusal(403, SharingCopy::browsersRefused()));

    // A path match alone is remembered so that a wrong method is told apart from a wrong path: GET
    // on /v1/chat/completions sets knownPath but no route and gives 405, while /v1/other gives
    // 404.
    bool knownPath = false;
    for (const RouteRow &row : routeTable) {
        if (head.path != QLatin1String(row.path)) continue;
        knownPath = true;
        if (head.method == QLatin1String(row.method)) admission.route = row.route;
    }
    if (admission.route == Route::none)
        return refuse(refusal(knownPath ? 405 : 404, knownPath ? SharingCopy::methodNotAllowed() : SharingCopy::notFound()));

    // Pairing has its own allowance, so code guesses can be held to a tighter limit and do not use
    // up a paired device's ordinary requests.
    HandoffRateLimiter &limiter = admission.route == Route::pair ? m_pairLimiter : m_apiLimiter;
    if (const auto wait = limiter.hit(remote))
        return refuse(refusal(429, SharingCopy::tooManyRequests(*wait), {{QStringLiteral("Retry-After"), QString::number(*wait)}}));

    // Only chat carries a large body; nothing is read for a route that has no use for it.
    const qint64 bodyCap = admission.route == Route::chat   ? lan::LANContract::maxRequestBodyBytes
                           : admission.route == Route::pair ? maxPairBodyBytes
                                                            : 0;
    // A length equal to the cap passes: a pairing body of 4096 bytes is admitted and one of 4097
    // refused. For info, unpair and models the cap is 0, so a single body byte is too many.
    if (head.contentLength > bodyCap) return refuse(refusal(413, SharingCopy::bodyTooLarge()));

    // Unpairing answers 401 for a revoked token as for an unknown one, and does not touch the
    // device, which is about to be removed. The 7 below is the length of "bearer " with its space.
    if (admission.route == Route::unpair) {
        const QString value = head.headers.value(QStringLiteral("authorization"));
        std::optional<HandoffTokenStore::AuthResult> result;
        if (value.toLower().startsWith(QStringLiteral("bearer ")))
            result = m_tokens->authenticate(text::trimmedBlanks(value.mid(7)));
        if (!result || result->kind != HandoffTokenStore::AuthResult::Kind::valid)
            return refuse(refusal(401, SharingCopy::validTokenRequired()));
        admission.device = result->device;
    } else if (admission.route == Route::models || admission.route == Route::chat) {
        if (auto refused = authenticateBearer(head, admission.device)) return refuse(std::move(*refused));
    }
    return admission;
}

// The parameters are taken by value because the coroutine may outlast the caller's own variables.
// An admitted request is logged by serve and a refused one by admit, so neither is logged here.
QCoro::Task<HandoffHTTPResponse> HandoffRouter::handle(HandoffHTTPRequest request, QString remote) {
    HandoffAdmission admission = admit(headOf(request), remote);
    if (admission.refusal) co_return std::move(*admission.refusal);
    auto reply = co_await serve(std::move(request), std::move(remote), std::move(admission));
    co_return reply;
}

// `request` lives in this coroutine's frame until the reply is ready, which keeps the body valid
// for the handlers that take it by reference.
QCoro::Task<HandoffHTTPResponse> HandoffRouter::serve(HandoffHTTPRequest request, QString remote, HandoffAdmission admission) {
    if (admission.refusal) co_return std::move(*admission.refusal);
    HandoffHTTPResponse reply;
    switch (admission.route) {
    case Route::info:
        reply = co_await info();
        break;
    case Route::pair:
        reply = pair(request.body);
        break;
    case Route::unpair:
        // Relies on admit having set the device, which it does for each unpair request it lets
        // through; an admission built by hand must do the same.
        reply = unpair(*admission.device);
        break;
    case Route::models:
        reply = co_await modelList();
        break;
    case Route::chat:
        reply = co_await chat(request.body);
        break;
    case Route::none:
        reply = refusal(404, SharingCopy::notFound());
        break;
    }
    // Pair and unpair set the device name themselves, since only they know it at that point; info
    // has no device to name.
    if ((admission.route == Route::models || admission.route == Route::chat) && admission.device)
        reply.logDevice = admission.device->name;
    // For a streamed chat this runs when the stream has been set up, so the logged time leaves out
    // the relaying that follows.
    record(request, remote, admission.startMs, reply);
    reply.logDevice.reset();
    co_return reply;
}

void HandoffRouter::record(const HandoffHTTPHead &head, const QString &remote, qint64 startMs, const HandoffHTTPResponse &reply) {
    // The injected clock may step backwards between the two readings; the elapsed time is then
    // logged as 0.
    const qint64 elapsed = std::max<qint64>(0, m_now() - startMs);
    m_log->record({text::makeUUIDString(), startMs, remote, reply.logDevice, head.method, head.path, reply.status,
                   reply.logModel, elapsed});
}

void HandoffRouter::record(const HandoffHTTPRequest &request, const QString &remote, qint64 startMs,
                           const HandoffHTTPResponse &reply) {
    record(headOf(request), remote, startMs, reply);
}

// Asks the back ends one after another, so a slow one delays the whole list. It runs afresh for
// each info, models and chat request, and a change to the shared keys therefore applies from the
// next request.
QCoro::Task<QList<HandoffRouter::Served>> HandoffRouter::servedModels() {
    QList<Served> served;
    const QSet<QString> shared = m_sharedKeys();
    if (shared.isEmpty()) co_return served;
    QSet<QString> used;
    const QList<std::shared_ptr<HandoffBackend>> backends = m_backends();
    for (const auto &backend : backends) {
        QStringList ids;
        bool listed = true;
        try {
            ids = co_await backend->listModels();
        } catch (...) {
            listed = false;  // a back end that cannot list only hides its own models
        }
        if (!listed) continue;
        for (const QString &rawId : ids) {
            const HandoffModel model{backend->source(), rawId};
            if (!shared.contains(model.key())) continue;
            // The first back end in order keeps the plain id and a later one gets its source as a
            // prefix: if two list "m7" and both are shared, the ids are "m7" and "<source>/m7".
            // Reordering the back ends changes which model the plain id reaches.
            const QString servedId = used.contains(rawId) ? rawValue(model.source) + u'/' + rawId : rawId;
            used.insert(servedId);
            served.append({servedId, model, backend});
        }
    }
    co_return served;
}

// Reached without a token, so a device can read it before pairing. It gives the number of models
// but not their ids.
QCoro::Task<HandoffHTTPResponse> HandoffRouter::info() {
    const Identity identity = m_identity();
    const auto served = co_await servedModels();
    Json object = {{"v", lan::LANContract::version}, {"name", identity.name}, {"id", identity.id},
                   {"pairing", m_codes->isEnabled()}, {"modelCount", served.size()}};
    const TransportInfo transport = m_transportInfo();
    if (transport.tls) {
        object["tls"] = true;
        if (transport.fingerprint) object["fp"] = *transport.fingerprint;
    }
    co_return HandoffHTTPResponse::json(200, object);
}

// Exchanges a pairing code for a device token. The body is checked before the code is redeemed, so
// an unusable body never reaches the pairing codes; a missing device or platform falls back to a
// default.
HandoffHTTPResponse HandoffRouter::pair(const QByteArray &body) {
    const auto json = text::readJson(std::string_view(body.constData(), size_t(body.size())));
    if (!json || !json->is_object()) return refusal(400, SharingCopy::pairBodyUnusable());
    const auto code = text::stringMember(*json, "code");
    if (!code) return refusal(400, SharingCopy::pairBodyUnusable());
    const QString device = text::stringMember(*json, "device").value_or(QStringLiteral("Device"));
    const QString platform = text::stringMember(*json, "platform").value_or(QStringLiteral("unknown"));

    const auto redeemed = m_codes->redeem(*code);
    switch (redeemed.kind) {
    case HandoffPairingCodes::Redeem::Kind::lockedOut:
        return refusal(429, SharingCopy::codeLockedOut(), {{QStringLiteral("Retry-After"), QString::number(redeemed.waitSeconds)}});
    case HandoffPairingCodes::Redeem::Kind::wrongOrExpired:
        return refusal(401, SharingCopy::codeWrong());
    case HandoffPairingCodes::Redeem::Kind::notEnabled:
        return refusal(404, SharingCopy::pairingOff());
    case HandoffPairingCodes::Redeem::Kind::accepted:
        break;
    }
    // If no token could be issued, the method returns before regenerating the code or firing the
    // event. After success the code is replaced, so the one just used is not left on offer for
    // another device.
    const auto issued = m_tokens->issueToken(device, platform);
    if (!issued) return serverError(500, SharingCopy::pairingNotSaved());
    m_codes->regenerate();
    fireEvent();
    auto reply = HandoffHTTPResponse::json(
        200, Json{{"serverName", m_identity().name}, {"token", issued->token}, {"tokenId", issued->device.id}});
    reply.logDevice = issued->device.name;
    return reply;
}

// Takes the device that admit authenticated, so a client can remove only its own pairing. The name
// is copied into the reply for the log entry that serve writes after the removal.
HandoffHTTPResponse HandoffRouter::unpair(const PairedDevice &device) {
    m_tokens->remove(device.id);
    fireEvent();
    HandoffHTTPResponse reply;
    reply.status = 204;
    reply.body = HandoffHTTPResponse::Empty{};
    reply.logDevice = device.name;
    return reply;
}

QCoro::Task<HandoffHTTPResponse> HandoffRouter::modelList() {
    const QString owner = m_identity().name;
    const auto served = co_await servedModels();
    Json data = Json::array();
    for (const Served &s : served) data.push_back({{"id", s.servedId}, {"object", "model"}, {"owned_by", owner}});
    co_return HandoffHTTPResponse::json(200, Json{{"object", "list"}, {"data", std::move(data)}});
}

// Checks the body, finds the model, takes a slot and only then calls the back end, so a bad body
// or an unshared model costs no slot. The client's JSON is forwarded with just "model" changed,
// from the served id to the back end's own.
QCoro::Task<HandoffHTTPResponse> HandoffRouter::chat(const QByteArray &body) {
    auto json = text::readJson(std::string_view(body.constData(), size_t(body.size())));
    if (!json || !json->is_object()) co_return refusal(400, SharingCopy::chatBodyUnusable());
    const auto model = text::stringMember(*json, "model");
    // contains must come first: on a non-const object, operator[] would insert a null member for a
    // missing key.
    if (!model || !json->contains("messages") || !(*json)["messages"].is_array())
        co_return refusal(400, SharingCopy::chatBodyUnusable());

    const auto served = co_await servedModels();
    const auto chosen = std::find_if(served.begin(), served.end(), [&](const Served &s) { return s.servedId == *model; });
    if (chosen == served.end()) co_return refusal(404, SharingCopy::modelNotShared(*model));

    if (!m_gate->take())
        co_return refusal(429, SharingCopy::busy(), {{QStringLiteral("Retry-After"), QStringLiteral("5")}});
    // From here each early return gives the slot back through the destructor, as does an
    // exception.
    auto slot = std::make_shared<SlotHold>(m_gate);

    (*json)["model"] = chosen->model.rawId.toStdString();
    // Only a JSON true asks for a stream; a missing member, 1 or "true" counts as false.
    const bool stream = json->contains("stream") && (*json)["stream"].is_boolean() && (*json)["stream"].get<bool>();
    QByteArray forwarded;
    try {
        forwarded = QByteArray::fromStdString(text::writeCompactJson(*json, {.escapeSlashes = false}));
    } catch (const std::exception &) {
        co_return refusal(400, SharingCopy::requestUnreadable());
    }

    const std::shared_ptr<HandoffBackend> backend = chosen->backend;
    HandoffBackendReply answer;
    bool failed = false;
    try {
        answer = co_await backend->chat(std::move(forwarded), stream);
    } catch (...) {
        failed = true;
    }
    if (failed) co_return serverError(502, SharingCopy::backendFailed());

    HandoffHTTPResponse reply;
    reply.status = answer.status;
    reply.headers.insert(QStringLiteral("Content-Type"), answer.contentType);
    // The back end's answer decides the reply's form, not the client's `stream` flag. The header
    // asks a proxy that honours it to pass chunks on without collecting them. The relay takes over
    // the slot, so the generation stays counted until the stream ends.
    if (answer.isStream()) {
        reply.headers.insert(QStringLiteral("X-Accel-Buffering"), QStringLiteral("no"));
        reply.body = relayStream(std::move(answer.chunks), std::move(slot));
    } else {
        slot->release();
        reply.body = std::move(answer.body);
    }
    // Logs the id the client asked for, which may carry a source prefix, rather than the back
    // end's raw id.
    reply.logModel = *model;
    co_return reply;
}

}  // namespace pellix::sharing
