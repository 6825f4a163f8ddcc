/*
 * Turns an account request into one call on the shared HTTP transport and the streamed answer into
 * a complete PlusHTTPResponse. httpRequest sets the time-outs, pins and size limits, and send
 * starts the call, copies status and headers, then collects the body. An answer over the cap
 * surfaces as PlusAPIError::tooLarge wherever it is noticed, while other failures pass through
 * unchanged.
 */
#include "account/urlsessionplustransport.h"

#include "async/exceptions.h"
#include "network/urlerror.h"

#include <cmath>

namespace pellix::account {

namespace {

bool isBodyTooLarge(const std::exception_ptr &error) {
    const auto url = async::exceptionAs<network::URLError>(error);
    return url && url->cause() == network::URLErrorCause::bodyTooLarge;
}

}  // namespace

// Seconds become whole milliseconds, so 2.5 gives 2500, and a negative value counts as 0.
URLSessionPlusTransport::URLSessionPlusTransport(double requestTimeout, std::shared_ptr<network::HttpTransport> http)
    : m_requestTimeout(std::llround(std::max(0.0, requestTimeout) * 1000.0)), m_http(std::move(http)) {}

network::HttpRequest URLSessionPlusTransport::httpRequest(const PlusHTTPRequest &request, qint64 maxResponseBytes) const {
    network::HttpRequest http;
    http.url = request.url;
    http.method = request.method;
    // Names compare without regard to case: of two that differ only in case the later wins.
    for (const auto &[name, value] : request.headers) http.headers.set(name.toUtf8(), value.toUtf8());
    if (request.body) http.body = *request.body;
    http.idleTimeout = m_requestTimeout;
    http.totalTimeout = 2 * m_requestTimeout;
    http.redirectPolicy = nullptr;
    http.requireTls12 = true;
    http.pinnedPublicKeys = m_pins;
    // One byte past the cap is enough to know; 0 would mean no cap at all.
    http.maxBodyBytes = std::max<qint64>(maxResponseBytes, 0) + (maxResponseBytes <= 0 ? 1 : 0);
    // With a cap of 100 the body limit is 100 and the line limit 101; with a cap of 0 they are 1
    // and 2.
    http.maxLineBytes = http.maxBodyBytes + 1;
    return http;
}

QCoro::Task<PlusHTTPResponse> URLSessionPlusTransport::send(PlusHTTPRequest request, qint64 maxResponseBytes,
                                                            std::stop_token stop) {
    network::HttpRequest http = httpRequest(request, maxResponseBytes);
    network::HttpBodyStreamPtr body;
    std::exception_ptr failure;
    try {
        body = co_await m_http->bytes(std::move(http), stop);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (isBodyTooLarge(failure)) throw PlusAPIError::tooLarge(false);
        std::rethrow_exception(failure);
    }

    PlusHTTPResponse response;
    response.status = body->response().status;
    for (const auto &[name, value] : body->response().headers.fields())
        response.headers.insert(QString::fromLatin1(name).toLower(), QString::fromUtf8(value));

    // A declared length over the cap ends the call before any byte of the body is read.
    if (const auto length = body->response().headers.value("Content-Length")) {
        bool ok = false;
        // A length that does not parse leaves ok false, and the limits on the body itself then
        // decide.
        const qint64 declared = length->trimmed().toLongLong(&ok);
        if (ok && declared > maxResponseBytes) {
            body->cancel();
            throw PlusAPIError::tooLarge(false);
        }
    }
    try {
        response.body = co_await body->readAll();
    } catch (...) {
        failure = std::current_exception();
    }
    // Still null from the first step unless reading failed, since an earlier failure has already
    // left the function.
    if (failure) {
        if (isBodyTooLarge(failure)) throw PlusAPIError::tooLarge(false);
        std::rethrow_exception(failure);
    }
    // Needed for a cap of 0: the transport is then allowed one byte, and only this test refuses
    // it.
    if (response.body.size() > maxResponseBytes) throw PlusAPIError::tooLarge(false);
    co_return response;
}

}  // namespace pellix::account
