#include "network/ipaddress.h"

#include <arpa/inet.h>
#include <sys/socket.h>

namespace pellix::network {

std::optional<IPAddress> IPAddress::fromString(const QString &text) {
    // inet_pton reads up to the first NUL and would take "127.0.0.1<NUL>.evil.example" for its head.
    if (text.isEmpty() || text.contains(QChar(0))) return std::nullopt;
    const QByteArray ascii = text.toLatin1();
    if (QString::fromLatin1(ascii) != text) return std::nullopt;
    unsigned char buffer[16];
    if (::inet_pton(AF_INET, ascii.constData(), buffer) == 1) return fromBytes(QList<std::uint8_t>(buffer, buffer + 4));
    if (::inet_pton(AF_INET6, ascii.constData(), buffer) == 1) return fromBytes(QList<std::uint8_t>(buffer, buffer + 16));
    return std::nullopt;
}

std::optional<IPAddress> IPAddress::fromBytes(const QList<std::uint8_t> &bytes) {
    if (bytes.size() == 4) return IPAddress{Kind::v4, bytes};
    if (bytes.size() == 16) return IPAddress{Kind::v6, bytes};
    return std::nullopt;
}

QString IPAddress::toString() const {
    char text[INET6_ADDRSTRLEN] = {};
    unsigned char raw[16] = {};
    for (qsizetype i = 0; i < bytes.size() && i < 16; ++i) raw[i] = bytes[i];
    ::inet_ntop(kind == Kind::v4 ? AF_INET : AF_INET6, raw, text, sizeof text);
    return QString::fromLatin1(text);
}

}  // namespace pellix::network
