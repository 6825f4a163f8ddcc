#include "text/textutil.h"

#include "support/testsupport.h"

#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QTextBoundaryFinder>

#include <unicode/ubrk.h>

#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace pellix::text;

namespace {
struct TextCase {
    const char *name;
    QString text;
    qsizetype graphemes;
    qsizetype scalars;
    qsizetype utf16;
};
}  // namespace

TEST(TextUtil, GraphemeScalarAndUnitCounts) {
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");  // 👨‍👩‍👧
    const QString flagGB = QString::fromUtf8("\xF0\x9F\x87\xAC\xF0\x9F\x87\xA7");                                      // 🇬🇧
    const QString thumbsTone = QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");                                  // 👍🏽
    const QString eAcute = QString::fromUtf8("e\xCC\x81");                                                             // e + combining acute
    const QString loneHigh = QString(QChar(0xD83D)) + QLatin1String("x");
    const TextCase cases[] = {
        {"empty", QString(), 0, 0, 0},
        {"ascii", QStringLiteral("abc"), 3, 3, 3},
        {"crlf is one cluster", QStringLiteral("a\r\nb"), 3, 4, 4},
        {"surrogate pair", QString::fromUtf8("\xF0\x9F\x98\x80"), 1, 1, 2},
        {"zwj family", family, 1, 5, 8},
        {"two flags", flagGB + flagGB, 2, 4, 8},
        {"skin tone", thumbsTone, 1, 2, 4},
        {"combining mark", eAcute, 1, 2, 2},
        {"unpaired surrogate", loneHigh, 2, 2, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(graphemeCount(c.text), c.graphemes);
        EXPECT_EQ(unicodeScalarCount(c.text), c.scalars);
        EXPECT_EQ(c.text.size(), c.utf16);
    }
}

namespace {
qsizetype finderCount(const QString &s) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

// ICU's character break iterator, one for the whole test binary's thread.
qsizetype icuCount(const QString &s) {
    thread_local UBreakIterator *it = [] {
        UErrorCode status = U_ZERO_ERROR;
        return ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    }();
    UErrorCode status = U_ZERO_ERROR;
    ubrk_setText(it, reinterpret_cast<const UChar *>(s.utf16()), int32_t(s.size()), &status);
    if (U_FAILURE(status)) return -1;
    qsizetype count = 0;
    ubrk_first(it);
    while (ubrk_next(it) != UBRK_DONE) ++count;
    return count;
}

QString scalar(char32_t c) { return QString::fromUcs4(&c, 1); }
}  // namespace

// The count takes a shortcut for most scripts; it must land where both break finders do.
TEST(TextUtil, GraphemeCountAgreesWithTheBreakFinders) {
    const QString zwj = scalar(0x200D);
    const struct {
        const char *name;
        QString text;
        qsizetype graphemes;
    } cases[] = {
        {"ascii", QStringLiteral("Hello, world!"), 13},
        {"ascii with controls", QStringLiteral("a\tb\x01\x7F"), 5},
        {"crlf", QStringLiteral("a\r\nb\n\rc\r\n\r\n"), 8},
        {"cr alone at the end", QStringLiteral("ab\r"), 3},
        {"latin with precomposed letters", QStringLiteral("Größe déjà ŒŸ ǅ"), 15},
        {"cyrillic", QStringLiteral("Привет, мир"), 11},
        {"cyrillic titlo joins", QStringLiteral("Б\u0483б"), 2},
        {"greek and armenian", QStringLiteral("Ωμέγα Բարեւ"), 11},
        {"cjk and kana", QStringLiteral("你好世界，ひらがなカタカナ。"), 14},
        {"kana voicing mark joins", QStringLiteral("か\u3099き"), 2},
        {"halfwidth voicing mark joins", QStringLiteral("\uFF76\uFF9E"), 1},
        {"fullwidth and halfwidth", QStringLiteral("ＡＢ１ｱｲ"), 5},
        {"hangul syllables", QStringLiteral("한국어 문장"), 6},
        {"hangul syllable and a trailing jamo", QStringLiteral("가\u11A8"), 1},
        {"hangul jamo", QStringLiteral("\u1100\u1161\u11A8\u1100"), 2},
        {"emoji", scalar(0x1F600) + scalar(0x1F680) + scalar(0x1F44D), 3},
        {"skin tones", scalar(0x1F44D) + scalar(0x1F3FD) + scalar(0x1F44B) + scalar(0x1F3FF), 2},
        {"skin tone alone", scalar(0x1F3FB) + u'a', 2},
        {"presentation selector", QStringLiteral("\u26A0\uFE0F\u2705\u2764\uFE0F"), 3},
        {"keycap", QStringLiteral("1\uFE0F\u20E3#\uFE0F\u20E3"), 2},
        {"zwj sequences", scalar(0x1F469) + zwj + scalar(0x1F4BB) + scalar(0x1F3F3) + QStringLiteral("\uFE0F") + zwj +
                              scalar(0x1F308), 2},
        {"zwj after a letter", u'a' + zwj + scalar(0x1F600), 2},
        {"flags", scalar(0x1F1EC) + scalar(0x1F1E7) + scalar(0x1F1EB) + scalar(0x1F1F7) + scalar(0x1F1E9), 3},
        {"combining marks", QStringLiteral("e\u0301a\u0308\u0323o"), 3},
        {"mark first", QStringLiteral("\u0301a"), 2},
        {"mark after a control", QStringLiteral("\t\u0301\u0302a"), 3},
        {"mark after a line break", QStringLiteral("\r\n\u0301"), 2},
        {"mark after a hangul syllable", QStringLiteral("가\u0301"), 1},
        {"prepended mark", QStringLiteral("\u0600\u0661"), 1},
        {"devanagari", QStringLiteral("नमस्ते"), 3},
        {"joiner and non-joiner", QStringLiteral("a\u200Cb\u200Dc"), 3},
        {"soft hyphen and other format characters", QStringLiteral("a\u00ADb\u200Bc\u2060d"), 7},
        {"c1 control", QStringLiteral("a\u0085\u0301"), 3},
        {"supplementary ideographs", scalar(0x20000) + scalar(0x2A6D6) + scalar(0x30000), 3},
        {"lone high surrogate", QString(QChar(0xD83D)) + QStringLiteral("ab"), 3},
        {"lone low surrogate", QStringLiteral("a") + QChar(0xDE00) + QStringLiteral("b"), 3},
        {"reversed pair", QString(QChar(0xDE00)) + QChar(0xD83D), 2},
        {"high surrogate at the end", QStringLiteral("\u0416") + QChar(0xD83D), 2},
        {"mixed", QStringLiteral("Привет 你好 ") + scalar(0x1F44D) + scalar(0x1F3FD) + QStringLiteral(" ok\r\n"), 15},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(finderCount(c.text), c.graphemes);
        EXPECT_EQ(icuCount(c.text), c.graphemes);
        EXPECT_EQ(graphemeCount(c.text), c.graphemes);
    }
}

// Every code point beside a neighbour of every cluster class (a letter, controls, line breaks,
// a pictograph, a pictograph's ZWJ on either side, both kinds of Hangul syllable and the three
// jamo, a mark, a spacing mark, a prepended mark, a joiner, a regional indicator), within a
// Devanagari conjunct, and beside itself: a code point the count misjudges joins or parts one of
// them where ICU's break iterator does not.
TEST(TextUtil, GraphemeCountAgreesBesideEveryCodePoint) {
    const QString neighbours[] = {QStringLiteral("a"), QStringLiteral("\t"), QStringLiteral("\r"), QStringLiteral("\n"),
                                  scalar(0x1F44D), QStringLiteral("\uAC00"), QStringLiteral("\uAC01"), QStringLiteral("\u0301"),
                                  scalar(0x1F44D) + QStringLiteral("\u200D"), QStringLiteral("\u200D") + scalar(0x1F44D),
                                  QStringLiteral("\u1100"), QStringLiteral("\u1161"), QStringLiteral("\u11A8"), QStringLiteral("\u0903"),
                                  QStringLiteral("\u0600"), QStringLiteral("\u200D"), scalar(0x1F1E6)};
    int wrong = 0;
    for (char32_t c = 0; c <= 0x10FFFF && wrong < 20; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const QString one = scalar(c);
        QString text = one;
        for (const QString &n : neighbours) text += n + one + n + one + one;
        // Within a conjunct: a mark between a consonant and its virama, or a consonant after one.
        text += QStringLiteral("\u0915") + one + QStringLiteral("\u094D\u0915\u094D") + one + QStringLiteral("\u094D") + one;
        const qsizetype ours = graphemeCount(text), icu = icuCount(text);
        if (ours != icu) {
            ++wrong;
            ADD_FAILURE() << "U+" << std::hex << unsigned(c) << std::dec << ": " << ours << " clusters, ICU " << icu;
        }
    }
}

// Under the ICU this project builds with (Debian's 72) the count walks its own table: the
// tests above then judge the walk, not the break iterator it falls back on.
TEST(TextUtil, GraphemeCountWalksItsTableUnderThisIcu) { EXPECT_TRUE(graphemeCountByTable()); }

// Runs of code points of every cluster class in every order, as ICU's break iterator parts
// them: the rules that look back past the code point before (a pictograph's ZWJ sequence, pairs
// of regional indicators, conjuncts of linking consonants across a virama) and those that join
// across classes (Hangul, prepended marks, spacing marks after anything but a control), lone
// surrogates among them.
TEST(TextUtil, GraphemeCountAgreesOverRunsOfEveryClass) {
    const char32_t pool[] = {U'a',    0x0E01,  0x4E00,  0x1F600, 0x2764,  0x00A9,  0x1F44D, U'\r',  U'\n',  U'\t',
                             0x0085,  0x200B,  0x0301,  0xFE0F,  0x1F3FB, 0x094D,  0x200D,  0x200D,  0x1F1E6, 0x1F1E7,
                             0x0600,  0x110BD, 0x0903,  0x0E33,  0x1100,  0x1161,  0x11A8,  0xAC00,  0xAC01,  0xD83D,
                             0xDE00,  0x0915,  0x0937,  0x1F9D1, 0x1F3F3, 0x1F308, 0x20E3,  U'1',    0x1F1EC, 0x1F3FF,
                             0x094D,  0x093C,  0x0902,  0x093F,  0x0995,  0x09CD,  0x0BCD,  0x0B95,  0x0A95,  0x0ACD};
    quint32 seed = 20240611;
    const auto next = [&](quint32 bound) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % bound;
    };
    int wrong = 0;
    for (int run = 0; run < 200000 && wrong < 20; ++run) {
        QString text;
        for (quint32 n = 1 + next(12); n > 0; --n) {
            const char32_t c = pool[next(std::size(pool))];
            if (c >= 0xD800 && c <= 0xDFFF) text += QChar(char16_t(c));  // alone
            else text += scalar(c);
        }
        const qsizetype ours = graphemeCount(text), icu = icuCount(text);
        if (ours != icu) {
            ++wrong;
            QString units;
            for (const QChar u : text) units += QStringLiteral(" %1").arg(u.unicode(), 4, 16, QLatin1Char('0'));
            ADD_FAILURE() << qPrintable(units) << ": " << ours << " clusters, ICU " << icu;
        }
    }
}

