/*
 * Turns the failures of account-server calls into one comparable error type and answers what can
 * follow from them: a retry or a new sign-in. A failed reply goes through
 * PlusErrorParsing::serverError, which reads the JSON envelope and the headers into a
 * PlusServerError; PlusAPIError::server then wraps that. Other failures have factories of their
 * own. The factories store their payload first and call finish last, because the text behind
 * what() is built once from that payload. One table maps error codes to their wire names in both
 * directions.
 */
#include "account/plusapierror.h"

#include "text/json.h"
#include "text/textutil.h"

#include <limits>

namespace pellix::account {

namespace {

struct CodeName {
    PlusErrorCode code;
    const char *wire;
};

// The rows follow the enum's declaration order, which allCases passes on. A new code needs a row
// and a higher array size; a size raised without a row leaves an entry with a null wire name,
// which the lookups would then read.
constexpr std::array<CodeName, 25> codeNames{{
    {PlusErrorCode::invalidRequest, "invalid_request"},
    {PlusErrorCode::validationError, "validation_error"},
    {PlusErrorCode::unauthenticated, "unauthenticated"},
    {PlusErrorCode::tokenExpired, "token_expired"},
    {PlusErrorCode::signatureInvalid, "signature_invalid"},
    {PlusErrorCode::forbidden, "forbidden"},
    {PlusErrorCode::quotaExceeded, "quota_exceeded"},
    {PlusErrorCode::attestationRequired, "attestation_required"},
    {PlusErrorCode::notFound, "not_found"},
    {PlusErrorCode::conflict, "conflict"},
    {PlusErrorCode::jobLimitReached, "job_limit_reached"},
    {PlusErrorCode::deviceLimitReached, "device_limit_reached"},
    {PlusErrorCode::shareLimitReached, "share_limit_reached"},
    {PlusErrorCode::preconditionFailed, "precondition_failed"},
    {PlusErrorCode::preconditionRequired, "precondition_required"},
    {PlusErrorCode::payloadTooLarge, "payload_too_large"},
    {PlusErrorCode::unsupportedMediaType, "unsupported_media_type"},
    {PlusErrorCode::cursorExpired, "cursor_expired"},
    {PlusErrorCode::rateLimited, "rate_limited"},
    {PlusErrorCode::tooManyStreams, "too_many_streams"},
    {PlusErrorCode::allowanceExhausted, "allowance_exhausted"},
    {PlusErrorCode::moduleDisabled, "module_disabled"},
    {PlusErrorCode::upstreamError, "upstream_error"},
    {PlusErrorCode::internalError, "internal_error"},
    {PlusErrorCode::unknown, "unknown"},
}};

// The envelope's fields; nothing at all when any of them has the wrong type.
struct Envelope {
    std::optional<QString> code;
    std::optional<QString> message;
    std::optional<QString> requestId;
    QStringList fieldPaths;
};

// An optional string member: absent or null is nothing; another type spoils the envelope.
bool optionalString(const text::Json &object, const char *key, std::optional<QString> &out) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = QString::fromStdString(it->get<std::string>());
    return true;
}

// Expects an object "error" with optional strings "code", "message" and "requestId", and optional
// "details" holding "fields", an array of objects with an optional "path". An empty "error" object
// gives an envelope with nothing in it, which is not the same as no envelope.
std::optional<Envelope> readEnvelope(const QByteArray &body) {
    // Bounded: a reply nested without end must not exhaust the stack.
    text::JsonReadLimits limits;
    limits.maxDepth = 64;
    const auto json = text::readJson(std::string_view(body.constData(), size_t(body.size())), nullptr, limits);
    if (!json || !json->is_object()) return std::nullopt;
    const auto error = json->find("error");
    if (error == json->end() || error->is_null() || !error->is_object()) return std::nullopt;
    Envelope envelope;
    if (!optionalString(*error, "code", envelope.code) || !optionalString(*error, "message", envelope.message) ||
        !optionalString(*error, "requestId", envelope.requestId))
        return std::nullopt;
    const auto details = error->find("details");
    if (details != error->end() && !details->is_null()) {
        // A wrong type this deep still discards the code and message read above, so callers never
        // get a half-read envelope.
        if (!details->is_object()) return std::nullopt;
        const auto fields = details->find("fields");
        if (fields != details->end() && !fields->is_null()) {
            if (!fields->is_array()) return std::nullopt;
            for (const auto &field : *fields) {
                if (!field.is_object()) return std::nullopt;
                std::optional<QString> path;
                if (!optionalString(field, "path", path)) return std::nullopt;
                // An entry without a path is passed over, so the list can be shorter than the
                // "fields" array.
                if (path) envelope.fieldPaths.append(*path);
            }
        }
    }
    return envelope;
}

}  // namespace

