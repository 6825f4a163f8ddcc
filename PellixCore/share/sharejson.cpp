/*
 * Holds a JSON value tree, writes it as compact UTF-8 and parses bytes back into it under limits
 * on depth and node count. Parsing runs in two steps: the bytes are first decoded to Unicode
 * scalars, with malformed UTF-8 refused, and then a recursive-descent Reader builds the tree.
 * Inside the Reader a failure is a thrown Failure, which parse() turns into a ShareFormatError, so
 * no Failure leaves the file. Numbers keep their source text throughout, and only intValue()
 * converts them.
 */
#include "share/sharejson.h"

#include <cstring>
#include <vector>

namespace pellix::share {

// Orders by unsigned bytes, and a key that is the start of another comes first: "a" before "ab".
bool ShareJSONKey::precedes(const ShareJSONKey &a, const ShareJSONKey &b) {
    const qsizetype n = std::min(a.bytes.size(), b.bytes.size());
    // With no common bytes memcmp is skipped and the lengths decide.
    const int c = n ? std::memcmp(a.bytes.constData(), b.bytes.constData(), size_t(n)) : 0;
    if (c != 0) return c < 0;
    return a.bytes.size() < b.bytes.size();
}

// Byte order differs from QString's UTF-16 order above U+FFFF: U+FFFD comes before U+1F600 here,
// but after it when the surrogate D83D is compared.
bool utf8Precedes(const QString &a, const QString &b) {
    return ShareJSONKey::precedes(ShareJSONKey(a.toUtf8()), ShareJSONKey(b.toUtf8()));
}

ShareJSONValue ShareJSONValue::object(Object members) {
    ShareJSONValue v;
    v.m_type = Type::object;
    // Members sit behind a shared pointer to const, so copying a value shares its subtree and no
    // copy can change another.
    v.m_object = std::make_shared<const Object>(std::move(members));
    return v;
}

ShareJSONValue ShareJSONValue::array(Array elements) {
    ShareJSONValue v;
    v.m_type = Type::array;
    v.m_array = std::make_shared<const Array>(std::move(elements));
    return v;
}

ShareJSONValue ShareJSONValue::string(QString text) {
    ShareJSONValue v;
    v.m_type = Type::string;
    v.m_text = std::move(text);
    return v;
}

// The text is not checked; write() emits it as it is, so the caller must pass a valid JSON number.
ShareJSONValue ShareJSONValue::number(QString text) {
    ShareJSONValue v;
    v.m_type = Type::number;
    v.m_text = std::move(text);
    return v;
}

ShareJSONValue ShareJSONValue::boolean(bool b) {
    ShareJSONValue v;
    v.m_type = Type::boolean;
    v.m_bool = b;
    return v;
}

// Any other type gives a shared empty object, so callers can iterate without testing the type
// first.
const ShareJSONValue::Object &ShareJSONValue::objectValue() const {
    static const Object empty;
    return m_object ? *m_object : empty;
}

const ShareJSONValue::Array &ShareJSONValue::arrayValue() const {
    static const Array empty;
    return m_array ? *m_array : empty;
}

// Null for a missing key as well as for a value that is no object. The pointer leads into the
// shared members and is good only while some value still holds them.
const ShareJSONValue *ShareJSONValue::member(const ShareJSONKey &key) const {
    if (m_type != Type::object || !m_object) return nullptr;
    auto it = m_object->find(key);
    return it == m_object->end() ? nullptr : &it->second;
}

// Judges the spelling, not the numeric value: "-0" and "12" pass, while "1.0", "1e3", "01" and "-"
// do not.
bool ShareJSONValue::isInteger() const {
    if (m_type != Type::number) return false;
    const QString &t = m_text;
    qsizetype i = 0;
    if (t.isEmpty()) return false;
    if (t.at(0) == u'-') {
        i = 1;
        if (t.size() == 1) return false;
    }
    // A leading zero must be the only digit.
    if (t.at(i) == u'0') return i + 1 == t.size();
    for (; i < t.size(); ++i)
        if (t.at(i) < u'0' || t.at(i) > u'9') return false;
    return true;
}

std::optional<qint64> ShareJSONValue::intValue() const {
    if (!isInteger()) return std::nullopt;
    const bool negative = m_text.at(0) == u'-';
    // Accumulate towards the negative side, which holds one more value.
    qint64 acc = 0;
    for (qsizetype i = negative ? 1 : 0; i < m_text.size(); ++i) {
        const int d = m_text.at(i).unicode() - u'0';
        // Tests before multiplying, since signed overflow is undefined. After the digits
        // 922337203685477580 a next digit 8 still fits on the negative side and 9 does not.
        if (acc < (std::numeric_limits<qint64>::min() + d) / 10) return std::nullopt;
        acc = acc * 10 - d;
    }
    if (negative) return acc;
    // 9223372036854775808 without a sign arrives here as the minimum, which has no positive
    // counterpart.
    if (acc == std::numeric_limits<qint64>::min()) return std::nullopt;
    return -acc;
}

// Collects runs of plain characters and converts each run at once. Only the quote, the backslash
// and controls below 0x20 are escaped; other text, the slash included, goes out as UTF-8. A run
// never ends inside a surrogate pair, because both halves lie above the escaped characters.
void ShareJSONValue::writeEscapedString(const QString &text, QByteArray &into) {
    static constexpr char hex[] = "0123456789abcdef";
    const QChar *p = text.constData();
    const qsizetype n = text.size();
    qsizetype runStart = 0;
    auto flush = [&](qsizetype end) {
        if (end > runStart) into.append(QStringView(p + runStart, end - runStart).toUtf8());
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i].unicode();
        if (c >= 0x20 && c != u'"' && c != u'\\') continue;
        flush(i);
        runStart = i + 1;
        switch (c) {
        case u'\b': into.append("\\b"); break;
        case u'\t': into.append("\\t"); break;
        case u'\n': into.append("\\n"); break;
        case u'\f': into.append("\\f"); break;
        case u'\r': into.append("\\r"); break;
        case u'"': into.append("\\\""); break;
        case u'\\': into.append("\\\\"); break;
        default: {
            const char esc[] = {'\\', 'u', '0', '0', hex[(c >> 4) & 0xF], hex[c & 0xF]};
            into.append(esc, 6);
        }
        }
    }
    flush(n);
}

