#include "toolsafety/secretredactor.h"

#include "text/textutil.h"
#include "toolsafety/promptguard.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pellix {

namespace {

struct Rule {
    QRegularExpression regex;
    QString replacementTemplate;  // "$1", "$2", ... stand for capture groups
};

// Per block of 16 units, a bit per unit: `looks` where a rule's word may start (its first two
// letters) or a unit needs a closer look, `nonAscii` past U+007F, and for a long token's runs,
// `word` in [A-Za-z0-9_-], with `digit` and `letter` among them.
struct BlockBits {
    std::uint32_t looks = 0, nonAscii = 0, word = 0, digit = 0, letter = 0;
};

// units: 17 readable units, the 17th only to pair with the 16th.
[[gnu::always_inline]] inline BlockBits blockBits(const char16_t *units) {
    BlockBits b;
#if defined(__SSE2__)
    const auto load = [](const char16_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); };
    const __m128i lo = load(units), hi = load(units + 8);
    // Units past U+00FF become 0x00 or 0xFF, neither of them a character looked for.
    const __m128i c = _mm_packus_epi16(lo, hi);
    const __m128i d = _mm_packus_epi16(load(units + 1), load(units + 9));
    const __m128i lc = _mm_or_si128(c, _mm_set1_epi8(0x20)), ld = _mm_or_si128(d, _mm_set1_epi8(0x20));
    const auto is = [](__m128i v, char ch) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(ch)); };
    // Signed: bytes past 0x7F fall below every range.
    const auto in = [](__m128i v, char a, char z) {
        return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(char(a - 1))), _mm_cmplt_epi8(v, _mm_set1_epi8(char(z + 1))));
    };
    const __m128i looks = is(c, ':') | is(c, '=') | is(c, '@') | is(c, '\\') |
                          (is(lc, 'b') & (is(ld, 'e') | is(ld, 'a'))) | ((is(c, 's') | is(c, 'r')) & is(d, 'k')) | (is(c, 'x') & (is(d, 'o') | is(d, 'a'))) |
                          (is(c, 'g') & (is(d, 'h') | is(d, 'i'))) | (is(c, 'A') & (is(d, 'K') | is(d, 'S') | is(d, 'I'))) |
                          (is(c, 'h') & is(d, 'f')) | (is(c, 'n') & is(d, 'p')) | (is(c, 'e') & is(d, 'y'));
    const __m128i digit = in(c, '0', '9'), letter = in(lc, 'a', 'z');
    const __m128i high = _mm_set1_epi16(short(0xFF80)), zero = _mm_setzero_si128();
    const __m128i ascii = _mm_packs_epi16(_mm_cmpeq_epi16(_mm_and_si128(lo, high), zero), _mm_cmpeq_epi16(_mm_and_si128(hi, high), zero));
    const auto bits = [](__m128i v) { return std::uint32_t(_mm_movemask_epi8(v)); };
    b.looks = bits(looks);
    b.nonAscii = ~bits(ascii) & 0xFFFF;
    b.digit = bits(digit);
    b.letter = bits(letter);
    b.word = bits(digit | letter | is(c, '_') | is(c, '-'));
#else
    const auto lower = [](char16_t u) { return char16_t(u | 0x20); };
    for (int k = 0; k < 16; ++k) {
        const char16_t u = units[k], v = units[k + 1];
        const std::uint32_t at = std::uint32_t(1) << k;
        const bool digit = u >= u'0' && u <= u'9', letter = lower(u) >= u'a' && lower(u) <= u'z';
        const bool look = u == u':' || u == u'=' || u == u'@' || u == u'\\' ||
                          (lower(u) == u'b' && (lower(v) == u'e' || lower(v) == u'a')) ||
                          ((u == u's' || u == u'r') && v == u'k') || (u == u'x' && (v == u'o' || v == u'a')) ||
                          (u == u'g' && (v == u'h' || v == u'i')) || (u == u'A' && (v == u'K' || v == u'S' || v == u'I')) ||
                          (u == u'h' && v == u'f') || (u == u'n' && v == u'p') || (u == u'e' && v == u'y');
        if (look) b.looks |= at;
        if (u > 0x7F) b.nonAscii |= at;
        if (digit) b.digit |= at;
        if (letter) b.letter |= at;
        if (digit || letter || u == u'_' || u == u'-') b.word |= at;
    }
