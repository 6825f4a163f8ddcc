#include "text/textslab.h"

#include <QRandomGenerator>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

using pellix::text::TextSlab;

namespace {

// What a decoder of the wire makes of UTF-8: QString::fromUtf8, with byte order marks at the
// start kept as text.
QString reference(QByteArrayView utf8) {
    const QByteArrayView bom("\xEF\xBB\xBF");
    qsizetype marks = 0;
    while (utf8.size() - marks * 3 >= 3 && utf8.sliced(marks * 3, 3) == bom) ++marks;
    return QString(marks, QChar(0xFEFF)) + QString::fromUtf8(utf8.sliced(marks * 3));
}

// Every text cut ends in a null, as the C interfaces that take utf16() expect.
void expectTerminated(const QString &text) {
    ASSERT_FALSE(text.isNull());
    EXPECT_EQ(text.utf16()[text.size()], 0) << text.toStdString();
}

TEST(TextSlab, DecodesAsTheWireDecoderAtEveryPlaceInABlock) {
    const QByteArray cases[] = {
        "plain", "caf\xc3\xa9", "\xe4\xbd\xa0\xe5\xa5\xbd", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd",
        // bytes that are not UTF-8: each a replacement character, none dropped
        "a\xff", "a\xc3", "\xe2\x82", "\xe2\x82" "A", "\xc0\xaf", "\xed\xa0\xbd", "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80",
        "\x80\x80x",
        // marks at the start are kept, one in the middle too
        "\xef\xbb\xbfX", "\xef\xbb\xbf\xef\xbb\xbf\xd0\x9f", "a\xef\xbb\xbf", "\xef\xbb\xbf",
        QByteArray("nul\0in", 6),
    };
    // A small block, so the texts start at every offset and roll into new blocks; the last
    // case is long enough to get an allocation of its own.
    TextSlab slab(256);
    std::vector<std::pair<QString, QString>> made;
    for (int round = 0; round < 40; ++round)
        for (const QByteArray &bytes : cases) {
            made.emplace_back(slab.fromUtf8(bytes), reference(bytes));
            expectTerminated(made.back().first);
        }
    const QByteArray longText = QByteArray("\xd0\x9f", 2).repeated(40) + "\xff";
    made.emplace_back(slab.fromUtf8(longText), reference(longText));
    // Checked once all are made: a later cut wrote over no earlier one.
    for (const auto &[got, want] : made) EXPECT_EQ(got, want) << want.toStdString();
    EXPECT_TRUE(slab.fromUtf8("").isEmpty());

    // Random bytes, most of them no UTF-8 at all.
    QRandomGenerator random(7);
    for (int i = 0; i < 3000; ++i) {
        QByteArray bytes(qsizetype(random.bounded(24)), Qt::Uninitialized);
        for (char &b : bytes) b = char(random.bounded(256));
        ASSERT_EQ(slab.fromUtf8(bytes), reference(bytes)) << bytes.toHex().toStdString();
    }
}

TEST(TextSlab, LatinTextsAreEachTheirOwnWhateverIsDoneToTheOthers) {
    TextSlab slab(256);
    std::vector<QString> texts;
    for (int i = 0; i < 200; ++i) texts.push_back(slab.fromLatin1(QByteArray::number(i) + (i % 3 ? " w\xe9rd" : "")));
    const QString longText = slab.fromLatin1(QByteArray(100, 'y'));
    EXPECT_EQ(longText, QString(100, u'y'));
    const auto expected = [](int i) { return QString::number(i) + (i % 3 ? QStringLiteral(" w\u00e9rd") : QString()); };

    // Changed while the block is shared (the slab still cuts from it) and after.
    texts[198] += QStringLiteral(" and more");
    texts[199].replace(0, 1, QStringLiteral("Z"));
    texts[5].resize(60, u'q');
    texts[6].clear();
    const QString later = slab.fromLatin1("later");
    const QString copied[] = {QStringLiteral("\U0001F600 copy\n"), QString(40, u'z'), QStringLiteral("\u00e9")};
    std::vector<QString> copies;
    for (const QString &c : copied) copies.push_back(slab.fromUtf16(c));
    for (int i = 0; i < 200; ++i) {
        QString want = expected(i);
        if (i == 198) want += QStringLiteral(" and more");
        if (i == 199) want.replace(0, 1, QStringLiteral("Z"));
        if (i == 5) want.resize(60, u'q');
        if (i == 6) want.clear();
        EXPECT_EQ(texts[size_t(i)], want) << i;
    }
    EXPECT_EQ(later, QStringLiteral("later"));
    expectTerminated(later);
    for (size_t i = 0; i < copies.size(); ++i) {
        EXPECT_EQ(copies[i], copied[i]);
        expectTerminated(copies[i]);
    }

    // The last holder of a block may grow its text in place; what the slab cuts next is
    // never in that room.
    TextSlab other(256);
    QString alone = other.fromLatin1("first");
    for (int i = 0; i < 50; ++i) alone += u'+';
    const QString next = other.fromLatin1("second");
    EXPECT_EQ(alone, QStringLiteral("first") + QString(50, u'+'));
    EXPECT_EQ(next, QStringLiteral("second"));
}

TEST(TextSlab, TextsOutliveTheSlabAndGoOnAnyThread) {
    std::vector<QString> texts;
    {
        TextSlab slab(512);
        for (int i = 0; i < 5000; ++i) texts.push_back(slab.fromLatin1("delta " + QByteArray::number(i)));
        // Half of them are let go on another thread while the slab goes on cutting.
        std::vector<QString> away(texts.begin(), texts.begin() + 2500);
        texts.erase(texts.begin(), texts.begin() + 2500);
        std::thread dropper([away = std::move(away)]() mutable { away.clear(); });
        for (int i = 5000; i < 8000; ++i) texts.push_back(slab.fromUtf8("delta " + QByteArray::number(i)));
        dropper.join();
    }
    ASSERT_EQ(texts.size(), 5500u);
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i], QStringLiteral("delta %1").arg(i + 2500));
}

}  // namespace
