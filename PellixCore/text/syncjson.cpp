/*
 * Reads strict JSON text into SyncJSON values and writes such values back in one canonical form.
 * Parsing is recursive descent over a single cursor, m_i: a method that fails records offset and
 * reason in m_error and returns false, which its callers hand straight up to run. Writing walks
 * the tree recursively and relies on std::map for the order of the keys. Integers and finite
 * doubles remain distinct kinds in the text, because a double is written with a point or an
 * exponent.
 */
#include "text/syncjson.h"

#include "text/json.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>

namespace pellix::text {

// These factories assign the exact type of one variant alternative. kind() is a cast of the
// variant's index, so the enumerators of Kind must stay in the order of the variant's types.
SyncJSON SyncJSON::boolean(bool b) { SyncJSON v; v.m_value = b; return v; }
SyncJSON SyncJSON::integer(std::int64_t i) { SyncJSON v; v.m_value = i; return v; }
SyncJSON SyncJSON::real(double d) { SyncJSON v; v.m_value = d; return v; }
SyncJSON SyncJSON::string(std::string utf8) { SyncJSON v; v.m_value = std::move(utf8); return v; }
SyncJSON SyncJSON::array(Array elements) { SyncJSON v; v.m_value = std::move(elements); return v; }
SyncJSON SyncJSON::object(Object members) { SyncJSON v; v.m_value = std::move(members); return v; }

std::optional<bool> SyncJSON::boolValue() const {
    if (kind() == Kind::boolean) return asBool();
    return std::nullopt;
}

// Below 9e15, which is less than 2^53, a double holds integers exactly, so the cast loses nothing:
// 3.0 gives 3, while 3.5, NaN and 1e16 give nothing.
std::optional<std::int64_t> SyncJSON::int64Value() const {
    if (kind() == Kind::integer) return asInt();
    if (kind() != Kind::real) return std::nullopt;
    const double d = asDouble();
    if (!std::isfinite(d) || d != std::round(d) || std::fabs(d) >= 9e15) return std::nullopt;
    return std::int64_t(d);
}

// Integers beyond 2^53 may be rounded by this conversion.
std::optional<double> SyncJSON::doubleValue() const {
    if (kind() == Kind::real) return asDouble();
    if (kind() == Kind::integer) return double(asInt());
    return std::nullopt;
}

const std::string *SyncJSON::stringValue() const { return std::get_if<std::string>(&m_value); }
const SyncJSON::Array *SyncJSON::arrayValue() const { return std::get_if<Array>(&m_value); }
const SyncJSON::Object *SyncJSON::objectValue() const { return std::get_if<Object>(&m_value); }
SyncJSON::Array *SyncJSON::arrayValue() { return std::get_if<Array>(&m_value); }
SyncJSON::Object *SyncJSON::objectValue() { return std::get_if<Object>(&m_value); }

// The map compares only std::string keys, hence the temporary. The result points into this value
// and dangles once that member is erased or the value is replaced.
const SyncJSON *SyncJSON::operator[](std::string_view key) const {
    const Object *o = objectValue();
    if (!o) return nullptr;
    const auto it = o->find(std::string(key));
    return it == o->end() ? nullptr : &it->second;
}

// An array without strings gives an empty vector; nullopt means that this is not an array.
std::optional<std::vector<std::string>> SyncJSON::stringArray() const {
    const Array *a = arrayValue();
    if (!a) return std::nullopt;
    std::vector<std::string> out;
    for (const SyncJSON &e : *a)
        if (const std::string *s = e.stringValue()) out.push_back(*s);
    return out;
}

// Splits the shortest scientific form into digits and exponent, then places the point itself. For
// 1234.5 the form is "1.2345e+03", giving digits "12345", exp 3 and decpt 4, so the point goes
// after four digits.
void appendCanonicalDouble(std::string &out, double d) {
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    // Shortest digits in scientific form, then laid out as Python's repr lays them out.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const std::string_view sci(buf, std::size_t(res.ptr - buf));
    std::size_t i = 0;
    if (sci[0] == '-') {
        out.push_back('-');
        i = 1;
    }
    const std::size_t e = sci.find('e');
    std::string digits;
    for (std::size_t k = i; k < e; ++k)
        if (sci[k] != '.') digits.push_back(sci[k]);
    int exp = 0;
    // from_chars accepts a minus but no plus, so a plus is stepped over: "e+03" is read from "03",
    // "e-04" from "-04".
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
    const int decpt = exp + 1;  // digits d1 d2 ... times 10^(decpt - n)
    const int n = int(digits.size());
    if (decpt > -4 && decpt <= 16) {
        // Zeros go between the point and the digits: 0.00012 has digits "12" and decpt -3, giving
        // "0." + "000" + "12".
        if (decpt <= 0) {
            out += "0.";
            out.append(std::size_t(-decpt), '0');
            out += digits;
        } else if (decpt >= n) {
            // Zeros fill up to the point, and ".0" marks the value as a double: 100 has digit "1"
            // and decpt 3, giving "100.0". Without it the text would parse back as an integer.
            out += digits;
            out.append(std::size_t(decpt - n), '0');
            out += ".0";
        } else {
            out.append(digits, 0, std::size_t(decpt));
            out.push_back('.');
            out.append(digits, std::size_t(decpt));
        }
        return;
    }
    // Exponent form, with the point left out for a single digit: 1e16 has decpt 17 and becomes
    // "1e+16", and 0.00001 becomes "1e-05".
    out.push_back(digits[0]);
    if (n > 1) {
        out.push_back('.');
        out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exp < 0 ? '-' : '+');
    const int a = exp < 0 ? -exp : exp;
    if (a < 10) out.push_back('0');
    out += std::to_string(a);
}

namespace {

// Accepts well-formed UTF-8 only. Lead bytes C0 and C1 could start nothing but overlong forms, and
// those above F4 would pass U+10FFFF, so the lead ranges leave them out.
bool validUtf8(const unsigned char *p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
        else return false;
        // Must come before the loop, which reads the continuation bytes without checking the end.
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // The lead byte alone doesn't rule out overlong forms, surrogates or values past U+10FFFF.
        // E0 80 AF, for instance, decodes to 0x2F, below the 0x800 where three-byte forms begin.
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += len;
    }
    return true;
}

// Expects a code point that is not a surrogate; string() joins pairs and refuses lone halves
// before calling. U+20AC comes out as E2 82 AC.
void appendUtf8(std::string &out, std::uint32_t cp) {
    if (cp < 0x80) out.push_back(char(cp));
    else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

// Plain strtod takes its decimal point from the process locale, so a fixed "C" locale is used,
// created once and kept for the life of the process.
double cLocaleStrtod(const char *text) {
    static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    return strtod_l(text, nullptr, c);
}

// The strict reader: one pass over one buffer, failing at the first byte that breaks a rule.
class Reader {
public:
    // Keeps a pointer to the data, which must stay alive until run returns; the parsed values own
    // copies.
    Reader(std::string_view data, std::size_t maxDepth) : m_p(data.data()), m_n(data.size()), m_maxDepth(maxDepth) {}

    std::expected<SyncJSON, SyncJSON::ParseError> run() {
        // The cursor starts past the mark instead of the buffer being trimmed, so error offsets
        // still count its three bytes.
        if (m_n >= 3 && std::memcmp(m_p, "\xEF\xBB\xBF", 3) == 0) m_i = 3;
        SyncJSON v;
        if (!value(v, 0)) return std::unexpected(m_error);
        skipBlanks();
        // Anything but blanks after the value is an error: "1 x" fails at offset 2.
        if (m_i < m_n) return std::unexpected(SyncJSON::ParseError{m_i});
        return v;
    }

private:
    const char *m_p;
    std::size_t m_n;
    std::size_t m_maxDepth;
    std::size_t m_i = 0;
    SyncJSON::ParseError m_error;

    // Returns false in every case, so that a caller can record the error and leave in one
    // statement.
    bool fail(std::size_t at, SyncJSON::ParseError::Reason r = SyncJSON::ParseError::Reason::syntax) {
        m_error = {at, r};
        return false;
    }
    void skipBlanks() {
        while (m_i < m_n && (m_p[m_i] == ' ' || m_p[m_i] == '\t' || m_p[m_i] == '\n' || m_p[m_i] == '\r')) ++m_i;
    }
    // Doesn't look at what follows the word: "truex" yields true here, and the caller then fails
    // at the "x".
    bool literal(const char *word, SyncJSON v, SyncJSON &out) {
        const std::size_t len = std::strlen(word);
        if (m_n - m_i < len || std::memcmp(m_p + m_i, word, len) != 0) return fail(m_i);
        m_i += len;
        out = std::move(v);
        return true;
    }

    // depth counts the enclosing arrays and objects, which bounds the recursion. With maxDepth 1,
    // "[1]" passes but "[[1]]" fails at offset 2, where the inner element would start; "[[]]"
    // passes, since an empty array reads no element.
    bool value(SyncJSON &out, std::size_t depth) {
        if (depth > m_maxDepth) return fail(m_i, SyncJSON::ParseError::Reason::tooDeep);
        skipBlanks();
        if (m_i >= m_n) return fail(m_i);
        switch (m_p[m_i]) {
        case '"': {
            std::string s;
            if (!string(s)) return false;
            out = SyncJSON::string(std::move(s));
            return true;
        }
        case '[': return array(out, depth);
        case '{': return object(out, depth);
        case 't': return literal("true", SyncJSON::boolean(true), out);
        case 'f': return literal("false", SyncJSON::boolean(false), out);
        case 'n': return literal("null", SyncJSON(), out);
        // number() also turns away bytes that start no value at all, such as a stray "]".
        default: return number(out);
        }
    }

    bool array(SyncJSON &out, std::size_t depth) {
        ++m_i;
        SyncJSON::Array elements;
        skipBlanks();
        // The empty array is handled up front because value() refuses a "]". For the same reason a
        // trailing comma fails: "[1,]" stops at offset 3.
        if (m_i < m_n && m_p[m_i] == ']') {
            ++m_i;
            out = SyncJSON::array({});
            return true;
        }
        for (;;) {
            SyncJSON e;
            if (!value(e, depth + 1)) return false;
            elements.push_back(std::move(e));
            skipBlanks();
            if (m_i >= m_n) return fail(m_i);
            if (m_p[m_i] == ',') {
                ++m_i;
                continue;
            }
            if (m_p[m_i] != ']') return fail(m_i);
            ++m_i;
            out = SyncJSON::array(std::move(elements));
            return true;
        }
    }

    bool object(SyncJSON &out, std::size_t depth) {
        ++m_i;
        SyncJSON::Object members;
        skipBlanks();
        if (m_i < m_n && m_p[m_i] == '}') {
            ++m_i;
            out = SyncJSON::object({});
            return true;
        }
        for (;;) {
            skipBlanks();
            if (m_i >= m_n || m_p[m_i] != '"') return fail(m_i);
            // Remembered so that a duplicate is reported at its opening quote: in {"a":1,"a":2}
            // that is offset 7.
            const std::size_t keyAt = m_i;
            std::string key;
            if (!string(key)) return false;
            skipBlanks();
            if (m_i >= m_n || m_p[m_i] != ':') return fail(m_i);
            ++m_i;
            SyncJSON v;
            if (!value(v, depth + 1)) return false;
            if (!members.emplace(std::move(key), std::move(v)).second)
                return fail(keyAt, SyncJSON::ParseError::Reason::duplicateKey);
            skipBlanks();
            if (m_i >= m_n) return fail(m_i);
            if (m_p[m_i] == ',') {
                ++m_i;
                continue;
            }
            if (m_p[m_i] != '}') return fail(m_i);
            ++m_i;
            out = SyncJSON::object(std::move(members));
            return true;
        }
    }

    // Reads exactly four digits of either case, so v is at most 0xFFFF. Data that ends too early
    // is reported at its end.
    bool hex4(std::uint32_t &v) {
        v = 0;
        for (int k = 0; k < 4; ++k) {
            if (m_i >= m_n) return fail(m_n);
            const char c = m_p[m_i];
            int d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else return fail(m_i);
            v = v * 16 + std::uint32_t(d);
            ++m_i;
        }
        return true;
    }

    // Entered with the cursor on the opening quote. Alternates between copying a run of plain
    // bytes and decoding one escape, until the closing quote.
    bool string(std::string &out) {
        ++m_i;
        for (;;) {
            // Plain bytes in one run.
            const std::size_t start = m_i;
            while (m_i < m_n && m_p[m_i] != '"' && m_p[m_i] != '\\' && static_cast<unsigned char>(m_p[m_i]) >= 0x20) ++m_i;
            out.append(m_p + start, m_i - start);
            if (m_i >= m_n) return fail(m_n);
            const char c = m_p[m_i];
            if (c == '"') {
                ++m_i;
                // Checked once over the whole decoded string. Escapes append complete sequences,
                // so they can't complete a broken raw one. The offset reported is the one just
                // past the closing quote, not that of the bad byte.
                if (!validUtf8(reinterpret_cast<const unsigned char *>(out.data()), out.size())) return fail(m_i);
                return true;
            }
            if (c != '\\') return fail(m_i);  // a raw control byte
            ++m_i;
            if (m_i >= m_n) return fail(m_n);
            const std::size_t escAt = m_i;
            switch (m_p[m_i++]) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                std::uint32_t cp;
                if (!hex4(cp)) return false;
                // A low half without a high one before it stands for no character.
                if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(escAt);
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (m_n - m_i < 2 || m_p[m_i] != '\\' || m_p[m_i + 1] != 'u') return fail(m_i);
                    const std::size_t lowAt = m_i;
                    m_i += 2;
                    std::uint32_t low;
                    if (!hex4(low)) return false;
                    if (low < 0xDC00 || low > 0xDFFF) return fail(lowAt);
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(out, cp);
                break;
            }
            default: return fail(escAt);
            }
        }
    }

