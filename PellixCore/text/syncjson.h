#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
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

    // Where the strict reader stopped, counted in bytes from the start of the data (a BOM included).
    struct ParseError {
        enum class Reason { syntax, duplicateKey, tooDeep };
        std::size_t offset = 0;
        Reason reason = Reason::syntax;
        bool operator==(const ParseError &o) const { return offset == o.offset; }
    };

    static constexpr std::size_t defaultMaxDepth = 64;

    SyncJSON() = default;  // null
    static SyncJSON boolean(bool b);
    static SyncJSON integer(std::int64_t i);
    static SyncJSON real(double d);
    static SyncJSON string(std::string utf8);
    static SyncJSON array(Array elements);
    static SyncJSON object(Object members);

    // One JSON value from UTF-8 bytes: a leading byte-order mark is skipped, only blanks may
    // follow, at most maxDepth enclosing arrays and objects. An object with a key twice is
    // refused: readers that kept different copies of it would not agree on what the text says.
    static std::expected<SyncJSON, ParseError> parse(const QByteArray &utf8, std::size_t maxDepth = defaultMaxDepth);
    static std::expected<SyncJSON, ParseError> parse(std::string_view utf8, std::size_t maxDepth = defaultMaxDepth);
    static std::expected<SyncJSON, ParseError> parse(const QString &text, std::size_t maxDepth = defaultMaxDepth) {
        return parse(text.toUtf8(), maxDepth);
    }

    Kind kind() const { return Kind(m_value.index()); }
    bool isObject() const { return kind() == Kind::object; }
    bool asBool() const { return std::get<bool>(m_value); }
    std::int64_t asInt() const { return std::get<std::int64_t>(m_value); }
    double asDouble() const { return std::get<double>(m_value); }
    const std::string &asString() const { return std::get<std::string>(m_value); }
    const Array &asArray() const { return std::get<Array>(m_value); }
    const Object &asObject() const { return std::get<Object>(m_value); }
    Object &asObject() { return std::get<Object>(m_value); }

    // Accessors that answer nothing for a value of another kind.
    std::optional<bool> boolValue() const;
    // An integral double below 9e15 in magnitude counts as an integer.
    std::optional<std::int64_t> int64Value() const;
    std::optional<std::int64_t> intValue() const { return int64Value(); }
    std::optional<double> doubleValue() const;
    const std::string *stringValue() const;
    const Array *arrayValue() const;
    const Object *objectValue() const;
    Array *arrayValue();
    Object *objectValue();
    const SyncJSON *operator[](std::string_view key) const;  // nullptr for a missing key or a non-object
    std::optional<std::vector<std::string>> stringArray() const;  // the string elements, others skipped

    // No blanks, members sorted by the bytes of their keys, fixed string escapes, integers in
    // decimal, doubles in the shortest form that reads back the same with a point or an
    // exponent (non-finite ones as null).
    std::string canonicalString() const;
    QByteArray canonicalBytes() const;

    // Doubles compare numerically (so NaN differs from itself); an integer never equals a double.
    bool operator==(const SyncJSON &) const = default;

private:
    std::variant<bool, std::int64_t, double, std::string, Array, Object, std::monostate> m_value{std::monostate{}};
};

// The shortest round-trip digits of a finite double, plain for 1e-4 <= |d| < 1e16 (an integral
// value keeping ".0"), otherwise with "e", a sign and at least two exponent digits.
void appendCanonicalDouble(std::string &out, double d);

}  // namespace pellix::text
