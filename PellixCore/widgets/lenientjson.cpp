/*
 * Reads one array or object out of text that is only roughly JSON and notes each kind of repair.
 * parse() decodes the text to scalars up to a cap, finds the first opening bracket and starts a
 * Reader there; text after the matching close is ignored. The Reader moves a single position
 * forward by recursive descent, with readValue() choosing between strings, lists, objects and bare
 * tokens. An unreadable member fails the whole parse, whereas text that merely ends early keeps
 * what was read so far.
 */
#include "widgets/lenientjson.h"

#include "widgets/cnumber.h"

#include <unicode/uchar.h>

#include <set>
#include <string>

namespace pellix::widgets::LenientJSON {

namespace {

bool isQuote(char32_t c) {
    return c == 0x22 || c == 0x27 || c == 0x60 || c == 0x2018 || c == 0x2019 || c == 0x201C || c == 0x201D;
}

// What ends a string depends on how it began. A straight double quote is also closed by U+201D and
// a curly single quote by an apostrophe, so mixed pairs still match; an opening apostrophe ends at
// an apostrophe alone, so 'a"b' keeps its double quote.
bool closes(char32_t opener, char32_t c) {
    switch (opener) {
    case 0x22: return c == 0x22 || c == 0x201D;
    case 0x27: return c == 0x27;
    case 0x60: return c == 0x60;
    case 0x2018:
    case 0x2019: return c == 0x2019 || c == 0x27;
    default: return c == 0x22 || c == 0x201C || c == 0x201D;
    }
}

bool isBlank(char32_t c) {
    return c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20 || c == 0xA0 || c == 0xFEFF;
}

// Narrower than isBlank() on white space: a no-break space or a BOM inside a bare token stays part
// of the token.
bool endsToken(char32_t c) {
    return c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20 || c == ',' || c == ':' || c == ';' || c == '['
        || c == ']' || c == '{' || c == '}';
}

// Goes by Unicode properties, so unquoted keys may be written in any script. A dot or a space ends
// the key.
bool isKeyChar(char32_t c) {
    if (c == '$' || c == '-' || c == '_') return true;
    return u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC)
        || u_getIntPropertyValue(UChar32(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

int hexDigit(char32_t c) {
    if (c >= '0' && c <= '9') return int(c - '0');
    if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
    return -1;
}

QString fromScalars(const char32_t *data, qsizetype n) {
    return QString::fromUcs4(data, n);
}

class Reader {
public:
    explicit Reader(std::u32string in) : m_in(std::move(in)) {}

    std::optional<JSONValue> readValue(int depth) {
        // The outermost container has depth 0, so one at depth 20 can still be opened but any
        // member inside it fails. Containers count towards maxValues as well as scalars. Passing
        // either cap fails the whole parse instead of shortening the result.
        if (depth > maxDepth) return std::nullopt;
        if (++m_count > maxValues) return std::nullopt;
        skip();
        if (atEnd()) return std::nullopt;
        const char32_t c = m_in[m_pos];
        if (isQuote(c)) return JSONValue::string(readQuoted());
        if (c == '[') return readArray(depth);
        if (c == '{') return readObject(depth);
        return readToken();
    }

    void startAt(size_t pos) { m_pos = pos; }
    QStringList repairs() const { return QStringList(m_repairs.begin(), m_repairs.end()); }

private:
    bool atEnd() const { return m_pos >= m_in.size(); }
    void record(const char *name) { m_repairs.insert(QString::fromLatin1(name)); }
    bool isSep() const { return !atEnd() && (m_in[m_pos] == ',' || m_in[m_pos] == ';'); }

    void skip() {
        while (!atEnd()) {
            const char32_t c = m_in[m_pos];
            if (isBlank(c)) {
                ++m_pos;
            } else if (c == '/' && m_pos + 1 < m_in.size() && m_in[m_pos + 1] == '*') {
                record("comments");
                const size_t close = m_in.find(U"*/", m_pos + 2);
                // An unclosed block comment swallows the rest of the text, which readMembers()
                // then treats as a cut-off document.
                m_pos = close == std::u32string::npos ? m_in.size() : close + 2;
            } else if (c == '/' && m_pos + 1 < m_in.size() && m_in[m_pos + 1] == '/') {
                record("comments");
                const size_t lf = m_in.find(U'\n', m_pos + 2);
                // Stops on the line feed itself; the next turn skips it as a blank.
                m_pos = lf == std::u32string::npos ? m_in.size() : lf;
            } else {
                return;
            }
        }
    }

    // The members of a list or an object, from its opening bracket up to close or to the end
    // of the text (noted as unfinished). member() reads one: nothing when it is unreadable,
    // false when the text ends inside it. False when a member was unreadable.
    template <class Member>
    bool readMembers(char32_t close, Member member) {
        // The caller has seen the opening bracket but not consumed it.
        ++m_pos;
        skip();
        while (!atEnd()) {
            const char32_t c = m_in[m_pos];
            // Extra separators are skipped and missing ones are not demanded: [,1 2] gives 1 and 2
            // with no repair noted.
            if (c == ',' || c == ';') {
                ++m_pos;
            } else if (c == close) {
                ++m_pos;
                return true;
            } else {
                const std::optional<bool> read = member();
                if (!read) return false;
                // The half-read member is dropped and the earlier ones are kept: {"a":1,"b" gives
                // an object with just a.
                if (!*read) break;
                skip();
                if (isSep()) {
                    ++m_pos;
                    skip();
                    // Looks ahead only to note the repair, as in [1,]; the close is consumed by
                    // the loop's next turn.
                    if (!atEnd() && m_in[m_pos] == close) record("trailing commas");
                }
            }
            skip();
        }
        record("closed unfinished data");
        return true;
    }

    std::optional<JSONValue> readArray(int depth) {
        JSONArray list;
        const bool readable = readMembers(U']', [&]() -> std::optional<bool> {
            auto element = readValue(depth + 1);
            if (!element) return std::nullopt;
            list.push_back(std::move(*element));
            return true;
        });
        if (!readable) return std::nullopt;
        return JSONValue::array(std::move(list));
    }

    std::optional<JSONValue> readObject(int depth) {
        JSONObject map;
        const bool readable = readMembers(U'}', [&]() -> std::optional<bool> {
            auto key = readKey();
            if (!key) return std::nullopt;
            skip();
            if (atEnd()) return false;
            // An equals sign is taken for a colon without a note. An unquoted key of two words
            // fails here: in {a b: 1} the key is a, and b is no separator.
            if (m_in[m_pos] != ':' && m_in[m_pos] != '=') return std::nullopt;
            ++m_pos;
            skip();
            if (atEnd()) return false;
            auto value = readValue(depth + 1);
            if (!value) return std::nullopt;
            // With a duplicate key the last value wins.
            map.insert_or_assign(*key, std::move(*value));
            return true;
        });
        if (!readable) return std::nullopt;
        return JSONValue::object(std::move(map));
    }

    std::optional<QString> readKey() {
        if (atEnd()) return std::nullopt;
        if (isQuote(m_in[m_pos])) return readQuoted();
        const size_t start = m_pos;
        while (!atEnd() && isKeyChar(m_in[m_pos])) ++m_pos;
        if (m_pos == start) return std::nullopt;
        record("unquoted keys");
        return fromScalars(m_in.data() + start, qsizetype(m_pos - start));
    }

    // The four hex digits at pos, or -1.
    int hex4(size_t pos) const {
        if (pos + 4 > m_in.size()) return -1;
        int v = 0;
        for (size_t i = 0; i < 4; ++i) {
            const int d = hexDigit(m_in[pos + i]);
            if (d < 0) return -1;
            v = v * 16 + d;
        }
        return v;
    }

    // The position must be on the opening quote. This cannot fail: if the text ends before a
    // closing quote, what was gathered so far is returned and the repair noted.
    QString readQuoted() {
        const char32_t opener = m_in[m_pos++];
        if (opener != 0x22) record("non-standard quotes");
        std::u32string text;
        while (!atEnd()) {
            const char32_t c = m_in[m_pos];
            if (closes(opener, c)) {
                ++m_pos;
                return fromScalars(text.data(), qsizetype(text.size()));
            }
            if (c != '\\') {
                text.push_back(c);
                ++m_pos;
                continue;
            }
            // A lone backslash at the very end escapes nothing and is dropped.
            if (m_pos + 1 >= m_in.size()) {
                m_pos = m_in.size();
                break;
            }
            const char32_t e = m_in[m_pos + 1];
            switch (e) {
            case 'b': text.push_back(0x08); m_pos += 2; continue;
            case 'f': text.push_back(0x0C); m_pos += 2; continue;
            case 'n': text.push_back(0x0A); m_pos += 2; continue;
            case 'r': text.push_back(0x0D); m_pos += 2; continue;
            case 't': text.push_back(0x09); m_pos += 2; continue;
            case 'u': break;
            // Any other escaped character stands for itself, which covers the quotes, the
            // backslash and the slash.
            default: text.push_back(e); m_pos += 2; continue;
            }
            const int unit = hex4(m_pos + 2);
            if (unit < 0) {
                text.push_back(U'u');
                m_pos += 2;
                continue;
            }
            char32_t cp = char32_t(unit);
            size_t next = m_pos + 6;
            if (unit >= 0xD800 && unit <= 0xDBFF && next + 1 < m_in.size() && m_in[next] == '\\'
                && m_in[next + 1] == 'u') {
                const int low = hex4(next + 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
                    next += 6;
                }
            }
            // Surrogates left unpaired are not valid scalars, so each becomes the replacement
            // character.
            if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
            text.push_back(cp);
            m_pos = next;
        }
        record("closed unfinished data");
        return fromScalars(text.data(), qsizetype(text.size()));
    }

    std::optional<JSONValue> readToken() {
        const size_t start = m_pos;
        while (!atEnd() && !endsToken(m_in[m_pos])) ++m_pos;
        // No progress means that a delimiter stands where a value should, like the } in [1}. That
        // fails the whole parse.
        if (m_pos == start) return std::nullopt;
        const QString token = fromScalars(m_in.data() + start, qsizetype(m_pos - start));
        const QString lower = token.toLower();
        if (lower == u"true" || lower == u"false" || lower == u"null") {
            if (token != lower) record("literals");
            if (lower == u"null") return JSONValue::null();
            return JSONValue::boolean(lower == u"true");
        }
        // These have to be caught before the bare-word fallback: the number reader below refuses
        // infinities and NaN, so they would otherwise end up as strings.
        static const QStringList nullWords = {u"none"_qs,     u"nil"_qs,       u"undefined"_qs, u"nan"_qs,
                                              u"infinity"_qs, u"-infinity"_qs, u"+infinity"_qs, u"inf"_qs,
                                              u"-inf"_qs};
        if (nullWords.contains(lower)) {
            record("literals");
            return JSONValue::null();
        }
        // The whole token must be a finite number, so 12px and 1e999 both fall through and become
        // strings.
        if (auto n = cStrtodWhole(token, true)) return JSONValue::number(*n);
        if (token.startsWith(u'+')) {
            if (auto n = cStrtodWhole(token.mid(1), true)) {
                record("number formats");
                return JSONValue::number(*n);
            }
        }
        record("bare words");
        return JSONValue::string(token);
    }

    std::u32string m_in;
    size_t m_pos = 0;
    int m_count = 0;
    std::set<QString> m_repairs;
};

}  // namespace

std::optional<Result> parse(const QString &text) {
    std::u32string scalars;
    scalars.reserve(size_t(std::min<qsizetype>(text.size(), maxScalars)));
    const qsizetype len = text.size();
    // The cap counts scalars, not UTF-16 units, so a surrogate pair uses up one place. A longer
    // document is simply cut there and read like any unfinished one.
    for (qsizetype i = 0; i < len && qsizetype(scalars.size()) < maxScalars; ++i) {
        const QChar ch = text.at(i);
        if (ch.isHighSurrogate() && i + 1 < len && text.at(i + 1).isLowSurrogate()) {
            scalars.push_back(QChar::surrogateToUcs4(ch, text.at(i + 1)));
            ++i;
        } else if (ch.isSurrogate()) {
            scalars.push_back(0xFFFD);
        } else {
            scalars.push_back(ch.unicode());
        }
    }
    // Prose before the data is skipped, but the first bracket decides and there is no second try:
    // "see [1]: {...}" yields the list with 1.
    const size_t start = scalars.find_first_of(U"[{");
    if (start == std::u32string::npos) return std::nullopt;
    Reader reader(std::move(scalars));
    reader.startAt(start);
    auto value = reader.readValue(0);
    if (!value) return std::nullopt;
    return Result{std::move(*value), reader.repairs()};
}

}  // namespace pellix::widgets::LenientJSON