    // False when there is no digit at the cursor, which number() uses to refuse "1." and "1e".
    bool digits() {
        const std::size_t s = m_i;
        while (m_i < m_n && m_p[m_i] >= '0' && m_p[m_i] <= '9') ++m_i;
        return m_i > s;
    }

    bool number(SyncJSON &out) {
        const std::size_t start = m_i;
        if (m_p[m_i] == '-') ++m_i;
        if (m_i >= m_n) return fail(m_i);
        // Nothing may extend a leading zero: for "01" the integer 0 ends here, and the caller
        // fails at the "1".
        if (m_p[m_i] == '0') ++m_i;
        else if (m_p[m_i] >= '1' && m_p[m_i] <= '9') digits();
        else return fail(m_i);
        bool integral = true;
        if (m_i < m_n && m_p[m_i] == '.') {
            ++m_i;
            integral = false;
            if (!digits()) return fail(m_i);
        }
        if (m_i < m_n && (m_p[m_i] == 'e' || m_p[m_i] == 'E')) {
            ++m_i;
            integral = false;
            if (m_i < m_n && (m_p[m_i] == '+' || m_p[m_i] == '-')) ++m_i;
            if (!digits()) return fail(m_i);
        }
        const char *first = m_p + start;
        const char *last = m_p + m_i;
        // Text without a point or exponent becomes an integer if it fits 64 bits; "-0" becomes
        // plain 0. Otherwise it falls through to a double, so 9223372036854775808 is read as a
        // real.
        if (integral) {
            std::int64_t i = 0;
            const auto r = std::from_chars(first, last, i);
            if (r.ec == std::errc() && r.ptr == last) {
                out = SyncJSON::integer(i);
                return true;
            }
        }
        double d = 0;
        const auto r = std::from_chars(first, last, d);
        if (r.ec == std::errc::result_out_of_range) {
            // Too large or too small for a double: the C conversion tells the two apart.
            d = cLocaleStrtod(std::string(first, last).c_str());
        }
        // Overflow is refused, since infinity would be written back as null; underflow is kept as
        // the small value or zero.
        if (std::isinf(d)) return fail(m_i);
        out = SyncJSON::real(d);
        return true;
    }
};

