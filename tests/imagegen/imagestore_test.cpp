/*
 * Tests the generated image store on a temporary folder and a real record store: saving and
 * reading files, restoring a missing file from its record's bytes, sweeping orphaned files, and
 * decoding pictures whole or as cached thumbnails. A record holds a file name and perhaps the
 * bytes; the file is read first and the bytes serve as the fallback. The sweep runs mostly against
 * FakeFolder, which records what is asked of it and can hold a listing open while a second sweep
 * starts. ThumbnailTest adds a cache of its own to the same fixture.
 */
#include "imagegen/generatedimagestore.h"
#include "imagegen/imagedownsampler.h"

#include "store/generatedimagerecord.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtEndian>

#include <atomic>
#include <condition_variable>
#include <thread>
#include <zlib.h>

using namespace pellix;
using imagegen::GeneratedImageFileSystem;
using imagegen::GeneratedImageStore;
using imagegen::GeneratedImageThumbnailCache;
using imagegen::ImageDownsampler;
using store::GeneratedImageRecord;

namespace {

// Encodes through an in-memory buffer, so the result is a complete PNG file with real pixels of
// one colour.
QByteArray png(int w, int h, QColor colour = Qt::red) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A PNG whose header claims the size and that carries no pixels at all.
QByteArray pngHeaderOnly(quint32 w, quint32 h) {
    // The signature comes first, then a single IHDR chunk: length, type and fields, checksum. That
    // makes 8 + 4 + 17 + 4 = 33 bytes, whatever size is claimed.
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr("IHDR");
    char fields[13];
    // PNG numbers are big-endian: width in bytes 0 to 3, height in bytes 4 to 7. The rest says 8
    // bits per channel, colour with alpha, and no interlacing.
    qToBigEndian(w, fields);
    qToBigEndian(h, fields + 4);
    fields[8] = 8, fields[9] = 6, fields[10] = 0, fields[11] = 0, fields[12] = 0;
    ihdr.append(fields, 13);
    char len[4], crc[4];
    // The length counts only the 13 field bytes, while the checksum covers the type and the fields
    // together. With a wrong checksum a reader could turn the file down for that reason, and the
    // size check would go untested.
    qToBigEndian(quint32(13), len);
    qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef *>(ihdr.constData()), uInt(ihdr.size()))), crc);
    out.append(len, 4).append(ihdr).append(crc, 4);
    return out;
}

bool exists(const QString &path) { return QFileInfo::exists(path); }

class ImageStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        auto opened = store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")));
        ASSERT_TRUE(opened.has_value());
        container = *opened;
        auto ctx = container->makeContext();
        ASSERT_TRUE(ctx.has_value());
        context = std::move(*ctx);
    }

    // Saved at once and not only inserted, so that the sweep, which is given the container and not
    // this context, can find the record. The counter gives each record in a test its own id:
    // rec-1, rec-2 and so on.
    std::shared_ptr<GeneratedImageRecord> addRecord(const QString &fileName, std::optional<QByteArray> bytes) {
        auto r = GeneratedImageRecord::make();
        r->setId(QStringLiteral("rec-%1").arg(++counter));
        r->setFileName(fileName);
        r->setImageData(bytes);
        context->insert(r);
        EXPECT_TRUE(context->save().has_value());
        return r;
    }

    // Declared before the store, whose initialiser already needs the path. SetUp does not create
    // the images folder, so a test can see who does.
    QTemporaryDir dir;
    QString folder() const { return dir.filePath(QStringLiteral("Support/GeneratedImages")); }
    GeneratedImageStore images{dir.filePath(QStringLiteral("Support/GeneratedImages"))};
    std::shared_ptr<store::ModelContainer> container;
    // Declared after the container so that it is destroyed before it.
    std::unique_ptr<store::ModelContext> context;
    int counter = 0;
};

