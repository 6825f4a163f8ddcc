#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace pellix::network {

// An IPv4 or IPv6 address in network byte order. Below every area that reads address
// literals (the public-URL guard, the sharing server's Host rule).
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

}  // namespace pellix::network
