#include "work/worklimits.h"
#include "work/worktext.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix::work;

TEST(WorkLimits, ToolNamesAndTheirKinds) {
    EXPECT_TRUE(WorkTools::isWrite("work_delete_file"));
    EXPECT_TRUE(WorkTools::isWrite("work_move_file"));
    EXPECT_FALSE(WorkTools::isReadOnly("work_move_file"));
    EXPECT_TRUE(WorkTools::isReadOnly("work_search"));
    EXPECT_FALSE(WorkTools::isWrite("work_search"));
    for (const char *name : {"WORK_SEARCH", "work_searc", ""}) {
        EXPECT_FALSE(WorkTools::isWrite(name)) << name;
        EXPECT_FALSE(WorkTools::isReadOnly(name)) << name;
    }
    EXPECT_EQ(WorkTools::all().size(), 7);
    EXPECT_EQ(WorkTools::allSet().size(), 7);
    EXPECT_EQ(WorkTools::all().mid(0, 3), WorkTools::readOnly());
    EXPECT_EQ(WorkLimits::clampedReadOffset(9000000), 8000000);
    EXPECT_EQ(WorkLimits::clampedReadOffset(-5), 0);
    EXPECT_EQ(WorkLimits::snapshotBytes, 20 * 1048576);
    EXPECT_EQ(WorkLimits::runSnapshotBytes, 200 * 1048576);
    EXPECT_EQ(WorkLimits::writeBytes, 1000000);
}

TEST(WorkText, CutCleanLineCountScalars) {
    const QString flag = QString::fromUtf8("\xF0\x9F\x87\xAC\xF0\x9F\x87\xA7");  // two scalars, one character
    EXPECT_EQ(WorkText::cut(QStringLiteral("abc"), 3), QStringLiteral("abc"));
    EXPECT_EQ(WorkText::cut(QStringLiteral("abcd"), 3), QStringLiteral("abc"));
    EXPECT_EQ(WorkText::cut(flag, 1), flag.left(2));
    EXPECT_EQ(WorkText::cut(flag, 2), flag);
    EXPECT_EQ(WorkText::cut(QStringLiteral("abc"), 0), QString());
    EXPECT_EQ(WorkText::clean(QString(), 10), QString());
    EXPECT_EQ(WorkText::clean(QStringLiteral("a\tb\nc\rd\u202Ee\u2066f\u0007g\u200Fh"), 100), QStringLiteral("a\tb\ncdefgh"));
    EXPECT_EQ(WorkText::clean(QStringLiteral("abc\u202Edef"), 4), QStringLiteral("abcd"));
    const QString masked = WorkText::clean(QStringLiteral("Authorization: Bearer sk-abcdefghijklmnopqrstuvwxyz123456"), 500);
    EXPECT_FALSE(masked.contains(QStringLiteral("abcdefghijklmnop"))) << masked.toStdString();
    EXPECT_TRUE(masked.contains(QStringLiteral("[redacted]")));
    EXPECT_EQ(WorkText::line(QStringLiteral("a\r\nb\tc"), 100), QStringLiteral("a b c"));
    EXPECT_EQ(WorkText::line(QStringLiteral("a\rb"), 100), QStringLiteral("ab"));
}

// Cleaning twice changes nothing: a control character between a word and what follows is
// dropped before the redactor looks, so the redactor sees the text that is kept (a Work run read
// back from its file form once came out different, found by the codec's fuzz target).
TEST(WorkText, CleaningTwiceChangesNothing) {
    const QString summary = QString(69, u'h') + QStringLiteral("Hhhhh\u00015");
    for (const QString &text : {summary, QStringLiteral("key sk-abcdefghij\u0007klmnopqrstuvwxyz123456"),
                                QStringLiteral("a\u202Eb")}) {
        const QString once = WorkText::clean(text, 4000);
        EXPECT_EQ(WorkText::clean(once, 4000), once) << text.toStdString();
        EXPECT_EQ(WorkText::line(once, 4000), WorkText::line(WorkText::line(text, 4000), 4000)) << text.toStdString();
    }
}

