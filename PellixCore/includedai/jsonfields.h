#pragma once

#include "text/json.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <limits>
#include <optional>

namespace pellix::includedai::jsonfields {

// Strict readers of the account server's JSON: null counts as absent, a present key of the
// wrong type throws WrongType, which makes the whole object unreadable for the caller.
struct WrongType {};

inline const text::Json *field(const text::Json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

inline std::optional<qint64> optionalInt(const text::Json &object, const char *key) {
    const text::Json *value = field(object, key);
    if (!value) return std::nullopt;
    if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<qint64>();
    if (value->is_number_unsigned() && value->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max()))
        return qint64(value->get<std::uint64_t>());
    throw WrongType{};
}

inline qint64 requiredInt(const text::Json &object, const char *key) {
    const auto value = optionalInt(object, key);
    if (!value) throw WrongType{};
    return *value;
}

// UTF-8 as text with every character kept: QString::fromUtf8 drops a leading U+FEFF, which
// here is text, not a byte-order mark.
inline QString textOf(QByteArrayView utf8) {
    const QByteArrayView bom("\xEF\xBB\xBF");
    qsizetype marks = 0;
    while (utf8.size() - marks * 3 >= 3 && utf8.sliced(marks * 3, 3) == bom) ++marks;
    if (marks == 0) return QString::fromUtf8(utf8);
    QString text(marks, QChar(0xFEFF));
    text += QString::fromUtf8(utf8.sliced(marks * 3));
    return text;
}

inline std::optional<QString> optionalString(const text::Json &object, const char *key) {
    const text::Json *value = field(object, key);
    if (!value) return std::nullopt;
    if (!value->is_string()) throw WrongType{};
    const std::string &text = value->get_ref<const std::string &>();
    return textOf(QByteArrayView(text.data(), qsizetype(text.size())));
}

inline QString requiredString(const text::Json &object, const char *key) {
    auto value = optionalString(object, key);
    if (!value) throw WrongType{};
    return *value;
}

inline const text::Json *optionalObject(const text::Json &object, const char *key) {
    const text::Json *value = field(object, key);
    if (value && !value->is_object()) throw WrongType{};
    return value;
}

}  // namespace pellix::includedai::jsonfields
