/*
 * Finds keys, tokens, card and phone numbers and similar personal data in a text, and can replace
 * them with placeholders. A table of specs is compiled once into regular expressions; scan runs
 * each over the text, lets an optional validator refuse a match, then sorts the hits and drops
 * overlapping ones. mask takes such findings and rewrites the same text. Offsets are UTF-16 units
 * throughout, as in QString, with end exclusive. If the regex engine fails, the result leans
 * towards a finding: hasMatch says yes and scan marks the whole text.
 */
#include "share/sharepiiscanner.h"

// Must stand before the include: it selects the 16-bit functions, which read QString's storage
// directly and return offsets that are QString indexes.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace pellix::share {

QString rawValue(ShareSeverity s) { return s == ShareSeverity::secret ? QStringLiteral("secret") : QStringLiteral("warn"); }

// The inverse of rawValue. The match is exact, and unknown text gives nullopt rather than a
// default severity.
std::optional<ShareSeverity> shareSeverityFromRawValue(const QString &raw) {
    if (raw == u"secret") return ShareSeverity::secret;
    if (raw == u"warn") return ShareSeverity::warn;
    return std::nullopt;
}

namespace {
// Half a surrogate pair left alone by a cut becomes U+FFFD.
QString repaired(QString s) {
    // A complete pair is stepped over as one; a half without its partner is replaced in place, so
    // the length does not change.
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) ++i;
        else if (s.at(i).isSurrogate()) s[i] = QChar(QChar::ReplacementCharacter);
    }
    return s;
}
}  // namespace

QString ShareFinding::text(const QString &in) const { return repaired(in.mid(start, end - start)); }

namespace {
// An offset in the middle of a surrogate pair counts the whole pair. For 'a', an emoji, 'b' the
// units are 0, 1-2 and 3, so offsets 2 and 3 both give 2. An offset past the end gives the count
// for the whole text.
qint64 codePointsBefore(const QString &in, qint64 offset) {
    qint64 unit = 0, count = 0;
    const qsizetype n = in.size();
    while (unit < n && unit < offset) {
        const bool pair = in.at(unit).isHighSurrogate() && unit + 1 < n && in.at(unit + 1).isLowSurrogate();
        unit += pair ? 2 : 1;
        ++count;
    }
    return count;
}
}  // namespace

qint64 ShareFinding::codePointStart(const QString &in) const { return codePointsBefore(in, start); }
qint64 ShareFinding::codePointEnd(const QString &in) const { return codePointsBefore(in, end); }

