/*
 * Checks how picked files become chat attachments, using real files in a temporary folder. Each
 * path ends in one of three ways: attached through the callback, named in the returned list of
 * skipped files, or dropped without a word when it can't be found. Pictures are re-encoded as
 * smaller JPEGs with a preview, while other files are carried as they are in Base64. The scaling
 * function is also tested alone at the end, with pictures built in memory.
 */
#include "Pellix_Mac/chatwindow/attachmentintake.h"

#include "support/testsupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::chatwindow;

namespace {

class AttachmentIntakeTest : public ::testing::Test {
protected:
    // Resizing sets the length without the test writing any content, which keeps the files of many
    // megabytes cheap to make.
    QString file(const QString &name, qint64 size) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        if (size > 0) EXPECT_TRUE(f.resize(size));
        return path;
    }
    // The fill is half transparent on purpose: JPEG has no alpha channel, so the import must cope
    // with pictures that do.
    QString picture(const QString &name, QSize size, const char *format) {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(QColor(200, 40, 40, 128));
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path, format));
        return path;
    }
    // Waits for the asynchronous import to finish, so added is complete on return. It is not
    // cleared, so a second call in one test would append to the first one's results.
    QStringList import(const QStringList &paths) {
        return test::await(importAttachments(paths, [this](store::ChatAttachment a) { added.append(a); }));
    }
    // Asks the image reader for the stored dimensions, so the checks see the encoded result and
    // not a size the import merely reports.
    static QSize sizeOf(const QString &base64) {
        QByteArray bytes = QByteArray::fromBase64(base64.toLatin1());
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        return QImageReader(&buffer).size();
    }
    QTemporaryDir dir;
    QList<store::ChatAttachment> added;
};

// A megabyte is 1,048,576 bytes here, so the plain file limit is 20,971,520 bytes and the picture
// limit 209,715,200.
TEST_F(AttachmentIntakeTest, TheLimitTable) {
    EXPECT_EQ(AttachmentIntakeLimits::imageReadLimit, 200 * 1'048'576);
    EXPECT_EQ(AttachmentIntakeLimits::fileReadLimit, 20 * 1'048'576);
    EXPECT_EQ(AttachmentIntakeLimits::attachmentMaxDimension, 1024);
    EXPECT_DOUBLE_EQ(AttachmentIntakeLimits::attachmentCompression, 0.7);
    EXPECT_EQ(AttachmentIntakeLimits::previewMaxDimension, 120);
    EXPECT_DOUBLE_EQ(AttachmentIntakeLimits::previewCompression, 0.5);
    EXPECT_EQ(skippedFilesMessage({QStringLiteral("big.mov"), QStringLiteral("scan.tiff")}),
              QStringLiteral("Skipped big.mov, scan.tiff \u2014 files must be 20 MB or smaller."));
}

TEST_F(AttachmentIntakeTest, PlainFilesUpToTwentyMegabytesAreAttachedInOrderAndLargerOnesNamed) {
    // The limit is inclusive: exactly 20,971,520 bytes is attached and one byte more is skipped.
    // The missing file is in neither list, so seven paths give four attachments and two skipped
    // names.
    const QStringList skipped = import({file("a.bin", 1'048'576), file("b.bin", 25 * 1'048'576),
                                        file("exact.dat", AttachmentIntakeLimits::fileReadLimit),
                                        file("over.dat", AttachmentIntakeLimits::fileReadLimit + 1),
                                        file("empty.txt", 0), file("strange.zzqx", 3), dir.filePath("missing.txt")});
    EXPECT_EQ(skipped, (QStringList{QStringLiteral("b.bin"), QStringLiteral("over.dat")}));
    ASSERT_EQ(added.size(), 4);
    EXPECT_EQ(added[0].fileName, QStringLiteral("a.bin"));
    EXPECT_EQ(added[1].fileName, QStringLiteral("exact.dat"));
    EXPECT_EQ(added[2].fileName, QStringLiteral("empty.txt"));
    EXPECT_EQ(added[2].mimeType, QStringLiteral("text/plain"));
    EXPECT_TRUE(added[2].base64Data.isEmpty());
    // An unknown extension falls back to the generic binary type instead of being refused.
    EXPECT_EQ(added[3].mimeType, QStringLiteral("application/octet-stream"));
    EXPECT_EQ(QByteArray::fromBase64(added[3].base64Data.toLatin1()).size(), 3);
    EXPECT_FALSE(added[0].previewBase64);
}

