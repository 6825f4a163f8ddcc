#include "lan/redirectdelegates.h"

#include "lan/networklocality.h"

namespace pellix::lan {

bool NoRedirectDelegate::shouldFollow(const network::RedirectHop &) { return false; }

network::RedirectPolicy NoRedirectDelegate::policy() {
    return [](const network::RedirectHop &hop) { return shouldFollow(hop); };
}

bool LocalOnlyRedirectDelegate::shouldFollow(const network::RedirectHop &hop, bool allowSharedRange) {
    if (!hop.to.isValid()) return false;
    switch (NetworkLocalityClassifier::classify(hop.to.host())) {
    case NetworkLocality::localNetwork: return true;
    case NetworkLocality::sharedRange: return allowSharedRange;
    case NetworkLocality::publicInternet: return false;
    }
    return false;
}

network::RedirectPolicy LocalOnlyRedirectDelegate::policy(bool allowSharedRange) {
    return [allowSharedRange](const network::RedirectHop &hop) { return shouldFollow(hop, allowSharedRange); };
}

RedirectDelegateTransport::RedirectDelegateTransport(std::shared_ptr<network::HttpTransport> inner,
                                                     network::RedirectPolicy policy)
    : m_inner(std::move(inner)), m_policy(std::move(policy)) {}

network::RedirectPolicy RedirectDelegateTransport::combine(network::RedirectPolicy delegate,
                                                           network::RedirectPolicy request) {
    if (!request) return delegate;
    return [delegate = std::move(delegate), request = std::move(request)](const network::RedirectHop &hop) {
        return delegate && delegate(hop) && request(hop);
    };
}

QCoro::Task<network::HttpBodyStreamPtr> RedirectDelegateTransport::bytes(network::HttpRequest request,
                                                                         std::stop_token stop) {
    request.redirectPolicy = combine(m_policy, std::move(request.redirectPolicy));
    auto inner = m_inner;  // the transport may go while the transfer runs
    co_return co_await inner->bytes(std::move(request), std::move(stop));
}

}  // namespace pellix::lan