TEST_F(ImageStoreTest, SavesUnderAFreshNameAndReadsBackWithoutMakingTheFolder) {
    EXPECT_FALSE(images.load(QStringLiteral("missing.png")));
    EXPECT_FALSE(QDir(folder()).exists()) << "reading must not create the folder";
    // Removing a file that is not there, in a folder that is not there, must pass quietly.
    images.remove(QStringLiteral("missing.png"));

    const auto name = images.save("bytes");
    ASSERT_TRUE(name.has_value());
    // 36 characters of an upper-case UUID and 4 of ".png".
    EXPECT_EQ(name->size(), 40);
    EXPECT_TRUE(name->endsWith(QLatin1String(".png")));
    // Upper-casing the whole name and putting the extension back must change nothing, which proves
    // the name part is upper case and the extension lower case.
    EXPECT_EQ(*name, name->toUpper().replace(QLatin1String(".PNG"), QLatin1String(".png")));
    EXPECT_EQ(images.load(*name), QByteArray("bytes"));
    images.remove(*name);
    EXPECT_FALSE(exists(folder() + QLatin1Char('/') + *name));
}

TEST_F(ImageStoreTest, RestoresAMissingFileFromTheRecordOnlyWhileTheRecordLives) {
    const QByteArray bytes = png(8, 8);
    auto kept = addRecord(QStringLiteral("A.png"), bytes);
    EXPECT_EQ(images.loadOrRestore(*kept), bytes);
    EXPECT_TRUE(exists(folder() + QStringLiteral("/A.png")));
    kept->setImageData(std::nullopt);  // the second read comes from the file
    EXPECT_EQ(images.loadOrRestore(*kept), bytes);

    auto byId = addRecord(QStringLiteral("B.png"), bytes);
    // This overload gets only the id and the name, and looks the record up in the context itself.
    EXPECT_EQ(images.loadOrRestore(byId->id(), QStringLiteral("B.png"), *context), bytes);
    EXPECT_TRUE(exists(folder() + QStringLiteral("/B.png")));

    auto gone = addRecord(QStringLiteral("C.png"), bytes);
    // The removal is not saved yet, but it must already count: neither overload may bring back the
    // file of a deleted record, although its bytes are still at hand.
    context->remove(gone);
    EXPECT_FALSE(images.loadOrRestore(*gone));
    EXPECT_FALSE(images.loadOrRestore(gone->id(), QStringLiteral("C.png"), *context));
    auto empty = addRecord(QStringLiteral("D.png"), std::nullopt);
    EXPECT_FALSE(images.loadOrRestore(*empty));
    EXPECT_FALSE(exists(folder() + QStringLiteral("/C.png")));
    EXPECT_FALSE(exists(folder() + QStringLiteral("/D.png")));
    EXPECT_FALSE(images.loadOrRestore(QStringLiteral("no-such-record"), QStringLiteral("E.png"), *context));
}

// A restored or synced record names its file; a name that reaches out of the folder must
// neither write, read nor delete anything there.
TEST_F(ImageStoreTest, ARecordNamingAPathOutsideTheFolderTouchesNothingThere) {
    const QString outside = dir.filePath(QStringLiteral("x.png"));
    const QString hostile = QStringLiteral("../../x.png");
    // The folder must exist, because otherwise "../../x.png" would not resolve and the checks
    // below would pass for the wrong reason. From Support/GeneratedImages the name leads two
    // levels up, to exactly the path in "outside".
    ASSERT_TRUE(QDir().mkpath(folder()));
    auto record = addRecord(hostile, png(4, 4));
    EXPECT_EQ(images.loadOrRestore(*record), record->imageData()) << "the inline copy still shows";
    EXPECT_FALSE(exists(outside));
    EXPECT_FALSE(images.write("x", hostile).has_value());
    EXPECT_FALSE(exists(outside));

    // With a real file at that place, an empty load shows that the name was refused and not that
    // nothing was found.
    QFile planted(outside);
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.write("secret");
    planted.close();
    // Besides climbing out, an absolute path, a bare ".." and a name with a subfolder are refused
    // too.
    for (const QString &name : {hostile, QStringLiteral("/etc/passwd"), QStringLiteral(".."), QStringLiteral("a/b.png")})
        EXPECT_FALSE(images.load(name)) << name.toStdString();
    images.remove(hostile);
    EXPECT_TRUE(exists(outside));
}