QString PlusErrorCodes::rawValue(PlusErrorCode code) {
    for (const auto &entry : codeNames)
        if (entry.code == code) return QString::fromLatin1(entry.wire);
    // Reached when a value has no row in the table.
    return QStringLiteral("unknown");
}

// The text "unknown" has a row and gives that case, while an unlisted text gives nothing. fromWire
// folds the two together.
std::optional<PlusErrorCode> PlusErrorCodes::fromRawValue(const QString &text) {
    for (const auto &entry : codeNames)
        if (text == QLatin1String(entry.wire)) return entry.code;
    return std::nullopt;
}

PlusErrorCode PlusErrorCodes::fromWire(const std::optional<QString> &text) {
    if (!text) return PlusErrorCode::unknown;
    return fromRawValue(*text).value_or(PlusErrorCode::unknown);
}

const QList<PlusErrorCode> &PlusErrorCodes::allCases() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid; C++ makes that first initialisation thread-safe.
    static const QList<PlusErrorCode> all = [] {
        QList<PlusErrorCode> list;
        for (const auto &entry : codeNames) list.append(entry.code);
        return list;
    }();
    return all;
}

const QList<PlusErrorCode> &PlusErrorCodes::contractCodes() {
    static const QList<PlusErrorCode> contract = [] {
        // Takes a copy, so removing the fallback case leaves the list behind allCases untouched.
        QList<PlusErrorCode> list = allCases();
        list.removeAll(PlusErrorCode::unknown);
        return list;
    }();
    return contract;
}

int urlErrorCode(std::optional<network::URLErrorKind> kind) {
    using network::URLErrorKind;
    if (!kind) return -1;
    switch (*kind) {
    case URLErrorKind::cancelled: return -999;
    case URLErrorKind::badURL: return -1000;
    case URLErrorKind::timedOut: return -1001;
    case URLErrorKind::cannotFindHost: return -1003;
    case URLErrorKind::cannotConnectToHost: return -1004;
    case URLErrorKind::networkConnectionLost: return -1005;
    case URLErrorKind::dnsLookupFailed: return -1006;
    case URLErrorKind::notConnectedToInternet: return -1009;
    case URLErrorKind::badServerResponse: return -1011;
    case URLErrorKind::secureConnectionFailed: return -1200;
    }
    // A kind with no case above would end here and print like an error that was not a URL error.
    return -1;
}

PlusAPIError::PlusAPIError(Kind kind) : m_kind(kind) {}

// Must run after the payload is stored, since description reads m_server without testing it when
// the kind is server. The text is kept in the object because what() is noexcept and returns a
// pointer that has to outlive the call.
void PlusAPIError::finish() { m_what = description().toStdString(); }

PlusAPIError PlusAPIError::server(PlusServerError error) {
    PlusAPIError e(Kind::server);
    e.m_server = std::move(error);
    e.finish();
    return e;
}

PlusAPIError PlusAPIError::network(std::optional<network::URLErrorKind> kind) {
    PlusAPIError e(Kind::network);
    // An empty kind is kept as it is; description prints it as -1.
    e.m_network = kind;
    e.finish();
    return e;
}

PlusAPIError PlusAPIError::malformedResponse(std::optional<QString> requestId) {
    PlusAPIError e(Kind::malformedResponse);
    e.m_requestId = std::move(requestId);
    e.finish();
    return e;
}

PlusAPIError PlusAPIError::tooLarge(bool outbound) {
    PlusAPIError e(Kind::tooLarge);
    e.m_outbound = outbound;
    e.finish();
    return e;
}

PlusAPIError PlusAPIError::notSignedIn() {
    PlusAPIError e(Kind::notSignedIn);
    e.finish();
    return e;
}

PlusAPIError PlusAPIError::endpointRefused() {
    PlusAPIError e(Kind::endpointRefused);
    e.finish();
    return e;
}

QString PlusAPIError::description() const {
    switch (m_kind) {
    case Kind::server: {
        // Status 503 with moduleDisabled and request id "linux-1" reads "Plus API error 503
        // module_disabled (request linux-1)". The server's own message is left out of the text.
        QString text = QStringLiteral("Plus API error %1 %2").arg(m_server->status).arg(PlusErrorCodes::rawValue(m_server->code));
        if (m_server->requestId) text += QStringLiteral(" (request %1)").arg(*m_server->requestId);
        return text;
    }
    // A timeout, for example, prints as "URLError -1001".
    case Kind::network: return QStringLiteral("Plus API unreachable (URLError %1)").arg(urlErrorCode(m_network));
    case Kind::malformedResponse: {
        QString text = QStringLiteral("Plus API returned an unreadable response");
        if (m_requestId) text += QStringLiteral(" (request %1)").arg(*m_requestId);
        return text;
    }
    case Kind::tooLarge:
        return m_outbound ? QStringLiteral("Request body over the client cap") : QStringLiteral("Response body over the client cap");
    case Kind::notSignedIn: return QStringLiteral("Not signed in");
    case Kind::endpointRefused: return QStringLiteral("Request refused: not the configured Plus endpoint");
    }
    return {};
}