TEST_F(AttachmentIntakeTest, PicturesAreScaledToJPEGWithAPreviewAndNeverEnlarged) {
    const QStringList skipped = import({picture("wide.png", {3000, 1500}, "PNG"), picture("small.png", {40, 80}, "PNG")});
    EXPECT_TRUE(skipped.isEmpty());
    ASSERT_EQ(added.size(), 2);
    EXPECT_EQ(added[0].mimeType, QStringLiteral("image/jpeg"));
    // A re-encoded picture loses its own name, as "wide.png" would no longer fit JPEG content; the
    // new name uses the first six characters of its id.
    EXPECT_EQ(added[0].fileName, QStringLiteral("image_") + added[0].id.left(6) + QStringLiteral(".jpg"));
    // The longer side sets the factor: 3000 by 1500 becomes 1024 by 512, and 120 by 60 for the
    // preview.
    EXPECT_EQ(sizeOf(added[0].base64Data), QSize(1024, 512));
    ASSERT_TRUE(added[0].previewBase64);
    EXPECT_EQ(sizeOf(*added[0].previewBase64), QSize(120, 60));
    EXPECT_EQ(sizeOf(added[1].base64Data), QSize(40, 80));
}

TEST_F(AttachmentIntakeTest, AFakeOrHugePictureIsAPlainFileAndNeverDecoded) {
    // Not a picture at all, under an image name: a plain file.
    QFile fake(dir.filePath("fake.png"));
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    fake.write("not a picture");
    fake.close();
    // A tiny file whose header claims 60000 x 60000 pixels (3.6 billion): refused before decoding.
    QImage tiny(1, 1, QImage::Format_RGB32);
    QByteArray bmp;
    QBuffer b(&bmp);
    b.open(QIODevice::WriteOnly);
    ASSERT_TRUE(tiny.save(&b, "BMP"));
    const qint32 side = 60000;
    // In a BMP file the width is stored at byte 18 and the height at byte 22, each as a 32-bit
    // little-endian number. Copying the integer directly relies on a little-endian machine.
    memcpy(bmp.data() + 18, &side, 4);
    memcpy(bmp.data() + 22, &side, 4);
    QFile bomb(dir.filePath("bomb.bmp"));
    ASSERT_TRUE(bomb.open(QIODevice::WriteOnly));
    bomb.write(bmp);
    bomb.close();
    EXPECT_FALSE(downscaledJPEG(bmp, 1024, 0.7));

    const QStringList skipped = import({fake.fileName(), bomb.fileName()});
    EXPECT_TRUE(skipped.isEmpty());
    ASSERT_EQ(added.size(), 2);
    EXPECT_EQ(added[0].fileName, QStringLiteral("fake.png"));
    // The type still follows the name, though the content is no picture. The missing preview is
    // what shows that it took the plain file path.
    EXPECT_EQ(added[0].mimeType, QStringLiteral("image/png"));
    EXPECT_FALSE(added[0].previewBase64);
    EXPECT_EQ(added[1].fileName, QStringLiteral("bomb.bmp"));
}

TEST_F(AttachmentIntakeTest, AnImageOverTwoHundredMegabytesIsSkipped) {
    // One byte past the picture limit is also far past the plain file limit, so this file can't
    // fall back to a plain attachment as the fake picture does.
    const QStringList skipped = import({file("huge.jpg", AttachmentIntakeLimits::imageReadLimit + 1)});
    EXPECT_EQ(skipped, QStringList{QStringLiteral("huge.jpg")});
    EXPECT_TRUE(added.isEmpty());
}

}  // namespace

namespace {

// Encodes in memory because the function under test takes file bytes, not a decoded image.
QByteArray pngOf(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    return bytes;
}

TEST(DownscaledJPEG, ShrinksToTheLongestSideTruncatingAndAnswersNothingBelowAPixel) {
    // The factor is the limit divided by the longest side, at most 1. For 4000 by 3000 at 1024 it
    // is 0.256, which gives 768 for the height. Fractions are cut off, so a height of 0.06 becomes
    // 0 and there is no picture to return.
    const std::vector<std::tuple<QSize, int, std::optional<QSize>>> cases{
        {QSize(4000, 3000), 1024, QSize(1024, 768)},
        {QSize(500, 300), 1024, QSize(500, 300)},  // never enlarged, still JPEG
        {QSize(4000, 3000), 120, QSize(120, 90)},
        {QSize(1024, 700), 1024, QSize(1024, 700)},  // the longest side equal: factor 1
        {QSize(3000, 2000), 1024, QSize(1024, 682)},  // 682.67 truncated
        {QSize(10000, 5), 120, std::nullopt},        // 0.06 pixels high
    };
    for (const auto &[size, maxDimension, expected] : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2 to %3").arg(size.width()).arg(size.height()).arg(maxDimension).toStdString());
        auto jpeg = downscaledJPEG(pngOf(size), maxDimension, 0.7);
        // Stops the test if only one side has a value, so past the next line both the JPEG and the
        // expected size exist and can be dereferenced.
        ASSERT_EQ(jpeg.has_value(), expected.has_value());
        if (!jpeg) continue;
        // These two bytes open every JPEG file, so a picture that needed no scaling must still
        // have been converted from PNG.
        EXPECT_TRUE(jpeg->startsWith("\xFF\xD8"));
        QBuffer buffer(&*jpeg);
        buffer.open(QIODevice::ReadOnly);
        EXPECT_EQ(QImageReader(&buffer).size(), *expected);
    }
}

}  // namespace