// Appends to `into` without clearing it and adds no white space. Members come in the object's own
// iteration order.
void ShareJSONValue::write(QByteArray &into) const {
    switch (m_type) {
    case Type::object: {
        into.append('{');
        bool first = true;
        for (const auto &[key, value] : objectValue()) {
            if (!first) into.append(',');
            first = false;
            into.append('"');
            writeEscapedString(QString::fromUtf8(key.bytes), into);
            into.append("\":");
            value.write(into);
        }
        into.append('}');
        break;
    }
    case Type::array: {
        into.append('[');
        bool first = true;
        for (const ShareJSONValue &e : arrayValue()) {
            if (!first) into.append(',');
            first = false;
            e.write(into);
        }
        into.append(']');
        break;
    }
    case Type::string:
        into.append('"');
        writeEscapedString(m_text, into);
        into.append('"');
        break;
    case Type::number: into.append(m_text.toUtf8()); break;
    case Type::boolean: into.append(m_bool ? "true" : "false"); break;
    case Type::null: into.append("null"); break;
    }
}

bool ShareJSONValue::operator==(const ShareJSONValue &o) const {
    if (m_type != o.m_type) return false;
    switch (m_type) {
    case Type::object: return objectValue() == o.objectValue();
    case Type::array: return arrayValue() == o.arrayValue();
    case Type::string:
    case Type::number:
        // Canonically equivalent texts are equal.
        return m_text == o.m_text
            || m_text.normalized(QString::NormalizationForm_C) == o.m_text.normalized(QString::NormalizationForm_C);
    case Type::boolean: return m_bool == o.m_bool;
    case Type::null: return true;
    }
    return false;
}

namespace {

// Keeps only the pointer, so the code must be a string literal.
struct Failure {
    const char *code;
};

// Well-formed UTF-8 (RFC 3629) to scalars; false at the first bad sequence.
bool decodeUtf8(const QByteArray &bytes, std::vector<char32_t> &out) {
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    // A scalar takes at least one byte, so this is always enough room.
    out.reserve(size_t(n));
    qsizetype i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        int len;
        char32_t cp;
        // Range allowed for the second byte; some lead bytes narrow it below. Later bytes may be
        // anything from 80 to BF.
        unsigned char lo = 0x80, hi = 0xBF;
        // C0 and C1 are left out because they could only start overlong forms of ASCII.
        if (b >= 0xC2 && b <= 0xDF) { len = 2; cp = b & 0x1F; }
        else if (b >= 0xE0 && b <= 0xEF) {
            len = 3; cp = b & 0x0F;
            // E0 with a second byte below A0 would be an overlong form, and ED above 9F would be a
            // surrogate.
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4; cp = b & 0x07;
            // F0 below 90 would again be overlong, and F4 above 8F would pass U+10FFFF.
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else return false;
        if (i + len > n) return false;
        for (int k = 1; k < len; ++k) {
            const unsigned char c = s[i + k];
            if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return false;
            // Adds six bits per byte: E2 82 AC goes from 2 to 82 to 20AC, the euro sign.
            cp = (cp << 6) | (c & 0x3F);
        }
        out.push_back(cp);
        i += len;
    }
    return true;
}

// Reads one document from a scalar vector that it only refers to, so the vector must outlive it.
// Position and node count are never reset; each parse needs a new Reader.
class Reader {
public:
    Reader(const std::vector<char32_t> &s, qint64 maxDepth, qint64 maxNodes)
        : m_s(s), m_maxDepth(maxDepth), m_maxNodes(maxNodes) {}

