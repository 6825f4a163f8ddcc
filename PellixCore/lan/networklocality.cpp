#include "lan/networklocality.h"

#include <QStringList>

#include <arpa/inet.h>

#include <cstring>

namespace pellix::lan {

QString rawValue(NetworkLocality locality) {
    switch (locality) {
    case NetworkLocality::localNetwork: return QStringLiteral("localNetwork");
    case NetworkLocality::sharedRange: return QStringLiteral("sharedRange");
    case NetworkLocality::publicInternet: return QStringLiteral("publicInternet");
    }
    return {};
}

namespace {

// One part of a loose IPv4 address; nothing when it is not a number in the given form.
std::optional<std::uint64_t> parseIPv4Part(const QString &part) {
    if (part.isEmpty()) return std::nullopt;
    int base = 10;
    qsizetype start = 0;
    if (part.size() > 1 && part[0] == u'0' && (part[1] == u'x' || part[1] == u'X')) {
        base = 16;
        start = 2;
        if (part.size() == 2) return std::nullopt;
    } else if (part.size() > 1 && part[0] == u'0') {
        base = 8;
        start = 1;
    }
    std::uint64_t value = 0;
    for (qsizetype i = start; i < part.size(); ++i) {
        const char16_t c = part[i].unicode();
        int digit = -1;
        if (c >= u'0' && c <= u'9') digit = c - u'0';
        else if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
        if (digit < 0 || digit >= base) return std::nullopt;
        value = value * base + digit;
        if (value > 0xFFFFFFFFull) return std::nullopt;  // also stops any overflow
    }
    return value;
}

bool inPrefix(const std::array<std::uint8_t, 16> &bytes, std::initializer_list<std::uint8_t> prefix, int bits) {
    const auto *p = prefix.begin();
    for (int i = 0; bits > 0; ++i, bits -= 8, ++p) {
        const std::uint8_t mask = bits >= 8 ? 0xFF : static_cast<std::uint8_t>(0xFF << (8 - bits));
        if ((bytes[i] & mask) != (*p & mask)) return false;
    }
    return true;
}

NetworkLocality classifyV4(const std::array<std::uint8_t, 16> &b) {
    if (inPrefix(b, {10}, 8) || inPrefix(b, {127}, 8) || inPrefix(b, {169, 254}, 16) ||
        inPrefix(b, {172, 16}, 12) || inPrefix(b, {192, 168}, 16))
        return NetworkLocality::localNetwork;
    if (inPrefix(b, {100, 64}, 10)) return NetworkLocality::sharedRange;
    return NetworkLocality::publicInternet;
}

bool isSingleLabelChar(QChar c) {
    return c.isLetterOrNumber() || c == u'-' || c == u'_';
}

}  // namespace

std::optional<IPAddress> parseIPv4Loose(const QString &text) {
    const QStringList parts = text.split(u'.');
    if (parts.isEmpty() || parts.size() > 4) return std::nullopt;
    std::uint64_t values[4] = {};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        auto v = parseIPv4Part(parts[i]);
        if (!v) return std::nullopt;
        values[i] = *v;
    }
    const auto n = parts.size();
    std::uint32_t address = 0;
    for (qsizetype i = 0; i + 1 < n; ++i) {
        if (values[i] > 0xFF) return std::nullopt;
        address |= static_cast<std::uint32_t>(values[i]) << (24 - 8 * i);
    }
    const int lastBits = 32 - 8 * static_cast<int>(n - 1);
    const std::uint64_t lastMax = (std::uint64_t{1} << lastBits) - 1;
    if (values[n - 1] > lastMax) return std::nullopt;
    address |= static_cast<std::uint32_t>(values[n - 1]);
    IPAddress result;
    result.bytes[0] = address >> 24;
    result.bytes[1] = (address >> 16) & 0xFF;
    result.bytes[2] = (address >> 8) & 0xFF;
    result.bytes[3] = address & 0xFF;
    return result;
}

std::optional<IPAddress> parseIPv6(const QString &text) {
    if (!text.contains(u':')) return std::nullopt;
    const QByteArray latin = text.toLatin1();
    in6_addr addr{};
    if (inet_pton(AF_INET6, latin.constData(), &addr) != 1) return std::nullopt;
    IPAddress result;
    result.isV6 = true;
    std::memcpy(result.bytes.data(), &addr, 16);
    return result;
}

std::optional<IPAddress> parseIPAddress(const QString &text) {
    if (auto v6 = parseIPv6(text)) return v6;
    return parseIPv4Loose(text);
}

NetworkLocality NetworkLocalityClassifier::classify(const IPAddress &address) {
    const auto &b = address.bytes;
    if (!address.isV6) return classifyV4(b);
    // ::ffff:a.b.c.d is the IPv4 host a.b.c.d.
    if (inPrefix(b, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, 96)) {
        std::array<std::uint8_t, 16> v4{};
        std::memcpy(v4.data(), b.data() + 12, 4);
        return classifyV4(v4);
    }
    static const std::array<std::uint8_t, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (b == loopback) return NetworkLocality::localNetwork;
    if (inPrefix(b, {0xfd, 0x7a, 0x11, 0x5c, 0xa1, 0xe0}, 48)) return NetworkLocality::sharedRange;
    if (inPrefix(b, {0xfe, 0x80}, 10) || inPrefix(b, {0xfc}, 7)) return NetworkLocality::localNetwork;
    return NetworkLocality::publicInternet;
}

NetworkLocality NetworkLocalityClassifier::classify(const QString &hostText) {
    QString host = hostText.trimmed().toLower();
    if (host.size() >= 2 && host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
    if (host.endsWith(u'.')) host.chop(1);
    if (host.isEmpty()) return NetworkLocality::publicInternet;

    // An address literal, with any zone ("fe80::1%en0") left out.
    const qsizetype zone = host.indexOf(u'%');
    if (auto address = parseIPAddress(zone >= 0 ? host.left(zone) : host)) return classify(*address);

    if (host == u"localhost" || host.endsWith(u".localhost") || host.endsWith(u".local"))
        return NetworkLocality::localNetwork;
    const QString shared = QString::fromLatin1(sharedRangeDomain);
    if (host == shared || host.endsWith(u'.' + shared)) return NetworkLocality::sharedRange;
    if (host.contains(u'.')) return NetworkLocality::publicInternet;
    for (QChar c : host)
        if (!isSingleLabelChar(c)) return NetworkLocality::publicInternet;
    return NetworkLocality::localNetwork;
}

}  // namespace pellix::lan
