/*
 * Judges whether a URL or a reached address lies on the public internet and throws a
 * PublicUrlGuardError when it does not. check() runs before a connection: it tests scheme and host
 * name, has the resolver turn the name into addresses and puts them through the filter, by default
 * isPubliclyRoutable(). checkConnectedAddress() applies the same filter to the addresses really
 * reached, since a name can resolve differently the second time. IPv6 forms that carry an IPv4
 * address are unpacked and judged by the IPv4 table.
 */
#include "mcp/publicurlguard.h"

#include "mcp/mcperrors.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

namespace pellix::mcp {

namespace PublicUrlGuard {

namespace {
bool inPrefix(const QList<std::uint8_t> &bytes, std::initializer_list<std::uint8_t> prefix, int bits) {
    int i = 0;
    for (std::uint8_t p : prefix) {
        const int remaining = bits - i * 8;
        if (remaining <= 0) break;
        const std::uint8_t mask = remaining >= 8 ? 0xFF : static_cast<std::uint8_t>(0xFF << (8 - remaining));
        if ((bytes[i] & mask) != (p & mask)) return false;
        ++i;
    }
    return true;
}

// `to` is exclusive, so allZero(b, 0, 15) leaves out the last byte.
bool allZero(const QList<std::uint8_t> &bytes, int from, int to) {
    for (int i = from; i < to; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

IPAddress v4From(const QList<std::uint8_t> &bytes, int offset) {
    return IPAddress{IPAddress::Kind::v4, bytes.mid(offset, 4)};
}

bool routableV4(const QList<std::uint8_t> &b) {
    struct Range {
        std::initializer_list<std::uint8_t> prefix;
        int bits;
    };
    static const Range refused[] = {
        {{127}, 8},         {{169, 254}, 16},  {{10}, 8},     {{172, 16}, 12},     {{192, 168}, 16},
        {{0, 0, 0, 0}, 32}, {{224}, 4},        {{0}, 8},      {{100, 64}, 10},     {{192, 0, 0}, 24},
        {{198, 18}, 15},    {{240}, 4},
    };
    for (const auto &range : refused)
        if (inPrefix(b, range.prefix, range.bits)) return false;
    return true;
}
}  // namespace

bool isPubliclyRoutable(const IPAddress &address) {
    const auto &b = address.bytes;
    // A wrong length is refused before any byte is indexed.
    if (address.kind == IPAddress::Kind::v4) return b.size() == 4 && routableV4(b);
    if (b.size() != 16) return false;
    // ::ffff:0:0/96, the IPv4-mapped form.
    if (allZero(b, 0, 10) && b[10] == 0xFF && b[11] == 0xFF) return routableV4(b.mid(12, 4));
    if (allZero(b, 0, 15) && b[15] == 1) return false;            // ::1
    if (inPrefix(b, {0xFE, 0x80}, 10)) return false;               // link-local
    if (inPrefix(b, {0xFE, 0xC0}, 10)) return false;               // old site-local
    if (allZero(b, 0, 16)) return false;                           // ::
    if (b[0] == 0xFF) return false;                                // multicast
    // Seven bits cover both fc00:: and fd00::, as the mask 0xFE ignores the lowest bit.
    if (inPrefix(b, {0xFC}, 7)) return false;                      // unique local
    if (b[0] == 0) {
        // 64:ff9b::/96 (NAT64) and ::/96 (IPv4-compatible) carry an IPv4 address at the end.
        if (inPrefix(b, {0x00, 0x64, 0xFF, 0x9B}, 32) && allZero(b, 4, 12)) return isPubliclyRoutable(v4From(b, 12));
        if (allZero(b, 0, 12)) return isPubliclyRoutable(v4From(b, 12));
    }
    if (inPrefix(b, {0x20, 0x02}, 16)) return isPubliclyRoutable(v4From(b, 2));  // 6to4
    if (inPrefix(b, {0x20, 0x01, 0x0D, 0xB8}, 32)) return false;                   // documentation
    if (inPrefix(b, {0x20, 0x01, 0x00, 0x00}, 32)) return false;                   // Teredo
    // The /96 test above does not catch this prefix: its sixth byte is 1, so allZero(b, 4, 12)
    // fails.
    if (inPrefix(b, {0x00, 0x64, 0xFF, 0x9B, 0x00, 0x01}, 48)) return false;       // local-use NAT64
    return true;
}

QList<IPAddress> resolve(const QString &host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type keeps getaddrinfo from listing an address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *answers = nullptr;
    const QByteArray name = host.toUtf8();
    if (::getaddrinfo(name.constData(), nullptr, &hints, &answers) != 0 || !answers)
        throw PublicUrlGuardError::resolutionFailed(host);
    QList<IPAddress> out;
    for (addrinfo *a = answers; a; a = a->ai_next) {
        if (!a->ai_addr) continue;
        if (a->ai_family == AF_INET) {
            const auto *in = reinterpret_cast<const sockaddr_in *>(a->ai_addr);
            // The address is stored in network byte order, so a plain copy puts the leading byte
            // first, as the prefix tests expect.
            const auto *p = reinterpret_cast<const std::uint8_t *>(&in->sin_addr);
            out.append(IPAddress{IPAddress::Kind::v4, QList<std::uint8_t>(p, p + 4)});
        } else if (a->ai_family == AF_INET6) {
            const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(a->ai_addr);
            const auto *p = reinterpret_cast<const std::uint8_t *>(&in6->sin6_addr);
            out.append(IPAddress{IPAddress::Kind::v6, QList<std::uint8_t>(p, p + 16)});
        }
    }
    ::freeaddrinfo(answers);
    return out;
}

void check(const QUrl &url, const HostResolver &resolver, const AddressFilter &allowed) {
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) throw PublicUrlGuardError::invalidScheme();
    QString host = url.host().toLower();
    if (host.isEmpty()) throw PublicUrlGuardError::invalidScheme();
    // "localhost." is the same name as "localhost" to every resolver.
    QString bare = host;
    while (bare.endsWith(QLatin1Char('.'))) bare.chop(1);
    if (bare == QLatin1String("localhost") || bare.endsWith(QLatin1String(".localhost"))) throw PublicUrlGuardError::localAddress();
    QList<IPAddress> addresses;
    try {
        // The name goes out in lower case but with its trailing dots; whatever the resolver throws
        // is reported as resolutionFailed.
        addresses = resolver(host);
    } catch (...) {
        throw PublicUrlGuardError::resolutionFailed(host);
    }
    if (addresses.isEmpty()) throw PublicUrlGuardError::resolutionFailed(host);
    for (const auto &address : addresses)
        if (!allowed(address)) throw PublicUrlGuardError::privateAddress();
}

void checkConnectedAddress(const QStringList &addresses, const AddressFilter &allowed) {
    for (const QString &text : addresses) {
        const QString bare = text.section(QLatin1Char('%'), 0, 0);
        const auto address = IPAddress::fromString(bare);
        // Text that does not parse as an address is treated like a private one.
        if (!address || !allowed(*address)) throw PublicUrlGuardError::privateAddress();
    }
}

}  // namespace PublicUrlGuard
}  // namespace pellix::mcp