// Keys and string values both go through here, so they are escaped alike.
void writeString(std::string &out, const std::string &s) { appendJsonString(out, s, JsonWriteOptions{.escapeSlashes = false}); }

void write(std::string &out, const SyncJSON &v) {
    switch (v.kind()) {
    case SyncJSON::Kind::null: out += "null"; break;
    case SyncJSON::Kind::boolean: out += v.asBool() ? "true" : "false"; break;
    case SyncJSON::Kind::integer: {
        // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so to_chars has
        // room enough.
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, v.asInt());
        out.append(buf, r.ptr);
        break;
    }
    case SyncJSON::Kind::real: appendCanonicalDouble(out, v.asDouble()); break;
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
        // Iteration follows the map's order, so the order in which members were added leaves no
        // trace in the text.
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

std::expected<SyncJSON, SyncJSON::ParseError> SyncJSON::parse(std::string_view utf8, std::size_t maxDepth) {
    return Reader(utf8, maxDepth).run();
}

// The size is passed on explicitly, so a null byte in the data doesn't cut it short and reaches
// the reader as an ordinary error.
std::expected<SyncJSON, SyncJSON::ParseError> SyncJSON::parse(const QByteArray &utf8, std::size_t maxDepth) {
    return parse(std::string_view(utf8.constData(), std::size_t(utf8.size())), maxDepth);
}

// The kind shows in the result: integer 1 gives "1" and real 1 gives "1.0", in line with
// operator==, which holds them unequal.
std::string SyncJSON::canonicalString() const {
    std::string out;
    out.reserve(256);
    write(out, *this);
    return out;
}

QByteArray SyncJSON::canonicalBytes() const { return QByteArray::fromStdString(canonicalString()); }

}  // namespace pellix::text