#endif
    return b;
}

// The rules (bit i for the rule at index i) that may match somewhere in a text. The text is read
// 16 units at a time; where a rule's word can start it is checked, and a rule is kept only when
// its word is there: a keyed rule's word in the run just before a ":" or "=" (the header's name
// at its end), the URL rule's "://" with a password's ":" and an "@" after it, the long token's
// run of 40 holding a digit and a letter. Caseless rules also match the letters beyond ASCII
// whose case folding is an ASCII letter (U+212A for "k", U+017F for "s"), so their words are
// checked with those folded.
// readings: set when the text holds an escape or an invisible, so other readings of it exist.
std::uint32_t candidateRules(QStringView t, bool *readings = nullptr) {
    const qsizetype n = t.size();
    const char16_t *d = t.utf16();
    const auto at = [&](qsizetype i, std::u16string_view w) {
        if (i + qsizetype(w.size()) > n) return false;
        // Unit by unit: the words are a few units long, shorter than a call to memcmp.
        for (size_t k = 0; k < w.size(); ++k)
            if (d[i + qsizetype(k)] != w[k]) return false;
        return true;
    };
    const auto fold = [](char16_t u) -> char16_t {
        if (u >= u'A' && u <= u'Z') return u | 0x20;
        return u == 0x212A ? u'k' : u == 0x017F ? u's' : u;
    };
    // w: lower-case; the word must end by `end`.
    const auto atCaseless = [&](qsizetype i, std::u16string_view w, qsizetype end) {
        if (i + qsizetype(w.size()) > end) return false;
        for (size_t k = 0; k < w.size(); ++k)
            if (fold(d[i + qsizetype(k)]) != w[k]) return false;
        return true;
    };
    // A character the keyed rule's caseless key may hold.
    static constexpr auto asciiKeyUnits = [] {
        std::array<bool, 128> t{};
        for (char16_t u = 0; u < 128; ++u)
            t[u] = (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || u == u'_' || u == u'-';
        return t;
    }();
    const auto keyUnit = [](char16_t u) { return u < 128 ? asciiKeyUnits[u] : u == 0x212A || u == 0x017F; };
    // Per first letter of the keyed rule's words (a, c, p, s, t), the second letters they may have.
    static constexpr auto secondLetters = [] {
        std::array<std::uint32_t, 26> t{};
        for (const char *w : {"token", "secret", "signature", "passw", "pwd", "credential", "cookie", "api", "access", "auth"})
            t[size_t(w[0] - 'a')] |= 1u << (w[1] - 'a');
        return t;
    }();
    // Whether the key [s, e) holds one of the keyed rule's words. Most keys hold none of their
    // first two letters, so only a unit that starts such a pair is looked at closely.
    const auto keyed = [&](qsizetype s, qsizetype e) {
        const auto sep = [&](qsizetype i) { return i < e && (d[i] == u'_' || d[i] == u'-') ? i + 1 : i; };
        char16_t next = s < e ? fold(d[s]) : 0;
        for (qsizetype i = s; i + 2 < e; ++i) {  // every word is 3 or more letters
            const char16_t first = next;
            next = fold(d[i + 1]);
            const unsigned a = unsigned(first) - u'a', b = unsigned(next) - u'a';
            if (a >= 26 || b >= 26 || !((secondLetters[a] >> b) & 1)) continue;
            switch (first) {
            case u't': if (atCaseless(i, u"token", e)) return true; break;
            case u's': if (atCaseless(i, u"secret", e) || atCaseless(i, u"signature", e)) return true; break;
            case u'p': if (atCaseless(i, u"passw", e) || atCaseless(i, u"pwd", e)) return true; break;
            case u'c': if (atCaseless(i, u"credential", e) || atCaseless(i, u"cookie", e)) return true; break;
            case u'a':
                if (atCaseless(i, u"api", e) && atCaseless(sep(i + 3), u"key", e)) return true;
                if (atCaseless(i, u"access", e) && atCaseless(sep(i + 6), u"key", e)) return true;
                if (atCaseless(i, u"authorization", e)) return true;
                if (atCaseless(i, u"auth", e) && (atCaseless(sep(i + 4), u"token", e) || atCaseless(sep(i + 4), u"key", e))) return true;
                break;
            default: break;
            }
        }
        return false;
    };
    const auto bit = [](int rule) { return std::uint32_t(1) << (rule - 1); };
    std::uint32_t mask = 0;
    qsizetype scheme = -1;  // the first "://"
    bool password = false;  // a ":" after it
    qsizetype lastSeparator = -1;  // the last ":" or "=" whose key was checked, and the answers
    bool lastKeyed = false, lastHeader = false;
    qsizetype run = 0;  // the long token's run so far, and whether it holds a digit and a letter
    bool runDigit = false, runLetter = false;
    // The key of a ":" or "=" at i is the run of key units nearest before it; between two
    // separators without a key unit it is the same one, so every unit is looked at once.
    const auto separator = [&](qsizetype i) {
        if ((mask & bit(2)) && (mask & bit(15))) return;
        qsizetype e = i;
        while (e > lastSeparator + 1 && !keyUnit(d[e - 1])) --e;
        if (e > lastSeparator + 1) {
            qsizetype s = e - 1;
            while (s > lastSeparator + 1 && keyUnit(d[s - 1])) --s;
            lastKeyed = keyed(s, e);
            lastHeader = e - s >= 13 && atCaseless(e - 13, u"authorization", e);
        }
        lastSeparator = i;
        if (lastKeyed) mask |= bit(15);
        if (lastHeader) mask |= bit(2);
    };
    const auto look = [&](qsizetype i) {
        const char16_t u = d[i];
        switch (u) {
        case u':':
            if (scheme < 0) {
                if (at(i, u"://")) scheme = i;
            } else if (i > scheme + 2) {
                password = true;
            }
            separator(i);
            break;
        case u'=': separator(i); break;
        case u'@': if (password) mask |= bit(14); break;
        case u'\\': if (readings) *readings = true; break;
        case u'b': case u'B': if (atCaseless(i, u"bearer", n) || atCaseless(i, u"basic", n)) mask |= bit(1); break;
        case u'A':
            if (at(i, u"AKIA") || at(i, u"ASIA")) mask |= bit(9);
            if (at(i, u"AIza")) mask |= bit(10);
            break;
        case u's': case u'r':
            if (at(i, u"sk-")) mask |= bit(3);
            if (at(i + 1, u"k_live_") || at(i + 1, u"k_test_")) mask |= bit(4);
            break;
        case u'x':
            if (at(i, u"xox") && i + 4 < n && std::u16string_view(u"abeprs").find(d[i + 3]) != std::u16string_view::npos &&
                d[i + 4] == u'-')
                mask |= bit(5);
            if (at(i, u"xapp-")) mask |= bit(6);
            break;
        case u'g':
            if (at(i, u"gh") && i + 3 < n && std::u16string_view(u"pousr").find(d[i + 2]) != std::u16string_view::npos &&
                d[i + 3] == u'_')
                mask |= bit(7);
            if (at(i, u"github_pat_")) mask |= bit(8);
            break;
        case u'h': if (at(i, u"hf_")) mask |= bit(11); break;
        case u'n': if (at(i, u"npm_")) mask |= bit(12); break;
        case u'e': if (at(i, u"eyJ")) mask |= bit(13); break;
        default:
            if (readings && u >= 0x00AD && (QChar::isHighSurrogate(u) || PromptGuard::isInvisible(u))) *readings = true;
            break;
        }
    };
    const auto block = [&](qsizetype base, const BlockBits &b) __attribute__((always_inline)) {
        const std::uint32_t other = ~b.word & 0xFFFF;
        if (!other) {
            run += 16;
            runDigit = runDigit || b.digit;
            runLetter = runLetter || b.letter;
        } else {
            // The run goes on up to the first unit outside it; a run that starts and ends in the
            // block is too short; the last one in the block may go on.
            const int first = std::countr_zero(other), last = 31 - std::countl_zero(other);
            const std::uint32_t before = (std::uint32_t(1) << first) - 1, after = 0xFFFF & ~((std::uint32_t(2) << last) - 1);
            if (run + first >= 40 && (runDigit || (b.digit & before)) && (runLetter || (b.letter & before))) mask |= bit(16);
            run = 15 - last;
            runDigit = b.digit & after;
            runLetter = b.letter & after;
        }
        std::uint32_t looks = b.looks;
        if (readings && !*readings) looks |= b.nonAscii;
        for (; looks; looks &= looks - 1) look(base + std::countr_zero(looks));
    };
    qsizetype i = 0;
    for (; i + 17 <= n; i += 16) block(i, blockBits(d + i));
    if (i < n) {
        char16_t rest[17] = {};
        std::copy(d + i, d + n, rest);
        block(i, blockBits(rest));
    }
    if (run >= 40 && runDigit && runLetter) mask |= bit(16);
    return mask;
}

bool mayMatch(std::uint32_t candidates, size_t rule) { return (candidates >> rule) & 1; }

// Every pattern runs in time linear in the text: runs are consumed possessively where the next
// token cannot match their characters anyway, and a rule that could restart inside a long run
// starts only at the run's beginning (an atomic group finds the first word boundary in it).
// Where a quantifier's give-back matters, its length is capped.
std::vector<Rule> buildRules() {
    const auto uni = QRegularExpression::UseUnicodePropertiesOption;
    const auto ci = QRegularExpression::CaseInsensitiveOption;
    struct Spec {
        const char16_t *pattern;
        const char16_t *tmpl;
        bool caseInsensitive;
    };
    static const Spec specs[] = {
        // 1: HTTP Bearer / Basic credentials.
        {uR"(\b(Bearer|Basic)(\s++)[A-Za-z0-9._~+/=\-]{6,})", u"$1$2[redacted]", true},
        // 2: authorisation header or field, unless already masked.
        {uR"((?i)\b((?:proxy-)?authorization)(["']?+\s*+[:=]\s{0,64}["']?)(?!\s*+(?:\[redacted\]|Bearer\s++\[redacted\]|Basic\s++\[redacted\]))[^\r\n]{3,})",
         u"$1$2[redacted]", false},
        // 3: OpenAI / Anthropic secret keys.
        {uR"(\bsk-[A-Za-z0-9_\-]{10,})", u"[redacted]", false},
        // 4: Stripe secret and restricted keys.
        {uR"(\b(?:sk|rk)_(?:live|test)_[A-Za-z0-9]{10,})", u"[redacted]", false},
        // 5: Slack tokens.
        {uR"(\bxox[abeprs]-[A-Za-z0-9\-]{8,})", u"[redacted]", false},
        // 6: Slack app-level tokens.
        {uR"(\bxapp-[A-Za-z0-9\-]{8,})", u"[redacted]", false},
        // 7: GitHub tokens.
        {uR"(\bgh[pousr]_[A-Za-z0-9]{16,})", u"[redacted]", false},
        // 8: GitHub fine-grained personal access tokens.
        {uR"(\bgithub_pat_[A-Za-z0-9_]{16,})", u"[redacted]", false},
        // 9: AWS access key ids (long-term and temporary).
        {uR"(\b(?:AKIA|ASIA)[A-Z0-9]{16}\b)", u"[redacted]", false},
        // 10: Google API keys.
        {uR"(\bAIza[A-Za-z0-9_\-]{30,})", u"[redacted]", false},
        // 11: Hugging Face access tokens.
        {uR"(\bhf_[A-Za-z0-9]{20,})", u"[redacted]", false},
        // 12: npm access tokens.
        {uR"(\bnpm_[A-Za-z0-9]{30,})", u"[redacted]", false},
        // 13: JSON Web Tokens; $1 is the part of the run before the token.
        {uR"((?<![A-Za-z0-9_\-])(?>([A-Za-z0-9_\-]*?)\beyJ)[A-Za-z0-9_\-]{5,}+\.eyJ?[A-Za-z0-9_\-]{5,}+\.[A-Za-z0-9_\-]*+)",
         u"$1[redacted]", false},
        // 14: password in a URL's user information.
        {uR"((://[^/\s:@]++:)[^/\s@]++(@))", u"$1[redacted]$2", false},
        // 15: value of a secret-like key, unless already masked (the scheme word of a masked
        // credential stays too); $1 is the part of the run before its first word boundary.
        {uR"((?i)(?<![A-Za-z0-9_\-])(?>([A-Za-z0-9_\-]*?)\b)((?=[A-Za-z0-9_\-]*?(?:token|secret|password|passwd|pwd|api[_\-]?key|apikey|access[_\-]?key|authorization|auth[_\-]?(?:token|key)|credential|cookie|signature))[A-Za-z0-9_\-]*+)(["']?+\s*+[:=]\s*+["']?+)(?!(?:\[redacted\]|Bearer\s++\[redacted\]|Basic\s++\[redacted\]))[^\s"',;&}\]]{3,}+)",
         u"$1$2$3[redacted]", false},
        // 16: long opaque tokens holding a digit and a letter.
        {uR"((?<![A-Za-z0-9_/.\-])(?=[A-Za-z0-9_\-]*?[0-9])(?=[A-Za-z0-9_\-]*?[A-Za-z])[A-Za-z0-9_\-]{40,}+(?![A-Za-z0-9_/.\-]))",
         u"[redacted]", false},
    };
    std::vector<Rule> rules;
    rules.reserve(std::size(specs));
    for (const Spec &s : specs) {
        QRegularExpression::PatternOptions options = uni;
        if (s.caseInsensitive) options |= ci;
        Rule r{QRegularExpression(QString::fromUtf16(s.pattern), options), QString::fromUtf16(s.tmpl)};
        Q_ASSERT(r.regex.isValid());
        r.regex.optimize();
        rules.push_back(std::move(r));
    }
    return rules;
}

