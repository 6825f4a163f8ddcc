/*
 * Talks to the account server's AI endpoints: one call reads the usage record, the other sends a
 * chat request and streams the reply. streamChat() opens a channel and starts runChat(), which
 * gets a token, sends the body, retries where allowed and hands an open stream to readReply().
 * That feeds lines to PlusAIReplyReader, which joins them into events and turns their payloads
 * into deltas and a final done or failure. HTTP failures and account errors go through the one
 * table in PlusAIFailures::problem(), so both calls report the same problems.
 */
#include "includedai/plusaiclient.h"

#include "includedai/jsonfields.h"

#include "account/plusapiclient.h"
#include "async/exceptions.h"
#include "async/taskhandle.h"
#include "network/urlerror.h"
#include "text/json.h"
#include "text/textutil.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pellix::includedai {

using account::PlusAPIError;
using account::PlusCancelled;
using account::PlusErrorCode;
using account::PlusHeaders;

// ---- Failures.

namespace {

// The parts of an error body used here; a field stays empty when the body lacks it.
struct Envelope {
    std::optional<QString> code;
    std::optional<QString> requestId;
    std::optional<QString> resetsAt;
    std::optional<qint64> retryAfterSeconds;
    QStringList fieldPaths;
};

using namespace jsonfields;

// An envelope of the wrong shape counts as none.
std::optional<Envelope> readEnvelope(const QByteArray &body) {
    if (body.isEmpty()) return std::nullopt;
    const auto json = text::readJson(std::string_view(body.constData(), size_t(body.size())));
    if (!json || !json->is_object()) return std::nullopt;
    try {
        Envelope envelope;
        const text::Json *inner = optionalObject(*json, "error");
        // A JSON object without an error gives an empty envelope, so status and headers alone
        // decide.
        if (!inner) return envelope;
        envelope.code = optionalString(*inner, "code");
        envelope.requestId = optionalString(*inner, "requestId");
        if (const text::Json *details = optionalObject(*inner, "details")) {
            envelope.resetsAt = optionalString(*details, "resetsAt");
            envelope.retryAfterSeconds = optionalInt(*details, "retryAfterSeconds");
            // A wrong type anywhere in the list drops the whole envelope, the code read above
            // included. An entry that merely lacks a path is skipped.
            if (const text::Json *fields = field(*details, "fields")) {
                if (!fields->is_array()) throw WrongType{};
                for (const text::Json &entry : *fields) {
                    if (!entry.is_object()) throw WrongType{};
                    if (auto path = optionalString(entry, "path")) envelope.fieldPaths << *path;
                }
            }
        }
        return envelope;
    } catch (const WrongType &) {
        return std::nullopt;
    }
}

// Matches the field itself or one nested under a parent: "model" and "options.model" do,
// "supermodel" does not.
bool isModelPath(const QString &path) {
    return path.compare(u"model", Qt::CaseInsensitive) == 0 || path.endsWith(u".model", Qt::CaseInsensitive);
}

}  // namespace

// Gathers all that a refused request tells from status, headers and body. It decides nothing;
// problem() does that.
PlusAIFailure PlusAIFailures::fromAnswer(int status, const PlusHeaders &headers, const QByteArray &body,
                                         const QString &clientRequestId) {
    PlusAIFailure failure;
    failure.status = status;
    const auto envelope = readEnvelope(body);
    std::optional<qint64> headerDelay;
    // Names are looked up in lower case, so the map's keys must be lower case too.
    if (const auto it = headers.constFind(QStringLiteral("retry-after")); it != headers.cend())
        headerDelay = account::PlusErrorParsing::retryAfterSeconds(*it);
    failure.code = account::PlusErrorCodes::fromWire(envelope ? envelope->code : std::nullopt);
    // In order of preference: the body's id, the header's, then the one this client sent. An empty
    // one is passed over, so that it cannot hide a usable one behind it.
    const std::optional<QString> candidates[3] = {
        envelope ? envelope->requestId : std::nullopt,
        headers.contains(QStringLiteral("x-request-id")) ? std::optional(headers.value(QStringLiteral("x-request-id"))) : std::nullopt,
        clientRequestId};
    for (const auto &candidate : candidates)
        if (candidate && !candidate->isEmpty()) {
            failure.requestId = candidate;
            break;
        }
    // The body's delay wins over the header's.
    failure.retryAfterSeconds = envelope && envelope->retryAfterSeconds ? envelope->retryAfterSeconds : headerDelay;
    if (envelope && envelope->resetsAt) failure.resetsAt = account::PlusAPIClient::parseDate(*envelope->resetsAt);
    if (envelope) failure.fieldPaths = envelope->fieldPaths;
    return failure;
}

