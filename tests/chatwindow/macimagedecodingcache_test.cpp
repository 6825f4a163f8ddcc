// Attachment thumbnails: strict Base64, shrinking past 2048 pixels, orientation, the cache's
// limits and key, and the item that shows a cached picture at once and decodes others
// off the main thread.
#include "Pellix_Mac/chatwindow/maccachedattachmentimage.h"
#include "Pellix_Mac/chatwindow/macimagedecodingcache.h"

#include "support/testsupport.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>

#include <gtest/gtest.h>

using namespace pellix;
using pellix::chatwindow::MacCachedAttachmentImage;
using pellix::chatwindow::MacImageDecodingCache;
using pellix::test::runUntil;

namespace {

// A picture whose left half is red and right half blue, so a turn shows where the colours went.
QString encoded(int width, int height, const char *format = "PNG",
                QImageIOHandler::Transformations transform = QImageIOHandler::TransformationNone) {
    // The RGB32 image starts with undefined pixels, so the two fills must cover all of it. Taking
    // the right half as width minus width / 2 leaves no gap at an odd width: 9 gives 4 red columns
    // and 5 blue.
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height, Qt::red);
    painter.fillRect(width / 2, 0, width - width / 2, height, Qt::blue);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // For JPEG the turn is saved as orientation data beside pixels that stay as painted, so a
    // reader has to apply it to show the picture upright.
    writer.setTransformation(transform);
    // EXPECT rather than ASSERT, because a fatal gtest assertion can't be used in a function that
    // returns a value.
    EXPECT_TRUE(writer.write(image));
    return QString::fromLatin1(bytes.toBase64());
}

TEST(AttachmentPictureDecoding, ShrinksOnlyPastTheLongestSideAndKeepsTheAspect) {
    // Each case is width, height and expected size. The longer side becomes 2048 and the other is
    // scaled by the same factor: 3000 × 2048 / 4000 = 1536. Fractions are cut off, not rounded, as
    // 10 × 2048 / 2049 = 9.995 has to give 9.
    const std::vector<std::tuple<int, int, QSize>> cases{
        {4000, 3000, QSize(2048, 1536)},
        {3000, 4000, QSize(1536, 2048)},
        {2048, 1000, QSize(2048, 1000)},  // exactly 2048: full size
        {2049, 10, QSize(2048, 9)},
        {640, 480, QSize(640, 480)},
    };
    for (const auto &[w, h, expected] : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(w).arg(h).toStdString());
        const auto picture = chatwindow::decodeAttachmentPicture(encoded(w, h, "JPEG"));
        // Fatal, since the next line dereferences the result.
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->size(), expected);
    }
}

TEST(AttachmentPictureDecoding, APictureStoredTurnedIsShownUprightWhenShrunk) {
    // Stored 4000 × 3000 with "turn a quarter clockwise to show": upright it is 3000 wide, 4000 high.
    const auto picture = chatwindow::decodeAttachmentPicture(encoded(4000, 3000, "JPEG", QImageIOHandler::TransformationRotate90));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->size(), QSize(1536, 2048));
    // The stored left half (red) is now on top.
    const QColor top = picture->pixelColor(768, 100);
    // Both samples lie on the middle column (1536 / 2 = 768), 100 pixels in from the top and
    // bottom edges and far from the colour seam at 1024. A turn the wrong way would give the same
    // size, so only these colours can reveal it.
    const QColor bottom = picture->pixelColor(768, 1948);
    // The bounds are loose because JPEG is lossy and shifts pure red and blue slightly.
    EXPECT_GT(top.red(), 200);
    EXPECT_LT(top.blue(), 60);
    EXPECT_GT(bottom.blue(), 200);
}

