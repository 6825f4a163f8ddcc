/*
 * Seals plaintexts with ShareCodec and opens them again, checking sizes, errors and text
 * encodings. A fixed key and IV make the sealed bytes repeatable, while a recording random source
 * shows what sealFresh draws. One test trades files with a Python script through a temporary
 * directory, so that each side opens what the other sealed. A blob is one leading byte, the
 * 12-byte IV, the ciphertext and the 16-byte GCM tag, which is why an empty text still takes 29
 * bytes.
 */
#include "share/sharecodec.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix::share;

namespace {
QByteArray seq(int n, char start) {
    QByteArray b(n, 0);
    for (int i = 0; i < n; ++i) b[i] = char(start + i);
    return b;
}
QByteArray fixedKey() { return seq(32, 1); }
QByteArray fixedIV() { return seq(12, 1); }
// A file that cannot be opened reads as an empty array, the same as an empty file, so a caller
// must check the size to notice.
QByteArray read(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}  // namespace

TEST(ShareCodec, SizesAndLimit) {
    auto empty = ShareCodec::seal({}, fixedKey(), fixedIV());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 29);
    EXPECT_EQ(ShareCodec::open(*empty, fixedKey()), QByteArray());

    const QByteArray largest(ShareLimits::maxPlaintextBytes, 'x');
    auto big = ShareCodec::seal(largest, fixedKey(), fixedIV());
    ASSERT_TRUE(big);
    EXPECT_EQ(big->size(), ShareLimits::maxBlobBytes);
    auto tooBig = ShareCodec::seal(largest + 'x', fixedKey(), fixedIV());
    ASSERT_FALSE(tooBig);
    EXPECT_EQ(tooBig.error().code, "too_large");
}

TEST(ShareCodec, SealFreshDrawsKeyThenIV) {
    QList<qsizetype> asked;
    QList<QByteArray> answers;
    ShareRandom recording([&](qsizetype n) {
        asked.append(n);
        // The size is appended first, so asked.size() is 1 and then 2: the key is 32 bytes of 0x41
        // and the IV 12 bytes of 0x42, which tells the draws apart.
        answers.append(QByteArray(n, char(0x40 + asked.size())));
        return answers.last();
    });
    auto sealed = ShareCodec::sealFresh("hello", recording);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(asked, (QList<qsizetype>{32, 12}));
    EXPECT_EQ(sealed->key, answers[0]);
    EXPECT_EQ(sealed->blob.mid(1, 12), answers[1]);
    EXPECT_EQ(ShareCodec::open(sealed->blob, sealed->key), QByteArray("hello"));
    const QString shown = [&] {
        QString s;
        QDebug(&s) << *sealed;
        return s;
    }();
    EXPECT_FALSE(shown.contains(sealed->keyBase64URL()));
    EXPECT_TRUE(shown.contains("<hidden>"));
}

TEST(ShareCodec, EveryDamageFailsAlike) {
    const QByteArray blob = *ShareCodec::seal("secret text", fixedKey(), fixedIV());
    // Steps of 37 sample seven key bits, each in a different byte; bit 37 is byte 4 with mask
    // 0x20.
    for (int bit = 0; bit < 256; bit += 37) {
        QByteArray k = fixedKey();
        k[bit / 8] = char(k[bit / 8] ^ (1 << (bit % 8)));
        EXPECT_FALSE(ShareCodec::open(blob, k)) << bit;
    }
    // The 11-byte text gives a 40-byte blob, so the loop damages the leading byte, IV, ciphertext
    // and tag in turn. The error must equal a default ShareOpenError wherever the damage lies, so
    // it cannot reveal which part failed.
    for (qsizetype i = 0; i < blob.size(); ++i) {
        QByteArray b = blob;
        b[i] = char(b[i] ^ 0x01);
        auto opened = ShareCodec::open(b, fixedKey());
        EXPECT_FALSE(opened) << i;
        if (!opened) {
            EXPECT_EQ(opened.error(), ShareOpenError{});
        }
    }
    QByteArray v2 = blob;
    v2[0] = 2;
    EXPECT_FALSE(ShareCodec::open(v2, fixedKey()));
    EXPECT_FALSE(ShareCodec::open(blob.left(28), fixedKey()));
    EXPECT_FALSE(ShareCodec::open(blob, fixedKey().left(31)));
}