// The single table from status and code to problem, used for chat failures and, through error(),
// for account calls.
IncludedAIProblem PlusAIFailures::problem(const PlusAIFailure &failure) {
    switch (failure.status) {
    case 401: return IncludedAIProblem::signedOut;
    case 403: return failure.code == PlusErrorCode::attestationRequired ? IncludedAIProblem::deviceNotVerified
                                                                         : IncludedAIProblem::rejected;
    case 413: return IncludedAIProblem::tooLarge;
    case 422:
        // A complaint about the model field means the model is not known; other invalid fields are
        // a plain rejection.
        return std::any_of(failure.fieldPaths.begin(), failure.fieldPaths.end(), isModelPath) ? IncludedAIProblem::modelUnknown
                                                                                              : IncludedAIProblem::rejected;
    case 429:
        if (failure.code == PlusErrorCode::allowanceExhausted) return IncludedAIProblem::allowanceUsed(failure.resetsAt);
        // Kept between a second and an hour, 30 without a delay: 0 becomes 1 and 7200 becomes
        // 3600.
        return IncludedAIProblem::slowDown(failure.retryAfterSeconds ? std::clamp<qint64>(*failure.retryAfterSeconds, 1, 3600) : 30);
    case 503:
        return failure.code == PlusErrorCode::moduleDisabled ? IncludedAIProblem::moduleOff : IncludedAIProblem::unavailable;
    // Below 500 the request itself was refused, as with 404; from 500 on the server has trouble,
    // as with 502.
    default: return failure.status < 500 ? IncludedAIProblem::rejected : IncludedAIProblem::unavailable;
    }
}

// These kinds arise before a connection stands, so the request cannot have arrived. runChat()
// relies on this when it sends again.
bool PlusAIFailures::isOffline(network::URLErrorKind kind) {
    using K = network::URLErrorKind;
    return kind == K::cannotConnectToHost || kind == K::cannotFindHost || kind == K::dnsLookupFailed ||
           kind == K::notConnectedToInternet;
}

// Translates an error of the shared account calls into this provider's own.
IncludedAIError PlusAIFailures::error(const PlusAPIError &error) {
    switch (error.kind()) {
    case PlusAPIError::Kind::server: {
        const auto &server = *error.serverError();
        // Put into the same shape as a chat failure, so that problem() judges both alike.
        PlusAIFailure failure;
        failure.status = server.status;
        failure.code = server.code;
        failure.requestId = server.requestId;
        failure.retryAfterSeconds = server.retryAfterSeconds;
        failure.fieldPaths = server.fieldPaths;
        return IncludedAIError(problem(failure), server.requestId);
    }
    case PlusAPIError::Kind::network:
        return IncludedAIError(error.networkKind() && isOffline(*error.networkKind()) ? IncludedAIProblem::offline
                                                                                       : IncludedAIProblem::unavailable,
                               std::nullopt);
    case PlusAPIError::Kind::malformedResponse: return IncludedAIError(IncludedAIProblem::unavailable, error.malformedRequestId());
    case PlusAPIError::Kind::tooLarge: return IncludedAIError(IncludedAIProblem::unavailable, std::nullopt);
    case PlusAPIError::Kind::notSignedIn: return IncludedAIError(IncludedAIProblem::signedOut, std::nullopt);
    case PlusAPIError::Kind::endpointRefused: return IncludedAIError(IncludedAIProblem::rejected, std::nullopt);
    }
    // Reached only for a kind the switch does not name.
    return IncludedAIError(IncludedAIProblem::unavailable, std::nullopt);
}

