#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace pellix::text {

// A JSON value as other devices exchange it, with one canonical text: equal values give equal
// bytes on every device.
class SyncJSON {
public:
    enum class Kind { boolean, integer, real, string, array, object, null };
    using Array = std::vector<SyncJSON>;
    using Object = std::map<std::string, SyncJSON>;  // keys in UTF-8 byte order

    SyncJSON() = default;  // null
    static SyncJSON boolean(bool b);
    static SyncJSON integer(std::int64_t i);
    static SyncJSON real(double d);
    static SyncJSON string(std::string utf8);
    static SyncJSON array(Array elements);
    static SyncJSON object(Object members);

    // One JSON value from UTF-8 bytes: a leading byte-order mark is skipped, only blanks may
    // follow. An object with a key twice is refused: readers that kept different copies of it
    // would not agree on what the text says.
    static std::expected<SyncJSON, QString> parse(const QByteArray &utf8);
    static std::expected<SyncJSON, QString> parse(const QString &text) { return parse(text.toUtf8()); }

    Kind kind() const { return Kind(m_value.index()); }
    bool isObject() const { return kind() == Kind::object; }
    bool asBool() const { return std::get<bool>(m_value); }
    std::int64_t asInt() const { return std::get<std::int64_t>(m_value); }
    double asDouble() const { return std::get<double>(m_value); }
    const std::string &asString() const { return std::get<std::string>(m_value); }
    const Array &asArray() const { return std::get<Array>(m_value); }
    const Object &asObject() const { return std::get<Object>(m_value); }

    // No blanks, members sorted by the bytes of their keys, fixed string escapes, integers in
    // decimal, doubles in the shortest form that reads back the same (non-finite ones as null).
    std::string canonicalString() const;

    bool operator==(const SyncJSON &) const = default;

private:
    std::variant<bool, std::int64_t, double, std::string, Array, Object, std::monostate> m_value{std::monostate{}};
};

}  // namespace pellix::text
