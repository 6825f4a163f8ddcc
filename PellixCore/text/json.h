#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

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
// shortest form that reads back the same. Walks the value without recursion, so any depth is
// written.
std::string writeCompactJson(const Json &value, JsonWriteOptions options = {});
std::string writeCompactJson(const OrderedJson &value, JsonWriteOptions options = {});
// The writer's pieces: a string between quotes with its escapes (\b \f \n \r \t, \u00xx below
// U+0020, "/" as the options say), and a double in its shortest form (null when not finite).
void appendJsonString(std::string &out, std::string_view utf8, JsonWriteOptions options = {});
void appendJsonDouble(std::string &out, double value);

inline QString toQString(const std::string &s) { return QString::fromStdString(s); }

// Text from models, servers and files is read within these bounds, so that no later walk of the
// value (a copy, a dump, a comparison) recurses without end.
struct JsonReadLimits {
    int maxDepth = 256;  // arrays and objects inside each other
    // The largest body the transport lets in; the store's own texts (attachments in base64)
    // stay readable under it.
    std::size_t maxBytes = 256u << 20;
};

// Reads JSON text; nothing when it is not JSON or lies beyond the limits, and then the reason
// in error when one is given.
std::optional<Json> readJson(std::string_view text, std::string *error = nullptr, JsonReadLimits limits = {});
std::optional<OrderedJson> readOrderedJson(std::string_view text, std::string *error = nullptr, JsonReadLimits limits = {});

// Reads JSON text within the default limits; nothing when it is not JSON or lies beyond them.
std::optional<Json> parseJson(const QByteArray &bytes);

// object's member key when it is a string; nothing when it is missing or of another type.
std::optional<QString> stringMember(const Json &object, const char *key);
// object's member key when it is a list of strings only; nothing otherwise.
std::optional<QStringList> stringListMember(const Json &object, const char *key);

}  // namespace pellix::text
