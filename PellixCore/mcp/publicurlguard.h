#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <optional>

namespace pellix::mcp {

// An IPv4 or IPv6 address in network byte order.
struct IPAddress {
    enum class Kind { v4, v6 };
    Kind kind = Kind::v4;
    QList<std::uint8_t> bytes;

    // Dotted-decimal IPv4 (four decimal parts only), else an IPv6 text form; nothing else.
    static std::optional<IPAddress> fromString(const QString &text);
    static std::optional<IPAddress> fromBytes(const QList<std::uint8_t> &bytes);
    QString toString() const;

    bool operator==(const IPAddress &other) const = default;
};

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