TEST(WorkText, SizesAndHashes) {
    const std::pair<std::int64_t, const char *> sizes[] = {
        {1, "1 bytes"}, {1023, "1023 bytes"}, {1024, "1.0 KB"}, {1536, "1.5 KB"}, {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"}, {-3, "-3 bytes"}, {2048, "2.0 KB"}};
    for (const auto &[n, text] : sizes) EXPECT_EQ(WorkText::size(n), QString::fromLatin1(text)) << n;
    EXPECT_EQ(WorkText::sha256Hex(QByteArray()), QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(WorkText::sha256Hex(QStringLiteral("abc")),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

TEST(WorkApprovalDigest, CanonicalArguments) {
    EXPECT_EQ(WorkApprovalDigest::canonicalArgs(QStringLiteral("not json")), QStringLiteral("{}"));
    EXPECT_EQ(WorkApprovalDigest::canonicalArgs(QStringLiteral("[1]")), QStringLiteral("{}"));
    EXPECT_EQ(WorkApprovalDigest::canonicalArgs(QStringLiteral("\"x\"")), QStringLiteral("{}"));
    EXPECT_EQ(WorkApprovalDigest::canonicalArgs(QStringLiteral(" { \"path\" : \"a/b\",\n \"all\": true, \"n\": 3 } ")),
              QStringLiteral("{\"all\":true,\"n\":3,\"path\":\"a/b\"}"));
    // Two readers could keep different copies of a repeated key: the call counts as no object.
    EXPECT_EQ(WorkApprovalDigest::canonicalArgs(QStringLiteral("{\"path\":\"a\",\"path\":\"b\"}")), QStringLiteral("{}"));
}

// Fixed vectors (computed outside this code with sha256sum): every device that exchanges
// decisions must produce these.
TEST(WorkApprovalDigest, GoldenVectors) {
    EXPECT_EQ(QString::fromLatin1(WorkApprovalDigest::label).size(), 24);
    EXPECT_EQ(WorkApprovalDigest::compute(QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301"),
                                          QStringLiteral("9a7b3c1d-0000-4000-8000-000000000001"), 3,
                                          QStringLiteral("work_write_file"),
                                          QStringLiteral("{\"path\": \"Docs/a.txt\", \"content\": \"hi\\n\"}")),
              QStringLiteral("242a7a050d364e349f2e0ffee3f5c99430e592569367d3ecc89f4b8aeb829489"));
    EXPECT_EQ(WorkApprovalDigest::compute(QStringLiteral("R"), QStringLiteral("A"), -1, QStringLiteral("work_list_dir"),
                                          QStringLiteral("[]")),
              QStringLiteral("8e2f766c86cd2f6a9c3bad4911fc2f6ea63ab3f4ab93c2b23cd27e0f1006002c"));
    EXPECT_EQ(WorkApprovalDigest::compute(QStringLiteral("r"), QStringLiteral("a"), 0, QStringLiteral("x"),
                                          QString::fromUtf8("{\"a\":{\"b\":[1,2.5,\"\xC3\xA9\"]}}")),
              QStringLiteral("6e10265a5d11c612b8dfab69da44989d585132b256ad386400a9ee8dd1ca764b"));
}

TEST(WorkApprovalDigest, EveryBoundPartChangesTheDigest) {
    const auto d = [](const char *run, std::int64_t step, const char *tool, const char *args) {
        return WorkApprovalDigest::compute(QString::fromLatin1(run), QStringLiteral("ap"), step, QString::fromLatin1(tool),
                                           QString::fromLatin1(args));
    };
    const QString base = d("abc", 1, "work_read_file", "{\"path\":\"x\"}");
    EXPECT_EQ(d("ABC", 1, "work_read_file", "{ \"path\" : \"x\" }"), base);
    EXPECT_NE(d("abc", 2, "work_read_file", "{\"path\":\"x\"}"), base);
    EXPECT_NE(d("abc", 1, "WORK_read_file", "{\"path\":\"x\"}"), base);
    EXPECT_NE(d("abc", 1, "work_read_file", "{\"path\":\"y\"}"), base);
}

namespace {

QString lines(int from, int to) {
    QString s;
    for (int i = from; i <= to; ++i) s += QStringLiteral("line %1\n").arg(i);
    return s;
}

}  // namespace

TEST(WorkDiff, Goldens) {
    EXPECT_EQ(WorkDiff::unified(QStringLiteral("a\nb\n"), QStringLiteral("a\nb\n"), "f", 3, 40000), QString());
    EXPECT_EQ(WorkDiff::unified(QStringLiteral("a"), QStringLiteral("a\n"), "f", 3, 40000), QString());
    EXPECT_EQ(WorkDiff::unified(QString(), QStringLiteral("x\n"), "f", 3, 40000), QStringLiteral("--- f\n+++ f\n@@ -1,0 +1,1 @@\n+x\n"));

    QString changed = lines(1, 4) + QStringLiteral("changed\n") + lines(6, 20);
    EXPECT_EQ(WorkDiff::unified(lines(1, 20), changed, "f", 3, 40000),
              QStringLiteral("--- f\n+++ f\n@@ -2,7 +2,7 @@\n line 2\n line 3\n line 4\n-line 5\n+changed\n line 6\n line 7\n line 8\n"));
    // Six unchanged lines between two changes share one hunk, seven give two.
    QString six = lines(1, 20);
    six.replace(QStringLiteral("line 3\n"), QStringLiteral("X\n")).replace(QStringLiteral("line 10\n"), QStringLiteral("Y\n"));
    EXPECT_EQ(WorkDiff::unified(lines(1, 20), six, "f", 3, 40000).count(QStringLiteral("@@ -")), 1);
    QString seven = lines(1, 20);
    seven.replace(QStringLiteral("line 3\n"), QStringLiteral("X\n")).replace(QStringLiteral("line 11\n"), QStringLiteral("Y\n"));
    EXPECT_EQ(WorkDiff::unified(lines(1, 20), seven, "f", 3, 40000).count(QStringLiteral("@@ -")), 2);
    // Ties put the removal first; carriage returns belong to their lines.
    EXPECT_EQ(WorkDiff::unified(QStringLiteral("a\n"), QStringLiteral("b\n"), "f", 0, 40000),
              QStringLiteral("--- f\n+++ f\n@@ -1,1 +1,1 @@\n-a\n+b\n"));
    EXPECT_EQ(WorkDiff::unified(QStringLiteral("a\r\n"), QStringLiteral("a\n"), "f", 0, 40000),
              QStringLiteral("--- f\n+++ f\n@@ -1,1 +1,1 @@\n-a\r\n+a\n"));
    // Canonically equivalent lines are equal.
    EXPECT_EQ(WorkDiff::unified(QStringLiteral("caf\u00e9\n"), QStringLiteral("cafe\u0301\n"), "f", 3, 40000), QString());
}

TEST(WorkDiff, TruncatesAfterTheHunkThatCrossesTheLimit) {
    QString oldText, newText;
    for (int i = 0; i < 200; ++i) {
        oldText += QStringLiteral("\u00e9\u00e9 old %1\n").arg(i);
        newText += QStringLiteral("\u00e9\u00e9 %1\n").arg(i);
        for (int k = 0; k < 8; ++k) {
            oldText += QStringLiteral("same %1 %2\n").arg(i).arg(k);
            newText += QStringLiteral("same %1 %2\n").arg(i).arg(k);
        }
    }
    const QString full = WorkDiff::unified(oldText, newText, "f", 3, 1 << 30);
    const QString cut = WorkDiff::unified(oldText, newText, "f", 3, 300);
    ASSERT_TRUE(cut.endsWith(QStringLiteral("\n[diff truncated]\n")));
    EXPECT_EQ(cut, full.left(300) + QStringLiteral("\n[diff truncated]\n"));  // 300 characters, more than 300 bytes
    EXPECT_GT(cut.toUtf8().size(), 300 + 18);
}

TEST(WorkDiff, PastTheTableBoundAllOutThenAllIn) {
    QString a, b;
    for (int i = 0; i < 2001; ++i) {
        a += QStringLiteral("a%1\n").arg(i);
        b += QStringLiteral("b%1\n").arg(i);
    }
    a = QStringLiteral("keep\n") + a;
    b = QStringLiteral("keep\n") + b.replace(QStringLiteral("b5\n"), QStringLiteral("a5\n"));  // a common line the table would find
    const QString d = WorkDiff::unified(a, b, "f", 0, 1 << 30);
    const QStringList out = d.split(QLatin1Char('\n'));
    ASSERT_GT(out.size(), 4004);
    EXPECT_EQ(out[2], QStringLiteral("@@ -2,2001 +2,2001 @@"));
    for (int i = 0; i < 2001; ++i) EXPECT_TRUE(out[3 + i].startsWith(QLatin1Char('-'))) << i;
    for (int i = 0; i < 2001; ++i) EXPECT_TRUE(out[3 + 2001 + i].startsWith(QLatin1Char('+'))) << i;
}

namespace {

QString randomText(QRandomGenerator &rng, int maxLines) {
    static const char *words[] = {"a", "b", "c", "d", "", "\u00e9"};
    QString s;
    const int n = int(rng.bounded(maxLines + 1));
    for (int i = 0; i < n; ++i) s += QString::fromUtf8(words[rng.bounded(6)]) + QLatin1Char('\n');
    return s;
}

QString edited(QRandomGenerator &rng, const QString &text) {
    QStringList l = text.split(QLatin1Char('\n'));
    l.removeLast();
    const int edits = int(rng.bounded(6));
    for (int e = 0; e < edits; ++e) {
        const int at = l.isEmpty() ? 0 : int(rng.bounded(l.size() + 1));
        switch (rng.bounded(3)) {
        case 0: l.insert(at, QStringLiteral("new %1").arg(rng.bounded(3))); break;
        case 1: if (at < l.size()) l.removeAt(at); break;
        default: if (at < l.size()) l[at] = QStringLiteral("x"); break;
        }
    }
    return l.isEmpty() ? QString() : l.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void write(const QString &path, const QString &text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
}

// Writes every old text, applies all diffs with GNU patch in one run and compares each result
// with its new text.
void checkWithPatch(const std::vector<std::pair<QString, QString>> &pairs) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString patchText;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const QString name = QStringLiteral("f%1.txt").arg(i);
        write(dir.filePath(name), pairs[i].first);
        patchText += WorkDiff::unified(pairs[i].first, pairs[i].second, name, 3, std::int64_t(1) << 40);
    }
    write(dir.filePath(QStringLiteral("all.patch")), patchText);
    QProcess patch;
    patch.setWorkingDirectory(dir.path());
    patch.start(QStringLiteral("patch"), {"-p0", "--batch", "--no-backup-if-mismatch", "-s", "-i", "all.patch"});
    ASSERT_TRUE(patch.waitForFinished(120000));
    ASSERT_EQ(patch.exitCode(), 0) << patch.readAllStandardOutput().toStdString() << patch.readAllStandardError().toStdString();
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        QFile f(dir.filePath(QStringLiteral("f%1.txt").arg(i)));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        ASSERT_EQ(QString::fromUtf8(f.readAll()), pairs[i].second) << "pair " << i << "\n" << pairs[i].first.toStdString();
    }
}

}  // namespace

TEST(WorkDiff, RandomEditsApplyWithGnuPatch) {
    QRandomGenerator rng(64);
    std::vector<std::pair<QString, QString>> pairs;
    while (pairs.size() < 2000) {
        QString a = randomText(rng, 30);
        QString b = rng.bounded(4) == 0 ? randomText(rng, 30) : edited(rng, a);
        if (a == b) continue;
        pairs.emplace_back(a, b);
    }
    checkWithPatch(pairs);
}

TEST(WorkDiff, TheFallbackScriptAppliesWithGnuPatch) {
    std::vector<std::pair<QString, QString>> pairs;
    for (int variant = 0; variant < 3; ++variant) {
        QString a = QStringLiteral("head\n"), b = QStringLiteral("head\n");
        for (int i = 0; i < 2001 + variant; ++i) {
            a += QStringLiteral("a%1\n").arg(i % 7);
            b += QStringLiteral("b%1\n").arg(i % 5);
        }
        pairs.emplace_back(a + QStringLiteral("tail\n"), b + QStringLiteral("tail\n"));
    }
    checkWithPatch(pairs);
}
