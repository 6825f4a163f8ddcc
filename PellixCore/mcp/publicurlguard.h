#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include "network/ipaddress.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace pellix::mcp {

// The address value lives below both this area and the sharing server.
using IPAddress = network::IPAddress;

using HostResolver = std::function<QList<IPAddress>(const QString &host)>;  // throws when it cannot resolve
using AddressFilter = std::function<bool(const IPAddress &)>;

// Keeps requests on the public internet: refuses other schemes, this machine's names and every
// address that is loopback, private, link-local, shared, multicast, reserved or such an IPv4
// address inside an IPv6 form.
namespace PublicUrlGuard {

// getaddrinfo, any family, stream sockets; throws resolutionFailed. Blocks the calling thread.
QList<IPAddress> resolve(const QString &host);
bool isPubliclyRoutable(const IPAddress &address);
// Before connecting: scheme, host, and every address the host resolves to.
// `allowed` is isPubliclyRoutable except where a test serves pages from this machine.
void check(const QUrl &url, const HostResolver &resolve, const AddressFilter &allowed = isPubliclyRoutable);
// After connecting: the numeric addresses actually reached (a "%zone" suffix is dropped).
void checkConnectedAddress(const QStringList &addresses, const AddressFilter &allowed = isPubliclyRoutable);

}  // namespace PublicUrlGuard
}  // namespace pellix::mcp
