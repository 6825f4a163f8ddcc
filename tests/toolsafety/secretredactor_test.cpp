#include "toolsafety/secretredactor.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

using pellix::SecretRedactor;

namespace {
const QString R = QStringLiteral("[redacted]");
}

TEST(SecretRedactor, Placeholder) { EXPECT_EQ(SecretRedactor::placeholder(), "[redacted]"); }

// Each rule's positive case, the edge where it stops, and a near miss; in rule order.
TEST(SecretRedactor, RuleTable) {
    struct Case {
        int rule;
        QString input;
        QString expected;
    };
    const QString hex40 = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    const Case cases[] = {
        // 1 Bearer / Basic, any case, at least 6 characters
        {1, "Bearer abc.def-123", "Bearer " + R},
        {1, "basic\tdXNlcjpwYXNz", "basic\t" + R},
        {1, "Bearer abcde", "Bearer abcde"},
        {1, "xBearer abcdefgh", "xBearer abcdefgh"},
        // 2 authorisation header, other schemes masked to the end of the line
        {2, "Authorization: Bearer abcdefgh", "Authorization: Bearer " + R},
        {2, "Authorization: Token abc\nnext", "Authorization: " + R + "\nnext"},
        {2, "proxy-authorization=Digest xyz", "proxy-authorization=" + R},
        {2, "Authorization: Basic dXNlcjpw", "Authorization: Basic " + R},
        {2, "authorization: [redacted]", "authorization: [redacted]"},
        {2, "Authorization:ab", "Authorization:ab"},
        // 3 OpenAI / Anthropic
        {3, "key sk-ant-api03-abcDEF123", "key " + R},
        {3, "sk-123456789", "sk-123456789"},
        {3, "task-1234567890abc", "task-1234567890abc"},
        // 4 Stripe
        {4, "sk_live_abcdefghij1", R},
        {4, "rk_test_0123456789", R},
        {4, "sk_live_abc", "sk_live_abc"},
        // 5, 6 Slack
        {5, "xoxb-1234-5678-abcd", R},
        {5, "xoxz-12345678", "xoxz-12345678"},
        {6, "xapp-1-A0-123456", R},
        // 7, 8 GitHub
        {7, "ghp_abcdefghijklmnop", R},
        {7, "ghp_abcdefghijklmno", "ghp_abcdefghijklmno"},
        {7, "ghx_abcdefghijklmnop", "ghx_abcdefghijklmnop"},
        {8, "github_pat_11ABCDEFG_0123456789", R},
        // 9 AWS, exactly 16
        {9, "id AKIAABCDEFGHIJKLMNOP end", "id " + R + " end"},
        {9, "ASIA0123456789ABCDEF", R},
        {9, "AKIAABCDEFGHIJKLMNOPQ", "AKIAABCDEFGHIJKLMNOPQ"},
        {9, "AKIAabcdefghijklmnop", "AKIAabcdefghijklmnop"},
        // 10 Google
        {10, "AIza" + QString(30, u'x'), R},
        {10, "AIza" + QString(29, u'x'), "AIza" + QString(29, u'x')},
        // 11 Hugging Face, 12 npm
        {11, "hf_abcdefghij0123456789", R},
        {11, "hf_abcdefghij012345678", "hf_abcdefghij012345678"},
        {12, "npm_" + QString(30, u'a'), R},
        // 13 JWT, third part may be empty; the text before it in its run stays
        {13, "eyJhbGciOi.eyJzdWIiOi.sig-_1", R},
        {13, "eyJhbGciOi.eyJzdWIiOi.", R},
        {13, "x-eyJhbGciOi.eyJzdWIiOi.abc", "x-" + R},
        {13, "eyJhbGciOi.eyJzdWIiOi", "eyJhbGciOi.eyJzdWIiOi"},
        // 14 URL password; the user stays, no password no change
        {14, "https://user:hunter2@example.com/x", "https://user:" + R + "@example.com/x"},
        {14, "https://user@example.com", "https://user@example.com"},
        {14, "postgres://admin:s3cr3t@db.example.com:5432/app", "postgres://admin:" + R + "@db.example.com:5432/app"},
        // 15 secret-like keys
        {15, "api_key=abc123&x=1", "api_key=" + R + "&x=1"},
        {15, "{\"clientSecret\": \"s3cr3t\"}", "{\"clientSecret\": \"" + R + "\"}"},
        {15, "password='hunter2'; next", "password='" + R + "'; next"},
        {15, "Cookie: sid=abcdef", "Cookie: " + R},
        {15, "token=ab", "token=ab"},
        {15, "mytoken: xyz,rest", "mytoken: " + R + ",rest"},
        {15, "foo=x-token=abcd", "foo=x-token=" + R},
        {15, "nothing=abcdef", "nothing=abcdef"},
        // the key's word anywhere in it, in any case, and Base64 values with their padding
        {15, "token: dGhpcyBpcyBzZWNyZXQ==", "token: " + R},
        {15, "clientSecret=c2VjcmV0MTIz==&next=1", "clientSecret=" + R + "&next=1"},
        {15, "X-Auth-Token: abc123def", "X-Auth-Token: " + R},
        {15, "dbPassword: hunter22", "dbPassword: " + R},
        {15, "PWD=hunter22", "PWD=" + R},
        {15, "user_credential=abcdef", "user_credential=" + R},
        {15, "sessionCookie: sid42xyz", "sessionCookie: " + R},
        {15, "accessKey: AbC123xyz", "accessKey: " + R},
        {15, "api-key: abc123xyz", "api-key: " + R},
        {15, "mysignature=deadbeef", "mysignature=" + R},
        {15, "key: value, a == b, hash: aGVsbG8gd29ybGQ==", "key: value, a == b, hash: aGVsbG8gd29ybGQ=="},
        {15, "status: done; topic=notes; passage: intro", "status: done; topic=notes; passage: intro"},
        // 16 long opaque tokens
        {16, "digest " + hex40, "digest " + R},
        {16, QString(40, u'7'), QString(40, u'7')},
        {16, "/path/" + hex40, "/path/" + hex40},
        {16, hex40.left(39), hex40.left(39)},
        {16, hex40 + ".txt", hex40 + ".txt"},
    };
    for (const auto &c : cases) EXPECT_EQ(SecretRedactor::redact(c.input, QStringList{}), c.expected) << "rule " << c.rule << ": " << c.input.toStdString();
}