// Counts what the sweep asks of the folder; can refuse removals and hold the listing.
class FakeFolder final : public GeneratedImageFileSystem {
public:
    bool directoryExists(const QString &path) const override {
        ++asked;
        return present && path == folder;
    }
    std::optional<std::vector<RegularFile>> regularFiles(const QString &) const override {
        ++asked;
        // Reports that the listing has begun, then blocks its thread until release() is called.
        // The wait tests the flag, so a release that comes early is not lost.
        if (gate) {
            std::unique_lock lock(mutex);
            entered = true;
            cv.notify_all();
            cv.wait(lock, [&] { return released; });
        }
        return files;
    }
    bool remove(const QString &path) override {
        ++asked;
        // A refused path returns false and is left out of "removed", as when the system denies a
        // deletion.
        if (refused.contains(path)) return false;
        removed << path;
        return true;
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        cv.notify_all();
    }

    QString folder;
    bool present = true;
    std::vector<RegularFile> files;
    QSet<QString> refused;
    QStringList removed;
    // Counts calls of all three operations. It is atomic because the sweep runs on another thread
    // while the test reads it.
    mutable std::atomic<int> asked{0};
    bool gate = false;
    mutable std::mutex mutex;
    mutable std::condition_variable cv;
    mutable bool entered = false;
    bool released = false;
};

TEST_F(ImageStoreTest, OrphanRemovalKeepsReferencedYoungAndOutsideFiles) {
    // A fixed clock makes the age limit testable to the second: with 86400 seconds, a file of
    // exactly that age goes and one of 86399 seconds stays.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1000000, Qt::UTC);
    const qint64 age = 86400;
    FakeFolder fs;
    fs.folder = QStringLiteral("/images");
    fs.files = {{"/images/old.png", now.addSecs(-age)},         // exactly old enough: removed
                {"/images/young.png", now.addSecs(-age + 1)},   // one second younger: kept
                {"/images/kept.png", now.addSecs(-10 * age)},   // referenced: kept
                {"/images/sub/deep.png", now.addSecs(-10 * age)},  // not directly inside: kept
                {"/images/stuck.png", now.addSecs(-10 * age)}};   // removal refused: not counted
    fs.refused = {QStringLiteral("/images/stuck.png")};
    EXPECT_EQ(GeneratedImageStore::removeOrphanedFiles({QStringLiteral("kept.png")}, age, now, fs.folder, fs), 1);
    EXPECT_EQ(fs.removed, QStringList{QStringLiteral("/images/old.png")});

    // A missing folder is not an error; it gives a count of 0.
    fs.present = false;
    EXPECT_EQ(GeneratedImageStore::removeOrphanedFiles({}, age, now, fs.folder, fs), 0);
}

TEST_F(ImageStoreTest, TheRealFolderListingSkipsLinksAndSubfolders) {
    ASSERT_TRUE(QDir().mkpath(folder() + QStringLiteral("/sub")));
    QFile target(dir.filePath(QStringLiteral("target.png")));
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.close();
    ASSERT_TRUE(QFile::link(target.fileName(), folder() + QStringLiteral("/link.png")));
    ASSERT_TRUE(images.write("x", QStringLiteral("orphan.png")).has_value());
    imagegen::SystemGeneratedImageFileSystem fs;
    // Files written just now cannot be a day old, so the sweep is given a clock two days ahead
    // instead. The link and the subfolder then stay because of what they are and not because of
    // their age.
    const QDateTime later = QDateTime::currentDateTimeUtc().addDays(2);
    EXPECT_EQ(GeneratedImageStore::removeOrphanedFiles({}, 86400, later, folder(), fs), 1);
    EXPECT_FALSE(exists(folder() + QStringLiteral("/orphan.png")));
    EXPECT_TRUE(QFileInfo(folder() + QStringLiteral("/link.png")).isSymLink());
    EXPECT_TRUE(exists(target.fileName()));
    EXPECT_TRUE(QDir(folder() + QStringLiteral("/sub")).exists());
}