// The scripts the table leaves to the break iterator, alone and followed by what a reply puts
// after a word: a space, an emoji with a skin tone, a line break. Qt's finder agrees where it
// keeps to extended grapheme clusters (`finderToo`); over Thai, the Indic scripts and Khmer it runs
// syllable rules of its own, which join a Tamil or Khmer syllable's clusters and part a mark, a
// skin tone, a CR LF or even a surrogate pair written after them, and it parts a flag after a ZWJ
// sequence. Every prefix of each text ends on a boundary and counts what was asked.
TEST(TextUtil, GraphemeClustersOfScriptsOffTheTable) {
    const QString zwj = scalar(0x200D);
    const QString tail = QStringLiteral(" ") + scalar(0x1F44D) + scalar(0x1F3FD) + QStringLiteral("\r\n");  // three clusters
    const struct {
        const char *name;
        QString text;
        qsizetype graphemes;
        bool finderToo;
    } cases[] = {
        {"thai", QStringLiteral("สวัสดีครับ"), 7, true},
        {"thai sara am", QStringLiteral("กำลัง"), 3, true},
        {"thai, then a tail", QStringLiteral("สวัสดี") + tail, 4 + 3, false},
        {"thai, then an emoji", QStringLiteral("ก") + scalar(0x1F600), 2, false},
        {"a mark after thai", QStringLiteral("ก\u0301ข"), 2, false},
        {"devanagari conjuncts", QStringLiteral("नमस्ते हिन्दी"), 3 + 1 + 2, true},
        {"devanagari, then a tail", QStringLiteral("नमस्ते") + tail, 3 + 3, false},
        {"tamil", QStringLiteral("வணக்கம்"), 5, false},
        {"tamil, then a tail", QStringLiteral("வணக்கம்") + tail, 5 + 3, false},
        {"khmer", QStringLiteral("ភាសាខ្មែរ"), 5, false},
        {"khmer, then a tail", QStringLiteral("ស្រី") + tail, 2 + 3, false},
        {"arabic with marks", QStringLiteral("مَرْحَبًا"), 5, true},
        {"arabic, then a tail", QStringLiteral("مَرْحَبًا") + tail, 5 + 3, true},
        {"hangul jamo", QStringLiteral("\u1100\u1161\u11A8\u1100\u1161 \u1100"), 4, true},
        {"emoji zwj sequences", scalar(0x1F469) + zwj + scalar(0x1F4BB) + scalar(0x1F468) + zwj + scalar(0x1F469) + zwj +
                                    scalar(0x1F467) + tail, 2 + 3, true},
        {"zwj sequence with a skin tone", scalar(0x1F9D1) + scalar(0x1F3FF) + zwj + scalar(0x1F680) + scalar(0x1F3F3) +
                                              QStringLiteral("\uFE0F") + zwj + scalar(0x1F308), 2, true},
        {"flags", scalar(0x1F1EC) + scalar(0x1F1E7) + scalar(0x1F1EB) + scalar(0x1F1F7) + scalar(0x1F1E9), 3, true},
        {"skin tones", scalar(0x1F44D) + scalar(0x1F3FD) + scalar(0x1F44B) + scalar(0x1F3FF) + zwj, 2, true},
        {"a flag after a zwj sequence", scalar(0x1F469) + zwj + scalar(0x1F467) + scalar(0x1F1EC) + scalar(0x1F1E7), 2, false},
        {"crlf beside marks", QStringLiteral("e\u0301\u0302\r\n\u0301\u200Dx"), 4, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(icuCount(c.text), c.graphemes);
        EXPECT_EQ(graphemeCount(c.text), c.graphemes);
        EXPECT_EQ(finderCount(c.text) == c.graphemes, c.finderToo) << "the finder counts " << finderCount(c.text);
        for (qsizetype n = 1; n <= c.graphemes; ++n) {
            const QString prefix = graphemePrefix(c.text, n);
            EXPECT_TRUE(c.text.startsWith(prefix));
            EXPECT_EQ(graphemeCount(prefix), n) << "prefix of " << n;
            EXPECT_FALSE(prefix.back().isHighSurrogate() || (prefix.back() == u'\r' && c.text.mid(prefix.size(), 1) == u"\n"))
                << "prefix of " << n << " ends inside a cluster";
        }
    }
}

TEST(TextUtil, GraphemePrefixNeverSplitsACluster) {
    const QString flag = QString::fromUtf8("\xF0\x9F\x87\xAC\xF0\x9F\x87\xA7");
    const QString s = QStringLiteral("a") + flag + QStringLiteral("\r\nz");
    EXPECT_EQ(graphemePrefix(s, 0), QString());
    EXPECT_EQ(graphemePrefix(s, 1), QStringLiteral("a"));
    EXPECT_EQ(graphemePrefix(s, 2), QStringLiteral("a") + flag);
    EXPECT_EQ(graphemePrefix(s, 3), QStringLiteral("a") + flag + QStringLiteral("\r\n"));
    EXPECT_EQ(graphemePrefix(s, 99), s);
}

TEST(TextUtil, GraphemePrefixOfALongTextMatchesTheWholeTextsBoundaries) {
    // Clusters of hundreds of units, and long texts of short ones.
    const QString acute = QString(QChar(0x0301));
    const QString skin = QString::fromUtf8("\xF0\x9F\x8F\xBB");            // an emoji modifier (two units)
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");  // ZWJ sequence
    const QString flag = QString::fromUtf8("\xF0\x9F\x87\xAC\xF0\x9F\x87\xA7");
    QStringList texts;
    texts << QStringLiteral("e") + acute.repeated(100) + QStringLiteral("f") + acute.repeated(300) + QStringLiteral("g");
    texts << (QStringLiteral("ab") + skin + family + flag + QStringLiteral("\r\n")).repeated(200);
    texts << QStringLiteral("x").repeated(17) + QStringLiteral("\U0001F44D") + skin + QStringLiteral("y").repeated(5000);
    // The n-th boundary of a break iterator of its own over the whole text.
    const auto reference = [](const QString &s, qsizetype n) {
        UErrorCode status = U_ZERO_ERROR;
        UBreakIterator *it = ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar *>(s.utf16()), int32_t(s.size()), &status);
        int32_t pos = 0;
        for (qsizetype seen = 0; seen < n && pos != UBRK_DONE; ++seen) pos = ubrk_next(it);
        ubrk_close(it);
        return pos == UBRK_DONE ? s : s.left(pos);
    };
    for (const QString &text : texts)
        for (qsizetype n : {1, 2, 3, 7, 8, 9, 50, 200, 5000})
            EXPECT_EQ(graphemePrefix(text, n), reference(text, n)) << "n " << n << " of " << text.size() << " units";
}

