#pragma once

#include "account/urlsessionplustransport.h"
#include "network/httptransport.h"

#include <memory>

namespace pellix::sync {

// The transport of the large cloud replies (sync records, pages of changes): the account
// transport's rules (no redirect followed, TLS 1.2 or later, no cookies or cache, lower-case
// header names, the cap on the announced length and on the bytes as they arrive), with the whole
// transfer allowed four times the idle time-out.
class URLSessionBulkTransport final : public account::PlusHTTPTransport {
public:
    URLSessionBulkTransport(double requestTimeout, std::shared_ptr<network::HttpTransport> http);

    QCoro::Task<account::PlusHTTPResponse> send(account::PlusHTTPRequest request, qint64 maxResponseBytes,
                                                std::stop_token stop) override;

    // The request the HTTP transport is given, for checks of its settings.
    network::HttpRequest httpRequest(const account::PlusHTTPRequest &request, qint64 maxResponseBytes) const;

private:
    account::URLSessionPlusTransport m_transport;
};

}  // namespace pellix::sync