// Gives each ASCII letter both cases by turning it into a class: "sk-" becomes "[sS][kK]-". Only
// ASCII pairs are added, so 'k' does not match the Kelvin sign. A class still matches one
// character, so lookbehind lengths and repeat counts stay as they were. Group names, inline
// options and escapes longer than two characters cannot be used in such patterns, because their
// letters would be rewritten as well.
QString caseInsensitivePattern(const QString &pattern) {
    const QList<uint> s = pattern.toUcs4();
    QList<uint> out;
    out.reserve(s.size() * 3);
    auto isLower = [](uint c) { return c >= 'a' && c <= 'z'; };
    auto isUpper = [](uint c) { return c >= 'A' && c <= 'Z'; };
    auto isLetter = [&](uint c) { return isLower(c) || isUpper(c); };
    auto other = [&](uint c) { return isLower(c) ? c - 32 : c + 32; };
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n) {
        const uint c = s[i];
        // The escaped character is copied untouched; otherwise the 't' in "\t" would become a
        // class and the escape would be lost.
        if (c == '\\') {
            out.append(c);
            if (i + 1 < n) out.append(s[i + 1]);
            i += 2;
        } else if (c == '(') {
            out.append(c);
            ++i;
            if (i < n && s[i] == '?') {
                out.append(s[i++]);
                if (i < n && (s[i] == ':' || s[i] == '!')) out.append(s[i++]);
                else if (i + 1 < n && s[i] == '<' && s[i + 1] == '!') {
                    out.append(s[i++]);
                    out.append(s[i++]);
                }
            }
        } else if (c == '[') {
            out.append(c);
            ++i;
            if (i < n && s[i] == '^') out.append(s[i++]);
            // Other-case letters are collected here and written just before the closing bracket:
            // "[a-f_x]" becomes "[a-f_xA-FX]". A literal hyphen in a class has to be written "\-",
            // as a bare one at the end could form a range with the added letters.
            QList<uint> noted;
            bool closed = false;
            while (i < n) {
                const uint d = s[i];
                if (d == ']') {
                    out.append(noted);
                    out.append(d);
                    ++i;
                    closed = true;
                    break;
                }
                if (d == '\\') {
                    out.append(d);
                    if (i + 1 < n) out.append(s[i + 1]);
                    i += 2;
                } else if (i + 2 < n && s[i + 1] == '-' && s[i + 2] != ']') {
                    const uint e = s[i + 2];
                    out.append({d, '-', e});
                    // A range gets a counterpart only when both ends are letters of the same case;
                    // "0-9" is copied as it is.
                    if ((isLower(d) && isLower(e)) || (isUpper(d) && isUpper(e))) noted.append({other(d), '-', other(e)});
                    i += 3;
                } else {
                    out.append(d);
                    if (isLetter(d)) noted.append(other(d));
                    ++i;
                }
            }
            if (!closed) out.append(noted);
        } else if (isLetter(c)) {
            out.append({'[', c, other(c), ']'});
            ++i;
        } else {
            out.append(c);
            ++i;
        }
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(out.constData()), out.size());
}

// A pattern that does not compile ends the program, so patterns must be fixed and known to be
// valid, never user input. PCRE2_MATCH_INVALID_UTF lets text with a lone surrogate be searched;
// without it the engine would return an error for such text.
ShareRegex::ShareRegex(const QString &pattern) {
    int err = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.utf16()), PCRE2_SIZE(pattern.size()),
                                     PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &err, &offset, nullptr);
    if (!code) qFatal("share pattern does not compile at %d: %s", int(offset), qPrintable(pattern));
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // without JIT the interpreter answers alike
    m_code = code;
}

ShareRegex::~ShareRegex() { pcre2_code_free(static_cast<pcre2_code *>(m_code)); }

namespace {
struct MatchDataFree {
    void operator()(pcre2_match_data *d) const { pcre2_match_data_free(d); }
};
struct ContextFree {
    void operator()(pcre2_match_context *c) const { pcre2_match_context_free(c); }
};
struct StackFree {
    void operator()(pcre2_jit_stack *s) const { pcre2_jit_stack_free(s); }
};
}  // namespace

// Calls cb for each match from left to right until it returns false. Matches reported before an
// engine error have already reached the callback, so the caller must look at the outcome as well.
// The JIT stack and context belong to the thread, because one JIT stack must not serve two matches
// at the same time.
ShareRegex::Outcome ShareRegex::run(const QString &text, bool (*cb)(void *, Match), void *ctx) const {
    auto *code = static_cast<pcre2_code *>(m_code);
    std::unique_ptr<pcre2_match_data, MatchDataFree> data(pcre2_match_data_create_from_pattern(code, nullptr));
    // The key-block body repeats lazily up to 8000 times; give JIT room for it.
    thread_local std::unique_ptr<pcre2_jit_stack, StackFree> stack(pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr));
    thread_local std::unique_ptr<pcre2_match_context, ContextFree> context([] {
        pcre2_match_context *c = pcre2_match_context_create(nullptr);
        return c;
    }());
    if (!data || !stack || !context) return Outcome::engineError;
    pcre2_jit_stack_assign(context.get(), nullptr, stack.get());
    const auto *subject = reinterpret_cast<PCRE2_SPTR>(text.utf16());
    const PCRE2_SIZE length = PCRE2_SIZE(text.size());
    PCRE2_SIZE from = 0;
    while (from <= length) {
        const int rc = pcre2_match(code, subject, length, from, 0, data.get(), context.get());
        if (rc == PCRE2_ERROR_NOMATCH) return Outcome::done;
        // Covers the engine's own limits, such as running out of JIT stack or match steps, which
        // must not pass for "no match".
        if (rc < 0) return Outcome::engineError;
        const PCRE2_SIZE *ov = pcre2_get_ovector_pointer(data.get());
        const Match m{qsizetype(ov[0]), qsizetype(ov[1])};
        if (!cb(ctx, m)) return Outcome::done;
        // An empty match moves on by one unit, or the loop would find it again forever. At the end
        // of the text this makes from larger than length, which ends the loop.
        from = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
    }
    return Outcome::done;
}