const std::vector<Rule> &rules() {
    static const std::vector<Rule> list = buildRules();
    return list;
}

void appendExpanded(QString &out, const QString &tmpl, const QRegularExpressionMatch &m) {
    const qsizetype n = tmpl.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = tmpl.at(i);
        if (c == u'$' && i + 1 < n && tmpl.at(i + 1).isDigit()) {
            out += m.capturedView(tmpl.at(i + 1).digitValue());
            ++i;
        } else {
            out += c;
        }
    }
}

QString applyRegexRule(const Rule &rule, const QString &text, bool *changed = nullptr) {
    QRegularExpressionMatchIterator it = rule.regex.globalMatch(text);
    if (!it.hasNext()) return text;
    if (changed) *changed = true;
    QString out;
    out.reserve(text.size());
    qsizetype last = 0;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).sliced(last, m.capturedStart() - last);
        appendExpanded(out, rule.replacementTemplate, m);
        last = m.capturedEnd();
    }
    out += QStringView(text).sliced(last);
    return out;
}

bool isBlank(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

QString trimBlanks(const QString &s) {
    qsizetype b = 0, e = s.size();
    while (b < e && isBlank(s.at(b))) ++b;
    while (e > b && isBlank(s.at(e - 1))) --e;
    return s.sliced(b, e - b);
}

bool keepsUnencoded(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase: case QChar::Letter_Lowercase: case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier: case QChar::Letter_Other:
    case QChar::Mark_NonSpacing: case QChar::Mark_SpacingCombining: case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit: case QChar::Number_Letter: case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

// Letters, marks and numbers stay; everything else becomes %XX of its UTF-8 bytes. Nothing for
// text with an unpaired surrogate, which has no UTF-8 form.
std::optional<QString> percentEncoded(const QString &s) {
    QString out;
    out.reserve(s.size() * 3);
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = s.at(i).unicode();
        qsizetype units = 1;
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= n || !s.at(i + 1).isLowSurrogate()) return std::nullopt;
            c = QChar::surrogateToUcs4(s.at(i).unicode(), s.at(i + 1).unicode());
            units = 2;
        } else if (QChar::isLowSurrogate(c)) {
            return std::nullopt;
        }
        const QString scalar = s.mid(i, units);
        if (keepsUnencoded(c)) {
            out += scalar;
        } else {
            for (unsigned char byte : scalar.toUtf8()) out += QStringLiteral("%%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
        }
        i += units - 1;
    }
    return out;
}

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