TEST(SecretRedactor, RulesRunInOrderEachOnThePreviousOutput) {
    ASSERT_EQ(SecretRedactor::ruleCount(), 16);
    // Rule 1 masks the token; rule 2 then sees an already masked value; rule 15 keeps the
    // scheme word rather than masking "Bearer".
    EXPECT_EQ(SecretRedactor::applyRule(0, "Authorization: Bearer abcdefgh"), "Authorization: Bearer " + R);
    EXPECT_EQ(SecretRedactor::applyRule(1, "Authorization: Bearer " + R), "Authorization: Bearer " + R);
    EXPECT_EQ(SecretRedactor::applyRule(14, "Authorization: Bearer " + R), "Authorization: Bearer " + R);
    EXPECT_EQ(SecretRedactor::applyRule(14, "authorization=basic " + R), "authorization=basic " + R);
    EXPECT_EQ(SecretRedactor::applyRule(14, "api_key=" + R), "api_key=" + R);
    // Without rule 1 first, rule 2 masks the whole value.
    EXPECT_EQ(SecretRedactor::applyRule(1, "Authorization: Bearer abcdefgh"), "Authorization: " + R);
    EXPECT_EQ(SecretRedactor::redact("Authorization: Bearer abcdefgh", QStringList{}), "Authorization: Bearer " + R);
}

