#include "text/json.h"

#include <charconv>
#include <cmath>

namespace pellix::text {

namespace {

void writeString(std::string &out, const std::string &s, const JsonWriteOptions &o) {
    out.push_back('"');
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/':
            if (o.escapeSlashes) out += "\\/";
            else out.push_back('/');
            break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                static const char *hex = "0123456789abcdef";
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    out.push_back('"');
}

void writeDouble(std::string &out, double d) {
    if (!std::isfinite(d)) {  // JSON has no such numbers
        out += "null";
        return;
    }
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    out.append(buf, end);
}

template <class J>
void write(std::string &out, const J &v, const JsonWriteOptions &o) {
    switch (v.type()) {
    case nlohmann::detail::value_t::null: out += "null"; break;
    case nlohmann::detail::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; break;
    case nlohmann::detail::value_t::number_integer: out += std::to_string(v.template get<std::int64_t>()); break;
    case nlohmann::detail::value_t::number_unsigned: out += std::to_string(v.template get<std::uint64_t>()); break;
    case nlohmann::detail::value_t::number_float: writeDouble(out, v.template get<double>()); break;
    case nlohmann::detail::value_t::string: writeString(out, v.template get_ref<const std::string &>(), o); break;
    case nlohmann::detail::value_t::array: {
        out.push_back('[');
        bool first = true;
        for (const auto &e : v) {
            if (!first) out.push_back(',');
            first = false;
            write(out, e, o);
        }
        out.push_back(']');
        break;
    }
    case nlohmann::detail::value_t::object: {
        out.push_back('{');
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out.push_back(',');
            first = false;
            writeString(out, it.key(), o);
            out.push_back(':');
            write(out, it.value(), o);
        }
        out.push_back('}');
        break;
    }
    case nlohmann::detail::value_t::binary:
    case nlohmann::detail::value_t::discarded: out += "null"; break;
    }
}

}  // namespace

std::string writeCompactJson(const Json &value, JsonWriteOptions options) {
    std::string out;
    write(out, value, options);
    return out;
}

std::string writeCompactJson(const OrderedJson &value, JsonWriteOptions options) {
    std::string out;
    write(out, value, options);
    return out;
}

std::optional<Json> parseJson(const QByteArray &bytes) {
    auto j = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

std::optional<QString> stringMember(const Json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<QString>();
}

std::optional<QStringList> stringListMember(const Json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return std::nullopt;
    QStringList out;
    for (const auto &v : *it) {
        if (!v.is_string()) return std::nullopt;
        out << v.get<QString>();
    }
    return out;
}

}  // namespace pellix::text