// The UTF-16 unit that text holds at i read as the inside of a JSON string, and how many
// characters of text it takes: an escape ("\u002d", "\/", "\n") or the character itself.
qsizetype jsonUnitAt(const QString &text, qsizetype i, char16_t &unit) {
    unit = text.at(i).unicode();
    if (unit != u'\\' || i + 1 >= text.size()) return 1;
    switch (text.at(i + 1).unicode()) {
    case u'"': unit = u'"'; return 2;
    case u'\\': unit = u'\\'; return 2;
    case u'/': unit = u'/'; return 2;
    case u'b': unit = u'\b'; return 2;
    case u'f': unit = u'\f'; return 2;
    case u'n': unit = u'\n'; return 2;
    case u'r': unit = u'\r'; return 2;
    case u't': unit = u'\t'; return 2;
    case u'u': {
        if (i + 6 > text.size()) return 1;
        char16_t value = 0;
        for (qsizetype k = i + 2; k < i + 6; ++k) {
            const int d = hexDigit(text.at(k));
            if (d < 0) return 1;
            value = char16_t(value * 16 + d);
        }
        unit = value;
        return 6;
    }
    default: return 1;
    }
}

// Text as a later reader will see it: a fence drops invisibles, and a JSON string read once or
// (echoed by a proxy) several times loses a level of escapes each time. Each unit of a reading
// remembers the span of the redacted text it comes from, so what a reading masks is masked there.
struct Reading {
    QString text;
    std::vector<std::int32_t> from, to;  // nine bytes a unit with the flag; texts are far shorter
    std::vector<char> masked;