// ---- The reply.

namespace {

// Grapheme clusters of a delta; ASCII (nearly every delta) without the boundary finder: each
// character is a cluster, a CR LF pair one.
qsizetype clustersOf(const QString &text) {
    qsizetype pairs = 0;
    const char16_t *data = reinterpret_cast<const char16_t *>(text.constData());
    qsizetype i = 0;
#if defined(__SSE2__)
    // Eight at a time while they are ASCII, each CR with an LF after it counted as a pair (the
    // unit after the eight is read too, so one more must follow).
    const __m128i high = _mm_set1_epi16(short(0xFF80));
    const __m128i cr = _mm_set1_epi16(short(u'\r'));
    const __m128i lf = _mm_set1_epi16(short(u'\n'));
    // Nine and not eight: the second load starts one unit later and reads up to data[i + 8].
    while (text.size() - i >= 9) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
        // The loop below meets the same unit and leaves the count to the boundary finder.
        if (_mm_movemask_epi8(_mm_and_si128(v, high))) break;
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i + 1));
        // A lane is set where its unit is CR and the following one is LF. A pair across two blocks
        // counts once, with the block that holds the CR.
        const __m128i pair = _mm_and_si128(_mm_cmpeq_epi16(v, cr), _mm_cmpeq_epi16(next, lf));
        // One bit a lane, added up without a popcount instruction, which the baseline lacks.
        unsigned bits = unsigned(_mm_movemask_epi8(pair)) & 0x5555;
        // Sums neighbouring bits in steps. Pairs in lanes 0 and 3 give bits 0x41, then 0x11, then
        // 0x02, and the last line adds its two bytes to get 2.
        bits = (bits & 0x3333) + ((bits >> 2) & 0x3333);
        bits = (bits & 0x0F0F) + ((bits >> 4) & 0x0F0F);
        pairs += (bits & 0xFF) + (bits >> 8);
        i += 8;
    }
#endif
    // A pair is counted where its CR is, as above.
    for (; i < text.size(); ++i) {
        // The whole text is counted anew and pairs is dropped, because a later mark can join the
        // character before it.
        if (data[i] >= 0x80) return text::graphemeCount(text);
        if (data[i] == u'\r' && i + 1 < text.size() && data[i + 1] == u'\n') ++pairs;
    }
    // A CR LF pair takes two units but is one cluster: "a", CR, LF, "b" is 4 - 1 = 3.
    return text.size() - pairs;
}

}  // namespace

// Only records the failure. readReply() passes it on after the events already collected, and
// m_over turns away later lines.
void PlusAIReplyReader::fail(IncludedAIProblem problem, std::optional<QString> requestId) {
    m_failure.emplace(std::move(problem), std::move(requestId));
    m_over = true;
}

// Copies a pending line out of the receive buffer before that buffer is refilled. Skipping this
// call ahead of lines.more() would leave m_lastingData pointing at replaced bytes. Without a
// pending view it does nothing.
void PlusAIReplyReader::keepLines() {
    if (!m_dataLasts) return;
    m_data.resize(0);  // keeps its room
    m_data.append(m_lastingData);
    m_dataLasts = false;
}

// Takes one line of the event stream; false means that no further line is wanted. Data lines
// gather until an empty line closes the event. The lasting flag says that the bytes stay in place
// for now, which saves a copy.
bool PlusAIReplyReader::line(QByteArrayView line, bool lasting) {
    if (m_over) return false;
    if (line.isEmpty()) {
        // Empty lines without data before them, such as a second one in a row, carry no event.
        if (!m_hasData) return true;
        // Cleared before the payload is handled, so end() cannot handle it a second time.
        m_hasData = false;
        const Payload result = handle(m_dataLasts ? m_lastingData : QByteArrayView(m_data));
        m_dataLasts = false;
        if (result == Payload::failed) return false;
        if (result == Payload::done) {
            finish();
            return false;
        }
        return true;
    }
    // Lines with another field name, and comments, fall through and are ignored.
    if (line.size() >= 5 && std::memcmp(line.data(), "data:", 5) == 0) {
        // The spaces after the colon go, so that handle() finds the bare six bytes of [DONE].
        qsizetype from = 5;
        while (from < line.size() && line.at(from) == ' ') ++from;
        if (!m_hasData && lasting) {
            // Nearly every event is one data line: it is read where it stands.
            m_lastingData = line.sliced(from);
            m_dataLasts = true;
        } else {
            if (!m_hasData)
                m_data.resize(0);  // keeps its room
            else {
                // A second data line needs one joined buffer, so a first line held as a view is
                // copied in before the newline.
                keepLines();
                m_data += '\n';
            }
            m_data.append(line.sliced(from));
        }
        m_hasData = true;
    }
    return true;
}

