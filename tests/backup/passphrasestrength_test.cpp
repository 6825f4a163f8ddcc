/*
 * Pins how passphrases are rated: a table of examples fixes the level and the reasons shown for
 * each, a second test fixes the numeric score around the level boundaries, and a third covers
 * labels, raw values and the list of common passwords. The score grows with length and kinds of
 * character, but patterns and common entries can hold a passphrase at weak whatever its score. The
 * examples sit in pairs on either side of a limit, so moving a limit should fail one of them.
 */
#include "backup/passphrasestrength.h"
#include "support/qtprinters.h"

#include <gtest/gtest.h>

using namespace pellix::backup;
using Level = PassphraseAssessment::Level;

namespace {
// These texts are compared whole, so rewording a reason in the library means changing it here too.
// The first is a full sentence, the others are clauses beginning with "it".
const QString tooShort = QStringLiteral("Use at least 8 characters.");
const QString repeatsCharacters = QStringLiteral("it repeats the same characters");
const QString repeatsBlock = QStringLiteral("it repeats a block of characters");
const QString keyboard = QStringLiteral("it contains a keyboard run such as qwerty or 1234");
const QString sequence = QStringLiteral("it contains a sequence such as abcd or 4321");
const QString common = QStringLiteral("it is based on a very common password");
const QString fewKinds = QStringLiteral("it is short or uses few kinds of character");
}  // namespace