namespace {

// Each rule as its straightforward pattern, by index, with its replacement.
struct PlainRule {
    int index;
    QRegularExpression regex;
    QString tmpl;
};

const std::vector<PlainRule> &plainRules() {
    static const std::vector<PlainRule> rules = [] {
        struct Plain {
            int index;
            const char16_t *pattern;
            const char *tmpl;
            bool ci;
        };
        const Plain plain[] = {
            {0, uR"(\b(Bearer|Basic)(\s+)[A-Za-z0-9._~+/=\-]{6,})", "\\1\\2[redacted]", true},
            {1, uR"((?i)\b((?:proxy-)?authorization)(["']?\s*[:=]\s*["']?)(?!\s*(?:\[redacted\]|Bearer\s+\[redacted\]|Basic\s+\[redacted\]))[^\r\n]{3,})",
             "\\1\\2[redacted]", false},
            // The rules written as plain patterns, so a text they skip unread still matches none.
            {2, uR"(\bsk-[A-Za-z0-9_\-]{10,})", "[redacted]", false},
            {3, uR"(\b(?:sk|rk)_(?:live|test)_[A-Za-z0-9]{10,})", "[redacted]", false},
            {4, uR"(\bxox[abeprs]-[A-Za-z0-9\-]{8,})", "[redacted]", false},
            {5, uR"(\bxapp-[A-Za-z0-9\-]{8,})", "[redacted]", false},
            {6, uR"(\bgh[pousr]_[A-Za-z0-9]{16,})", "[redacted]", false},
            {7, uR"(\bgithub_pat_[A-Za-z0-9_]{16,})", "[redacted]", false},
            {8, uR"(\b(?:AKIA|ASIA)[A-Z0-9]{16}\b)", "[redacted]", false},
            {9, uR"(\bAIza[A-Za-z0-9_\-]{30,})", "[redacted]", false},
            {10, uR"(\bhf_[A-Za-z0-9]{20,})", "[redacted]", false},
            {11, uR"(\bnpm_[A-Za-z0-9]{30,})", "[redacted]", false},
            {12, uR"(\beyJ[A-Za-z0-9_\-]{5,}\.eyJ?[A-Za-z0-9_\-]{5,}\.[A-Za-z0-9_\-]*)", "[redacted]", false},
            {13, uR"((://[^/\s:@]+:)[^/\s@]+(@))", "\\1[redacted]\\2", false},
            {14, uR"((?i)\b([A-Za-z0-9_\-]*(?:token|secret|password|passwd|pwd|api[_\-]?key|apikey|access[_\-]?key|authorization|auth[_\-]?(?:token|key)|credential|cookie|signature)[A-Za-z0-9_\-]*)(["']?\s*[:=]\s*["']?)(?!(?:\[redacted\]|Bearer\s+\[redacted\]|Basic\s+\[redacted\]))[^\s"',;&}\]]{3,})",
             "\\1\\2[redacted]", false},
            {15, uR"((?<![A-Za-z0-9_/.\-])(?=[A-Za-z0-9_\-]*[0-9])(?=[A-Za-z0-9_\-]*[A-Za-z])[A-Za-z0-9_\-]{40,}(?![A-Za-z0-9_/.\-]))",
             "[redacted]", false},
        };
        std::vector<PlainRule> out;
        for (const Plain &p : plain) {
            QRegularExpression::PatternOptions o = QRegularExpression::UseUnicodePropertiesOption;
            if (p.ci) o |= QRegularExpression::CaseInsensitiveOption;
            out.push_back({p.index, QRegularExpression(QString::fromUtf16(p.pattern), o), QString::fromLatin1(p.tmpl)});
        }
        return out;
    }();
    return rules;
}

// Texts of random pieces: each rule's word, separators, runs, and letters beyond ASCII, some of
// which fold to ASCII letters under case folding. No escapes or invisibles, which give a text
// other readings.
QString randomPlainText(std::mt19937 &rng) {
    static const QStringList pieces = {"token", "Api-Key", "authorization", "x", "-", "_", "=", ":", " ", "  ", "\"", "'", "eyJ",
                                       "ab12", ".", "/", "@", "://", "[redacted]", "Bearer ", "basic ", "\u00E9", ",", "9", "eyJhbGci",
                                       "0123456789abcdef0123", "u:p", "\n", "}", "a-b-c",
                                       "ba\u017Fic ", "AUTHORIZATION", "BEARER\t", "\u212A", "\u017F", "sk-", "sk_live_", "rk_test_",
                                       "xoxb-", "xapp-", "ghp_", "github_pat_", "AKIA", "ASIA", "AIza", "hf_", "npm_", "ABCDEFGHIJ012345",
                                       "to\u212Aen", "\u017Fecret", "pa\u017F\u017Fwd", "\u0416", "\u4E2D", "acce\u017F\u017F_"};
    std::uniform_int_distribution<int> pick(0, int(pieces.size()) - 1), len(1, 10);
    QString s;
    for (int n = len(rng); n > 0; --n) s += pieces[pick(rng)];
    return s;
}

