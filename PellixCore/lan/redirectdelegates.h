#pragma once

#include "network/httptransport.h"

#include <memory>

namespace pellix::lan {

// Refuses every redirect: the 3xx response itself reaches the caller.
class NoRedirectDelegate {
public:
    static bool shouldFollow(const network::RedirectHop &hop);
    static network::RedirectPolicy policy();
};

// Follows a redirect only to a host on the local network (and, when allowed, the shared
// range); any other redirect's response reaches the caller unchanged.
class LocalOnlyRedirectDelegate {
public:
    static bool shouldFollow(const network::RedirectHop &hop, bool allowSharedRange = false);
    static network::RedirectPolicy policy(bool allowSharedRange = false);
};

// A transport whose every request answers redirects through one policy, as a session
// with a redirect delegate does. A policy the request brings must agree as well.
class RedirectDelegateTransport final : public network::HttpTransport {
public:
    RedirectDelegateTransport(std::shared_ptr<network::HttpTransport> inner, network::RedirectPolicy policy);

    QCoro::Task<network::HttpBodyStreamPtr> bytes(network::HttpRequest request, std::stop_token stop = {}) override;

    // Both must say yes; an absent request policy leaves the decision to the delegate.
    static network::RedirectPolicy combine(network::RedirectPolicy delegate, network::RedirectPolicy request);

private:
    std::shared_ptr<network::HttpTransport> m_inner;
    network::RedirectPolicy m_policy;
};

}  // namespace pellix::lan
