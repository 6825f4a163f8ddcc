#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace pellix::lan {

// Where a server address lies, as far as consent and the budget care.
enum class NetworkLocality {
    localNetwork,
    sharedRange,     // a mesh VPN's range: local only for a saved server that trusts it
    publicInternet,
};

QString rawValue(NetworkLocality locality);

// A binary address as the socket layer holds it.
struct IPAddress {
    bool isV6 = false;
    std::array<std::uint8_t, 16> bytes{};  // IPv4 uses the first four
};

// Parses an IPv4 address the way the resolver and curl read one: one to four parts,
// each decimal, octal (leading 0) or hexadecimal (0x), the last part filling the remaining
// bytes ("127.1", "0x7f000001", "0177.0.0.1", "134744072").
std::optional<IPAddress> parseIPv4Loose(const QString &text);
// A textual IPv6 address (no brackets, no zone).
std::optional<IPAddress> parseIPv6(const QString &text);
// Either of the above.
std::optional<IPAddress> parseIPAddress(const QString &text);

class NetworkLocalityClassifier {
public:
    // Classifies a host name or address text; never fails.
    static NetworkLocality classify(const QString &host);
    // Classifies an address that a socket is actually connected to.
    static NetworkLocality classify(const IPAddress &address);

    // The mesh VPN's own domain; its MagicDNS names lie under it.
    static constexpr const char *sharedRangeDomain = "ts.net";
};

}  // namespace pellix::lan
