/*
 * Sends account requests through the account transport, but wraps the HTTP transport below it so
 * that each transfer may last four times its idle time-out. send leaves the change to LongerTotal,
 * which sits last before the real transport.
 */
#include "sync/urlsessionbulktransport.h"

namespace pellix::sync {

namespace {

// Hands every request on with the total time-out at four times the idle one.
class LongerTotal final : public network::HttpTransport {
public:
    explicit LongerTotal(std::shared_ptr<network::HttpTransport> http) : m_http(std::move(http)) {}
    QCoro::Task<network::HttpBodyStreamPtr> bytes(network::HttpRequest request, std::stop_token stop) override {
        // The request is a by-value copy, so the caller's stays as it was. This replaces any total
        // set earlier: an idle time-out of 30 gives a total of 120.
        request.totalTimeout = 4 * request.idleTimeout;
        co_return co_await m_http->bytes(std::move(request), stop);
    }

private:
    std::shared_ptr<network::HttpTransport> m_http;
};

}  // namespace

URLSessionBulkTransport::URLSessionBulkTransport(double requestTimeout, std::shared_ptr<network::HttpTransport> http)
    : m_transport(requestTimeout, std::make_shared<LongerTotal>(std::move(http))) {}

network::HttpRequest URLSessionBulkTransport::httpRequest(const account::PlusHTTPRequest &request, qint64 maxResponseBytes) const {
    network::HttpRequest http = m_transport.httpRequest(request, maxResponseBytes);
    // Building a request does not pass through LongerTotal, so the same factor is applied here;
    // the two must stay equal for this to show what send uses.
    http.totalTimeout = 4 * http.idleTimeout;
    return http;
}

QCoro::Task<account::PlusHTTPResponse> URLSessionBulkTransport::send(account::PlusHTTPRequest request, qint64 maxResponseBytes,
                                                                     std::stop_token stop) {
    co_return co_await m_transport.send(std::move(request), maxResponseBytes, stop);
}

}  // namespace pellix::sync
