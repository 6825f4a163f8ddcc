#pragma once

#include "account/plushttpcaller.h"
#include "network/httptransport.h"

#include <memory>

namespace pellix::account {

// The standard account-server transport over the shared HTTP transport: idle time-out
// `requestTimeout`, whole transfer twice that, TLS 1.2 or later, no redirect followed (the 3xx
// is the answer), no cookies and no cache (the HTTP transport keeps neither), header names
// delivered in lower case, the response cap enforced on the declared length and while the body
// arrives.
class URLSessionPlusTransport final : public PlusHTTPTransport {
public:
    URLSessionPlusTransport(double requestTimeout, std::shared_ptr<network::HttpTransport> http);

    QCoro::Task<PlusHTTPResponse> send(PlusHTTPRequest request, qint64 maxResponseBytes, std::stop_token stop) override;

    // The request the HTTP transport is given, for checks of its settings.
    network::HttpRequest httpRequest(const PlusHTTPRequest &request, qint64 maxResponseBytes) const;
    // A server key the transfer trusts alone (base64 SHA-256 of its SubjectPublicKeyInfo): for a
    // test server whose certificate no authority signed.
    void pinPublicKeys(QList<QByteArray> pins) { m_pins = std::move(pins); }

private:
    std::chrono::milliseconds m_requestTimeout;
    std::shared_ptr<network::HttpTransport> m_http;
    QList<QByteArray> m_pins;
};

}  // namespace pellix::account