    ShareJSONValue document() {
        skipWhite();
        ShareJSONValue v = value(0);
        skipWhite();
        // Anything but white space after the one value is an error.
        if (m_i < m_s.size()) fail();
        return v;
    }

private:
    [[noreturn]] static void fail() { throw Failure{"bad_json"}; }
    [[noreturn]] static void tooMuch() { throw Failure{"too_deep_or_large"}; }

    bool atEnd() const { return m_i >= m_s.size(); }
    char32_t peek() const { return m_s[m_i]; }

    void skipWhite() {
        while (m_i < m_s.size()) {
            const char32_t c = m_s[m_i];
            // Only the four white space characters of JSON; a byte order mark or no-break space
            // ends as bad_json.
            if (c != 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) break;
            ++m_i;
        }
    }

    void countNode() {
        // Objects, arrays and scalars count one each, keys do not: [1,{"a":2}] has four nodes.
        if (++m_nodes > m_maxNodes) tooMuch();
    }

    ShareJSONValue value(qint64 depth) {
        if (atEnd()) fail();
        const char32_t c = peek();
        // Only containers add depth. In [[1]] the outer array is at 1, the inner at 2, and the
        // number adds nothing.
        if (c == U'{') return object(depth + 1);
        if (c == U'[') return array(depth + 1);
        if (c == U'"') {
            countNode();
            return ShareJSONValue::string(string());
        }
        if (c == U'-' || (c >= U'0' && c <= U'9')) {
            countNode();
            return number();
        }
        if (c == U't' || c == U'f' || c == U'n') {
            countNode();
            const char *word = c == U't' ? "true" : c == U'f' ? "false" : "null";
            for (const char *w = word; *w; ++w) {
                if (atEnd() || peek() != char32_t(*w)) fail();
                ++m_i;
            }
            if (c == U'n') return ShareJSONValue::null();
            return ShareJSONValue::boolean(c == U't');
        }
        fail();
    }

    ShareJSONValue object(qint64 depth) {
        // Checked before descending, so maxDepth also bounds the recursion on the stack. A
        // container exactly at the limit is still accepted.
        if (depth > m_maxDepth) tooMuch();
        countNode();
        ++m_i;
        skipWhite();
        ShareJSONValue::Object members;
        if (!atEnd() && peek() == U'}') {
            ++m_i;
            return ShareJSONValue::object(std::move(members));
        }
        for (;;) {
            skipWhite();
            if (atEnd() || peek() != U'"') fail();
            ShareJSONKey key(string().toUtf8());
            skipWhite();
            if (atEnd() || peek() != U':') fail();
            ++m_i;
            skipWhite();
            // When a key occurs twice the last value wins, though the nodes of both have been
            // counted.
            members.insert_or_assign(std::move(key), value(depth));
            skipWhite();
            if (atEnd()) fail();
            // The loop then demands another key, so a comma before the closing brace fails.
            if (peek() == U',') { ++m_i; continue; }
            if (peek() == U'}') { ++m_i; return ShareJSONValue::object(std::move(members)); }
            fail();
        }
    }

    ShareJSONValue array(qint64 depth) {
        if (depth > m_maxDepth) tooMuch();
        countNode();
        ++m_i;
        skipWhite();
        ShareJSONValue::Array elements;
        if (!atEnd() && peek() == U']') {
            ++m_i;
            return ShareJSONValue::array(std::move(elements));
        }
        for (;;) {
            skipWhite();
            // After a comma, value() meets the closing bracket and fails, so a trailing comma is
            // refused here too.
            elements.append(value(depth));
            skipWhite();
            if (atEnd()) fail();
            if (peek() == U',') { ++m_i; continue; }
            if (peek() == U']') { ++m_i; return ShareJSONValue::array(std::move(elements)); }
            fail();
        }
    }