// Called once the connection has closed and all lines are read.
void PlusAIReplyReader::end() {
    if (m_over) return;
    // The last event may lack its closing empty line; it still counts, also when it is [DONE].
    if (m_hasData) {
        m_hasData = false;
        const Payload result = handle(m_dataLasts ? m_lastingData : QByteArrayView(m_data));
        m_dataLasts = false;
        if (result == Payload::failed) return;
    }
    // A close without [DONE] means the reply was cut off, even if text has come.
    if (!m_doneSeen) {
        fail(IncludedAIProblem::interrupted, m_replyId);
        return;
    }
    finish();
}

// Closes a reply that ended with [DONE]. A missing reason counts as "stop"; the reason "error"
// becomes a failure and no done event goes out.
void PlusAIReplyReader::finish() {
    m_over = true;
    const QString reason = m_finishReason.value_or(QStringLiteral("stop"));
    if (reason == u"error") {
        fail(IncludedAIProblem::unavailable, m_replyId);
        return;
    }
    deliver(AIStreamDone{reason, m_usage});
}

// Turns one payload into events. The end marker is not JSON and must be caught before any parsing.
PlusAIReplyReader::Payload PlusAIReplyReader::handle(QByteArrayView payload) {
    if (payload.size() == 6 && std::memcmp(payload.data(), "[DONE]", 6) == 0) {
        m_doneSeen = true;
        return Payload::done;
    }
    // Nearly every event has the common shape; anything else goes through the general reader.
    bool plainAscii = false;
    // m_chunk is a member used again for each event; take() moves the text out of it.
    if (AIChunkDTO::readCommon(payload, m_chunk, &plainAscii, &m_slab)) return take(m_chunk, plainAscii);
    auto chunk = readEvent(payload);
    if (!chunk) return Payload::failed;
    return take(*chunk);
}

// The slow path. An empty result means that fail() has already been called, so the caller adds no
// failure of its own.
std::optional<AIChunkDTO> PlusAIReplyReader::readEvent(QByteArrayView payload) {
    // Bytes that are not UTF-8 read as a decoder makes them, each bad one a replacement character.
    const QByteArray utf8 = textOf(payload).toUtf8();
    const auto json = text::readJson(std::string_view(utf8.constData(), size_t(utf8.size())));
    if (!json || !json->is_object()) {
        fail(IncludedAIProblem::unavailable, m_replyId);
        return std::nullopt;
    }
    // The server can fail after the stream has begun, when the HTTP status is long sent, so the
    // error arrives as an event.
    if (const auto it = json->find("error"); it != json->end() && it->is_object()) {
        const text::Json &error = *it;
        std::optional<QString> code;
        if (const auto c = error.find("code"); c != error.end() && c->is_string()) code = QString::fromStdString(c->get<std::string>());
        const PlusErrorCode wire = account::PlusErrorCodes::fromWire(code);
        // The reply's id stands unless the error names one.
        std::optional<QString> id = m_replyId;
        if (const auto r = error.find("requestId"); r != error.end() && r->is_string()) id = QString::fromStdString(r->get<std::string>());
        if (wire == PlusErrorCode::moduleDisabled) {
            fail(IncludedAIProblem::moduleOff, id);
        } else if (wire == PlusErrorCode::allowanceExhausted) {
            // A missing or oddly typed date is left empty; the problem is reported all the same.
            std::optional<QDateTime> resetsAt;
            if (const auto d = error.find("details"); d != error.end() && d->is_object())
                if (const auto r = d->find("resetsAt"); r != d->end() && r->is_string())
                    resetsAt = account::PlusAPIClient::parseDate(QString::fromStdString(r->get<std::string>()));
            fail(IncludedAIProblem::allowanceUsed(resetsAt), id);
        } else {
            fail(IncludedAIProblem::unavailable, id);
        }
        return std::nullopt;
    }
    auto chunk = AIChunkDTO::fromJson(*json);
    if (!chunk) fail(IncludedAIProblem::unavailable, m_replyId);
    return chunk;
}

