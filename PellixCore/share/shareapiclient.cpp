/*
 * Turns each share operation into one HTTP call and its JSON reply into a record. An operation
 * first checks its arguments, refusing bad ones before any request goes out, then asks caller()
 * for a PlusHTTPCaller with its own retry policy, size caps, headers and query. Headers and query
 * do not travel in the Call; a ShareRequestDecorator around a new transport adds them to each
 * request. Replies pass through a decode function that throws DecodeFailure when a required field
 * is missing or a field has the wrong type. Creating a share is the exception to the shared retry
 * policy: it runs its own loop around single attempts.
 */
#include "share/shareapiclient.h"

#include "account/plusapiclient.h"
#include "account/urlsessionplustransport.h"
#include "share/sharedocument.h"
#include "text/json.h"

#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>

namespace pellix::share {

using account::PlusAPIClient;
using account::PlusAPIError;
using account::PlusHTTPCaller;
using account::PlusHTTPResponse;

namespace {

// Byte caps that caller() passes on for the request and the reply. The list cap is the largest
// here because one page may hold 100 rows, which leaves about 5 KB a row.
constexpr qint64 smallRequestBytes = 1024;
constexpr qint64 reportRequestBytes = 4096;
constexpr qint64 smallReplyBytes = 16384;
constexpr qint64 listReplyBytes = 524288;
// Counted in UTF-8 bytes before percent-encoding.
constexpr int maxCursorBytes = 128;

// Shaped like a server's 422 validation error, so calling code handles a refused argument and a
// rejected request the same way.
PlusAPIError localRefusal() {
    account::PlusServerError error;
    error.status = 422;
    error.code = account::PlusErrorCode::validationError;
    return PlusAPIError::server(error);
}

// An empty array passes, since all_of is true on nothing; callers must check the length as well.
bool isBase64URLText(const QByteArray &bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// Thrown by the field readers below to give up on the whole reply, not just on the field
// concerned.
struct DecodeFailure : std::exception {};

QString requiredString(const text::Json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) throw DecodeFailure();
    return QString::fromStdString(it->get<std::string>());
}

// A missing key and an explicit null both give nullopt, but a value of another type still fails:
// "deleteToken": 5 rejects the reply.
std::optional<QString> optionalString(const text::Json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw DecodeFailure();
    return QString::fromStdString(it->get<std::string>());
}

// Absent and null are settled here; any other value, whatever its type, is left to decodeDate to
// judge.
std::optional<QDateTime> optionalDate(const text::Json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return PlusAPIClient::decodeDate(*it, QString::fromLatin1(key));
}

std::optional<qint64> optionalInteger(const text::Json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    // The parser keeps non-negative integers as unsigned 64-bit, so the range is tested before the
    // cast: 9223372036854775808 would otherwise turn negative.
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > std::uint64_t(std::numeric_limits<qint64>::max())) throw DecodeFailure();
        return qint64(value);
    }
    // Fractions and exponent forms are stored as floating point, so 3.0 is refused although its
    // value is whole.
    if (!it->is_number_integer()) throw DecodeFailure();
    return it->get<qint64>();
}

text::Json objectOf(const PlusHTTPResponse &response) {
    auto json = PlusAPIClient::decodeBody(response.body);
    if (!json.is_object()) throw DecodeFailure();
    return json;
}

// Accepts only failures in which no connection to the host came about, so the create cannot have
// reached the server. Time-outs, connections lost midway and answers with an error status are
// reported to the caller at once.
bool retriesCreate(const PlusAPIError &error) {
    using network::URLErrorKind;
    if (error.kind() != PlusAPIError::Kind::network || !error.networkKind()) return false;
    switch (*error.networkKind()) {
    case URLErrorKind::cannotFindHost:
    case URLErrorKind::cannotConnectToHost:
    case URLErrorKind::dnsLookupFailed:
    case URLErrorKind::notConnectedToInternet:
        return true;
    default:
        return false;
    }
}

QStringList sharePath(const QString &id) { return {QStringLiteral("v1"), QStringLiteral("shares"), id}; }

}  // namespace

ShareRequestDecorator::ShareRequestDecorator(std::shared_ptr<account::PlusHTTPTransport> base,
                                             account::PlusRequestHeaders headers, QList<account::PlusQueryItem> query)
    : m_base(std::move(base)), m_headers(std::move(headers)), m_query(std::move(query)) {}