// The rules' plain patterns in turn, each on the previous output: what redact must give for a
// text without known secrets or other readings.
QString everyPlainRuleInTurn(QString text) {
    for (const PlainRule &p : plainRules()) text.replace(p.regex, p.tmpl);
    return text;
}

}  // namespace

// The linear forms must mask exactly what the straightforward patterns mask.
TEST(SecretRedactor, LinearRulesMatchTheirPlainForms) {
    std::mt19937 rng(11);
    for (const PlainRule &p : plainRules()) {
        ASSERT_TRUE(p.regex.isValid()) << p.index;
        for (int i = 0; i < 4000; ++i) {
            const QString s = randomPlainText(rng);
            const QString expected = QString(s).replace(p.regex, p.tmpl);
            ASSERT_EQ(SecretRedactor::applyRule(p.index, s), expected) << "rule " << p.index + 1 << ": " << s.toStdString();
        }
    }
}

// Whatever the scan skips, the whole redaction is every rule's expression in turn.
TEST(SecretRedactor, RedactingIsEveryPlainRuleInTurn) {
    const QString hex40 = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    const QString texts[] = {
        "Authorization: Bearer abcdefgh, api_key=xyz123 and https://u:pw@host/x",
        "proxy-authorization=Digest xyz\nnext line token: abc123",
        "keys sk-ant-api03-abcDEF123 sk_live_abcdefghij1 xoxb-1234-5678-abcd xapp-1-A0-123456 end",
        "ghp_abcdefghijklmnop github_pat_11ABCDEFG_0123456789 id AKIAABCDEFGHIJKLMNOP ASIA0123456789ABCDEF",
        "AIza" + QString(30, u'x') + " hf_abcdefghij0123456789 npm_" + QString(30, u'a'),
        "jwt eyJhbGciOi.eyJzdWIiOi.sig-_1, x-eyJhbGciOi.eyJzdWIiOi.abc",
        "digest " + hex40 + " /path/" + hex40 + " " + hex40 + ".txt",
        // beyond ASCII around, inside and between the shapes
        QStringLiteral("Größe: 12 KB, Schlüssel token=abc123 für https://jörg:geheim@example.de/x"),
        QStringLiteral("Пароль password='hunter2'; ключ AKIAABCDEFGHIJKLMNOP и \u00E9") + hex40,
        QStringLiteral("中文 Bearer abc.def-123 中文 sk-abcdefghij12 中文 cookie: sid=abcdef"),
        QStringLiteral("ba\u017Fic dXNlcjpwYXNz to\u212Aen=abc123 \u017Fecret: hunter22 api_\u212Aey=xyz"),
        QStringLiteral("e\u0301sk-abcdefghij12 \u00E9ghp_abcdefghijklmnop \u0416") + hex40 + QStringLiteral("\u0416"),
        // separators far from their keys, and keys with nothing after them
        "token is: 5 and width=10; the password field : empty, password",
        "a=b c:d e=f https://example.com:8080/path?q=1 user@example.com",
        // keys with the rule's words inside them, beside keys of ordinary words and "==" forms
        "status: done, owner: Sam, total == sum; X-Auth-Token: abc123def dbPassword: hunter22 hash: aGVsbG8=",
        "PWD=hunter22 api-key: abc123xyz sessionCookie: sid42xyz mysignature=deadbeef topic=notes passage: intro",
    };
    for (const QString &t : texts) EXPECT_EQ(SecretRedactor::redact(t, QStringList{}), everyPlainRuleInTurn(t)) << t.toStdString();
    // Each shape at every place of a block of 16 units and at the very end of the text.
    const QString shapes[] = {"sk-abcdefghij12", "Basic dXNlcjpw", "x token=abc123", "https://u:p@h", hex40, "ghp_abcdefghijklmnop",
                              QStringLiteral("to\u212Aen: abc123")};
    for (const QString &shape : shapes)
        for (int pad = 0; pad <= 34; ++pad)
            for (const QString &t : {QString(pad, u'w') + u' ' + shape, QString(pad, QChar(0x4E2D)) + u' ' + shape + u' ' + QString(pad, u'w')})
                ASSERT_EQ(SecretRedactor::redact(t, QStringList{}), everyPlainRuleInTurn(t)) << t.toStdString();
    std::mt19937 rng(23);
    for (int i = 0; i < 20000; ++i) {
        const QString s = randomPlainText(rng);
        ASSERT_EQ(SecretRedactor::redact(s, QStringList{}), everyPlainRuleInTurn(s)) << s.toStdString();
    }
}

