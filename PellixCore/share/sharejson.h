#pragma once

#include "share/sharedocument.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <expected>
#include <map>
#include <memory>
#include <optional>

namespace pellix::share {

// An object key: its raw UTF-8 bytes, so keys that differ only in normalisation stay apart.
struct ShareJSONKey {
    QByteArray bytes;
    ShareJSONKey() = default;
    ShareJSONKey(QByteArray b) : bytes(std::move(b)) {}
    ShareJSONKey(const char *utf8) : bytes(utf8) {}
    // Unsigned bytes from the first on; a prefix comes first.
    static bool precedes(const ShareJSONKey &a, const ShareJSONKey &b);
    bool operator==(const ShareJSONKey &o) const { return bytes == o.bytes; }
    bool operator<(const ShareJSONKey &o) const { return precedes(*this, o); }
};

// Byte order of two texts' UTF-8, the order share lists are sorted in.
bool utf8Precedes(const QString &a, const QString &b);

class ShareJSONValue {
public:
    enum class Type { object, array, string, number, boolean, null };
    using Object = std::map<ShareJSONKey, ShareJSONValue>;
    using Array = QList<ShareJSONValue>;

    ShareJSONValue() : m_type(Type::null) {}
    static ShareJSONValue object(Object members);
    static ShareJSONValue array(Array elements);
    static ShareJSONValue string(QString text);
    static ShareJSONValue number(QString text);
    static ShareJSONValue boolean(bool b);
    static ShareJSONValue null() { return {}; }

    Type type() const { return m_type; }
    bool isObject() const { return m_type == Type::object; }
    bool isArray() const { return m_type == Type::array; }
    bool isString() const { return m_type == Type::string; }
    bool isNumber() const { return m_type == Type::number; }
    bool isNull() const { return m_type == Type::null; }
    const Object &objectValue() const;
    const Array &arrayValue() const;
    // The decoded string, or the number's text as written.
    const QString &text() const { return m_text; }
    bool boolValue() const { return m_bool; }
    // Member of an object by exact key bytes; nullptr when absent or not an object.
    const ShareJSONValue *member(const ShareJSONKey &key) const;

    bool isInteger() const;
    std::optional<qint64> intValue() const;

    // Canonical bytes: no white space, members in key byte order.
    void write(QByteArray &into) const;
    static void writeEscapedString(const QString &text, QByteArray &into);

    bool operator==(const ShareJSONValue &o) const;

private:
    Type m_type;
    std::shared_ptr<const Object> m_object;
    std::shared_ptr<const Array> m_array;
    QString m_text;
    bool m_bool = false;
};

struct ShareJSONParser {
    // Strict RFC 8259 over well-formed UTF-8; "bad_utf8", "bad_json" or "too_deep_or_large".
    static std::expected<ShareJSONValue, ShareFormatError> parse(const QByteArray &bytes, qint64 maxDepth, qint64 maxNodes);
};

}  // namespace pellix::share
