#include "text/syncjson.h"

#include "text/json.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace pellix::text {

SyncJSON SyncJSON::boolean(bool b) { SyncJSON v; v.m_value = b; return v; }
SyncJSON SyncJSON::integer(std::int64_t i) { SyncJSON v; v.m_value = i; return v; }
SyncJSON SyncJSON::real(double d) { SyncJSON v; v.m_value = d; return v; }
SyncJSON SyncJSON::string(std::string utf8) { SyncJSON v; v.m_value = std::move(utf8); return v; }
SyncJSON SyncJSON::array(Array elements) { SyncJSON v; v.m_value = std::move(elements); return v; }
SyncJSON SyncJSON::object(Object members) { SyncJSON v; v.m_value = std::move(members); return v; }

namespace {

constexpr std::size_t maxDepth = 256;

// Builds the value from the parser's events, so a duplicate key is seen (a DOM keeps one copy).
class Builder {
public:
    using number_integer_t = std::int64_t;
    using number_unsigned_t = std::uint64_t;
    using number_float_t = double;
    using string_t = std::string;
    using binary_t = nlohmann::json::binary_t;

    SyncJSON result;
    QString error;

    bool null() { return put(SyncJSON()); }
    bool boolean(bool b) { return put(SyncJSON::boolean(b)); }
    bool number_integer(std::int64_t i) { return put(SyncJSON::integer(i)); }
    bool number_unsigned(std::uint64_t u) {
        if (u <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) return put(SyncJSON::integer(std::int64_t(u)));
        return put(SyncJSON::real(double(u)));
    }
    bool number_float(double d, const std::string &) { return put(SyncJSON::real(d)); }
    bool string(std::string &s) { return put(SyncJSON::string(std::move(s))); }
    bool binary(binary_t &) { return fail(QStringLiteral("binary value")); }
    bool start_object(std::size_t) { return open(true); }
    bool key(std::string &k) {
        Frame &f = m_stack.back();
        if (f.object.contains(k)) return fail(QStringLiteral("duplicate key"));
        f.key = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(false); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t position, const std::string &, const nlohmann::detail::exception &) {
        if (error.isEmpty()) error = QStringLiteral("not JSON at byte %1").arg(qulonglong(position));
        return false;
    }

private:
    struct Frame {
        bool isObject;
        SyncJSON::Object object;
        SyncJSON::Array array;
        std::string key;
    };
    std::vector<Frame> m_stack;

    bool fail(const QString &why) {
        error = why;
        return false;
    }
    bool open(bool isObject) {
        if (m_stack.size() >= maxDepth) return fail(QStringLiteral("nested too deeply"));
        m_stack.push_back(Frame{isObject, {}, {}, {}});
        return true;
    }
    bool close() {
        Frame f = std::move(m_stack.back());
        m_stack.pop_back();
        return put(f.isObject ? SyncJSON::object(std::move(f.object)) : SyncJSON::array(std::move(f.array)));
    }
    bool put(SyncJSON v) {
        if (m_stack.empty()) {
            result = std::move(v);
            return true;
        }
        Frame &f = m_stack.back();
        if (f.isObject) f.object.emplace(std::move(f.key), std::move(v));
        else f.array.push_back(std::move(v));
        return true;
    }
};

void writeString(std::string &out, const std::string &s) { appendJsonString(out, s, JsonWriteOptions{.escapeSlashes = false}); }

void write(std::string &out, const SyncJSON &v) {
    switch (v.kind()) {
    case SyncJSON::Kind::null: out += "null"; break;
    case SyncJSON::Kind::boolean: out += v.asBool() ? "true" : "false"; break;
    case SyncJSON::Kind::integer: out += std::to_string(v.asInt()); break;
    case SyncJSON::Kind::real: appendJsonDouble(out, v.asDouble()); break;
    case SyncJSON::Kind::string: writeString(out, v.asString()); break;
    case SyncJSON::Kind::array: {
        out.push_back('[');
        bool first = true;
        for (const SyncJSON &e : v.asArray()) {
            if (!first) out.push_back(',');
            first = false;
            write(out, e);
        }
        out.push_back(']');
        break;
    }
    case SyncJSON::Kind::object: {
        out.push_back('{');
        bool first = true;
        for (const auto &[key, value] : v.asObject()) {
            if (!first) out.push_back(',');
            first = false;
            writeString(out, key);
            out.push_back(':');
            write(out, value);
        }
        out.push_back('}');
        break;
    }
    }
}

}  // namespace

std::expected<SyncJSON, QString> SyncJSON::parse(const QByteArray &utf8) {
    Builder builder;
    // The strict parse fails on anything but blanks after the value; the lexer skips a BOM.
    const bool ok = nlohmann::json::sax_parse(utf8.begin(), utf8.end(), &builder, nlohmann::json::input_format_t::json, true);
    if (!ok) return std::unexpected(builder.error.isEmpty() ? QStringLiteral("not JSON") : builder.error);
    return std::move(builder.result);
}

std::string SyncJSON::canonicalString() const {
    std::string out;
    write(out, *this);
    return out;
}

}  // namespace pellix::text