// Texts without a credential's shape come back as they were, the same string, and no rule's
// expression is run on them.
TEST(SecretRedactor, PlainTextsAreSparedEveryRule) {
    const QString texts[] = {
        "Tidy the notes and list them",
        "write_file",
        "Plan item 7",
        QString(100, u't'),
        "Docs/" + QString(100, u'c'),
        "ratio=1.5, width: 200",
        "see https://example.com/docs?page=2 and ssh://host/path",
        "mail someone@example.com: thanks",
        "the token count is 5; the password reset mail was sent",
        "authorization is needed, see the header notes: page 2",
        "note: the secret ingredient = love",
        QStringLiteral("Größe: 12 KB, Straße=Hauptstraße"),
        QStringLiteral("Привет: мир = 世界"),
        QStringLiteral("\u212Aelvin: 300, \u017Fome=thing"),
        "0123456789 abcdefghij 0123456789 abcdefghij 0123456789",
        // titles and paths as a Work run writes them
        "status: done, owner: Sam, checked that total == sum of rows",
        "Read https://example.com/docs/guide?page=3 and copy the table",
        "Rename draft == final copy; priority: high; due 2024-04-02",
        "Docs/Meetings/2024-03-07 planning notes/summary of the week.md",
        "key: value, topic=notes, passage: intro, base64 aGVsbG8gd29ybGQ==",
    };
    for (const QString &t : texts) {
        const QString out = SecretRedactor::redact(t, QStringList{});
        EXPECT_EQ(out, t);
        EXPECT_EQ(out.constData(), t.constData()) << "copied: " << t.toStdString();
        for (qsizetype rule = 0; rule < SecretRedactor::ruleCount(); ++rule)
            EXPECT_FALSE(SecretRedactor::triesRule(rule, t)) << "rule " << rule + 1 << " tried: " << t.toStdString();
    }
}

