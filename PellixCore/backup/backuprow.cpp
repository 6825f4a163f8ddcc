/*
 * Reads typed values out of a JSON row and converts store dates to whole milliseconds. Each reader
 * finds its member through one shared lookup and checks its kind before converting, because
 * nlohmann's typed getters throw on a mismatch. The functions keep no state. Reading a date keeps
 * microseconds while writing one rounds to milliseconds, so a round trip can lose the finer part.
 */
#include "backup/backuprow.h"

#include <cmath>
#include <limits>

namespace pellix::backup::BackupRow {

namespace {

// The pointer refers into row and is valid only while row lives unchanged. A member holding JSON
// null is still found; the kind checks of the callers turn it into no value.
const text::Json *member(const QString &key, const text::Json &row) {
    if (!row.is_object()) return nullptr;
    const auto it = row.find(key.toStdString());
    if (it == row.end()) return nullptr;
    return &*it;
}

// A JSON number that is not a boolean (nlohmann keeps the two apart).
const text::Json *number(const QString &key, const text::Json &row) {
    const text::Json *v = member(key, row);
    if (v == nullptr || !v->is_number()) return nullptr;
    return v;
}

}  // namespace

std::optional<QString> string(const QString &key, const text::Json &row) {
    const text::Json *v = member(key, row);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return QString::fromStdString(v->get_ref<const std::string &>());
}

std::optional<double> doubleValue(const QString &key, const text::Json &row) {
    const text::Json *v = number(key, row);
    if (v == nullptr) return std::nullopt;
    return v->get<double>();
}

std::optional<qint64> intValue(const QString &key, const text::Json &row) {
    const text::Json *v = number(key, row);
    if (v == nullptr) return std::nullopt;
    constexpr qint64 maxInt = std::numeric_limits<qint64>::max();
    constexpr qint64 minInt = std::numeric_limits<qint64>::min();
    // nlohmann reports unsigned numbers as integers too, hence the double test. Its parser stores
    // non-negative integers as unsigned, so -5 is taken here and 5 by the next branch.
    if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<qint64>();
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        // Without the cap, 9223372036854775808 would wrap to a negative number; it becomes
        // 9223372036854775807.
        return u > std::uint64_t(maxInt) ? maxInt : qint64(u);
    }
    const double d = v->get<double>();
    // NaN compares false with both bounds below and would reach the integer cast, which is
    // undefined for it. Infinities need no such test, as the bounds catch them.
    if (std::isnan(d)) return std::nullopt;
    // 2^63 is exactly representable; everything at or above it saturates.
    if (d >= 9223372036854775808.0) return maxInt;
    if (d <= -9223372036854775808.0) return minInt;
    return qint64(std::trunc(d));
}

std::optional<bool> boolValue(const QString &key, const text::Json &row) {
    const text::Json *v = member(key, row);
    if (v == nullptr) return std::nullopt;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<qint64>() != 0;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>() != 0;
    if (v->is_number_float()) return v->get<double>() != 0.0;
    // Text such as "true" ends here as no value, as do null, arrays and objects.
    return std::nullopt;
}

// An array without strings gives an empty list, not nullopt, so callers can tell it from a missing
// member: [1, "a", null] gives ["a"], and [1] gives [].
std::optional<QStringList> strings(const QString &key, const text::Json &row) {
    const text::Json *v = member(key, row);
    if (v == nullptr || !v->is_array()) return std::nullopt;
    QStringList out;
    out.reserve(qsizetype(v->size()));
    for (const auto &e : *v)
        if (e.is_string()) out.append(QString::fromStdString(e.get_ref<const std::string &>()));
    return out;
}

std::optional<store::Date> date(const QString &key, const text::Json &row) {
    const text::Json *v = number(key, row);
    if (v == nullptr) return std::nullopt;
    const double ms = v->get<double>();
    // Tested before scaling, because llround has no defined result for a value that is not finite
    // or does not fit. A value of 1.25 passes and becomes 1250 microseconds.
    if (!std::isfinite(ms) || std::fabs(ms) > 8.64e15) return std::nullopt;
    // At most 8.64e18 microseconds, inside the 64-bit range.
    return store::fromMicroseconds(qint64(std::llround(ms * 1000.0)));
}

qint64 millis(store::Date date) {
    const qint64 us = store::toMicroseconds(date);
    // Integer division truncates toward zero and the remainder keeps the sign, so each side needs
    // its own test. For -1500, ms is -1 and rest is -500, giving -2; for 1499, rest is 499 and ms
    // stays 1.
    qint64 ms = us / 1000;
    const qint64 rest = us % 1000;
    if (rest >= 500) ++ms;
    else if (rest <= -500) --ms;
    return ms;
}

// A numeric id such as 42 is refused, not converted, because string() accepts only JSON strings.
std::optional<QString> identity(const text::Json &row, const char *key) {
    auto id = string(QString::fromLatin1(key), row);
    if (!id || id->isEmpty()) return std::nullopt;
    return id;
}

}  // namespace pellix::backup::BackupRow
