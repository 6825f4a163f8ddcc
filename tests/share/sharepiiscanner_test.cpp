#include "share/sharepiiscanner.h"

#include <gtest/gtest.h>

using namespace pellix::share;

namespace {
QStringList ids(const QString &text) {
    QStringList out;
    for (const ShareFinding &f : SharePiiScanner::scan(text)) out << f.detectorId;
    return out;
}
bool anyHit(const QString &id, const QString &text) {
    // Any match of the one detector, before overlaps are settled.
    for (const auto &s : SharePiiScanner::specs())
        if (s.id == id) {
            ShareRegex re(s.ignoreCase ? caseInsensitivePattern(s.pattern) : s.pattern);
            bool hit = false;
            re.forEachMatch(text, [&](ShareRegex::Match m) {
                if (!s.validator || SharePiiScanner::validate(*s.validator, text.mid(m.start, m.end - m.start))) hit = true;
                return !hit;
            });
            return hit;
        }
    ADD_FAILURE() << qPrintable(id);
    return false;
}
QString chars(int n, const char *cycle) {
    QString s;
    const int len = int(strlen(cycle));
    for (int i = 0; i < n; ++i) s += QLatin1Char(cycle[i % len]);
    return s;
}
const char *mixed = "aB3xYz9Q";
}  // namespace

TEST(SharePiiScanner, EveryDetectorHasAPositiveAndANegative) {
    struct Row {
        const char *id;
        QString positive;
        QString negative;
    };
    const QString pemBody = "MIIBOgIBAAJBAKj34GkxFhD90vcNLYLInFEX6Ppy1tPf9Cnzj4p4WGeKLs1Pt8Qu\n";
    const QList<Row> rows{
        {"private_key_block", "-----BEGIN RSA PRIVATE KEY-----\n" + pemBody + "-----END RSA PRIVATE KEY-----",
         "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n" + pemBody + "-----END RSA PRIVATE KEY-----"},
        {"private_key_header", "-----BEGIN OPENSSH PRIVATE KEY-----", "-----BEGIN PUBLIC KEY-----"},
        {"openai_style_key", "key sk-" + chars(24, mixed), "task-" + chars(24, mixed)},
        {"google_api_key", "AIza" + chars(35, mixed), "AIza" + chars(34, mixed) + " x"},
        {"aws_access_key", "id AKIAIOSFODNN7EXAMPLE.", "AKIAIOSFODNN7EXAMPLEX"},
        {"github_token", "ghp_" + chars(36, mixed), "ghx_" + chars(36, mixed)},
        {"github_fine_grained", "github_pat_" + chars(50, mixed), "github_pat_" + chars(49, mixed)},
        {"slack_token", "xoxb-1234567890-abc", "xoxz-1234567890-abc"},
        {"stripe_key", "sk_live_" + chars(16, mixed), "sk_prod_" + chars(16, mixed)},
        {"gitlab_token", "glpat-" + chars(20, mixed), "glpat-" + chars(19, mixed)},
        {"huggingface_token", "hf_" + chars(30, mixed), "hf_" + chars(29, mixed)},
        {"jwt", "eyJhbGciOiJI.eyJzdWIiOiIx.SflKxwRJSMeKKF2QT4fw", "eyJhbGciOiJI.abcdefghij.SflKxwRJSMeKKF2QT4fw"},
        {"bearer_header", "Authorization: BEARER abcdefghijklmnopqrstuvwxyz==", "Bearer short"},
        {"url_credentials", "https://ann:hunter22@example.com/x", "https://example.com/x"},
        {"secret_query_parameter", "https://x.example/?token=abcdefgh12", "https://x.example/?page=abcdefgh12"},
        {"card_number", "pay 4111 1111 1111 1111 now", "pay 4111 1111 1111 1112 now"},
        {"iban", "GB82 WEST 1234 5698 7654 32", "GB82 WEST 1234 5698 7654 33"},
        {"uk_national_insurance", "NI AB 12 34 56 C", "NI DA 12 34 56 C"},
        {"us_social_security", "ssn 123-45-6789", "ssn 123-45-67890"},
        {"credential_assignment", "PASSWORD = \"hunter2hunter2\"", "password = short"},
        {"email", "mail ann@example.com.", "mail ann@example"},
        {"phone_international", "+44 20 7946 0958", "+1 2 3"},
        {"phone_uk", "call 020 7946 0958", "call 012 345"},
        {"phone_us", "call (415) 555-0132", "call (115) 555-0132"},
        {"uk_postcode", "at SW1A 1AA", "at sw1a 1aa"},
        {"street_address", "221B Baker Street", "221B baker street"},
        {"ipv4", "host 10.0.0.1", "host 127.0.0.1"},
        {"long_token_like", chars(43, mixed), chars(43, "abcdef")},
    };
    ASSERT_EQ(rows.size(), SharePiiScanner::specs().size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const Row &r = rows[i];
        EXPECT_EQ(SharePiiScanner::specs()[i].id, r.id);
        EXPECT_TRUE(anyHit(r.id, r.positive)) << r.id << ": " << qPrintable(r.positive);
        EXPECT_FALSE(anyHit(r.id, r.negative)) << r.id << ": " << qPrintable(r.negative);
    }
}