// Caseless rules match letters beyond ASCII whose case folding is an ASCII letter of their words
// (the Kelvin sign for "k", the long s for "s"), and only those.
TEST(SecretRedactor, CaselessRulesSeeTheLettersBeyondAsciiThatMatchTheirWords) {
    struct Case {
        QString text;
        QString expected;
    };
    const Case cases[] = {
        {QStringLiteral("ba\u017Fic dXNlcjpwYXNz"), QStringLiteral("ba\u017Fic ") + R},
        {QStringLiteral("BA\u017FIC dXNlcjpwYXNz"), QStringLiteral("BA\u017FIC ") + R},
        {QStringLiteral("to\u212Aen=abc123"), QStringLiteral("to\u212Aen=") + R},
        {QStringLiteral("\u017Fecret: hunter22"), QStringLiteral("\u017Fecret: ") + R},
        {QStringLiteral("pa\u017F\u017Fword='hunter2'"), QStringLiteral("pa\u017F\u017Fword='") + R + "'"},
        {QStringLiteral("acce\u017F\u017F-\u212Aey: xyz123"), QStringLiteral("acce\u017F\u017F-\u212Aey: ") + R},
        {QStringLiteral("\u212Amy_token=abcd"), QStringLiteral("\u212Amy_token=") + R},
        // look-alikes that do not fold to ASCII stay
        {QStringLiteral("to\u0138en=abc123"), QStringLiteral("to\u0138en=abc123")},
        {QStringLiteral("ba\u0455ic dXNlcjpwYXNz"), QStringLiteral("ba\u0455ic dXNlcjpwYXNz")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(SecretRedactor::redact(c.text, QStringList{}), c.expected) << c.text.toStdString();
        EXPECT_EQ(everyPlainRuleInTurn(c.text), c.expected) << c.text.toStdString();
    }
}

TEST(SecretRedactor, KnownSecrets) {
    struct Case {
        const char *name;
        QString text;
        QStringList secrets;
        QString expected;
    };
    const Case cases[] = {
        {"empty text stays empty", QString(), {"abcdefgh"}, QString()},
        {"5 characters are left", "code 12345 here", {"12345"}, "code 12345 here"},
        {"6 characters are masked", "code 123456 here", {"123456"}, "code " + R + " here"},
        {"characters, not units", QStringLiteral("x e\u0301e\u0301e\u0301e\u0301e\u0301 y"), {QStringLiteral("e\u0301e\u0301e\u0301e\u0301e\u0301")},
         QStringLiteral("x e\u0301e\u0301e\u0301e\u0301e\u0301 y")},
        {"longest first", "v=abcdef123456!", {"abcdef", "abcdef123456"}, "v=" + R + "!"},
        {"case-sensitive", "ABCDEFG abcdefg", {"abcdefg"}, "ABCDEFG " + R},
        {"regex characters are plain", "x a.*b+(c) y", {"a.*b+(c)"}, "x " + R + " y"},
        {"JSON-escaped form", R"({"error":"bad key pa\"ss\\word"})", {R"(pa"ss\word)"}, R"({"error":"bad key )" + R + R"("})"},
        {"JSON-escaped slash and line feed", "{\"m\":\"a\\/b\\ncdef\"}", {"a/b\ncdef"}, "{\"m\":\"" + R + "\"}"},
        {"every occurrence", "k9x8y7 and k9x8y7", {"k9x8y7"}, R + " and " + R},
        {"any character as a \\u escape", R"({"error":"bad key my\u002down\u002Dkey"})", {"my-own-key"},
         R"({"error":"bad key )" + R + R"("})"},
        {"every character escaped, a surrogate pair too",
         R"("\u0061\u0062\/\u0063\u0064\ud83d\ude00")", {QStringLiteral("ab/cd\U0001F600")}, "\"" + R + "\""},
        {"an escape that decodes to another character is left", R"("my\u002eown\u002dkey")", {"my-own-key"},
         R"("my\u002eown\u002dkey")"},
    };
    for (const auto &c : cases) EXPECT_EQ(SecretRedactor::redact(c.text, c.secrets), c.expected) << c.name;
}

// What a fence or a JSON reader will see is masked: invisibles dropped, escapes undone once or
// several times (a proxy that echoes a JSON body inside its own JSON).
TEST(SecretRedactor, MasksWhatLaterReadingsShow) {
    struct Case {
        const char *name;
        QString text;
        QStringList secrets;
        QString expected;
    };
    const QString key = QStringLiteral("PLANTEDabcdef123456");
    const Case cases[] = {
        {"key, singly escaped", R"({"error":"bad key sk\u002d)" + key + R"("})", {}, R"({"error":"bad key )" + R + R"("})"},
        {"key, doubly escaped", R"({"error":"{\"message\":\"bad key sk\\u002d)" + key + R"(\"}"})", {},
         R"({"error":"{\"message\":\"bad key )" + R + R"(\"}"})"},
        {"key, escaped three times", R"(sk\\\\u002d)" + key, {}, R},
        {"key after an escaped line feed", R"("first line\nsk-)" + key + R"(")", {}, R"("first line\n)" + R + R"(")"},
        {"known secret, doubly escaped", R"(bad my\\u002down\\u002dkey!)", {"my-own-key"}, "bad " + R + "!"},
        {"known secret holding a quote, before rule 15 cuts it", R"(token=abc\"defgh)", {R"(abc"defgh)"}, "token=" + R},
        {"zero-width space", QStringLiteral("is sekrit\u200B-value."), {"sekrit-value"}, "is " + R + "."},
        {"soft hyphen", QStringLiteral("sek\u00ADrit-value"), {"sekrit-value"}, R},
        {"byte order mark", QStringLiteral("sekrit-val\uFEFFue"), {"sekrit-value"}, R},
        {"word joiner", QStringLiteral("\u2060sekrit-value\u2060"), {"sekrit-value"}, QStringLiteral("\u2060") + R + QStringLiteral("\u2060")},
        {"tag character", QStringLiteral("sekrit-\U000E0041value"), {"sekrit-value"}, R},
        {"an escaped invisible", R"(sekrit\u200b-value)", {"sekrit-value"}, R},
        {"a key shape split by an invisible", QStringLiteral("k sk-\u200B") + key, {}, "k " + R},
        {"the invisibles outside a secret stay", QStringLiteral("a\u200B b"), {"sekrit-value"}, QStringLiteral("a\u200B b")},
        {"escapes that spell nothing are left", R"("C:\\new\\folder" "a\u002eb\n")", {"sekrit-value"}, R"("C:\\new\\folder" "a\u002eb\n")"},
    };
    for (const auto &c : cases) EXPECT_EQ(SecretRedactor::redact(c.text, c.secrets), c.expected) << c.name;
    // An escape or an invisible is seen wherever it stands among the units read together.
    for (int pad = 0; pad <= 34; ++pad) {
        const QString words(pad, u'w');
        EXPECT_EQ(SecretRedactor::redact(words + QStringLiteral(" sk-\u200B") + key, QStringList{}), words + " " + R) << pad;
        EXPECT_EQ(SecretRedactor::redact(words + R"( sk\u002d)" + key, QStringList{}), words + " " + R) << pad;
    }
}