// Network failures count as retryable whatever their kind, including none. For server errors the
// status decides, so 500 is not retried, nor is a 4xx other than 429.
bool PlusAPIError::isRetryable() const {
    if (m_kind == Kind::network) return true;
    if (m_kind != Kind::server) return false;
    switch (m_server->status) {
    case 429:
    case 502:
    case 504: return true;
    // The one status where the code matters as well: a 503 for a disabled module is final, while a
    // 503 with an unreadable body has the code unknown and may be retried.
    case 503: return m_server->code != PlusErrorCode::moduleDisabled;
    default: return false;
    }
}

// A 401 with token_expired gives false, which keeps it apart from the 401s that call for a new
// sign-in. A 401 whose body did not read has the code unknown and so gives true.
bool PlusAPIError::needsSignIn() const {
    if (m_kind == Kind::notSignedIn) return true;
    return m_kind == Kind::server && m_server->status == 401 && m_server->code != PlusErrorCode::tokenExpired;
}

std::optional<int> PlusAPIError::status() const {
    // m_server is filled by the server factory alone, so the other kinds have no status.
    if (m_server) return m_server->status;
    return std::nullopt;
}

std::optional<PlusErrorCode> PlusAPIError::code() const {
    if (m_server) return m_server->code;
    return std::nullopt;
}

// Compares the payload that belongs to the kind. m_what needs no comparison, since it is derived
// from the kind and that payload.
bool PlusAPIError::operator==(const PlusAPIError &other) const {
    if (m_kind != other.m_kind) return false;
    switch (m_kind) {
    case Kind::server: return m_server == other.m_server;
    case Kind::network: return m_network == other.m_network;
    case Kind::malformedResponse: return m_requestId == other.m_requestId;
    case Kind::tooLarge: return m_outbound == other.m_outbound;
    case Kind::notSignedIn:
    case Kind::endpointRefused: return true;
    }
    return false;
}

// Strips blanks and tabs, takes one optional sign and then plain digits. " +30 " gives 30, while
// "1.5", an HTTP date and a lone "-" give nothing.
std::optional<qint64> PlusErrorParsing::retryAfterSeconds(const QString &header) {
    qsizetype begin = 0;
    qsizetype end = header.size();
    while (begin < end && (header[begin] == u' ' || header[begin] == u'\t')) ++begin;
    while (end > begin && (header[end - 1] == u' ' || header[end - 1] == u'\t')) --end;
    if (begin == end) return std::nullopt;
    bool negative = false;
    if (header[begin] == u'+' || header[begin] == u'-') {
        negative = header[begin] == u'-';
        ++begin;
    }
    if (begin == end) return std::nullopt;
    // Digits only; a value past 64 bits is unreadable, never wrapped.
    qint64 value = 0;
    for (qsizetype i = begin; i < end; ++i) {
        const char16_t c = header[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        const int digit = c - u'0';
        // Tests before multiplying, as signed overflow is undefined. At 922337203685477580 a next
        // digit of 7 still fits, giving exactly the 64-bit maximum, and an 8 is refused.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    // "-0" passes as 0; "-5" gives nothing.
    if (negative && value != 0) return std::nullopt;
    return value;
}

PlusServerError PlusErrorParsing::serverError(int status, const PlusHeaders &headers, const QByteArray &body,
                                              const QString &requestId) {
    PlusServerError error;
    error.status = status;
    const std::optional<Envelope> envelope = readEnvelope(body);

    // In order of preference: the id in the body, the one in the response header, the one the
    // client sent. Empty ones are skipped, and with none left the error has no request id.
    std::optional<QString> candidates[3];
    if (envelope) candidates[0] = envelope->requestId;
    // The hash lookup is case-sensitive, so this relies on the lower-case header names that
    // PlusHeaders promises.
    if (const auto it = headers.constFind(QStringLiteral("x-request-id")); it != headers.cend()) candidates[1] = *it;
    candidates[2] = requestId;
    for (const auto &candidate : candidates)
        if (candidate && !candidate->isEmpty()) {
            error.requestId = candidate;
            break;
        }

    if (const auto it = headers.constFind(QStringLiteral("retry-after")); it != headers.cend())
        error.retryAfterSeconds = retryAfterSeconds(*it);

    // Without an envelope the code stays unknown, but status, request id and retry delay are
    // already set. A 502 with an HTML page for a body is therefore still seen as retryable.
    if (envelope) {
        error.code = PlusErrorCodes::fromWire(envelope->code);
        if (envelope->message) error.serverMessage = text::graphemePrefix(*envelope->message, 200);
        error.fieldPaths = envelope->fieldPaths;
    }
    return error;
}

}  // namespace pellix::account
