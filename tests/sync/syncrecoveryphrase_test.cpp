/*
 * Checks the 24-word recovery phrase that stands for 32 bytes of entropy. The words carry 24 x 11
 * = 264 bits: 256 of entropy and 8 of checksum. Text is normalised first, then parse checks the
 * word count, the words and the checksum, and names what went wrong. Python's mnemonic package
 * confirms the encoding for random entropies, and the last test covers the positions a user is
 * asked to confirm and the comparison of the answers.
 */
#include "sync/syncrecoveryphrase.h"

#include "oracle.h"

#include <gtest/gtest.h>

using namespace pellix::sync;
using P = SyncRecoveryPhrase;

namespace {

// Zero entropy gives index 0, "abandon", 23 times. The last word holds 3 entropy bits and the 8
// checksum bits; SHA-256 of 32 zero bytes starts with 0x66, so its index is 102, "art".
const QString zeroText = QStringLiteral(
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
    "abandon abandon abandon abandon abandon abandon abandon abandon art");

// parse returns a variant in which monostate means success and hands the phrase out through the
// pointer. This turns a diagnosis into nullopt, for tests that only want the phrase.
std::optional<P> parsed(const QString &text) {
    std::optional<P> p;
    return std::holds_alternative<std::monostate>(P::parse(text, &p)) ? p : std::nullopt;
}

}  // namespace

TEST(SyncRecoveryPhrase, AllZeroVectorAndSpacing) {
    const P zero = P::generate(QByteArray(32, '\0'));
    EXPECT_EQ(zero.text(), zeroText);
    EXPECT_EQ(P::wordList().size(), 2048);
    EXPECT_EQ(parsed(zeroText)->entropy(), QByteArray(32, '\0'));

    // Capitals, several blanks, tabs, line breaks, no-break and ideographic spaces.
    QString messy = QStringLiteral("  ") + zeroText.toUpper();
    // Two blanks and the seven letters of the first word come before it, so index 9 is the first
    // gap between words. One blank becomes a run of five different space characters.
    messy.replace(9, 1, QStringLiteral(" \t\n\r\u00a0"));
    messy.replace(QStringLiteral("ABANDON ART"), QStringLiteral("Abandon\u3000\u2028aRt  "));
    const auto p = parsed(messy);
    ASSERT_TRUE(p) << messy.toStdString();
    EXPECT_EQ(p->entropy(), QByteArray(32, '\0'));
    EXPECT_EQ(P::canonicalText(messy), zeroText);
    EXPECT_EQ(P::normalise(QStringLiteral("\tA\u00a0b\n")), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));

    QString printed;
    QDebug(&printed) << zero;
    EXPECT_EQ(printed.trimmed(), QStringLiteral("SyncRecoveryPhrase(<hidden>)"));
    EXPECT_EQ(zero.toString(), QStringLiteral("SyncRecoveryPhrase(<hidden>)"));
}

TEST(SyncRecoveryPhrase, ParseDiagnoses) {
    QStringList words = zeroText.split(QLatin1Char(' '));
    // Gives -1 for a result other than a wrong count, so that an empty text, whose count is 0,
    // can't be mistaken for one.
    auto count = [](const QString &t) {
        const auto r = P::parse(t);
        return std::holds_alternative<P::WrongWordCount>(r) ? std::get<P::WrongWordCount>(r).count : -1;
    };
    EXPECT_EQ(count(words.mid(1).join(QLatin1Char(' '))), 23);
    EXPECT_EQ(count(zeroText + QStringLiteral(" abandon")), 25);
    EXPECT_EQ(count(QString()), 0);
    EXPECT_EQ(count(QStringLiteral(" \t\n")), 0);

    QStringList misspelt = words;
    misspelt[2] = QStringLiteral("abandn");
    misspelt[9] = QStringLiteral("zzzz");
    const auto unknown = P::parse(misspelt.join(QLatin1Char(' ')));
    ASSERT_TRUE(std::holds_alternative<P::UnknownWord>(unknown));
    // Two words are misspelt, and the one reported is the earlier, counted from zero.
    EXPECT_EQ(std::get<P::UnknownWord>(unknown).position, 2);
    QStringList prefix = words;
    // Four letters are enough to single out a word in this list, but a prefix isn't completed: the
    // word must be written in full.
    prefix[0] = QStringLiteral("aban");
    EXPECT_TRUE(std::holds_alternative<P::UnknownWord>(P::parse(prefix.join(QLatin1Char(' ')))));

    // "art" is index 102: another word with the same first 3 of its 11 bits keeps the entropy.
    QStringList wrongSum = words;
    // Index 102 is 000 01100110 in bits and 103 is 000 01100111, so the checksum reads 0x67 where
    // 0x66 is due.
    wrongSum[23] = P::wordList()[103];
    EXPECT_TRUE(std::holds_alternative<P::BadChecksum>(P::parse(wrongSum.join(QLatin1Char(' ')))));
}

