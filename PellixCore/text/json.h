#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// QString as a JSON string (UTF-8 on the wire).
namespace nlohmann {
template <>
struct adl_serializer<QString> {
    template <class Json>
    static void to_json(Json &j, const QString &s) { j = s.toStdString(); }
    template <class Json>
    static void from_json(const Json &j, QString &s) {
        s = QString::fromStdString(j.template get<std::string>());
    }
};
}  // namespace nlohmann

namespace pellix::text {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

struct JsonWriteOptions {
    bool escapeSlashes = true;  // "/" as "\/", for formats that were written that way
};

// Compact JSON, keys in the value's own order, non-ASCII left as UTF-8, numbers in the
// shortest form that reads back the same.
std::string writeCompactJson(const Json &value, JsonWriteOptions options = {});
std::string writeCompactJson(const OrderedJson &value, JsonWriteOptions options = {});

inline QString toQString(const std::string &s) { return QString::fromStdString(s); }

// Parses text; nothing when it is not JSON.
std::optional<Json> parseJson(const QByteArray &bytes);

// object's member key when it is a string; nothing when it is missing or of another type.
std::optional<QString> stringMember(const Json &object, const char *key);
// object's member key when it is a list of strings only; nothing otherwise.
std::optional<QStringList> stringListMember(const Json &object, const char *key);

}  // namespace pellix::text