// Usage and finish reason are only stored, the latest value winning; finish() sends them with the
// done event.
PlusAIReplyReader::Payload PlusAIReplyReader::take(AIChunkDTO &chunk, bool plainAscii) {
    if (chunk.usage) m_usage = chunk.usage;
    for (auto &choice : chunk.choices) {
        if (choice.content && !choice.content->isEmpty()) {
            m_outputChars += plainAscii ? choice.content->size() : clustersOf(*choice.content);
            // Checked before delivery, so the delta that passes the limit is not sent, while the
            // earlier ones stay with the consumer.
            if (m_outputChars > PlusAIClient::maxOutputChars) {
                fail(IncludedAIProblem::unavailable, m_replyId);
                return Payload::failed;
            }
            // Moves the text out, so the content must not be read after this.
            deliver(AIStreamDelta{std::move(*choice.content)});
        }
        if (choice.finishReason) m_finishReason = choice.finishReason;
    }
    return Payload::more;
}

// ---- The client.

PlusAIClient::PlusAIClient(Dependencies dependencies)
    : m_deps(std::make_shared<const Dependencies>(std::move(dependencies))) {}

QCoro::Task<AIUsage> PlusAIClient::getUsage(std::stop_token stop) {
    // A copy of the shared pointer, so the dependencies outlive the client while the call waits.
    const auto deps = m_deps;
    const account::PlusHTTPCaller caller{deps->endpoint,
                                         deps->tokens,
                                         deps->transport,
                                         account::PlusRetryPolicy(2, 0.5, 3.0, 5.0),
                                         deps->clientTag,
                                         1024,
                                         16384,
                                         deps->random,
                                         deps->sleep,
                                         &account::PlusErrorParsing::serverError};
    account::PlusHTTPCaller::Call call{"GET", {QStringLiteral("v1"), QStringLiteral("ai"), QStringLiteral("usage")}, {},
                                       {{QStringLiteral("Cache-Control"), QStringLiteral("no-store")}}, std::nullopt, true};
    const std::function<AIUsage(const account::PlusHTTPResponse &)> decode = [](const account::PlusHTTPResponse &r) {
        const auto json = text::readJson(std::string_view(r.body.constData(), size_t(r.body.size())));
        // Each of the decoder's three checks reports the same kind: a body that cannot be used in
        // full is not used in part.
        if (!json) throw network::URLError(network::URLErrorKind::badServerResponse);
        const auto dto = AIUsageDTO::fromJson(*json);
        if (!dto) throw network::URLError(network::URLErrorKind::badServerResponse);
        auto usage = dto->toUsage();
        // An unreadable renewal date makes the document unusable.
        if (!usage) throw network::URLError(network::URLErrorKind::badServerResponse);
        return std::move(*usage);
    };
    std::optional<AIUsage> usage;
    std::optional<PlusAPIError> failure;
    try {
        usage = co_await caller.send<AIUsage>(std::move(call), decode, stop);
    } catch (const PlusAPIError &e) {
        failure = e;
    }
    // Only a PlusAPIError is translated; other exceptions pass to the caller as they are.
    if (failure) throw PlusAIFailures::error(*failure);
    co_return std::move(*usage);
}

namespace {

using Sender = async::AsyncSender<AIStreamEvent>;

// What one chat request carries through its coroutines. It owns its share of the dependencies, so
// the request can go on when the client is gone.
struct ChatCall {
    std::shared_ptr<const PlusAIClient::Dependencies> deps;
    Sender sender;
    std::stop_token stop;