TEST(SecretRedactor, SecretsFromEnvironment) {
    const QMap<QString, QString> env = {
        {"BLANK", " \t\n "},
        {"SHORT", "  abcde  "},
        {"KEY", "  s3cr3tvalue\n"},
        {"AUTH", "Bearer tok_12345"},
        {"SHORTREST", "Basic ab"},
        {"DUP", "s3cr3tvalue"},
        {"PUNCT", "p@ss w0rd!"},
    };
    QStringList got = SecretRedactor::secrets(env);
    QStringList expected = {"s3cr3tvalue", "Bearer tok_12345", "tok_12345", "Bearer%20tok%5F12345", "Basic ab", "Basic%20ab",
                            "p@ss w0rd!", "p%40ss%20w0rd%21"};
    got.sort();
    expected.sort();
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(SecretRedactor::secrets({{"A", "   "}, {"B", ""}}).isEmpty());
    // the names are never collected
    EXPECT_FALSE(SecretRedactor::secrets({{"A_LONG_NAME", "value1"}}).contains("A_LONG_NAME"));
}

TEST(SecretRedactor, RedactWithEnvironment) {
    const QMap<QString, QString> env = {{"AUTH", "Token opaque-value-9"}, {"PASS", "p@ss w0rd!"}};
    EXPECT_EQ(SecretRedactor::redact("sent opaque-value-9 alone", env), "sent " + R + " alone");
    EXPECT_EQ(SecretRedactor::redact("url ?pw=p%40ss%20w0rd%21 end", env), "url ?pw=" + R + " end");
    EXPECT_EQ(SecretRedactor::redact("said p@ss w0rd! twice", env), "said " + R + " twice");
}

TEST(SecretRedactor, LongHostileRunsAreStillRedactedCorrectly) {
    // Long runs that make a naive pattern restart at every word boundary.
    QString runs;
    for (int i = 0; i < 20000; ++i) runs += QStringLiteral("a-token-eyJab");
    const QString text = runs + " api_key=" + QString(5000, u' ') + "x" + " Bearer " + QString(30000, u'Z');
    const QString out = SecretRedactor::redact(text, QStringList{});
    EXPECT_TRUE(out.startsWith(runs));
    EXPECT_TRUE(out.endsWith(" Bearer " + R));
}

TEST(SecretRedactor, SharedRulesServeManyThreadsAtOnce) {
    // The first calls race to build the rule list; every thread must see the same masking.
    const QString text = "Authorization: Bearer abcdefgh and ghp_abcdefghijklmnop and pw=x password=hunter22";
    const QString expected = "Authorization: Bearer " + R + " and " + R + " and pw=x password=" + R;
    std::vector<QString> results(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 50; ++k) results[i] = SecretRedactor::redact(text, QStringList{"hunter22x"});
        });
    for (auto &t : threads) t.join();
    for (const QString &r : results) EXPECT_EQ(r, expected);
}