TEST(SharePiiScanner, OverlapsTiesAndAdjacency) {
    EXPECT_TRUE(SharePiiScanner::scan("").isEmpty());
    EXPECT_TRUE(SharePiiScanner::scan("nothing to see here").isEmpty());

    const auto card = SharePiiScanner::scan("4111 1111 1111 1111");
    ASSERT_EQ(card.size(), 1);
    EXPECT_EQ(card[0], (ShareFinding{"card_number", "card", ShareSeverity::secret, 0, 19}));

    const QString pem = "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEIBb4vfSW1eJ7z3ODMxkA0Rz9lBzY\n-----END EC PRIVATE KEY-----";
    const auto block = SharePiiScanner::scan(pem);
    ASSERT_EQ(block.size(), 1);
    EXPECT_EQ(block[0].detectorId, "private_key_block");
    EXPECT_EQ(block[0].end, pem.size());
    const QString longBody = "-----BEGIN PRIVATE KEY-----\n" + QString(8001, u'A') + "\n-----END PRIVATE KEY-----";
    EXPECT_EQ(ids(longBody).value(0), "private_key_header");

    const QString jwt = "eyJhbGciOiJI.eyJzdWIiOiIx.SflKxwRJSMeKKF2QT4fw";
    for (const QString &word : {QString("Bearer"), QString("BEARER"), QString("bEaReR")})
        EXPECT_EQ(ids(word + " " + jwt), QStringList{"bearer_header"}) << qPrintable(word);
    EXPECT_EQ(ids("https://ann:pass@example.com"), QStringList{"url_credentials"});

    // Same range: the secret detector beats the warning one.
    EXPECT_EQ(ids("github_pat_" + chars(50, mixed)), QStringList{"github_fine_grained"});
    // A hit starting where the kept one ends is kept.
    const auto adjacent = SharePiiScanner::scan("?token=abcdefgh12&key=abcdefgh34");
    ASSERT_EQ(adjacent.size(), 2);
    EXPECT_EQ(adjacent[0].end, adjacent[1].start);

    EXPECT_EQ(ids("0.0.0.0"), QStringList{});
    const auto ip = SharePiiScanner::scan("192.168.1.1");
    ASSERT_EQ(ip.size(), 1);
    EXPECT_EQ(ip[0].severity, ShareSeverity::warn);
    EXPECT_EQ(ids("+1 415 5"), QStringList{});
    EXPECT_EQ(ids("+44 20 7946 0958"), QStringList{"phone_international"});
}

TEST(SharePiiScanner, MaskOffsetsAndSeverity) {
    const QString text = "abcde12345fghij-rest";
    const QList<ShareFinding> f{{"email", "email", ShareSeverity::warn, 0, 5}, {"phone_uk", "phone", ShareSeverity::warn, 10, 15}};
    EXPECT_EQ(SharePiiScanner::mask(text, f), "[redacted: email]12345[redacted: phone]-rest");
    EXPECT_EQ(SharePiiScanner::mask(text, {}), text);
    EXPECT_EQ(SharePiiScanner::placeholder("email"), "[redacted: email]");

    const QString emoji = QString::fromUtf8("a\xF0\x9F\x98\x80" "b");
    EXPECT_EQ((ShareFinding{"x", "k", ShareSeverity::warn, 3, 4}).codePointStart(emoji), 2);
    EXPECT_EQ((ShareFinding{"x", "k", ShareSeverity::warn, 2, 4}).codePointStart(emoji), 2);
    EXPECT_EQ((ShareFinding{"x", "k", ShareSeverity::warn, 2, 9}).codePointEnd(emoji), 3);
    EXPECT_EQ((ShareFinding{"x", "k", ShareSeverity::warn, 0, 2}).text(emoji), QString::fromUtf8("a\xEF\xBF\xBD"));

    EXPECT_EQ(shareSeverityFromRawValue("secret"), ShareSeverity::secret);
    EXPECT_EQ(shareSeverityFromRawValue("warn"), ShareSeverity::warn);
    EXPECT_FALSE(shareSeverityFromRawValue("Secret"));
}