// An engine error counts as a match, so false means the search ran to its end and found nothing.
bool ShareRegex::hasMatch(const QString &text) const {
    bool found = false;
    const Outcome o = forEachMatch(text, [&](Match) {
        found = true;
        return false;
    });
    return found || o == Outcome::engineError;
}

namespace SharePiiScanner {

namespace {

// Texts are read as Latin-1, so a pattern should keep to ASCII. Without a validator, each
// non-empty match counts as a hit.
Spec spec(const char *id, const char *kind, ShareSeverity sev, bool ignoreCase, const char *pattern, const char *validator = nullptr) {
    return Spec{QString::fromLatin1(id), QString::fromLatin1(kind), sev, ignoreCase, QString::fromLatin1(pattern),
                validator ? std::optional<QString>(QString::fromLatin1(validator)) : std::nullopt};
}

constexpr ShareSeverity S = ShareSeverity::secret;
constexpr ShareSeverity W = ShareSeverity::warn;

#define PELLIX_KEY_WORDS "(?:[A-Z0-9]+ )*PRIVATE KEY-----"

struct Compiled {
    Spec spec;
    std::unique_ptr<ShareRegex> regex;
    int order;
};

// Built on first use and never freed, so the Spec pointers kept in hits stay valid. The list is
// complete before it is returned; adding to it later could move the elements and break those
// pointers.
const std::vector<Compiled> &compiled() {
    static const std::vector<Compiled> *list = [] {
        auto *l = new std::vector<Compiled>;
        int order = 0;
        for (const Spec &s : specs()) {
            Compiled c{s, std::make_unique<ShareRegex>(s.ignoreCase ? caseInsensitivePattern(s.pattern) : s.pattern), order++};
            l->push_back(std::move(c));
        }
        return l;
    }();
    return *list;
}

struct Hit {
    qint64 start, end;
    int sev, order;
    const Spec *spec;
};

// Skips separators and digits of other scripts, and appends the values in the order they are
// written.
int asciiDigits(const QString &m, QList<int> *digits = nullptr) {
    int count = 0;
    for (QChar c : m)
        if (c >= u'0' && c <= u'9') {
            ++count;
            if (digits) digits->append(c.unicode() - u'0');
        }
    return count;
}

}  // namespace

// The position in this table is the last tie-break in scan, so moving an entry can change which
// detector is reported. Both private key patterns start at the same place: the block wins by being
// longer, and the header still reports a key whose end line is missing. Entries marked true go
// through caseInsensitivePattern and must follow its limits.
const QList<Spec> &specs() {
    static const QList<Spec> table{
        spec("private_key_block", "api_key", S, false,
             "-----BEGIN " PELLIX_KEY_WORDS "[A-Za-z0-9+/=\\r\\n \\t]{16,8000}?-----END " PELLIX_KEY_WORDS),
        spec("private_key_header", "api_key", S, false, "-----BEGIN " PELLIX_KEY_WORDS),
        spec("openai_style_key", "api_key", S, false, R"((?<![A-Za-z0-9_\-])sk-[A-Za-z0-9_\-]{20,})"),
        spec("google_api_key", "api_key", S, false, R"((?<![A-Za-z0-9])AIza[A-Za-z0-9_\-]{35})"),
        spec("aws_access_key", "api_key", S, false, R"((?<![A-Za-z0-9])(?:AKIA|ASIA)[A-Z0-9]{16}(?![A-Za-z0-9]))"),
        spec("github_token", "api_key", S, false, R"((?<![A-Za-z0-9_])gh[pousr]_[A-Za-z0-9]{36,})"),
        spec("github_fine_grained", "api_key", S, false, R"((?<![A-Za-z0-9_])github_pat_[A-Za-z0-9_]{50,})"),
        spec("slack_token", "api_key", S, false, R"((?<![A-Za-z0-9])xox[baprs]-[A-Za-z0-9\-]{10,})"),
        spec("stripe_key", "api_key", S, false, R"((?<![A-Za-z0-9_])[spr]k_(?:live|test)_[A-Za-z0-9]{16,})"),
        spec("gitlab_token", "api_key", S, false, R"((?<![A-Za-z0-9_\-])glpat-[A-Za-z0-9_\-]{20,})"),
        spec("huggingface_token", "api_key", S, false, R"((?<![A-Za-z0-9_])hf_[A-Za-z0-9]{30,})"),
        spec("jwt", "token", S, false, R"((?<![A-Za-z0-9_\-])eyJ[A-Za-z0-9_\-]{8,}\.eyJ[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]{8,})"),
        spec("bearer_header", "token", S, true, R"((?<![A-Za-z0-9])bearer[ \t]+[A-Za-z0-9._~+/\-]{20,}=*)"),
        spec("url_credentials", "token", S, false, R"(https?://[^/ \t\r\n:@]{1,64}:[^/ \t\r\n@]{1,64}@[^ \t\r\n\"'<>]{1,200})"),
        spec("secret_query_parameter", "token", S, false,
             R"([?&](?:access_token|refresh_token|id_token|token|api_key|apikey|key|secret|client_secret|password|passwd|auth|sig|signature)=[A-Za-z0-9._~+/%\-]{8,})"),
        spec("card_number", "card", S, false, R"((?<![0-9])[0-9](?:[ \-]?[0-9]){12,18}(?![0-9]))", "luhn_13_19"),
        spec("iban", "bank_account", S, false, R"((?<![A-Za-z0-9])[A-Z]{2}[0-9]{2}(?: ?[A-Z0-9]{4}){2,7}(?: ?[A-Z0-9]{1,3})?(?![A-Za-z0-9]))", "iban_mod97"),
        spec("uk_national_insurance", "national_id", S, false,
             R"((?<![A-Za-z0-9])[A-CEGHJ-PR-TW-Z][A-CEGHJ-NPR-TW-Z] ?[0-9]{2} ?[0-9]{2} ?[0-9]{2} ?[A-D](?![A-Za-z0-9]))"),
        spec("us_social_security", "national_id", S, false, R"((?<![0-9\-])[0-9]{3}-[0-9]{2}-[0-9]{4}(?![0-9\-]))"),
        spec("credential_assignment", "token", W, true,
             R"((?<![A-Za-z0-9])(?:api[_\-]?key|secret|password|passwd|pwd|token|access[_\-]?key|client[_\-]?secret|private[_\-]?key)[\"']?[ \t]*[:=][ \t]*[\"']?[^ \t\r\n\"',;]{8,})"),
        spec("email", "email", W, false,
             R"((?<![A-Za-z0-9._%+\-])[A-Za-z0-9._%+\-]{1,64}@(?:[A-Za-z0-9](?:[A-Za-z0-9\-]{0,61}[A-Za-z0-9])?\.)+[A-Za-z]{2,24}(?![A-Za-z0-9\-]))"),
        spec("phone_international", "phone", W, false, R"((?<![A-Za-z0-9+])\+[1-9][0-9]{0,2}(?:[ .\-]?\(?[0-9]{1,4}\)?){2,5}(?![A-Za-z0-9]))", "digits_8_15"),
        spec("phone_uk", "phone", W, false, R"((?<![A-Za-z0-9+])\(?0[0-9]{2,4}\)?[ \-]?[0-9]{3,4}[ \-]?[0-9]{3,4}(?![A-Za-z0-9]))", "digits_9_11"),
        spec("phone_us", "phone", W, false,
             R"((?<![A-Za-z0-9+])(?:\([2-9][0-9]{2}\)[ .\-]?[0-9]{3}[ .\-][0-9]{4}|[2-9][0-9]{2}[ .\-][0-9]{3}[ .\-][0-9]{4})(?![A-Za-z0-9]))"),
        spec("uk_postcode", "address", W, false, R"((?<![A-Za-z0-9])[A-Z]{1,2}[0-9][A-Z0-9]? ?[0-9][A-Z]{2}(?![A-Za-z0-9]))"),
        spec("street_address", "address", W, false,
             R"((?<![A-Za-z0-9])[0-9]{1,5}[A-Za-z]? (?:[A-Z][A-Za-z'\-]* ){1,3}(?:Street|St|Road|Rd|Avenue|Ave|Lane|Ln|Drive|Dr|Close|Court|Ct|Way|Boulevard|Blvd|Crescent|Place|Terrace|Gardens)(?![A-Za-z0-9]))"),
        spec("ipv4", "ip_address", W, false,
             R"((?<![0-9.])(?:(?:25[0-5]|2[0-4][0-9]|1?[0-9]{1,2})\.){3}(?:25[0-5]|2[0-4][0-9]|1?[0-9]{1,2})(?![0-9.]))", "ipv4_public_looking"),
        spec("long_token_like", "token", W, false, R"((?<![A-Za-z0-9_\-])[A-Za-z0-9_\-]{40,}(?![A-Za-z0-9_\-]))", "mixed_case_and_digit"),
    };
    return table;
}

// Expects text the matching pattern has already accepted, and checks what a pattern cannot
// express.
bool validate(const QString &validator, const QString &m) {
    if (validator == u"luhn_13_19") {
        QList<int> d;
        const int n = asciiDigits(m, &d);
        if (n < 13 || n > 19) return false;
        int sum = 0;
        for (int i = 0; i < n; ++i) {
            int v = d[n - 1 - i];
            // Counted from the right, every second digit is doubled, and taking 9 from a two-digit
            // result equals adding its digits: 7 becomes 14 and then 5.
            if (i % 2 == 1) v = v < 5 ? 2 * v : 2 * v - 9;
            sum += v;
        }
        return sum % 10 == 0;
    }
    if (validator == u"iban_mod97") {
        QString s = m;
        s.remove(QChar(u' '));
        if (s.size() < 15 || s.size() > 34) return false;
        // The country code and check digits move to the end, and letters count as 10 to 35. Taking
        // the remainder at each step keeps the number small: with r = 5, a 'B' gives (500 + 11) %
        // 97 = 26. A valid number ends at 1.
        s = s.mid(4) + s.left(4);
        int r = 0;
        for (QChar c : s) {
            const char16_t u = c.unicode();
            if (u >= u'0' && u <= u'9') r = (r * 10 + (u - u'0')) % 97;
            else if (u >= u'A' && u <= u'Z') r = (r * 100 + (u - u'A' + 10)) % 97;
            else if (u >= u'a' && u <= u'z') r = (r * 100 + (u - u'a' + 10)) % 97;
            else return false;
        }
        return r == 1;
    }
    if (validator == u"digits_8_15" || validator == u"digits_9_11") {
        // Only digits count, not the plus sign, brackets or spaces: "+49 30 12" fits the
        // international pattern but has 6 digits and is refused.
        const int n = asciiDigits(m);
        return validator == u"digits_8_15" ? n >= 8 && n <= 15 : n >= 9 && n <= 11;
    }
    if (validator == u"ipv4_public_looking") {
        const QStringList parts = m.split(u'.', Qt::SkipEmptyParts);
        if (parts.isEmpty()) return false;
        for (QChar c : parts.first())
            if (c < u'0' || c > u'9') return false;
        bool ok = false;
        const qlonglong v = parts.first().toLongLong(&ok);
        // Only the first part is judged, as the pattern already limits each part to 255. Addresses
        // starting with 0 or 127 are dropped, while private ranges such as those starting with 10
        // are still reported.
        return ok && v != 0 && v != 127;
    }
    if (validator == u"mixed_case_and_digit") {
        bool lower = false, upper = false, digit = false;
        for (QChar c : m) {
            lower |= c >= u'a' && c <= u'z';
            upper |= c >= u'A' && c <= u'Z';
            digit |= c >= u'0' && c <= u'9';
        }
        // All three kinds are needed, so a long lower-case hex digest or a long hyphenated phrase
        // is not reported.
        return lower && upper && digit;
    }
    // Reached only when a pattern matches, not at start-up, so a new validator name in the table
    // needs its branch here.
    qFatal("unknown share validator %s", qPrintable(validator));
}

// Returns findings in text order without overlaps, which is what mask relies on.
QList<ShareFinding> scan(const QString &text) {
    if (text.isEmpty()) return {};
    static const Spec incomplete{QString::fromLatin1(scanIncompleteDetectorId), QStringLiteral("token"), S, false, {}, std::nullopt};
    QList<Hit> hits;
    bool engineError = false;
    for (const Compiled &c : compiled()) {
        const ShareRegex::Outcome o = c.regex->forEachMatch(text, [&](ShareRegex::Match m) {
            if (m.end == m.start) return true;
            // Returning true after a refusal keeps the search going behind the refused match.
            if (c.spec.validator && !validate(*c.spec.validator, text.mid(m.start, m.end - m.start))) return true;
            hits.append(Hit{m.start, m.end, c.spec.severity == S ? 0 : 1, c.order, &c.spec});
            return true;
        });
        engineError |= o == ShareRegex::Outcome::engineError;
    }
    // This hit starts at 0, is as long as the text and has the lowest order, so it sorts first and
    // pushes out all others. One failing detector thus gives a single secret finding, and mask
    // then replaces the whole text.
    if (engineError) hits.append(Hit{0, text.size(), 0, -1, &incomplete});
    // The earliest start comes first, then the longer hit; severity and table order only decide
    // between hits with the same span. The order makes the result the same on each run, as
    // std::sort does not keep equal elements in place.
    std::sort(hits.begin(), hits.end(), [](const Hit &a, const Hit &b) {
        if (a.start != b.start) return a.start < b.start;
        if (a.end - a.start != b.end - b.start) return a.end - a.start > b.end - b.start;
        if (a.sev != b.sev) return a.sev < b.sev;
        return a.order < b.order;
    });
    QList<ShareFinding> out;
    qint64 lastEnd = -1;
    for (const Hit &h : hits) {
        // A hit that only touches the previous one is kept. Of 0-10, 4-20 and 10-15 the second is
        // dropped, and since it does not move lastEnd, the third stays.
        if (h.start < lastEnd) continue;
        lastEnd = h.end;
        out.append(ShareFinding{h.spec->id, h.spec->kind, h.spec->severity, h.start, h.end});
    }
    return out;
}

QString placeholder(const QString &kind) { return QStringLiteral("[redacted: ") + kind + u']'; }

// The findings must belong to this very text and must not overlap.
QString mask(const QString &text, const QList<ShareFinding> &findings) {
    if (findings.isEmpty()) return text;
    QList<ShareFinding> sorted = findings;
    // Replacing from the back keeps the remaining offsets right, since a placeholder rarely has
    // the length of what it replaces: after a change at 10-12, a finding at 2-4 is still where it
    // was.
    std::sort(sorted.begin(), sorted.end(), [](const ShareFinding &a, const ShareFinding &b) { return a.start > b.start; });
    QString units = text;
    for (const ShareFinding &f : sorted) units.replace(f.start, f.end - f.start, placeholder(f.kind));
    // A finding that begins or ends inside a surrogate pair leaves a lone half beside the
    // placeholder, which is repaired here.
    return repaired(std::move(units));
}

}  // namespace SharePiiScanner

}  // namespace pellix::share