TEST_F(ImageStoreTest, ASecondOnceSweepLooksAtNothingEvenWhileTheFirstRuns) {
    addRecord(QStringLiteral("kept.png"), std::nullopt);
    auto fs = std::make_shared<FakeFolder>();
    fs->folder = folder();
    fs->gate = true;
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-3);
    fs->files = {{folder() + QStringLiteral("/kept.png"), old}, {folder() + QStringLiteral("/orphan.png"), old}};
    imagegen::SweepOnceFlag flag;

    std::optional<int> first;
    // A lambda coroutine reads its captures from the lambda object and not from its own frame, so
    // "sweep" must stay alive until the task is done.
    auto sweep = [&]() -> QCoro::Task<void> {
        const std::optional<QString> under = folder();
        first = co_await images.sweepOrphansLazily(container, under, true, fs, &flag);
    };
    auto running = sweep();
    // The gate blocks the thread that lists the folder, so the listing has to run off this one;
    // the event loop here keeps turning until the listing has begun.
    ASSERT_TRUE(test::runUntil([&] {
        std::lock_guard lock(fs->mutex);
        return fs->entered;
    }));
    const int askedBefore = fs->asked.load();
    // Started while the first sweep is still held, so the flag must be taken when a sweep begins
    // and not when it ends.
    EXPECT_EQ(test::await(images.sweepOrphansLazily(container, folder(), true, fs, &flag)), 0);
    EXPECT_EQ(fs->asked.load(), askedBefore) << "the second sweep must not touch the folder";
    fs->release();
    ASSERT_TRUE(test::runUntil([&] { return first.has_value(); }));
    EXPECT_EQ(*first, 1);
    EXPECT_EQ(fs->removed, QStringList{folder() + QStringLiteral("/orphan.png")});
    // Without the once mark every call sweeps.
    fs->gate = false;
    // The fake's removal leaves its file list as it was, so the orphan is found again and the
    // count is 1 although the flag is already taken.
    fs->removed.clear();
    EXPECT_EQ(test::await(images.sweepOrphansLazily(container, folder(), false, fs, &flag)), 1);
}

TEST_F(ImageStoreTest, DecodesWholeOrBoundedAndUpright) {
    const QByteArray wide = png(600, 300);
    // No bound, zero and a negative bound all mean the full size.
    for (const std::optional<int> whole : {std::optional<int>(), std::optional<int>(0), std::optional<int>(-5)}) {
        const auto image = ImageDownsampler::image(wide, whole);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), QSize(600, 300));
    }
    const auto small = ImageDownsampler::image(wide, 256);
    ASSERT_TRUE(small);
    // The bound applies to the longer side and the shape is kept: 600 x 300 becomes 256 x 128.
    EXPECT_EQ(small->size(), QSize(256, 128));

    // A JPEG stored sideways with an orientation mark comes back upright.
    QImage tall(40, 80, QImage::Format_RGB32);
    tall.fill(Qt::blue);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    // The writer stores the turn as an orientation mark and leaves the pixels at 40 x 80. Shown
    // upright the picture is 80 x 40, which the bound of 40 halves to 40 x 20; ignoring the mark
    // would give 20 x 40.
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(tall));
    const auto upright = ImageDownsampler::image(jpeg, 40);
    ASSERT_TRUE(upright);
    EXPECT_EQ(upright->size(), QSize(40, 20));

    EXPECT_FALSE(ImageDownsampler::image(QByteArray("not a picture"), 256));
}

// The pixel count is read from the header: a picture beyond the limit is never decoded.
TEST_F(ImageStoreTest, RefusesPicturesBeyondThePixelLimitFromTheHeader) {
    EXPECT_FALSE(ImageDownsampler::image(pngHeaderOnly(100000, 100000), std::nullopt));
    EXPECT_FALSE(ImageDownsampler::image(pngHeaderOnly(100000, 100000), 256));

    // 42 million pixels; with the decoder's own allocation limit raised the size check alone
    // must refuse them.
    const int before = QImageReader::allocationLimit();
    // The limit is in megabytes and holds for the whole process, so the old value is put back
    // before the result is checked.
    QImageReader::setAllocationLimit(1024);
    QImage large(7000, 6000, QImage::Format_Grayscale8);
    large.fill(0);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(large.save(&buffer, "PNG"));
    // Frees the source pixels before the reader is tried on the encoded copy.
    large = QImage();
    const bool decoded = ImageDownsampler::image(bytes, std::nullopt).has_value();
    QImageReader::setAllocationLimit(before);
    EXPECT_FALSE(decoded);
    // 25 million pixels are accepted, which together with the 42 million above brackets the limit.
    QImage inside(5000, 5000, QImage::Format_Grayscale8);
    inside.fill(0);
    bytes.clear();
    // The buffer is still open at the end of the previous picture. Without the rewind the new one
    // would be written behind a gap, and not from the first byte.
    buffer.seek(0);
    ASSERT_TRUE(inside.save(&buffer, "PNG"));
    EXPECT_TRUE(ImageDownsampler::image(bytes, 256));
}