TEST(AttachmentPictureDecoding, RefusesBase64WithALineBreakOrBytesThatAreNoPicture) {
    QString broken = encoded(64, 64);
    // toBase64() writes no line breaks, so this is the only character outside the alphabet. Qt's
    // default Base64 decoding would skip it and still yield the picture; the decoder has to refuse
    // it instead.
    broken.insert(40, QLatin1Char('\n'));
    EXPECT_FALSE(chatwindow::decodeAttachmentPicture(broken));
    // Valid Base64 this time, so the refusal must come from reading the image. The next line
    // covers a null string.
    EXPECT_FALSE(chatwindow::decodeAttachmentPicture(QString::fromLatin1(QByteArray("not a picture").toBase64())));
    EXPECT_FALSE(chatwindow::decodeAttachmentPicture(QString()));
    // The same picture without the line break decodes, which pins the first refusal on the break
    // alone.
    EXPECT_TRUE(chatwindow::decodeAttachmentPicture(encoded(64, 64)));
}

TEST(MacImageDecodingCache, EvictsTheLeastRecentlyUsedPastThirtyEntries) {
    MacImageDecodingCache cache;
    const QImage small(10, 10, QImage::Format_RGB32);
    for (int i = 0; i < 30; ++i) cache.store(small, QString::number(i));
    EXPECT_EQ(cache.count(), 30);
    EXPECT_TRUE(cache.lookup(QStringLiteral("0")));  // now the most recent
    // The 31st entry pushes one out. The lookup above moved "0" to the recent end, so "1" is now
    // the oldest and goes; eviction by insertion order would have dropped "0".
    cache.store(small, QStringLiteral("30"));
    EXPECT_EQ(cache.count(), 30);
    EXPECT_TRUE(cache.lookup(QStringLiteral("0")));
    EXPECT_FALSE(cache.lookup(QStringLiteral("1")));
    EXPECT_TRUE(cache.lookup(QStringLiteral("30")));
    // An RGB32 pixel takes 4 bytes, so a 10 × 10 picture costs 400 and the evicted entry's cost
    // must have been subtracted.
    EXPECT_EQ(cache.totalCost(), 30 * 400);
}

// Here cost, not count, is the limit: seven pictures would take 7 × 16 = 112 MiB, six take 96.
// Storing "6" therefore evicts "0", although seven entries are far below thirty.
TEST(MacImageDecodingCache, KeepsTheTotalCostUnderOneHundredMebibytes) {
    MacImageDecodingCache cache;
    const QImage large(2048, 2048, QImage::Format_RGB32);  // 16 MiB each
    ASSERT_EQ(MacImageDecodingCache::cost(large), 16 * 1024 * 1024);
    for (int i = 0; i < 7; ++i) cache.store(large, QString::number(i));
    EXPECT_EQ(cache.count(), 6);
    EXPECT_LE(cache.totalCost(), MacImageDecodingCache::defaultCostLimit);
    EXPECT_FALSE(cache.lookup(QStringLiteral("0")));

    // Key "6" is still held, so its old cost must come off before the new one counts. Otherwise
    // the total would reach 112 MiB again and push out another picture.
    cache.store(large, QStringLiteral("6"));  // replacing costs nothing extra
    EXPECT_EQ(cache.count(), 6);
    EXPECT_EQ(cache.totalCost(), 6 * MacImageDecodingCache::cost(large));
}

// The key depends on both the id and the data: changing either one gives another key, and equal
// inputs give the same key each time.
TEST(MacImageDecodingCache, TheKeyTellsApartTwoAttachmentsThatShareAnId) {
    const QString a = encoded(8, 8);
    const QString b = encoded(9, 9);
    EXPECT_EQ(MacImageDecodingCache::key(QStringLiteral("ID"), a), MacImageDecodingCache::key(QStringLiteral("ID"), a));
    EXPECT_NE(MacImageDecodingCache::key(QStringLiteral("ID"), a), MacImageDecodingCache::key(QStringLiteral("ID"), b));
    EXPECT_NE(MacImageDecodingCache::key(QStringLiteral("ID"), a), MacImageDecodingCache::key(QStringLiteral("ID2"), a));
}