account::PlusHTTPRequest ShareRequestDecorator::decorated(account::PlusHTTPRequest request) const {
    for (const auto &[name, value] : m_headers) {
        // Removing before appending makes the operation's value replace any header of the same
        // name, however it is capitalised, rather than sit beside it.
        request.headers.removeIf([&](const auto &pair) { return pair.first.compare(name, Qt::CaseInsensitive) == 0; });
        request.headers.append({name, value});
    }
    // With no items the URL keeps whatever query it had; with items the old query is replaced as a
    // whole.
    if (!m_query.isEmpty() && request.url.isValid()) {
        // Percent-encoded by hand: a "+" or "&" in a cursor must reach the server as itself.
        QByteArray query;
        for (const auto &item : m_query) {
            if (!query.isEmpty()) query += '&';
            query += QUrl::toPercentEncoding(item.name);
            // An item without a value is written as a bare name with no "=". Limit 20 with cursor
            // "a+b" becomes "limit=20&cursor=a%2Bb".
            if (item.value) query += '=' + QUrl::toPercentEncoding(*item.value);
        }
        QUrl url = request.url;
        // Strict mode takes the text as already encoded. If the result is not a valid URL, the
        // request goes on with the URL it came with.
        url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
        if (url.isValid()) request.url = url;
    }
    return request;
}

QCoro::Task<PlusHTTPResponse> ShareRequestDecorator::send(account::PlusHTTPRequest request, qint64 maxResponseBytes,
                                                          std::stop_token stop) {
    auto response = co_await m_base->send(decorated(std::move(request)), maxResponseBytes, stop);
    co_return response;
}

ShareAPIClient::ShareAPIClient(account::PlusEndpoint endpoint, std::shared_ptr<account::PlusIdTokenProvider> tokens,
                               PlusTransportFactory makeTransport, account::PlusRetryPolicy retry, QString clientTag,
                               account::PlusRandom random, async::SleepFunction sleep)
    : m_endpoint(std::move(endpoint)), m_tokens(std::move(tokens)), m_makeTransport(std::move(makeTransport)),
      m_retry(retry), m_clientTag(std::move(clientTag)), m_random(std::move(random)), m_sleep(std::move(sleep)) {}

PlusTransportFactory ShareAPIClient::standardTransport(std::shared_ptr<network::HttpTransport> http) {
    // Each call of the factory makes a new transport, while all of them share the one
    // HttpTransport held by the lambda.
    return [http = std::move(http)]() -> std::shared_ptr<account::PlusHTTPTransport> {
        return std::make_shared<account::URLSessionPlusTransport>(30, http);
    };
}

bool ShareAPIClient::isShareId(const QString &text) {
    // Length is measured in UTF-8 bytes, so a non-ASCII character counts more than once and then
    // fails the alphabet test too.
    const QByteArray bytes = text.toUtf8();
    return bytes.size() == ShareLimits::idChars && isBase64URLText(bytes);
}

bool ShareAPIClient::isTokenText(const QString &text, int minLength, int maxLength) {
    const QByteArray bytes = text.toUtf8();
    return bytes.size() >= minLength && bytes.size() <= maxLength && isBase64URLText(bytes);
}

// Asks the factory for a new transport on each call, so the headers and query of one operation
// cannot leak into another.
PlusHTTPCaller ShareAPIClient::caller(account::PlusRetryPolicy policy, account::PlusRequestHeaders headers,
                                      QList<account::PlusQueryItem> query, qint64 maxRequestBytes,
                                      qint64 maxResponseBytes) const {
    auto transport = std::make_shared<ShareRequestDecorator>(m_makeTransport(), std::move(headers), std::move(query));
    return PlusHTTPCaller{m_endpoint,     m_tokens,        std::move(transport), policy,
                          m_clientTag,    maxRequestBytes, maxResponseBytes,     m_random,
                          m_sleep,        &account::PlusErrorParsing::serverError};
}

// The text is inserted without JSON escaping, so it must be Base64, whose alphabet needs none.
// "QUJD" and 7 give {"ciphertext":"QUJD","expiresInDays":7}.
QByteArray ShareAPIClient::createBody(const QString &ciphertextBase64, int expiresInDays) {
    return "{\"ciphertext\":\"" + ciphertextBase64.toUtf8() + "\",\"expiresInDays\":" + QByteArray::number(expiresInDays) +
           "}";
}

QByteArray ShareAPIClient::reportBody(ShareReportReason reason, const std::optional<QString> &details) {
    text::Json body = text::Json::object();
    body["reason"] = ShareReportReasons::rawValue(reason).toStdString();
    // Absent details leave the key out instead of sending null. Free text is escaped by dump(),
    // which is why this body is not joined by hand like the create's.
    if (details) body["details"] = details->toStdString();
    return QByteArray::fromStdString(body.dump());
}