    void fail(IncludedAIProblem problem, std::optional<QString> requestId) const {
        sender.fail(IncludedAIError(std::move(problem), std::move(requestId)));
    }
    // Ends the stream with PlusCancelled, so the consumer can tell a stop from a problem.
    void cancelled() const { sender.fail(PlusCancelled()); }

    // The wait before retry n + 1 (n from 0); the server's delay when it is longer.
    std::chrono::milliseconds backoff(int n, std::optional<qint64> serverDelay) const {
        const auto &retry = deps->retry;
        // Doubles up to the cap: with a baseDelay of 0.5 and a maxDelay of 3, n from 0 to 3 gives
        // 0.5, 1, 2 and 3. The exponent stops at 20 to keep the power small.
        const double d = std::min(std::pow(2.0, std::min(n, 20)) * retry.baseDelay, retry.maxDelay);
        const double j = d > 0 ? deps->random(d) : 0.0;
        double wait = j;
        // The server's delay may exceed maxDelay here; runChat() has already checked it against
        // maxRetryAfter.
        if (serverDelay && double(*serverDelay) >= j) wait = double(*serverDelay);
        // Seconds to whole milliseconds; a negative wait counts as none.
        return std::chrono::milliseconds(std::llround(std::max(wait, 0.0) * 1000.0));
    }
};

// What ends a reply whose line stream failed.
void failReading(const ChatCall &call, const std::exception_ptr &failure, const QString &replyId) {
    // Asked first, because a stop can surface as any kind of read error and must not be shown as a
    // broken reply.
    if (async::holds<PlusCancelled>(failure) || call.stop.stop_requested())
        call.cancelled();
    else if (auto e = async::exceptionAs<IncludedAIError>(failure))
        call.sender.fail(*e);
    else if (async::holds<PlusStreamLineTooLong>(failure))
        call.fail(IncludedAIProblem::unavailable, replyId);
    else
        call.fail(IncludedAIProblem::interrupted, replyId);
}

// Reads the open stream to its end and closes the channel on every path. The reply is taken by
// value because the line views point into its stream; call may be a reference since runChat()
// awaits this.
QCoro::Task<void> readReply(const ChatCall &call, PlusStreamLines reply, QString clientRequestId) {
    const QString replyId = reply.headers.value(QStringLiteral("x-request-id"), clientRequestId);
    // A match on part of the value, so "text/event-stream; charset=utf-8" passes. Any other type
    // is no reply at all.
    if (!reply.headers.value(QStringLiteral("content-type")).toLower().contains(u"text/event-stream")) {
        call.fail(IncludedAIProblem::unavailable, replyId);
        co_return;
    }
    PlusLineStream &lines = *reply.lines;
    // The events of the lines at hand go to the consumer together, with one wake.
    std::vector<AIStreamEvent> events;
    PlusAIReplyReader reader(replyId, events);
    // Set when the source has nothing more. The loop then runs once again for lines still in the
    // buffer before reader.end() judges the reply.
    bool ended = false;
    for (;;) {
        // Every line already received, without waiting.
        bool over = false;
        std::exception_ptr failure;
        try {
            while (!call.stop.stop_requested()) {
                const auto line = lines.bufferedLine();
                if (!line) break;
                // The flag from the line stream tells the reader whether it may keep a view or has
                // to copy.
                if (!reader.line(*line, lines.bufferedLineLasts())) {
                    over = true;
                    break;
                }
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // Before the checks for a stop and a failure, so text received ahead of either still
        // reaches the consumer.
        if (!events.empty()) call.sender.sendAll(events);
        if (call.stop.stop_requested()) {
            call.cancelled();
            co_return;
        }
        if (failure) {
            failReading(call, failure, replyId);
            co_return;
        }
        // The reader has seen [DONE] or has failed; which of the two is sorted out after the loop.
        if (over) break;
        if (ended) {
            reader.end();
            if (!events.empty()) call.sender.sendAll(events);
            break;
        }
        reader.keepLines();  // the next piece replaces the lines at hand
        auto reading = lines.more(call.stop);
        bool more = false;
        try {
            more = co_await std::move(reading);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            failReading(call, failure, replyId);
            co_return;
        }
        ended = !more;
    }
    // The events are out by now. A failure closes the stream with its error, otherwise it ends
    // normally.
    if (reader.failure())
        call.sender.fail(*reader.failure());
    else
        call.sender.finish();
}

// Sends one chat request, with retries up to the moment a reply stream opens. Each return has
// first ended the channel, since a consumer would otherwise wait for ever.
QCoro::Task<void> runChat(ChatCall call, AIChatRequest request) {
    const auto &deps = *call.deps;
    // Encoded once; all attempts send the same bytes.
    const QByteArray body = encodeChatRequest(request);
    const AILimits limits = deps.limits ? deps.limits() : AILimits::defaults();
    // The smaller of the account's limit and the client's own. A body of exactly this size still
    // passes.
    const qint64 cap = std::min<qint64>(limits.maxBodyBytes, IncludedAI::maxRequestBytes);
    if (body.size() > cap) {
        call.fail(IncludedAIProblem::tooLarge, std::nullopt);
        co_return;
    }
    // Made outside the loop, so all attempts carry the same id.
    const QString clientRequestId = deps.clientTag + u'-' + text::makeUUIDString().toLower();
    const auto url = deps.endpoint.url({QStringLiteral("v1"), QStringLiteral("ai"), QStringLiteral("chat")});
    // Checked before a token is fetched, so the Authorization header goes only to an address the
    // endpoint owns.
    if (!url || !deps.endpoint.owns(*url)) {
        call.fail(IncludedAIProblem::rejected, std::nullopt);
        co_return;
    }

    // Counts the retries that follow a wait. The single repeat with a fresh token is tracked by
    // refreshed and uses none of them.
    int attempts = 0;
    bool refreshed = false;
    bool forceRefresh = false;
    for (;;) {
        // Looked at on every turn, so a stop during the wait before a retry sends nothing more.
        if (call.stop.stop_requested()) {
            call.cancelled();
            co_return;
        }
        QString token;
        std::exception_ptr tokenFailure;
        try {
            token = co_await deps.tokens->idToken(forceRefresh, call.stop);
        } catch (...) {
            tokenFailure = std::current_exception();
        }
        // The forced refresh holds for one fetch; later attempts may use the stored token again.
        forceRefresh = false;
        if (tokenFailure) {
            // The order matters: cancellation first, then account errors, then network errors.
            // Whatever is left means that no token could be had and counts as signed out.
            if (async::holds<PlusCancelled>(tokenFailure) || call.stop.stop_requested()) {
                call.cancelled();
            } else if (auto api = async::exceptionAs<PlusAPIError>(tokenFailure)) {
                IncludedAIError mapped = PlusAIFailures::error(*api);
                call.fail(mapped.problem(), std::nullopt);
            } else if (auto url = async::exceptionAs<network::URLError>(tokenFailure)) {
                if (url->kind() == network::URLErrorKind::cancelled)
                    call.cancelled();
                else
                    call.fail(PlusAIFailures::isOffline(url->kind()) ? IncludedAIProblem::offline : IncludedAIProblem::unavailable,
                              std::nullopt);
            } else {
                call.fail(IncludedAIProblem::signedOut, std::nullopt);
            }
            co_return;
        }

        // Built anew on each turn, because open() takes it by move and the token may have changed.
        account::PlusHTTPRequest http{"POST",
                                      *url,
                                      {{QStringLiteral("Accept"), QStringLiteral("text/event-stream")},
                                       {QStringLiteral("Content-Type"), QStringLiteral("application/json; charset=utf-8")},
                                       {QStringLiteral("Cache-Control"), QStringLiteral("no-store")},
                                       {QStringLiteral("X-Request-Id"), clientRequestId},
                                       {QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token}},
                                      body};
        std::optional<PlusStreamOutcome> outcome;
        std::exception_ptr openFailure;
        try {
            outcome = co_await deps.streamer->open(std::move(http), PlusAIClient::maxErrorBytes, PlusAIClient::maxLineBytes,
                                                   call.stop);
        } catch (...) {
            openFailure = std::current_exception();
        }
        if (openFailure) {
            const auto url = async::exceptionAs<network::URLError>(openFailure);
            if (async::holds<PlusCancelled>(openFailure) || (url && url->kind() == network::URLErrorKind::cancelled) ||
                call.stop.stop_requested()) {
                call.cancelled();
                co_return;
            }
            // Only failures from before a connection are tried again. After any other the server
            // may already be working on the request, so it is not sent twice.
            if (url && PlusAIFailures::isOffline(url->kind())) {
                // With maxAttempts at 3, attempts 0 and 1 lead to another try and 2 ends it: three
                // sends in all.
                if (attempts + 1 < deps.retry.maxAttempts) {
                    const auto wait = call.backoff(attempts, std::nullopt);
                    co_await deps.sleep(wait, call.stop);
                    ++attempts;
                    continue;
                }
                call.fail(IncludedAIProblem::offline, clientRequestId);
                co_return;
            }
            call.fail(IncludedAIProblem::unavailable, clientRequestId);
            co_return;
        }

        // A whole response in place of a line stream is handled as a failure, whatever its status.
        if (auto *answer = std::get_if<account::PlusHTTPResponse>(&*outcome)) {
            // A redirect is not followed, so neither the token nor the conversation goes to
            // another address.
            if (answer->status >= 300 && answer->status <= 399) {
                call.fail(IncludedAIProblem::rejected, clientRequestId);
                co_return;
            }
            const PlusAIFailure failure = PlusAIFailures::fromAnswer(answer->status, answer->headers, answer->body, clientRequestId);
            // As every account call: any 401 once with a fresh token; that one refused as well
            // ends the sign-in.
            if (failure.status == 401 && !refreshed) {
                // Allows one repeat. Without the flag, a server that keeps answering 401 would
                // loop for ever.
                refreshed = true;
                forceRefresh = true;
                continue;
            }
            // Names the refused token itself, so the token source knows which one failed.
            if (failure.status == 401) deps.tokens->tokenRefused(token);
            // A delay longer than the policy allows ends the failure at once with its problem,
            // whatever the status: nobody waits an hour for a chat reply.
            const bool delayFits = double(failure.retryAfterSeconds.value_or(0)) <= deps.retry.maxRetryAfter;
            // A 429 for a used-up allowance and a 503 for a disabled module stay final: waiting a
            // few seconds changes neither.
            bool retryable = false;
            if (failure.status == 429)
                retryable = (failure.code == PlusErrorCode::rateLimited || failure.code == PlusErrorCode::tooManyStreams) && delayFits;
            else if (failure.status == 500 || failure.status == 502 || failure.status == 503 || failure.status == 504)
                retryable = failure.code != PlusErrorCode::moduleDisabled && delayFits;
            if (retryable && attempts + 1 < deps.retry.maxAttempts) {
                const auto wait = call.backoff(attempts, failure.retryAfterSeconds);
                co_await deps.sleep(wait, call.stop);
                ++attempts;
                continue;
            }
            call.fail(PlusAIFailures::problem(failure), failure.requestId);
            co_return;
        }

        // From here on nothing is sent again, since parts of the reply may already be with the
        // consumer.
        auto &lines = std::get<PlusStreamLines>(*outcome);
        co_await readReply(call, std::move(lines), clientRequestId);
        co_return;
    }
}

}  // namespace

// Returns the stream at once; the request runs on the main thread and reports through the channel,
// its failures included.
async::AsyncStream<AIStreamEvent> PlusAIClient::streamChat(AIChatRequest request) {
    auto [sender, stream] = async::AsyncChannel<AIStreamEvent>::make();
    // The call stops on the sender's token; the one the spawned task receives is not used.
    ChatCall call{m_deps, sender, sender.stopToken()};
    // Mutable, so that call and request can be moved on. runChat() takes both by value, which
    // keeps them in its own frame once the lambda is gone.
    async::spawnOnMain([call = std::move(call), request = std::move(request)](std::stop_token) mutable {
        return runChat(std::move(call), std::move(request));
    });
    // Needs the explicit move: a name from a structured binding is not moved on return by itself.
    return std::move(stream);
}

}  // namespace pellix::includedai