    qsizetype size() const { return text.size(); }
    void push(QChar c, std::int32_t f, std::int32_t t, bool m) {
        text.append(c);
        from.push_back(f);
        to.push_back(t);
        masked.push_back(m);
    }
    void copy(const Reading &r, qsizetype a, qsizetype b) {
        for (qsizetype i = a; i < b; ++i) push(r.text.at(i), r.from[i], r.to[i], r.masked[i]);
    }
    // A placeholder that stands for r's units [a, b).
    void mask(const Reading &r, qsizetype a, qsizetype b) {
        if (a >= b) return;
        for (QChar c : SecretRedactor::placeholder()) push(c, r.from[a], r.to[b - 1], true);
    }
};

Reading identityReading(const QString &text) {
    Reading r;
    r.text = text;
    const qsizetype n = text.size();
    r.from.resize(n);
    r.to.resize(n);
    r.masked.assign(n, 0);
    for (qsizetype i = 0; i < n; ++i) {
        r.from[i] = std::int32_t(i);
        r.to[i] = std::int32_t(i + 1);
    }
    return r;
}

void reserve(Reading &r, qsizetype n) {
    r.text.reserve(n);
    r.from.reserve(n);
    r.to.reserve(n);
    r.masked.reserve(n);
}

bool holdsInvisible(const QString &text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (QChar::isHighSurrogate(u) || (u >= 0x00AD && PromptGuard::isInvisible(u))) return true;
    }
    return false;
}