// python3-mnemonic's to_mnemonic over 1,000 random entropies.
TEST(SyncRecoveryPhrase, WordsMatchPythonMnemonic) {
    std::vector<QByteArray> entropies;
    QByteArray input;
    for (int i = 0; i < 1000; ++i) {
        entropies.push_back(SyncCrypto::randomBytes(32));
        input += entropies.back().toHex() + '\n';
    }
    const QByteArray script = "import sys\nfrom mnemonic import Mnemonic\nm = Mnemonic('english')\n"
                              "for line in sys.stdin:\n  print(m.to_mnemonic(bytes.fromhex(line.strip())))\n";
    const QList<QByteArray> lines = runOracle({QStringLiteral("-c"), QString::fromLatin1(script)}, input).split('\n');
    ASSERT_GE(lines.size(), 1000);
    for (int i = 0; i < 1000; ++i) {
        const P p = P::generate(entropies[std::size_t(i)]);
        ASSERT_EQ(p.text(), QString::fromLatin1(lines[i]));
        // The Python text is also read back, so both directions are compared with an outside
        // implementation and not just with each other.
        ASSERT_EQ(parsed(QString::fromLatin1(lines[i]))->entropy(), entropies[std::size_t(i)]);
    }
}

TEST(SyncRecoveryPhrase, CheckPositionsAndVerify) {
    for (int round = 0; round < 20; ++round) {
        const auto pos = P::randomCheckPositions();
        ASSERT_EQ(pos.size(), 3u);
        // Strictly rising positions are also distinct ones, so no word is asked for twice.
        EXPECT_TRUE(pos[0] < pos[1] && pos[1] < pos[2] && pos[2] < 24 && pos[0] >= 0);
    }
    // The second 5 is a repeat and is dropped. 5, 1 and 23 complete the three with the fourth
    // draw, and come back sorted as 1, 5, 23.
    int draws[] = {5, 5, 1, 23, 1};
    int next = 0;
    EXPECT_EQ(P::randomCheckPositions(3, [&](int bound) {
                  EXPECT_EQ(bound, 24);
                  return draws[next++];
              }),
              (std::vector<int>{1, 5, 23}));
    EXPECT_TRUE(P::randomCheckPositions(0, [](int) { return 0; }).empty());

    const P p = P::generate(SyncCrypto::randomBytes(32));
    const QStringList &w = p.wordsList();
    // An answer may differ in case and outer blanks, but has to come to exactly one word: the
    // right word typed twice fails on the next line.
    EXPECT_TRUE(p.verify({0, 5, 23}, {w[0].toUpper(), QStringLiteral("  ") + w[5] + QStringLiteral("\t"), w[23]}));
    EXPECT_FALSE(p.verify({0, 5, 23}, {w[0], w[5] + QStringLiteral(" ") + w[5], w[23]}));
    // A random phrase can have the same word in its first two places. Then w[1] would be a right
    // answer, so a text that matches no word takes its place.
    EXPECT_FALSE(p.verify({0, 5, 23}, {w[1] == w[0] ? QStringLiteral("zoo-not") : w[1], w[5], w[23]}));
    // Position 24 is one past the last word and gives false instead of reading out of range. Lists
    // of unequal length fail as well, and so do two empty ones, since otherwise confirming nothing
    // would count as a pass.
    EXPECT_FALSE(p.verify({0, 5, 24}, {w[0], w[5], w[23]}));
    EXPECT_FALSE(p.verify({0, 5}, {w[0], w[5], w[23]}));
    EXPECT_FALSE(p.verify({}, {}));
}