QCoro::Task<ShareCreated> ShareAPIClient::createShare(QString ciphertextBase64, int expiresInDays,
                                                      QString idempotencyKey, std::stop_token stop) {
    // The idempotency key must be 8 to 64 Base64url bytes and the expiry one of the listed day
    // counts.
    if (!isTokenText(idempotencyKey, 8, 64) || !ShareLimits::expiryDays().contains(expiresInDays) ||
        ciphertextBase64.isEmpty())
        throw localRefusal();
    const QByteArray body = createBody(ciphertextBase64, expiresInDays);
    // One attempt per call keeps PlusHTTPCaller from repeating the create under its own rules; the
    // loop below alone decides on a repeat.
    const account::PlusRetryPolicy once(1, m_retry.baseDelay, m_retry.maxDelay, m_retry.maxRetryAfter);
    std::function<ShareCreated(const PlusHTTPResponse &)> decode = [](const PlusHTTPResponse &response) {
        const auto json = objectOf(response);
        ShareCreated created;
        created.id = requiredString(json, "id");
        if (!isShareId(created.id)) throw DecodeFailure();
        created.deleteToken = optionalString(json, "deleteToken");
        created.viewerUrl = requiredString(json, "viewerUrl");
        created.createdAt = optionalDate(json, "createdAt");
        created.expiresAt = optionalDate(json, "expiresAt");
        // Status 200 is read as the answer to a key the server has already handled; another
        // success status counts as a new share.
        created.replayed = response.status == 200;
        return created;
    };
    // The body and the idempotency key are fixed before the loop, so every attempt sends the same
    // ones and the server can recognise a repeat.
    for (int attempt = 0;; ++attempt) {
        const auto http = caller(once, {{QStringLiteral("Idempotency-Key"), idempotencyKey}}, {},
                                 ShareLimits::maxRequestBytes, smallReplyBytes);
        PlusHTTPCaller::Call call{"POST", {QStringLiteral("v1"), QStringLiteral("shares")}, {}, {}, body, true};
        // The outcome is stored because co_await is not allowed inside a catch handler, and the
        // wait has to come after it. Exceptions other than PlusAPIError leave the loop directly.
        std::optional<PlusAPIError> failure;
        std::optional<ShareCreated> created;
        try {
            auto answer = co_await http.send<ShareCreated>(std::move(call), decode, stop);
            created.emplace(std::move(answer));
        } catch (const PlusAPIError &error) {
            failure = error;
        }
        if (created) co_return std::move(*created);
        // Attempts count from 0, so at most three requests are sent, whatever attempt count
        // m_retry holds.
        if (!retriesCreate(*failure) || attempt >= 2) throw *failure;
        // The ceiling doubles with each attempt up to maxDelay. Under hostRetryPolicy() it is 0.5
        // s after the first failure and 1 s after the second; the third failure is thrown without
        // a wait.
        double wait = std::min(m_retry.baseDelay * std::pow(2.0, attempt), m_retry.maxDelay);
        // m_random gets the ceiling and its result becomes the wait, so clients that failed
        // together need not return together. Below, a negative result is raised to 0.
        wait = wait > 0 ? m_random(wait) : 0;
        const auto ms = std::chrono::milliseconds(qint64(std::llround(std::max(0.0, wait) * 1000)));
        const bool slept = co_await m_sleep(ms, stop);
        (void)slept;  // a stopped wait ends in the next attempt's cancellation check
    }
}

