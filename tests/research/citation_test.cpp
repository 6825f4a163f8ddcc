/*
 * Feeds answer texts and sets of allowed source ids to CitationValidator::validate and checks its
 * three results together: the rewritten text, the cited ids, and the original sentences that held
 * a bad citation. Square brackets around up to three digits count as a citation, which passes when
 * its number is in the allowed set. Other bracketed text, such as `[1, 2]` or `[1234]`, is left as
 * it stands and reported nowhere.
 */
#include "research/citationvalidator.h"

#include <gtest/gtest.h>

using namespace pellix::research;

TEST(CitationValidator, ReplacesBadCitationsAndKeepsTheirSentences) {
    const struct {
        const char *text;
        QSet<std::int64_t> allowed;
        const char *expected;
        QList<std::int64_t> cited;
        QStringList unverified;
    } table[] = {
        {"Paris is the capital [1]. It has 2 million people [5]! Tourism is big [2].", {1, 2},
         "Paris is the capital [1]. It has 2 million people [unverified]! Tourism is big [2].", {1, 2},
         {"It has 2 million people [5]!"}},
        {"Twice [7] and [7] here.", {1}, "Twice [unverified] and [unverified] here.", {}, {"Twice [7] and [7] here."}},
        {"One [4]. Two [5]. One [4].", {}, "One [unverified]. Two [unverified]. One [unverified].", {},
         {"One [4].", "Two [5]."}},
        {"a [3] b [1] c [3]", {1, 3}, "a [3] b [1] c [3]", {1, 3}, {}},
        {"  First [8] and no end", {}, "  First [unverified] and no end", {}, {"First [8] and no end"}},
        {"Sales rose 2.5% [9].", {}, "Sales rose 2.5% [unverified].", {}, {"5% [9]."}},
        {"Zero [0]. Padded [007].", {7}, "Zero [unverified]. Padded [007].", {7}, {"Zero [0]."}},
        {"Ignored [1234] [1, 2] [ 3 ] [x].", {}, "Ignored [1234] [1, 2] [ 3 ] [x].", {}, {}},
        {"line one [2]\nline two [6]", {2}, "line one [2]\nline two [unverified]", {2}, {"line two [6]"}},
        {"", {1}, "", {}, {}},
    };
    // A sentence is reported once, however many bad markers it holds or however often it recurs:
    // `One [4].` comes twice in its row and is listed once. A full stop inside a number also
    // splits, so `2.5% [9].` is reported as `5% [9].`.
    for (const auto &row : table) {
        const CitationCheck check = CitationValidator::validate(QString::fromUtf8(row.text), row.allowed);
        EXPECT_EQ(check.text, QString::fromUtf8(row.expected)) << row.text;
        EXPECT_EQ(check.cited, row.cited) << row.text;
        EXPECT_EQ(check.unverified, row.unverified) << row.text;
    }
}

TEST(CitationValidator, DigitsOfOtherScriptsAreCitationsThatNeverMatch) {
    // Arabic-Indic one: matched by the digit class, read as no number.
    const QString text = QStringLiteral("Claim [\u0661]. Fine [1].");
    const CitationCheck check = CitationValidator::validate(text, {1});
    EXPECT_EQ(check.text, QStringLiteral("Claim [unverified]. Fine [1]."));
    EXPECT_EQ(check.cited, (QList<std::int64_t>{1}));
    EXPECT_EQ(check.unverified, QStringList{QStringLiteral("Claim [\u0661].")});
}

TEST(CitationValidator, ReplacementsFromTheEndKeepEarlierRanges) {
    QString text;
    QString expected;
    for (int i = 0; i < 50; ++i) {
        // Even i cite 900 to 908 and odd i cite 1, so 25 of the 50 sentences are bad. `[900]` has
        // 5 characters and `[unverified]` has 12, so replacing from the front would shift the
        // later matches by 7 each time.
        text += QStringLiteral("S%1 [%2]. ").arg(i).arg(i % 2 ? 1 : 900 + i % 10);
        expected += QStringLiteral("S%1 %2. ").arg(i).arg(i % 2 ? QStringLiteral("[1]") : QStringLiteral("[unverified]"));
    }
    const CitationCheck check = CitationValidator::validate(text, {1});
    EXPECT_EQ(check.text, expected);
    EXPECT_EQ(check.unverified.size(), 25);
}