TEST(TextUtil, Utf8PrefixCutsOnlyBetweenSequences) {
    const QByteArray s = QByteArray("a") + "\xC3\xA9" + "\xE2\x82\xAC" + "\xF0\x9F\x98\x80";  // a é € 😀
    struct Cut {
        qsizetype max;
        QByteArray want;
    };
    const Cut cuts[] = {
        {0, ""},
        {1, "a"},
        {2, "a"},
        {3, "a\xC3\xA9"},
        {4, "a\xC3\xA9"},
        {5, "a\xC3\xA9"},
        {6, "a\xC3\xA9\xE2\x82\xAC"},
        {9, "a\xC3\xA9\xE2\x82\xAC"},
        {10, s},
        {100, s},
    };
    for (const auto &c : cuts) {
        SCOPED_TRACE(c.max);
        EXPECT_EQ(utf8Prefix(s, c.max), c.want);
    }
}

TEST(TextUtil, NumbersIgnoreTheLocale) {
    pellix::test::DecimalCommaLocale comma;
    ASSERT_TRUE(comma.ok()) << "run scripts/bootstrap.sh to generate " << comma.name;
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(formatFixed(1234.56, 1), QStringLiteral("1234.6"));
    EXPECT_EQ(formatFixed(0.125, 2), QStringLiteral("0.12"));  // round-half-even of the binary value
    EXPECT_EQ(formatFixed(-2, 2), QStringLiteral("-2.00"));
    EXPECT_EQ(formatShortest(2), QStringLiteral("2.0"));
    EXPECT_EQ(formatShortest(0.1), QStringLiteral("0.1"));
    EXPECT_EQ(formatShortest(1.0 / 3.0), QStringLiteral("0.3333333333333333"));
    EXPECT_EQ(formatShortest(1e21), QStringLiteral("1e+21"));
    QLocale::setDefault(QLocale::c());
}