// Nothing when r holds no invisible.
std::optional<Reading> withoutInvisibles(const Reading &r) {
    if (!holdsInvisible(r.text)) return std::nullopt;
    Reading out;
    const qsizetype n = r.size();
    reserve(out, n);
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = r.text.at(i).unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < n && r.text.at(i + 1).isLowSurrogate()) {
            if (!PromptGuard::isInvisible(QChar::surrogateToUcs4(u, r.text.at(i + 1).unicode()))) out.copy(r, i, i + 2);
            ++i;
        } else if (!PromptGuard::isInvisible(u)) {
            out.copy(r, i, i + 1);
        }
    }
    if (out.size() == n) return std::nullopt;
    return out;
}

// Nothing when r holds no escape.
std::optional<Reading> unescapedOnce(const Reading &r) {
    if (!r.text.contains(u'\\')) return std::nullopt;
    Reading out;
    const qsizetype n = r.size();
    reserve(out, n);
    for (qsizetype i = 0; i < n;) {
        char16_t unit;
        const qsizetype taken = jsonUnitAt(r.text, i, unit);
        bool masked = false;
        for (qsizetype k = i; k < i + taken; ++k) masked = masked || r.masked[k];
        out.push(QChar(unit), r.from[i], r.to[i + taken - 1], masked);
        i += taken;
    }
    if (out.size() == n) return std::nullopt;
    return out;
}