TEST(SharePiiScanner, CaseFoldingRewrite) {
    EXPECT_EQ(caseInsensitivePattern(R"((?<![A-Za-z0-9])bearer[ \t]+[A-Za-z0-9._~+/\-]{20,}=*)"),
              R"((?<![A-Za-z0-9a-zA-Z])[bB][eE][aA][rR][eE][rR][ \t]+[A-Za-z0-9._~+/\-a-zA-Z]{20,}=*)");
    EXPECT_EQ(caseInsensitivePattern(R"((?:ab)\t[^x])"), R"((?:[aA][bB])\t[^xX])");
}

// An engine stopped at a limit never reads as "nothing found"; measured on a long text first.
TEST(SharePiiScanner, LongTextStillFindsItsFindings) {
    const QString text = QString(1'000'000, u'a') + " mail ann@example.com pay 4111 1111 1111 1111";
    const QStringList found = ids(text);
    EXPECT_TRUE(found.contains("email"));
    EXPECT_TRUE(found.contains("card_number"));
    EXPECT_FALSE(found.contains(scanIncompleteDetectorId));
}

// A search the engine gives up on is reported as such, and a risk check counts it as a match.
TEST(SharePiiScanner, EngineLimitIsNeverNothingFound) {
    ShareRegex catastrophic("(*NO_START_OPT)(*NO_AUTO_POSSESS)(*NO_DOTSTAR_ANCHOR)(?:a|aa)+(?:a|aa)+b");
    const QString text(5000, u'a');
    bool any = false;
    const auto outcome = catastrophic.forEachMatch(text, [&](ShareRegex::Match) {
        any = true;
        return true;
    });
    EXPECT_EQ(outcome, ShareRegex::Outcome::engineError);
    EXPECT_FALSE(any);
    EXPECT_TRUE(catastrophic.hasMatch(text));
    EXPECT_FALSE(ShareRegex("b").hasMatch(text));
}

// Published check values: card test numbers and the IBAN registry's examples.
TEST(SharePiiScanner, ValidatorsOnPublishedValues) {
    struct Row {
        const char *validator;
        const char *text;
        bool accepted;
    };
    const QList<Row> rows{
        {"luhn_13_19", "4111 1111 1111 1111", true}, {"luhn_13_19", "5555-5555-5555-4444", true}, {"luhn_13_19", "378282246310005", true},
        {"luhn_13_19", "4222222222222", true}, {"luhn_13_19", "4111111111111112", false}, {"luhn_13_19", "411111111111", false},
        {"iban_mod97", "GB82 WEST 1234 5698 7654 32", true}, {"iban_mod97", "DE89370400440532013000", true},
        {"iban_mod97", "gb82 west 1234 5698 7654 32", true}, {"iban_mod97", "GB82 WEST 1234 5698 7654 23", false},
        {"iban_mod97", "GB82 WEST 1234", false}, {"iban_mod97", "GB82-WEST-1234-5698-7654-32", false},
        {"digits_8_15", "+44 1234 567", true}, {"digits_8_15", "+1 234 567", false}, {"digits_9_11", "020 7946 095", true},
        {"digits_9_11", "020 7946 09581", false},
        {"ipv4_public_looking", "8.8.8.8", true}, {"ipv4_public_looking", "127.1.2.3", false}, {"ipv4_public_looking", "0.1.2.3", false},
        {"ipv4_public_looking", "00.1.2.3", false}, {"ipv4_public_looking", "010.1.2.3", true},
        {"mixed_case_and_digit", "aB3", true}, {"mixed_case_and_digit", "ab3", false}, {"mixed_case_and_digit", "aBc", false},
    };
    for (const Row &r : rows) EXPECT_EQ(SharePiiScanner::validate(r.validator, r.text), r.accepted) << r.validator << " " << r.text;
}
