#pragma once

#include <QLatin1String>
#include <QString>

#include <cstddef>
#include <optional>

namespace pellix::store {

// One stored name of an enumeration's value; an enumeration's table lists every value once.
template <class E>
struct RawName {
    E value;
    const char *raw;
};

// value's name, or otherwise's for a value outside the table.
template <class E, std::size_t N>
QString rawNameOf(const RawName<E> (&names)[N], E value, E otherwise) {
    for (const auto &n : names)
        if (n.value == value) return QString::fromLatin1(n.raw);
    for (const auto &n : names)
        if (n.value == otherwise) return QString::fromLatin1(n.raw);
    return {};
}

// The value whose name is raw exactly (case counts), or nothing.
template <class E, std::size_t N>
std::optional<E> fromRawName(const RawName<E> (&names)[N], const QString &raw) {
    for (const auto &n : names)
        if (raw == QLatin1String(n.raw)) return n.value;
    return std::nullopt;
}

}  // namespace pellix::store
