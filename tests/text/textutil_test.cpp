#include "text/textutil.h"

#include "support/testsupport.h"

#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QTextBoundaryFinder>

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
    // Clusters longer than the first window, and pairs cut at the window's edge.
    const QString acute = QString(QChar(0x0301));
    const QString skin = QString::fromUtf8("\xF0\x9F\x8F\xBB");            // an emoji modifier (two units)
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");  // ZWJ sequence
    const QString flag = QString::fromUtf8("\xF0\x9F\x87\xAC\xF0\x9F\x87\xA7");
    QStringList texts;
    texts << QStringLiteral("e") + acute.repeated(100) + QStringLiteral("f") + acute.repeated(300) + QStringLiteral("g");
    texts << (QStringLiteral("ab") + skin + family + flag + QStringLiteral("\r\n")).repeated(200);
    texts << QStringLiteral("x").repeated(17) + QStringLiteral("\U0001F44D") + skin + QStringLiteral("y").repeated(5000);
    const auto reference = [](const QString &s, qsizetype n) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
        qsizetype pos = 0;
        for (qsizetype seen = 0; seen < n; ++seen)
            if ((pos = finder.toNextBoundary()) == -1) return s;
        return s.left(pos);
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
