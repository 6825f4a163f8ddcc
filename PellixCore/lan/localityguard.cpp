#include "lan/localityguard.h"

#include "lan/lanlogging.h"
#include "lan/redirectdelegates.h"

#include "async/poolwork.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

namespace pellix::lan {

using network::URLError;
using network::URLErrorCause;
using network::URLErrorKind;

namespace {

std::vector<IPAddress> resolveBlocking(const QString &host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    const QByteArray name = host.toUtf8();
    if (getaddrinfo(name.constData(), nullptr, &hints, &list) != 0) return {};
    std::vector<IPAddress> addresses;
    for (addrinfo *a = list; a; a = a->ai_next) {
        IPAddress address;
        if (a->ai_family == AF_INET) {
            const auto *in = reinterpret_cast<const sockaddr_in *>(a->ai_addr);
            std::memcpy(address.bytes.data(), &in->sin_addr, 4);
        } else if (a->ai_family == AF_INET6) {
            const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(a->ai_addr);
            address.isV6 = true;
            std::memcpy(address.bytes.data(), &in6->sin6_addr, 16);
        } else {
            continue;
        }
        addresses.push_back(address);
    }
    freeaddrinfo(list);
    return addresses;
}

}  // namespace

HostResolver systemResolver() {
    return [](QString host, std::stop_token) -> QCoro::Task<std::vector<IPAddress>> {
        std::function<std::vector<IPAddress>()> work = [host] { return resolveBlocking(host); };
        auto running = async::onPool(std::move(work));
        auto addresses = co_await std::move(running);
        co_return addresses;
    };
}

LocalityGuard::LocalityGuard(bool allowSharedRange, HostResolver resolver)
    : m_allowSharedRange(allowSharedRange), m_resolver(std::move(resolver)) {}

bool LocalityGuard::allows(NetworkLocality locality) const {
    return locality == NetworkLocality::localNetwork ||
           (m_allowSharedRange && locality == NetworkLocality::sharedRange);
}

bool LocalityGuard::allowsHost(const QString &host) const {
    return allows(NetworkLocalityClassifier::classify(host));
}

bool LocalityGuard::allowsAddress(const IPAddress &address) const {
    return allows(NetworkLocalityClassifier::classify(address));
}

bool LocalityGuard::allowsPeer(const network::PeerAddress &peer) {
    QString ip = peer.ip;
    if (const auto zone = ip.indexOf(u'%'); zone >= 0) ip.truncate(zone);
    const auto address = parseIPAddress(ip);
    if (address && allowsAddress(*address)) return true;
    noteRefusal();
    return false;
}

QCoro::Task<bool> LocalityGuard::vetHost(QString host, std::stop_token stop) {
    if (!allowsHost(host)) {
        noteRefusal();
        co_return false;
    }
    QString bare = host.trimmed().toLower();
    if (bare.startsWith(u'[') && bare.endsWith(u']')) bare = bare.mid(1, bare.size() - 2);
    if (const auto zone = bare.indexOf(u'%'); zone >= 0 && parseIPAddress(bare.left(zone))) co_return true;
    if (parseIPAddress(bare) || !m_resolver) co_return true;
    auto resolving = m_resolver(bare, stop);
    const auto addresses = co_await std::move(resolving);
    // An unresolvable name fails in the transport on its own; the peer check still stands.
    for (const auto &address : addresses) {
        if (!allowsAddress(address)) {
            qCInfo(lcLan) << "Refused a server name that resolves outside the local network";
            noteRefusal();
            co_return false;
        }
    }
    co_return true;
}

LocalityGuardedTransport::LocalityGuardedTransport(std::shared_ptr<network::HttpTransport> inner,
                                                   std::shared_ptr<LocalityGuard> guard)
    : m_inner(std::move(inner)), m_guard(std::move(guard)) {}

QCoro::Task<network::HttpBodyStreamPtr> LocalityGuardedTransport::bytes(network::HttpRequest request,
                                                                        std::stop_token stop) {
    auto inner = m_inner;
    auto guard = m_guard;
    QString host = request.url.host();
    auto vetting = guard->vetHost(std::move(host), stop);
    const bool vetted = co_await std::move(vetting);
    if (!vetted)
        throw URLError(URLErrorKind::cancelled, URLErrorCause::peerRefused, QStringLiteral("host outside the local network"));

    request.peerCheck = [guard, previous = std::move(request.peerCheck)](const network::PeerAddress &peer) {
        return guard->allowsPeer(peer) && (!previous || previous(peer));
    };
    request.redirectPolicy = RedirectDelegateTransport::combine(
        LocalOnlyRedirectDelegate::policy(guard->allowSharedRange()), std::move(request.redirectPolicy));
    co_return co_await inner->bytes(std::move(request), std::move(stop));
}

}  // namespace pellix::lan