TEST(ShareCodec, KeyAndBlobTexts) {
    EXPECT_EQ(ShareCodec::encodeKey(QByteArray(32, 0)), QString(43, u'A'));
    EXPECT_EQ(ShareCodec::decodeKey(QString(43, u'A')), QByteArray(32, 0));
    // 43 characters carry 258 bits for a 256-bit key. The final 'B' sets only one of the two spare
    // bits, which decoding drops, so different texts can give the same key.
    EXPECT_EQ(ShareCodec::decodeKey(QString(42, u'A') + u'B'), QByteArray(32, 0));
    // The first two texts have the wrong length; the others have 43 characters and fail because of
    // one character, padding included.
    for (const QString &bad : {QString(42, u'A'), QString(44, u'A'), QString(42, u'A') + u'=', u'=' + QString(42, u'A'),
                               QString(42, u'A') + u'+', QString(42, u'A') + u' ', QString(42, u'A') + QChar(0xE9)})
        EXPECT_FALSE(ShareCodec::decodeKey(bad)) << qPrintable(bad);
    EXPECT_EQ(ShareCodec::encodeKey(QByteArray("\xFB\xFF\xFE")), "-__-");
    const QByteArray key = seq(32, 'a');
    EXPECT_EQ(ShareCodec::decodeKey(ShareCodec::encodeKey(key)), key);

    EXPECT_FALSE(ShareCodec::decodeBlob(""));
    EXPECT_EQ(ShareCodec::decodeBlob("AQ=="), QByteArray("\x01"));
    EXPECT_EQ(ShareCodec::decodeBlob("AQI="), QByteArray("\x01\x02"));
    // Unlike keys, blobs need the standard alphabet and exact padding, with no whitespace and
    // nothing after the padding.
    for (const char *bad : {"AQ", "AQ=", "AQ==\n", "A Q==", "AQ==AQ==", "A===", "AQ-_", "=AQ="}) EXPECT_FALSE(ShareCodec::decodeBlob(bad)) << bad;
    // Four extra characters keep the length a multiple of four, so only the size limit can refuse
    // this text.
    EXPECT_FALSE(ShareCodec::decodeBlob(QString(ShareLimits::maxCiphertextBase64Chars + 4, u'A')));
    EXPECT_TRUE(ShareCodec::decodeBlob(QString(ShareLimits::maxCiphertextBase64Chars, u'A')));
    const QByteArray blob = *ShareCodec::seal("x", fixedKey(), fixedIV());
    EXPECT_EQ(ShareCodec::decodeBlob(ShareCodec::encodeBlob(blob)), blob);
}

// Golden blobs of python3-cryptography: sealed here byte for byte, and opened both ways.
TEST(ShareCodec, IndependentAesGcmAgrees) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString script = QStringLiteral(PELLIX_SHARE_VECTORS "/make_vectors.py");
    ASSERT_EQ(QProcess::execute("python3", {script, "write", dir.path()}), 0);
    for (const char *name : {"empty", "one", "json", "largest"}) {
        const QString base = dir.filePath(name);
        const QByteArray key = read(base + ".key"), iv = read(base + ".iv"), plain = read(base + ".plain"), blob = read(base + ".blob");
        ASSERT_EQ(key.size(), 32) << name;
        // GCM is deterministic for a given key, IV and plaintext, so whole blobs can be compared.
        EXPECT_EQ(ShareCodec::seal(plain, key, iv), blob) << name;
        EXPECT_EQ(ShareCodec::open(blob, key), plain) << name;
    }
    // The large plaintext is the generator's: the same bytes made here.
    const QByteArray largest = read(dir.filePath("largest.plain"));
    ASSERT_EQ(largest.size(), ShareLimits::maxPlaintextBytes);
    quint32 x = 20251228;
    bool same = true;
    // x wraps modulo 2^32 and steps before its top byte is used, so the seed itself is not
    // compared. The loop stops at the first difference.
    for (qsizetype i = 0; i < largest.size() && same; ++i) {
        x = x * 1664525u + 1013904223u;
        same = largest[i] == char(x >> 24);
    }
    EXPECT_TRUE(same);

    auto sealed = ShareCodec::sealFresh("sealed here, opened there", ShareRandom::system());
    ASSERT_TRUE(sealed);
    QFile out(dir.filePath("here.blob"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(sealed->blob);
    // Closing flushes buffered bytes to disk before the other process reads the file.
    out.close();
    ASSERT_EQ(QProcess::execute("python3", {script, "open", out.fileName(), QString::fromLatin1(sealed->key.toHex()), dir.filePath("here.plain")}), 0);
    EXPECT_EQ(read(dir.filePath("here.plain")), "sealed here, opened there");
}

TEST(ShareCodec, SystemRandomGivesFreshKeys) {
    const QByteArray a = ShareCodec::newKey(ShareRandom::system());
    const QByteArray b = ShareCodec::newKey(ShareRandom::system());
    EXPECT_EQ(a.size(), 32);
    EXPECT_EQ(ShareCodec::newIV(ShareRandom::system()).size(), 12);
    EXPECT_NE(a, b);
}
