#pragma once

#include "network/httptransport.h"

#include <memory>

namespace pellix::network {

// HttpTransport over libcurl's multi interface, run on one network thread of its own.
// Transfers share the multi handle's connection pool, so a second request to a host reuses
// the open connection. Safe to use from any thread that runs an event loop; replies resume
// their readers on the reader's thread. Destroying it aborts what is still running.
class CurlTransport final : public HttpTransport {
public:
    CurlTransport();
    ~CurlTransport() override;
    CurlTransport(const CurlTransport &) = delete;
    CurlTransport &operator=(const CurlTransport &) = delete;

    QCoro::Task<HttpBodyStreamPtr> bytes(HttpRequest request, std::stop_token stop = {}) override;

    struct Engine;

private:
    std::shared_ptr<Engine> m_engine;
};

}  // namespace pellix::network