QCoro::Task<ShareListPage> ShareAPIClient::listShares(int limit, std::optional<QString> cursor, std::stop_token stop) {
    // The limit is brought into range, not refused: 0 asks for 1 row and 500 for 100.
    QList<account::PlusQueryItem> query{{QStringLiteral("limit"), QString::number(std::clamp(limit, 1, 100))}};
    // An empty or overlong cursor is left out without an error, so the request then asks for the
    // list from its start.
    if (cursor && !cursor->isEmpty() && cursor->toUtf8().size() <= maxCursorBytes)
        query.append({QStringLiteral("cursor"), *cursor});
    const auto http = caller(m_retry, {}, std::move(query), smallRequestBytes, listReplyBytes);
    PlusHTTPCaller::Call call{"GET", {QStringLiteral("v1"), QStringLiteral("shares")}, {}, {}, std::nullopt, true};
    std::function<ShareListPage(const PlusHTTPResponse &)> decode = [](const PlusHTTPResponse &response) {
        const auto json = objectOf(response);
        const auto items = json.find("items");
        if (items == json.end() || !items->is_array()) throw DecodeFailure();
        ShareListPage page;
        for (const auto &row : *items) {
            // One malformed row rejects the entire page; rows are not skipped.
            if (!row.is_object()) throw DecodeFailure();
            ShareSummary summary;
            summary.id = requiredString(row, "id");
            if (!isShareId(summary.id)) throw DecodeFailure();
            const auto created = optionalDate(row, "createdAt");
            const auto expires = optionalDate(row, "expiresAt");
            // Both dates are mandatory here, whereas createShare and fetchShare accept a reply
            // without them.
            if (!created || !expires) throw DecodeFailure();
            summary.createdAt = *created;
            summary.expiresAt = *expires;
            const auto status = optionalString(row, "status");
            // A missing status or one this client does not recognise becomes unknown, so a new
            // server state does not break the list.
            summary.status = status ? ShareStatuses::fromRawValue(*status).value_or(ShareStatus::unknown)
                                    : ShareStatus::unknown;
            // A missing count reads as 0, but one of the wrong type still fails the page.
            summary.viewCount = optionalInteger(row, "viewCount").value_or(0);
            summary.sizeBytes = optionalInteger(row, "sizeBytes").value_or(0);
            page.items.append(summary);
        }
        page.nextCursor = optionalString(json, "nextCursor");
        return page;
    };
    auto page = co_await http.send<ShareListPage>(std::move(call), std::move(decode), stop);
    co_return page;
}

QCoro::Task<void> ShareAPIClient::revokeShare(QString id, std::stop_token stop) {
    // The id becomes a path segment, and its alphabet has no "/", "." or "%", so it cannot change
    // the path.
    if (!isShareId(id)) throw localRefusal();
    const auto http = caller(m_retry, {}, {}, smallRequestBytes, smallReplyBytes);
    PlusHTTPCaller::Call call{"DELETE", sharePath(id), {}, {}, std::nullopt, true};
    co_await http.send(std::move(call), stop);
}

// Proves the right to delete with a token in a header. The Call's last field is false here, while
// the overload above sets it to true.
QCoro::Task<void> ShareAPIClient::revokeShare(QString id, QString deleteToken, std::stop_token stop) {
    // Equal minimum and maximum demand exactly keyChars bytes.
    if (!isShareId(id) || !isTokenText(deleteToken, int(ShareLimits::keyChars), int(ShareLimits::keyChars)))
        throw localRefusal();
    const auto http = caller(m_retry, {{QStringLiteral("X-Delete-Token"), deleteToken}}, {}, smallRequestBytes,
                             smallReplyBytes);
    PlusHTTPCaller::Call call{"DELETE", sharePath(id), {}, {}, std::nullopt, false};
    co_await http.send(std::move(call), stop);
}

QCoro::Task<SharePublic> ShareAPIClient::fetchShare(QString id, std::stop_token stop) {
    if (!isShareId(id)) throw localRefusal();
    const auto http = caller(m_retry, {}, {}, smallRequestBytes, ShareLimits::maxResponseBytes);
    // The id is captured by copy, so the check does not depend on the coroutine's own parameter.
    std::function<SharePublic(const PlusHTTPResponse &)> decode = [id](const PlusHTTPResponse &response) {
        const auto json = objectOf(response);
        SharePublic share;
        share.id = requiredString(json, "id");
        // A reply that names another share is refused, so its ciphertext is not taken for the one
        // requested.
        if (share.id.toUtf8() != id.toUtf8()) throw DecodeFailure();
        // Only its presence and type are checked here; the Base64 is not decoded.
        share.ciphertext = requiredString(json, "ciphertext");
        share.createdAt = optionalDate(json, "createdAt");
        share.expiresAt = optionalDate(json, "expiresAt");
        share.viewCount = optionalInteger(json, "viewCount").value_or(0);
        return share;
    };
    PlusHTTPCaller::Call call{"GET", sharePath(id), {}, {}, std::nullopt, false};
    auto share = co_await http.send<SharePublic>(std::move(call), std::move(decode), stop);
    co_return share;
}

QCoro::Task<void> ShareAPIClient::reportShare(QString id, ShareReportReason reason, std::optional<QString> details,
                                              std::stop_token stop) {
    if (!isShareId(id)) throw localRefusal();
    const auto http = caller(m_retry, {}, {}, reportRequestBytes, smallReplyBytes);
    // Posts to v1/shares/<id>/report.
    QStringList path = sharePath(id);
    path.append(QStringLiteral("report"));
    PlusHTTPCaller::Call call{"POST", std::move(path), {}, {}, reportBody(reason, details), false};
    co_await http.send(std::move(call), stop);
}

}  // namespace pellix::share