class ThumbnailTest : public ImageStoreTest {
protected:
    // Waits for the asynchronous call, so a test can treat it as a plain function; an empty result
    // means that neither cache, file nor record gave a picture.
    std::optional<QImage> thumb(const QString &id, const QString &name, int size) {
        return test::await(images.thumbnail(id, name, size, context.get(), cache));
    }
    std::shared_ptr<GeneratedImageThumbnailCache> cache = std::make_shared<GeneratedImageThumbnailCache>(300);
};

TEST_F(ThumbnailTest, CachesByNameAndSizeAndServesTheCacheWithoutTheFile) {
    const auto name = images.save(png(2048, 1024));
    ASSERT_TRUE(name);
    // The record carries no bytes, so once the file is removed below, the cache is the only place
    // left that can answer.
    auto r = addRecord(*name, std::nullopt);
    const auto first = thumb(r->id(), *name, 256);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), QSize(256, 128));
    const auto big = thumb(r->id(), *name, 1024);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->width(), 1024);
    EXPECT_TRUE(cache->image(GeneratedImageThumbnailCache::key(*name, 256)));
    EXPECT_TRUE(cache->image(GeneratedImageThumbnailCache::key(*name, 1024)));

    images.remove(*name);
    EXPECT_TRUE(thumb(r->id(), *name, 256)) << "the second request is the cached one";
    const auto full = test::await(images.fullImage(r->id(), *name, context.get()));
    // The missing full image also confirms that the file is really gone and the thumbnail before
    // it was not read again from disk.
    EXPECT_FALSE(full) << "full images never come from the cache";
}

TEST_F(ThumbnailTest, FallsBackToTheRecordsBytes) {
    const QByteArray bytes = png(300, 300, Qt::green);
    auto unnamed = addRecord(QString(), bytes);
    const auto fromInline = thumb(unnamed->id(), QString(), 100);
    ASSERT_TRUE(fromInline);
    EXPECT_EQ(fromInline->size(), QSize(100, 100));
    EXPECT_FALSE(QDir(folder()).entryList(QDir::Files).size()) << "an empty name writes no file";

    auto missing = addRecord(QStringLiteral("M.png"), bytes);
    EXPECT_TRUE(thumb(missing->id(), QStringLiteral("M.png"), 64));
    // Making the thumbnail also wrote the missing file back, under the name in the record.
    EXPECT_TRUE(exists(folder() + QStringLiteral("/M.png")));
    const auto full = test::await(images.fullImage(missing->id(), QStringLiteral("M.png"), context.get()));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->size(), QSize(300, 300));

    auto nothing = addRecord(QStringLiteral("N.png"), std::nullopt);
    EXPECT_FALSE(thumb(nothing->id(), QStringLiteral("N.png"), 64));
    // A failed thumbnail leaves no cache entry, whether the bytes were missing, as here, or could
    // not be decoded, as in the next case.
    EXPECT_FALSE(cache->image(GeneratedImageThumbnailCache::key(QStringLiteral("N.png"), 64)));
    auto broken = addRecord(QStringLiteral("X.png"), QByteArray("not a picture"));
    EXPECT_FALSE(thumb(broken->id(), QStringLiteral("X.png"), 64));
    EXPECT_FALSE(cache->image(GeneratedImageThumbnailCache::key(QStringLiteral("X.png"), 64)));
}

}  // namespace