Reading maskSecrets(Reading r, const QStringList &secrets) {
    for (const QString &secret : secrets) {
        qsizetype at = r.text.indexOf(secret);
        if (at < 0) continue;
        Reading out;
        reserve(out, r.size());
        qsizetype last = 0;
        for (; at >= 0; at = r.text.indexOf(secret, last)) {
            out.copy(r, last, at);
            out.mask(r, at, at + secret.size());
            last = at + secret.size();
        }
        out.copy(r, last, r.size());
        r = std::move(out);
    }
    return r;
}

// The rule's template over a reading: its groups keep their units, its placeholder stands for
// what lies between them.
Reading maskRule(const Rule &rule, Reading r, bool &changed) {
    QRegularExpressionMatchIterator it = rule.regex.globalMatch(r.text);
    if (!it.hasNext()) return r;
    changed = true;
    Reading out;
    reserve(out, r.size());
    qsizetype last = 0;
    const QString &tmpl = rule.replacementTemplate;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out.copy(r, last, m.capturedStart());
        qsizetype cursor = m.capturedStart();
        bool literal = false;
        for (qsizetype i = 0; i < tmpl.size(); ++i) {
            if (tmpl.at(i) == u'$' && i + 1 < tmpl.size() && tmpl.at(i + 1).isDigit()) {
                const int group = tmpl.at(++i).digitValue();
                const qsizetype start = m.capturedStart(group) < 0 ? cursor : m.capturedStart(group);
                if (literal) out.mask(r, cursor, start);
                literal = false;
                out.copy(r, start, std::max(start, m.capturedEnd(group)));
                cursor = std::max(start, m.capturedEnd(group));
            } else {
                literal = true;
            }
        }
        if (literal) out.mask(r, cursor, m.capturedEnd());
        last = m.capturedEnd();
    }
    out.copy(r, last, r.size());
    return out;
}

// Escapes nested deeper than this are not a proxy's echo any more.
constexpr int kMaxUnescapeLevels = 8;

