#include "text/textslab.h"

#include <QRandomGenerator>
#include <QStringDecoder>

#include <algorithm>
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

// The wire decoder as Qt's own stateful decoder makes it, with initial marks kept.
QString qtWireDecoder(QByteArrayView utf8) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text(utf8.size(), Qt::Uninitialized);
    QChar *end = decoder.appendToBuffer(text.data(), utf8);
    text.truncate(end - text.constData());
    return text;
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

// Bytes that take the decoder down each of its paths: ASCII runs about a block long, valid
// sequences of each length at the edges of their ranges, and what is not UTF-8 beside them.
QByteArray utf8Noise(QRandomGenerator &random) {
    static const QByteArray pieces[] = {
        "a", "0123456789abcde", "0123456789abcdef", "0123456789abcdefg", " ", "\x7f", QByteArray(1, '\0'),
        "\xc2\x80", "\xdf\xbf", "\xd0\x9f", "\xe0\xa0\x80", "\xe0\xb8\x81", "\xec\x9f\xbf", "\xed\x9f\xbf", "\xee\x80\x80",
        "\xef\xbf\xbd", "\xef\xbf\xbf", "\xef\xbb\xbf", "\xf0\x90\x80\x80", "\xf0\x9f\x98\x80", "\xf3\xbf\xbf\xbf",
        "\xf4\x8f\xbf\xbf",
        // not UTF-8: overlong forms, surrogates, past U+10FFFF, bytes that lead nothing, cut sequences
        "\xc0\x80", "\xc1\xbf", "\xe0\x9f\xbf", "\xed\xa0\x80", "\xed\xbf\xbf", "\xf0\x8f\xbf\xbf", "\xf4\x90\x80\x80",
        "\xf5\x80\x80\x80", "\xff", "\xfe", "\x80", "\xbf", "\xc3", "\xe2\x82", "\xf0\x9f\x98", "\xe2\x28\xa1", "\xf0\x9f\x28\x80",
    };
    QByteArray bytes;
    for (int n = int(random.bounded(12)); n > 0; --n) bytes += pieces[random.bounded(int(std::size(pieces)))];
    return bytes;
}

// The decoder against Qt's on every kind of text: each script's prose cut at every byte, noise of
// valid and broken sequences, and random bytes, each from every place in a source block and
// into every place of a block, writing nothing past the room it is given.
TEST(TextSlab, DecoderMatchesQtsOnEveryScriptAndEveryCut) {
    const QString prose[] = {
        QStringLiteral("Sure, here is the plan for the week. "),
        QStringLiteral("Конечно, вот план на неделю. Ёжик"),
        QStringLiteral("好的，这是本周的计划。"),
        QStringLiteral("😀🚀👍🏽✅⚠️🎉 👩‍💻👨‍👩‍👧🇬🇧🏳️‍🌈"),
        QStringLiteral("แน่นอน นี่คือแผนสำหรับสัปดาห์นี้ "),
        QStringLiteral("ज़रूर, यह इस सप्ताह की योजना है। "),
        QStringLiteral("நிச்சயமாக, இந்த வாரத்திற்கான திட்டம் இதோ. "),
        QStringLiteral("ពិតណាស់ នេះជាផែនការសម្រាប់សប្ដាហ៍នេះ។ "),
        QStringLiteral("بِالتَّأْكِيدِ، هَذِهِ هِيَ خُطَّةُ الْأُسْبُوعِ. "),
        QStringLiteral("\u1112\u1161\u11AB\u1100\u116E\u11A8\u110B\u1165 \u1100\u1168"),
        QStringLiteral("caf\u00e9 na\u00efve \u00fcber stra\u00dfe, then a long run of plain ASCII words here \u20ac5"),
    };
    std::vector<QByteArray> inputs;
    for (const QString &text : prose) {
        const QByteArray utf8 = text.toUtf8().repeated(2);
        for (qsizetype from = 0; from < utf8.size(); ++from)
            for (qsizetype to = from; to <= std::min(utf8.size(), from + 40); ++to) inputs.push_back(utf8.sliced(from, to - from));
    }
    QRandomGenerator random(11);
    for (int i = 0; i < 20000; ++i) inputs.push_back(utf8Noise(random));
    for (int i = 0; i < 5000; ++i) {
        QByteArray bytes(qsizetype(random.bounded(70)), Qt::Uninitialized);
        for (char &b : bytes) b = char(random.bounded(256));
        inputs.push_back(bytes);
    }

    TextSlab slab;
    QByteArray source(256 + 16, Qt::Uninitialized);
    std::vector<char16_t> room(256 + 32);
    constexpr char16_t untouched = 0xBEEF;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const QByteArray &bytes = inputs[i];
        ASSERT_LE(bytes.size(), 256);
        const QString want = qtWireDecoder(bytes);
        ASSERT_EQ(want, reference(bytes)) << bytes.toHex().toStdString();  // the two forms of Qt agree
        // From and into every place of a sixteen-byte block; the room is exactly the bytes' count.
        const qsizetype from = qsizetype(i % 16), into = qsizetype((i / 16) % 8);
        std::copy(bytes.begin(), bytes.end(), source.begin() + from);
        std::fill(room.begin(), room.end(), untouched);
        char16_t *end = pellix::text::decodeUtf8(room.data() + into, QByteArrayView(source.constData() + from, bytes.size()));
        ASSERT_EQ(QStringView(room.data() + into, end), want) << bytes.toHex().toStdString();
        ASSERT_TRUE(std::all_of(room.begin(), room.begin() + into, [](char16_t u) { return u == untouched; }));
        ASSERT_TRUE(std::all_of(room.begin() + into + bytes.size(), room.end(), [](char16_t u) { return u == untouched; }))
            << "wrote past its room: " << bytes.toHex().toStdString();
        // Cut from the slab at wherever the texts before left off.
        const QString cut = slab.fromUtf8(bytes);
        ASSERT_EQ(cut, want) << bytes.toHex().toStdString();
        if (!bytes.isEmpty()) expectTerminated(cut);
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

// Texts let go as they are read, as a stream's deltas are, free their block to be cut from
// again; one text kept here and there keeps its block from that, whatever is cut after it.
TEST(TextSlab, ABlockIsCutFromAgainOnlyOnceEachOfItsTextsHasGone) {
    TextSlab slab(256);
    std::vector<std::pair<QString, QString>> kept;
    for (int i = 0; i < 5000; ++i) {
        const QString want = QString::number(i) + QStringLiteral("\u041F\u00e9");
        QString text = i % 2 ? slab.fromUtf8(want.toUtf8()) : slab.fromUtf16(want);
        ASSERT_EQ(text, want);
        if (i % 97 == 0) kept.emplace_back(std::move(text), want);
    }
    for (const auto &[text, want] : kept) EXPECT_EQ(text, want);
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