TEST(TextUtil, UUIDsAreUpperCaseAndFresh) {
    // Enough for several of the blocks the bytes are drawn in, from two threads at once.
    const QRegularExpression form(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"));
    std::vector<QString> other;
    std::thread second([&] {
        for (int i = 0; i < 1000; ++i) other.push_back(makeUUIDString());
    });
    QSet<QString> seen;
    for (int i = 0; i < 1000; ++i) seen.insert(makeUUIDString());
    second.join();
    for (const auto &id : other) seen.insert(id);
    EXPECT_EQ(seen.size(), 2000);
    for (const auto &id : std::as_const(seen)) ASSERT_TRUE(form.match(id).hasMatch()) << id.toStdString();
}

TEST(TextUtil, AForkedChildMakesIdentifiersOfItsOwn) {
    (void)makeUUIDString();  // this thread's block is drawn and partly handed out
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const QByteArray id = makeUUIDString().toLatin1();
        (void)!write(pipeEnds[1], id.constData(), size_t(id.size()));
        _exit(0);
    }
    close(pipeEnds[1]);
    char buffer[64] = {};
    const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(n, 36);
    EXPECT_NE(QString::fromLatin1(buffer, 36), makeUUIDString());
}

TEST(TextUtil, FirstBalancedBlockSkipsDelimitersInStrings) {
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {R"(say {"a": {"b": 1}} and {"c": 2})", QStringLiteral(R"({"a": {"b": 1}})")},
        {R"(x {"t": "a } in \" a string"} y)", QStringLiteral(R"({"t": "a } in \" a string"})")},
        {R"(no braces)", std::nullopt},
        {R"({"never": "closed")", std::nullopt},
        {R"(}{})", QStringLiteral("{}")},
        // A brace or quote joined by a combining mark is a letter of its cluster, not a delimiter.
        {QStringLiteral("a {\u0301 b} {\"c\": 1}"), QStringLiteral("{\"c\": 1}")},
        {QStringLiteral("{\"a\": 1}\u0301"), std::nullopt},
        {QStringLiteral("{\"a\": \"x\"\u0301}\"} tail"), QStringLiteral("{\"a\": \"x\"\u0301}\"}")},
        {QStringLiteral("{\"a\": \"\\\u0301\"} \"}"), QStringLiteral("{\"a\": \"\\\u0301\"}")},
    };
    for (const auto &[in, out] : cases) EXPECT_EQ(firstBalancedBlock(in, u'{', u'}'), out) << in.toStdString();
}