    static int hexDigit(char32_t c) {
        if (c >= U'0' && c <= U'9') return int(c - U'0');
        if (c >= U'a' && c <= U'f') return int(c - U'a') + 10;
        if (c >= U'A' && c <= U'F') return int(c - U'A') + 10;
        return -1;
    }

    char32_t hex4() {
        if (m_i + 4 > m_s.size()) fail();
        char32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const int d = hexDigit(m_s[m_i++]);
            if (d < 0) fail();
            v = (v << 4) | char32_t(d);
        }
        return v;
    }

    static void append(QString &out, char32_t c) {
        // QString holds UTF-16, so scalars above U+FFFF become two units: U+1F600 leaves 0xF600,
        // giving D83D and DE00.
        if (c < 0x10000) out.append(QChar(char16_t(c)));
        else {
            out.append(QChar(char16_t(0xD800 + ((c - 0x10000) >> 10))));
            out.append(QChar(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF))));
        }
    }

    QString string() {
        // Skips the opening quote, which the caller has already seen.
        ++m_i;
        QString out;
        for (;;) {
            if (atEnd()) fail();
            const char32_t c = m_s[m_i++];
            if (c == U'"') return out;
            if (c == U'\\') {
                if (atEnd()) fail();
                const char32_t e = m_s[m_i++];
                switch (e) {
                case U'"': case U'\\': case U'/': out.append(QChar(char16_t(e))); break;
                case U'b': out.append(QChar(u'\b')); break;
                case U'f': out.append(QChar(u'\f')); break;
                case U'n': out.append(QChar(u'\n')); break;
                case U'r': out.append(QChar(u'\r')); break;
                case U't': out.append(QChar(u'\t')); break;
                case U'u': {
                    const char32_t u = hex4();
                    if (u >= 0xD800 && u <= 0xDBFF) {
                        if (m_i + 2 > m_s.size() || m_s[m_i] != U'\\' || m_s[m_i + 1] != U'u') fail();
                        m_i += 2;
                        const char32_t low = hex4();
                        if (low < 0xDC00 || low > 0xDFFF) fail();
                        append(out, 0x10000 + (u - 0xD800) * 0x400 + (low - 0xDC00));
                    } else if (u >= 0xDC00 && u <= 0xDFFF) {
                        fail();
                    } else {
                        append(out, u);
                    }
                    break;
                }
                default: fail();
                }
                continue;
            }
            // Raw control characters are not allowed inside a string; they have to be escaped.
            if (c < 0x20) fail();
            append(out, c);
        }
    }

    bool digitAt() const { return !atEnd() && peek() >= U'0' && peek() <= U'9'; }

    ShareJSONValue number() {
        const size_t start = m_i;
        if (peek() == U'-') ++m_i;
        if (atEnd()) fail();
        // Stops after a leading zero. In 01 the 1 is left over, and the caller fails on it.
        if (peek() == U'0') ++m_i;
        else if (peek() >= U'1' && peek() <= U'9') { while (digitAt()) ++m_i; }
        else fail();
        if (!atEnd() && peek() == U'.') {
            ++m_i;
            if (!digitAt()) fail();
            while (digitAt()) ++m_i;
        }
        if (!atEnd() && (peek() == U'e' || peek() == U'E')) {
            ++m_i;
            if (!atEnd() && (peek() == U'+' || peek() == U'-')) ++m_i;
            if (!digitAt()) fail();
            while (digitAt()) ++m_i;
        }
        QString text;
        text.reserve(qsizetype(m_i - start));
        // The grammar above lets only ASCII through, so the narrowing loses nothing, and 1.50
        // keeps its last zero.
        for (size_t k = start; k < m_i; ++k) text.append(QChar(char16_t(m_s[k])));
        return ShareJSONValue::number(std::move(text));
    }

    const std::vector<char32_t> &m_s;
    const qint64 m_maxDepth;
    const qint64 m_maxNodes;
    size_t m_i = 0;
    qint64 m_nodes = 0;
};

}  // namespace

// Bad UTF-8 is reported before any JSON error, as the whole input is decoded first. Empty input
// decodes well and then fails as bad_json.
std::expected<ShareJSONValue, ShareFormatError> ShareJSONParser::parse(const QByteArray &bytes, qint64 maxDepth, qint64 maxNodes) {
    std::vector<char32_t> scalars;
    if (!decodeUtf8(bytes, scalars)) return std::unexpected(ShareFormatError(QStringLiteral("bad_utf8")));
    try {
        Reader reader(scalars, maxDepth, maxNodes);
        return reader.document();
    } catch (const Failure &f) {
        return std::unexpected(ShareFormatError(QString::fromLatin1(f.code)));
    }
}

}  // namespace pellix::share
