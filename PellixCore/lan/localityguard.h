#pragma once

#include "lan/networklocality.h"
#include "network/httptransport.h"

#include <QCoro/QCoroTask>

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

namespace pellix::lan {

// Resolves a host name to the addresses a connection may use; empty when it cannot.
using HostResolver = std::function<QCoro::Task<std::vector<IPAddress>>(QString host, std::stop_token stop)>;

// getaddrinfo on a worker thread.
HostResolver systemResolver();

// The locality a server must stay in, and the record of refusals made to keep it there.
// Thread-safe: the peer check runs on the network thread.
class LocalityGuard {
public:
    explicit LocalityGuard(bool allowSharedRange = false, HostResolver resolver = systemResolver());

    bool allowSharedRange() const { return m_allowSharedRange; }
    bool allows(NetworkLocality locality) const;
    bool allowsHost(const QString &host) const;
    bool allowsAddress(const IPAddress &address) const;
    // The connected peer; an address that does not parse is refused. Counts a refusal.
    bool allowsPeer(const network::PeerAddress &peer);

    // Classifies the host and every address it resolves to; false (and a refusal counted)
    // when any of them lies outside the allowed locality.
    QCoro::Task<bool> vetHost(QString host, std::stop_token stop);

    void noteRefusal() { m_refusals.fetch_add(1); }
    quint64 refusals() const { return m_refusals.load(); }

private:
    bool m_allowSharedRange;
    HostResolver m_resolver;
    std::atomic<quint64> m_refusals{0};
};

// A transport that sends only to servers within a guard's locality: the host and its
// resolved addresses are checked before the transfer starts, the address actually connected
// to is checked before any request byte goes out, and redirects leave only for local hosts.
// A refusal ends the transfer with URLError cancelled/peerRefused.
class LocalityGuardedTransport final : public network::HttpTransport {
public:
    LocalityGuardedTransport(std::shared_ptr<network::HttpTransport> inner, std::shared_ptr<LocalityGuard> guard);

    QCoro::Task<network::HttpBodyStreamPtr> bytes(network::HttpRequest request, std::stop_token stop = {}) override;

    const std::shared_ptr<LocalityGuard> &guard() const { return m_guard; }

private:
    std::shared_ptr<network::HttpTransport> m_inner;
    std::shared_ptr<LocalityGuard> m_guard;
};

}  // namespace pellix::lan