// Follows the order in which QML builds an item: classBegin, the properties, then
// componentComplete. All three properties are set before completion, so the returned item has
// either found its picture in the cache or begun decoding.
std::unique_ptr<MacCachedAttachmentImage> appear(MacImageDecodingCache &cache, const QString &id, const QString &data) {
    auto item = std::make_unique<MacCachedAttachmentImage>();
    QQmlParserStatus *status = item.get();  // as the QML engine makes it
    status->classBegin();
    item->setCache(&cache);
    item->setAttachmentId(id);
    item->setBase64Data(data);
    status->componentComplete();
    return item;
}

TEST(MacCachedAttachmentImage, DecodesOffTheMainThreadOnceAndShowsTheCachedPictureAtOnceNextTime) {
    const QString data = encoded(4000, 3000, "JPEG");
    const QString id = QStringLiteral("THUMB-1");
    MacImageDecodingCache cache;
    auto first = appear(cache, id, data);
    // The decode runs on the pool: the item has nothing yet when it comes on screen.
    EXPECT_FALSE(first->decoded());
    EXPECT_TRUE(first->loading());
    ASSERT_TRUE(runUntil([&] { return first->decoded(); }));
    EXPECT_EQ(first->image().size(), QSize(2048, 1536));

    // Same id and same data make the same key, so the picture is there without any wait between
    // creation and the check.
    auto second = appear(cache, id, data);
    EXPECT_TRUE(second->decoded());  // straight from the cache
    EXPECT_FALSE(second->loading());

    // The same id over other bytes (an imported transcript) is decoded for itself.
    auto other = appear(cache, id, encoded(300, 200));
    EXPECT_FALSE(other->decoded());
    ASSERT_TRUE(runUntil([&] { return other->decoded(); }));
    EXPECT_EQ(other->image().size(), QSize(300, 200));
}

// The wait is for loading to end, because decoded() never becomes true for this item. An empty
// cache afterwards shows that a failure isn't stored under the key.
TEST(MacCachedAttachmentImage, AFailedDecodeKeepsThePlaceholderAndCachesNothing) {
    QString broken = encoded(64, 64);
    broken.insert(20, QStringLiteral("\r\n"));
    MacImageDecodingCache cache;
    auto item = appear(cache, QStringLiteral("BROKEN"), broken);
    ASSERT_TRUE(runUntil([&] { return !item->loading(); }));
    EXPECT_FALSE(item->decoded());
    EXPECT_EQ(cache.count(), 0);
}

TEST(MacCachedAttachmentImage, ADecodeThatOutlivesItsItemStillFillsTheCache) {
    const QString data = encoded(1200, 900, "JPEG");
    const QString key = MacImageDecodingCache::key(QStringLiteral("GONE"), data);
    MacImageDecodingCache cache;
    // The item is destroyed as soon as it has started its decode. The result must reach the cache
    // without touching the item, and under the key computed above from the same id and data.
    appear(cache, QStringLiteral("GONE"), data).reset();
    ASSERT_TRUE(runUntil([&] { return cache.lookup(key).has_value(); }));
}

TEST(MacCachedAttachmentImage, WaitsForItsCacheAndDecodesOnceItIsGiven) {
    auto item = std::make_unique<MacCachedAttachmentImage>();
    QQmlParserStatus *status = item.get();
    status->classBegin();
    item->setAttachmentId(QStringLiteral("LATE"));
    item->setBase64Data(encoded(40, 30));
    status->componentComplete();
    // Complete, with id and data but no cache, the item doesn't start. Setting the cache is then
    // what triggers the decode, and loading() is true as soon as setCache returns.
    EXPECT_FALSE(item->loading());
    MacImageDecodingCache cache;
    item->setCache(&cache);
    EXPECT_TRUE(item->loading());
    ASSERT_TRUE(runUntil([&] { return item->decoded(); }));
    EXPECT_EQ(cache.count(), 1);
}

}  // namespace