// Rows are checked independently, and the trace names the one that failed. An empty reasons list
// is itself an expectation: fair and strong rows must give no reason.
TEST(PassphraseStrengthTest, LevelsAndReasons) {
    struct Row {
        const char *name;
        QString passphrase;
        Level level;
        QStringList reasons;
    };
    // Characters are counted as a reader sees them: "abcdefe" plus U+0301 is eight code units but
    // seven characters, hence too short. A common entry stays weak with up to four more letters,
    // so "monkeyzzab" is weak, while "Monkeyzqxbw" has five more and is fair at 11 + 2 = 13.
    // "5unsh!n3" is read as sunshine. A keyboard run needs five keys (qwert, not wert), but four
    // characters are enough for abcd or aaaa.
    const Row rows[] = {
        {"empty", QString(), Level::tooShort, {tooShort}},
        {"seven characters", QStringLiteral("Xq7#vLp"), Level::tooShort, {tooShort}},
        {"eight accented letters", QStringLiteral("\u00e9\u00e0\u00fc\u00f6\u00e7\u00f1\u00e5\u00f8"), Level::weak, {fewKinds}},
        {"eight ideographs", QStringLiteral("\u6c34\u706b\u6728\u91d1\u571f\u65e5\u6708\u5c71"), Level::weak, {fewKinds}},
        {"seven letters and a combining accent", QStringLiteral("abcdefe\u0301"), Level::tooShort, {tooShort}},
        {"eight plain letters", QStringLiteral("mvkqzrwt"), Level::weak, {fewKinds}},
        {"a list entry of eight", QStringLiteral("football"), Level::weak, {common}},
        {"a list entry with case and digits that would be fair", QStringLiteral("Sunshine2024!!"), Level::weak, {common}},
        {"an entry followed by digits and symbols", QStringLiteral("princess#1987"), Level::weak, {common}},
        {"an entry of six followed by four letters", QStringLiteral("monkeyzzab"), Level::weak, {common}},
        {"an entry of six followed by five letters", QStringLiteral("Monkeyzqxbw"), Level::fair, {}},
        {"look-alike spelling", QStringLiteral("5unsh!n3"), Level::weak, {common}},
        {"our own name", QStringLiteral("Pellix2026"), Level::weak, {common}},
        {"two entries with a filler between", QStringLiteral("dragon-my-tiger"), Level::weak, {common}},
        {"two entries written together, within four", QStringLiteral("batmanroot"), Level::weak, {common}},
        {"two entries written together, beyond four", QStringLiteral("dragontiger"), Level::weak, {fewKinds}},
        {"an entry and unknown words", QStringLiteral("dragon-velvet-quorum"), Level::strong, {}},
        {"four ordinary words", QStringLiteral("velvet quorum plinth gusto"), Level::strong, {}},
        {"four short words, 16 characters", QStringLiteral("fog hut jar kiln"), Level::strong, {}},
        {"four short words, 15 characters", QStringLiteral("fog hut jar kil"), Level::fair, {}},
        {"three words", QStringLiteral("fog hut jarkiln"), Level::fair, {}},
        {"keyboard run forward", QStringLiteral("Zm9@qwert#Lp"), Level::weak, {keyboard}},
        {"keyboard run reversed", QStringLiteral("Zm9@trewq#Lp"), Level::weak, {keyboard}},
        {"four keys are no run", QStringLiteral("Zm9@wert#Lp8"), Level::fair, {}},
        {"alphabet run", QStringLiteral("Zm9@abcd#Lp"), Level::weak, {sequence}},
        {"digit run down", QStringLiteral("Zm@4321#Lpx"), Level::weak, {sequence}},
        {"four identical in a row", QStringLiteral("Zm9@aaaa#Lp"), Level::weak, {repeatsBlock}},
        {"three identical in a row", QStringLiteral("Zm9@aaa#Lpx"), Level::fair, {}},
        {"a repeated block", QStringLiteral("xK3!xK3!xK3!"), Level::weak, {repeatsBlock}},
        {"few distinct characters", QStringLiteral("abababababababab"), Level::weak, {repeatsCharacters, repeatsBlock}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const PassphraseAssessment a = PassphraseStrength::assess(row.passphrase);
        // The levels are compared as ints so that a failure prints plain numbers, with the score
        // beside them.
        EXPECT_EQ(int(a.level), int(row.level)) << "score " << PassphraseStrength::score(row.passphrase);
        // The order of the reasons counts too: "abababababababab" must name the repeated
        // characters before the repeated block.
        EXPECT_EQ(a.reasons, row.reasons);
        EXPECT_EQ(a.meetsMinimum(), row.level != Level::tooShort);
        // Only weak warns. A passphrase that is too short fails the minimum instead, and does not
        // warn as well.
        EXPECT_EQ(a.shouldWarn(), row.level == Level::weak);
    }
}

// In these examples the score is one point per character plus two for each kind beyond the first.
// In the last, 30 lower-case letters give 20 + 10 / 2 = 25.
TEST(PassphraseStrengthTest, ScoreBoundaries) {
    // Length and kinds only.
    EXPECT_DOUBLE_EQ(PassphraseStrength::score(QStringLiteral("mvkqzrwt")), 8);
    // 11 letters with upper and lower case: 11 + 2 = 13, fair.
    const QString thirteen = QStringLiteral("mvKqzrwtjhg");
    EXPECT_DOUBLE_EQ(PassphraseStrength::score(thirteen), 13);
    EXPECT_EQ(PassphraseStrength::assess(thirteen).level, Level::fair);
    // One letter fewer gives 10 + 2 = 12, the highest weak score, so fair begins at 13.
    const QString justUnder = QStringLiteral("mvKqzrwtjh");
    EXPECT_DOUBLE_EQ(PassphraseStrength::score(justUnder), 12);
    EXPECT_EQ(PassphraseStrength::assess(justUnder).level, Level::weak);
    // 18 characters, three kinds: 18 + 4 = 22, strong.
    const QString twentyTwo = QStringLiteral("mvKqzrwtjhgPxcnbf7");
    EXPECT_DOUBLE_EQ(PassphraseStrength::score(twentyTwo), 22);
    EXPECT_EQ(PassphraseStrength::assess(twentyTwo).level, Level::strong);
    // Dropping the final digit loses a character and also a kind: 17 + 2 = 19, three points less
    // than above, which is only fair.
    const QString twentyOne = QStringLiteral("mvKqzrwtjhgPxcnbf");
    EXPECT_DOUBLE_EQ(PassphraseStrength::score(twentyOne), 19);
    EXPECT_EQ(PassphraseStrength::assess(twentyOne).level, Level::fair);
    // Past 20 characters each counts half, up to 40.
    EXPECT_DOUBLE_EQ(PassphraseStrength::score(QStringLiteral("mvkqzrwtjhgpxcnbfdlsyeoiuamvkq")), 25);
}

TEST(PassphraseStrengthTest, LabelsAndTheCommonList) {
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ((PassphraseAssessment{Level::tooShort, {}}).label(), QStringLiteral("Too short"));
    EXPECT_EQ((PassphraseAssessment{Level::weak, {}}).label(), QStringLiteral("Weak"));
    EXPECT_EQ((PassphraseAssessment{Level::fair, {}}).label(), QStringLiteral("Fair"));
    EXPECT_EQ((PassphraseAssessment{Level::strong, {}}).label(), QStringLiteral("Strong"));
    EXPECT_EQ(PassphraseAssessment::levelFromRawValue(3), Level::strong);
    // Raw values run up to 3 for strong; numbers outside the range give no level instead of being
    // clamped to the nearest one.
    EXPECT_EQ(PassphraseAssessment::levelFromRawValue(4), std::nullopt);
    EXPECT_EQ(PassphraseAssessment::levelFromRawValue(-1), std::nullopt);

    const auto &list = PassphraseStrength::commonPasswords();
    // Adding or removing an entry means updating this count.
    EXPECT_EQ(list.size(), 114u);
    EXPECT_TRUE(list.contains(QStringLiteral("pellix")));
    for (const QString &entry : list) {
        EXPECT_GE(entry.size(), 3) << entry.toStdString();
        EXPECT_LE(entry.size(), 13) << entry.toStdString();
        // Entries must be lower case, although passphrases match in other cases too, as
        // "Sunshine2024!!" does in the table above.
        EXPECT_EQ(entry, entry.toLower());
        for (const QChar c : entry) EXPECT_LT(c.unicode(), 0x80) << entry.toStdString();
    }
}
