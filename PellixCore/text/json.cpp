#include "text/json.h"

#include <charconv>
#include <cmath>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace pellix::text {

namespace {
// The first byte from i that may need an escape (below U+0020, a quote, a backslash or a
// slash), sixteen at a time where SSE2 is there; the caller looks at that byte itself.
size_t skipPlain(std::string_view s, size_t i) {
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i slash = _mm_set1_epi8('/');
    const __m128i control = _mm_set1_epi8(0x1F);
    for (; i + 16 <= s.size(); i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s.data() + i));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, slash), _mm_cmpeq_epi8(_mm_max_epu8(v, control), control)));
        if (const int mask = _mm_movemask_epi8(hit)) return i + size_t(__builtin_ctz(unsigned(mask)));
    }
#endif
    return i;
}
}  // namespace

void appendJsonString(std::string &out, std::string_view s, JsonWriteOptions o) {
    out.reserve(out.size() + s.size() + 2);
    out.push_back('"');
    // Runs that need no escape go in whole: every synced row is written out to be hashed.
    size_t plain = 0;
    for (size_t i = skipPlain(s, 0); i < s.size(); i = skipPlain(s, i + 1)) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && (c != '/' || !o.escapeSlashes)) continue;
        out.append(s.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            static const char *hex = "0123456789abcdef";
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
        }
    }
    out.append(s.data() + plain, s.size() - plain);
    out.push_back('"');
}

void appendJsonDouble(std::string &out, double d) {
    if (!std::isfinite(d)) {  // JSON has no such numbers
        out += "null";
        return;
    }
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    out.append(buf, end);
}

namespace {

// A scalar is written whole; a container only opened, for the caller to walk.
template <class J>
bool writeScalarOrOpen(std::string &out, const J &v, const JsonWriteOptions &o) {
    switch (v.type()) {
    case nlohmann::detail::value_t::null: out += "null"; break;
    case nlohmann::detail::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; break;
    case nlohmann::detail::value_t::number_integer: out += std::to_string(v.template get<std::int64_t>()); break;
    case nlohmann::detail::value_t::number_unsigned: out += std::to_string(v.template get<std::uint64_t>()); break;
    case nlohmann::detail::value_t::number_float: appendJsonDouble(out, v.template get<double>()); break;
    case nlohmann::detail::value_t::string: appendJsonString(out, v.template get_ref<const std::string &>(), o); break;
    case nlohmann::detail::value_t::array: out.push_back('['); return true;
    case nlohmann::detail::value_t::object: out.push_back('{'); return true;
    case nlohmann::detail::value_t::binary:
    case nlohmann::detail::value_t::discarded: out += "null"; break;
    }
    return false;
}

template <class J>
void write(std::string &out, const J &root, const JsonWriteOptions &o) {
    struct Open {
        const J *container;
        typename J::const_iterator next;
    };
    std::vector<Open> open;
    if (writeScalarOrOpen(out, root, o)) open.push_back({&root, root.cbegin()});
    while (!open.empty()) {
        Open &top = open.back();
        const J &container = *top.container;
        if (top.next == container.cend()) {
            out.push_back(container.is_array() ? ']' : '}');
            open.pop_back();
            continue;
        }
        if (top.next != container.cbegin()) out.push_back(',');
        const auto it = top.next++;
        if (container.is_object()) {
            appendJsonString(out, it.key(), o);
            out.push_back(':');
        }
        if (writeScalarOrOpen(out, *it, o)) open.push_back({&*it, it->cbegin()});  // top is stale from here
    }
}

// nlohmann's own tree builder, refusing containers beyond a depth before they are built.
template <class J>
class BoundedDomBuilder {
public:
    BoundedDomBuilder(J &root, int maxDepth) : m_dom(root, false), m_maxDepth(maxDepth) {}

    bool null() { return m_dom.null(); }
    bool boolean(bool v) { return m_dom.boolean(v); }
    bool number_integer(typename J::number_integer_t v) { return m_dom.number_integer(v); }
    bool number_unsigned(typename J::number_unsigned_t v) { return m_dom.number_unsigned(v); }
    bool number_float(typename J::number_float_t v, const typename J::string_t &s) { return m_dom.number_float(v, s); }
    bool string(typename J::string_t &v) { return m_dom.string(v); }
    bool binary(typename J::binary_t &v) { return m_dom.binary(v); }
    bool key(typename J::string_t &v) { return m_dom.key(v); }
    bool start_object(std::size_t n) { return enter() && m_dom.start_object(n); }
    bool end_object() { --m_depth; return m_dom.end_object(); }
    bool start_array(std::size_t n) { return enter() && m_dom.start_array(n); }
    bool end_array() { --m_depth; return m_dom.end_array(); }
    template <class Exception>
    bool parse_error(std::size_t, const std::string &, const Exception &e) {
        m_error = e.what();
        return false;
    }

    const std::string &error() const { return m_error; }

private:
    bool enter() {
        if (++m_depth <= m_maxDepth) return true;
        m_error = "JSON is nested deeper than " + std::to_string(m_maxDepth) + " levels";
        return false;
    }

    nlohmann::detail::json_sax_dom_parser<J> m_dom;
    int m_maxDepth;
    int m_depth = 0;
    std::string m_error;
};

template <class J>
std::optional<J> read(std::string_view text, std::string *error, JsonReadLimits limits) {
    auto refuse = [error](std::string reason) {
        if (error) *error = std::move(reason);
        return std::nullopt;
    };
    if (text.size() > limits.maxBytes)
        return refuse("JSON text of " + std::to_string(text.size()) + " bytes is larger than the " +
                      std::to_string(limits.maxBytes) + "-byte limit");
    J value;
    BoundedDomBuilder<J> builder(value, limits.maxDepth);
    if (!J::sax_parse(text.begin(), text.end(), &builder)) return refuse(builder.error().empty() ? "not JSON" : builder.error());
    return value;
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

std::optional<Json> readJson(std::string_view text, std::string *error, JsonReadLimits limits) {
    return read<Json>(text, error, limits);
}

std::optional<OrderedJson> readOrderedJson(std::string_view text, std::string *error, JsonReadLimits limits) {
    return read<OrderedJson>(text, error, limits);
}

std::optional<Json> parseJson(const QByteArray &bytes) {
    return readJson(std::string_view(bytes.constData(), std::size_t(bytes.size())));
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