// Masks in text what its later readings show: the secrets, and with rules the credential
// shapes too.
QString maskReadings(const QString &text, const QStringList &secrets, bool withRules) {
    if (text.size() >= std::numeric_limits<std::int32_t>::max() || (!text.contains(u'\\') && !holdsInvisible(text)))
        return text;
    Reading r = identityReading(text);
    for (int level = 0; level <= kMaxUnescapeLevels; ++level) {
        std::optional<Reading> next;
        if (level > 0) {
            next = unescapedOnce(r);
            if (!next) break;
            if (auto seen = withoutInvisibles(*next)) next = std::move(seen);
        } else {
            next = withoutInvisibles(r);
            if (!next) continue;
        }
        r = maskSecrets(std::move(*next), secrets);
        if (withRules) {
            const auto &list = rules();
            std::uint32_t candidates = candidateRules(r.text);
            for (size_t i = 0; i < list.size(); ++i) {
                if (!mayMatch(candidates, i)) continue;
                bool changed = false;
                r = maskRule(list[i], std::move(r), changed);
                if (changed) candidates = candidateRules(r.text);
            }
        }
    }
    // Units of one placeholder share their span; spans come in order.
    QString out;
    qsizetype last = 0;
    for (qsizetype i = 0; i < r.size(); ++i) {
        if (!r.masked[i] || r.to[i] <= last) continue;
        const qsizetype from = std::max<qsizetype>(last, r.from[i]);
        qsizetype to = r.to[i];
        while (i + 1 < r.size() && r.masked[i + 1] && r.from[i + 1] < to) to = std::max<qsizetype>(to, r.to[++i]);
        out += QStringView(text).sliced(last, from - last);
        out += SecretRedactor::placeholder();
        last = to;
    }
    if (last == 0 && out.isEmpty()) return text;
    out += QStringView(text).sliced(last);
    return out;
}

}  // namespace

const QString &SecretRedactor::placeholder() {
    static const QString text = QStringLiteral("[redacted]");
    return text;
}

qsizetype SecretRedactor::ruleCount() { return static_cast<qsizetype>(rules().size()); }

QString SecretRedactor::applyRule(qsizetype index, const QString &text) {
    const auto &list = rules();
    if (index < 0 || index >= static_cast<qsizetype>(list.size())) return text;
    return mayMatch(candidateRules(text), size_t(index)) ? applyRegexRule(list[size_t(index)], text) : text;
}

bool SecretRedactor::triesRule(qsizetype index, const QString &text) {
    return index >= 0 && index < ruleCount() && mayMatch(candidateRules(text), size_t(index));
}

QString SecretRedactor::redact(const QString &text, const QStringList &knownSecrets) {
    if (text.isEmpty()) return text;

    QStringList secrets;
    for (const QString &secret : knownSecrets)
        if (text::graphemeCount(secret) > 5 && !secrets.contains(secret)) secrets << secret;
    // A list's non-const begin() detaches it, which allocates even when it is empty.
    if (secrets.size() > 1)
        std::stable_sort(secrets.begin(), secrets.end(),
                         [](const QString &a, const QString &b) { return text::graphemeCount(a) > text::graphemeCount(b); });

    QString out = text;
    for (const QString &secret : std::as_const(secrets)) out.replace(secret, placeholder(), Qt::CaseSensitive);
    // Other readings exist only with an escape or an invisible, and masking adds neither.
    bool readings = false;
    std::uint32_t candidates = candidateRules(out, &readings);
    // Every secret, in every reading, before any rule can cut into one.
    if (readings) {
        out = maskReadings(out, secrets, false);
        candidates = candidateRules(out);
    }
    const auto &list = rules();
    for (size_t i = 0; i < list.size(); ++i) {
        if (!mayMatch(candidates, i)) continue;
        bool changed = false;
        out = applyRegexRule(list[i], out, &changed);
        if (changed) candidates = candidateRules(out);
    }
    if (readings) out = maskReadings(out, secrets, true);
    return out;
}

QString SecretRedactor::redact(const QString &text, const QMap<QString, QString> &environment) {
    return redact(text, secrets(environment));
}

QStringList SecretRedactor::secrets(const QMap<QString, QString> &environment) {
    QSet<QString> collected;
    for (const QString &value : environment) {
        const QString trimmed = value.trimmed();
        if (text::graphemeCount(trimmed) <= 5) continue;
        collected.insert(trimmed);
        const qsizetype space = trimmed.indexOf(u' ');
        if (space >= 0) {
            const QString rest = trimBlanks(trimmed.sliced(space + 1));
            if (text::graphemeCount(rest) > 5) collected.insert(rest);
        }
        if (const auto encoded = percentEncoded(trimmed); encoded && *encoded != trimmed) collected.insert(*encoded);
    }
    QStringList list(collected.begin(), collected.end());
    list.sort();
    return list;
}

}  // namespace pellix
