// The image studio in the assembled application: the real root over a private data root, its
// image folder and main context, and the window's image studio section loading its screens.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotimages.h"
#include "Pellix_Mac/appqmlmodules.h"
#include "Pellix_Mac/chatwindow/macchatview.h"
#include "Pellix_Mac/imagestudio/imagegencomposerviewmodel.h"
#include "Pellix_Mac/imagestudio/imagestudiohistoryviewmodel.h"
#include "Pellix_Mac/imagestudio/imagestudioscreens.h"
#include "Pellix_Mac/imagestudio/imageviewerviewmodel.h"
#include "Pellix_Mac/imagestudio/photoimport.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"
#include "Pellix_Mac/shell/storewatch.h"

#include "approotenvironment.h"
#include "settingswindow.h"
#include "budget/aiconsentmanager.h"
#include "design/peltheme.h"
#include "diffusion/torchreference.h"
#include "imagegen/generatedimagestore.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "platform/keychainbackend.h"
#include "chat/chatviewmodel.h"
#include "chat/chatviewmodelregistry.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/customprovider.h"
#include "store/generatedimagerecord.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "studio/imagestudioviewmodel.h"
#include "support/testsupport.h"
#include "testserver/scriptedserver.h"
#include "text/textutil.h"

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

using namespace pellix;
using imagestudio::ImageStudioHistoryViewModel;
using shell::Route;

namespace {

// The buffer writes straight into the byte array, so the test pictures are made in memory and only
// reach the disk through the fixture's write helper. The format name, not a file suffix, picks the
// encoder.
QByteArray encoded(const QImage &image, const char *format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// 40 × 20: red on the left, blue on the right.
QImage wideTestImage() {
    // The sides differ and the halves have different colours, so a quarter turn shows both in the
    // size (40 × 20 becomes 20 × 40) and in where each colour ends up.
    QImage image(40, 20, QImage::Format_RGB32);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) image.setPixel(x, y, x < 20 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
    return image;
}

// A JPEG of wideTestImage whose EXIF says "turn 90° clockwise to view".
QByteArray rotatedJPEG() {
    const QByteArray jpeg = encoded(wideTestImage(), "JPEG");
    // The length is given because the literal holds zero bytes, at which a plain C string would
    // end. The literal is split into pieces since a hex escape takes in every hex digit that
    // follows: "\x22" joined directly to "Exif" would swallow the E.
    const QByteArray exif("\xFF\xE1\x00\x22"
                          "Exif\x00\x00"
                          "MM\x00\x2A\x00\x00\x00\x08"
                          "\x00\x01"
                          "\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00"
                          "\x00\x00\x00\x00",
                          36);
    // The segment goes right behind the two-byte start marker and ahead of everything else in the
    // JPEG; the rest of the file follows unchanged.
    return jpeg.left(2) + exif + jpeg.mid(2);
}

// The checksum that each PNG chunk ends with, computed bit by bit. The huge-header picture needs
// correct ones, so that it is refused for its size and not for a damaged chunk.
quint32 crc32(const QByteArray &bytes) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        // A char may be signed; without the cast a byte above 0x7F would be sign-extended and
        // disturb the upper 24 bits of the checksum.
        crc ^= quint8(c);
        // The expression 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so
        // the polynomial is mixed in only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// PNG stores its integers with the highest byte first, whatever the machine's own order. For
// example 40000, which is 0x9C40, becomes the bytes 00 00 9C 40.
QByteArray bigEndian(quint32 v) {
    const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(bytes, 4);
}

// A PNG whose header claims 40000 × 40000 RGBA pixels, with one tiny data chunk.
QByteArray hugePNGHeader() {
    // Type and data are kept together here because the checksum covers both. The last five bytes
    // hold zeros, hence the explicit length; with the two sizes the data comes to 4 + 4 + 5 = 13
    // bytes.
    const QByteArray ihdr = QByteArray("IHDR") + bigEndian(40000) + bigEndian(40000) + QByteArray("\x08\x06\x00\x00\x00", 5);
    const QByteArray idat = QByteArray("IDAT") + QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
    // The length field counts the data alone, so the four letters of the type are taken off: 17
    // bytes in gives a length of 13, and the bare IEND gives 0. The input must therefore hold at
    // least the four type bytes.
    auto chunk = [](const QByteArray &typeAndData) {
        return bigEndian(quint32(typeAndData.size() - 4)) + typeAndData + bigEndian(crc32(typeAndData));
    };
    // The whole file is 65 bytes, while decoding it at four bytes a pixel would take 6.4 GB. A
    // reader has to judge the claimed size before it allocates.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk(ihdr) + chunk(idat) + chunk(QByteArray("IEND"));
}

// Pseudo-random pixels from a fixed seed, so each run gets the same picture. Noise hardly
// compresses, which keeps the encoded file large enough that cutting it in half really loses
// pixels.
QImage noise(int side) {
    QImage image(side, side, QImage::Format_RGB32);
    quint32 seed = 7;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) image.setPixel(x, y, (seed = seed * 1664525u + 1013904223u) | 0xFF000000u);
    return image;
}

// Each test gets a fresh root with consent already granted and a temporary folder for its input
// files. The tests drive the view models directly and check the results in three places: the
// history list, the store and the image folder.
class AppRootImageStudioTest : public ::testing::Test {
protected:
    // Held by the fixture rather than by the root alone, so a test can drop the root and build
    // another one over the same settings. Declared before the root, it is also destroyed after it.
    std::shared_ptr<platform::Defaults> defaults = platform::makeUserDefaults();
    std::unique_ptr<app::AppRoot> root;
    QTemporaryDir files;

    void SetUp() override {
        // The root must exist before anything else in the fixture is used: the accessors below
        // dereference it and its screens without a check.
        root = test::makeRoot(test::privateEnvironment(defaults));
        qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    }
    // Waits for the launch work to finish before the members are destroyed, so that no job
    // outlives the root it belongs to. The check for null covers a test that ended while it had no
    // root.
    void TearDown() override {
        if (root) EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    }
    // The references returned here and below belong to the current root. After a root.reset() they
    // dangle, so a test that rebuilds the root has to fetch them again.
    imagestudio::ImageStudioScreens &screens() const { return *root->imageStudioScreens(); }
    ImageStudioHistoryViewModel &history() const { return *screens().history(); }
    shell::MainWindowViewModel &window() const { return *root->mainWindow(); }

    // The application's window past the splash and consent.
    QQuickWindow *openWindow(QQmlApplicationEngine &engine) {
        test::loadAppWindow(engine, *root);
        // Null stands for a window that did not load, or for more than one root object; the
        // callers assert on it before they go on.
        if (engine.rootObjects().size() != 1) return nullptr;
        auto *w = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
        // A fixed size keeps the layout, the click positions and the pictures taken by shoot the
        // same from test to test.
        if (w) w->resize(1180, 760);
        return w;
    }
    // The file is flushed and closed when f goes out of scope, so the content is complete by the
    // time the caller uses the path. Writing to the same name again replaces the old content.
    QString write(const QString &name, const QByteArray &bytes) {
        const QString path = files.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    // The import's alert text, or "" when it stored a record.
    QString importOutcome(const QString &path) {
        // An alert left over from an earlier import is cleared first, so that the text returned
        // belongs to this one.
        history().dismissImportError();
        history().importPhoto(QUrl::fromLocalFile(path));
        // The import finishes through the event loop, so the loop has to run until the flag drops.
        // A stuck import is reported after 20 seconds, but the test goes on.
        EXPECT_TRUE(test::runUntil([&] { return !history().importing(); }, std::chrono::seconds(20)));
        return history().importErrorMessage();
    }
    // Null when the store has no live record of that id. The tests use it both ways: to read a
    // record's fields and to prove that a deletion took effect.
    std::shared_ptr<store::GeneratedImageRecord> record(const QString &id) const {
        return imagegen::liveImageRecord(window().context(), id);
    }
    // Lists what is really on the disk, so a file left without a record, or a record left without
    // its file, shows up as a wrong count.
    QStringList folderFiles() const {
        return QDir(root->images().store->directory()).entryList(QDir::Files | QDir::NoDotAndDotDot);
    }
    // A second connection to the store file that makes every deletion of a picture's record fail.
    void refuseRecordDeletions() {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(root->context().container()->path()).constData(), &db), SQLITE_OK);
        char *error = nullptr;
        // The trigger lives in the database's schema, so it also applies to the connection the
        // application has open. RAISE(ABORT) makes the deleting statement fail with the given
        // text, which the save then meets as a store error.
        const int rc = sqlite3_exec(db,
                                    "CREATE TRIGGER refuse_image_delete BEFORE DELETE ON GeneratedImageRecord "
                                    "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;",
                                    nullptr, nullptr, &error);
        EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
        // The message was allocated by SQLite and has to go back through its own free, which
        // accepts null when there was no error.
        sqlite3_free(error);
        sqlite3_close(db);
    }
    // Undoes refuseRecordDeletions and has to follow it: dropping a trigger that does not exist is
    // an error, and the expectation would fail.
    void allowRecordDeletions() {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(root->context().container()->path()).constData(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "DROP TRIGGER refuse_image_delete;", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    // The picture records the file holds, read through a context of its own.
    QStringList storedIds() const {
        // A context of its own reads what has been saved. The main context could still show
        // objects or deletions that never reached the file.
        auto other = root->context().container()->makeContext();
        EXPECT_TRUE(other.has_value());
        QStringList ids;
        if (!other) return ids;
        if (const auto rows = (*other)->fetch(store::FetchDescriptor<store::GeneratedImageRecord>()))
            for (const auto &r : *rows) ids << r->id();
        // Sorted because the fetch asks for no order.
        ids.sort();
        return ids;
    }
    // The window drawn light and dark into the shots folder.
    void shoot(QQuickWindow *w, const QString &name) {
        // The first variable that is set decides: the shots folder, then the data root, then the
        // system's temporary folder.
        const QString folder = qEnvironmentVariable("PELLIX_SHOTS_DIR", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
        QImage pictures[2];
        for (int dark = 0; dark < 2; ++dark) {
            root->theme()->setColorSchemeSetting(dark ? QStringLiteral("dark") : QStringLiteral("light"));
            ASSERT_TRUE(test::runUntil([&] { return root->theme()->dark() == bool(dark); }));
            // The theme reports the new scheme before the window has necessarily been redrawn, so
            // the grab waits a little longer for the new colours to reach the screen.
            test::spinFor(std::chrono::milliseconds(150));
            pictures[dark] = w->grabWindow();
            EXPECT_TRUE(pictures[dark].save(QDir(folder).filePath(name + (dark ? "-dark.png" : "-light.png"))));
        }
        // Two equal pictures would mean that the colour scheme never reached this screen. The
        // theme is left dark afterwards.
        EXPECT_NE(pictures[0], pictures[1]) << name.toStdString();
    }
};

TEST_F(AppRootImageStudioTest, ImportsTakeReadablePhotosUprightAndRefuseTheRestUnread) {
    // The tester follows every signal of the list model and aborts on one that contradicts the
    // rows, so each import below also checks the model's bookkeeping.
    QAbstractItemModelTester tester(history().history(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    const QString folder = files.filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString fifo = files.filePath(QStringLiteral("pipe.png"));
    // A named pipe with no writer: an ordinary blocking open for reading would hang on it. The
    // import has to notice the kind of file first, or the wait in importOutcome would run out.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QByteArray png = encoded(noise(64), "PNG");
    // Two different answers are expected. Content that is no picture, an empty file, a pipe, a
    // folder and a missing path could not be read; a picture that is cut short or claims too many
    // pixels could not be decoded. The .png suffix on the plain words does not help them.
    const struct {
        QString path;
        QString error;
    } refused[] = {
        {write(QStringLiteral("notes.png"), "these are words, not pixels"), imagestudio::couldNotRead},
        {write(QStringLiteral("cut.png"), png.left(png.size() / 2)), imagestudio::couldNotDecode},
        {write(QStringLiteral("huge.png"), hugePNGHeader()), imagestudio::couldNotDecode},
        {write(QStringLiteral("empty.png"), QByteArray()), imagestudio::couldNotRead},
        {fifo, imagestudio::couldNotRead},
        {folder, imagestudio::couldNotRead},
        {files.filePath(QStringLiteral("missing.png")), imagestudio::couldNotRead},
    };
    for (const auto &c : refused) EXPECT_EQ(importOutcome(c.path), c.error) << c.path.toStdString();
    // A refused import leaves nothing behind, neither a row nor a half-written file in the image
    // folder.
    EXPECT_EQ(history().count(), 0);
    EXPECT_TRUE(folderFiles().isEmpty());
    // Past the byte cap: refused before a byte is read.
    const auto big = imagestudio::importPhotoNow(write(QStringLiteral("big.png"), png), png.size() - 1);
    // The cap passed in is one byte less than the file's size. The same bytes are a good picture,
    // so only the cap can be the reason for the refusal.
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error(), imagestudio::couldNotRead);

    // The rotated photo: stored upright as PNG, the first row, selected.
    const QString jpeg = write(QStringLiteral("rotated.jpg"), rotatedJPEG());
    window().setSelectedSection(shell::MacSidebarSection::imageStudio);
    ASSERT_EQ(importOutcome(jpeg), QString());
    ASSERT_EQ(history().count(), 1);
    const QString firstId = history().selectedId();
    ASSERT_FALSE(firstId.isEmpty());
    // Record ids are written in upper case; the comparison fails on any lower-case letter.
    EXPECT_EQ(firstId, firstId.toUpper());
    auto first = record(firstId);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->prompt(), QStringLiteral("Imported from Files"));
    EXPECT_EQ(first->providerId(), QStringLiteral("imported"));
    EXPECT_EQ(first->modelName(), QStringLiteral("Imported File"));
    // The 40 × 20 photo carries a quarter turn, so the record must hold the turned size. A record
    // written from the raw pixels would say 40 × 20.
    EXPECT_EQ(QSize(int(first->width()), int(first->height())), QSize(20, 40));
    const QImage stored = QImage::fromData(*root->images().store->load(first->fileName()), "PNG");
    ASSERT_EQ(stored.size(), QSize(20, 40));
    // JPEG is lossy, so the colour is compared with a threshold and not with 255. Rows 5 and 35
    // lie well away from the seam at row 20, where the two colours blur.
    EXPECT_GT(qRed(stored.pixel(10, 5)), 200);    // the red half is on top now
    EXPECT_GT(qBlue(stored.pixel(10, 35)), 200);  // the blue half below
    // The record hands out the very bytes of its file; both sides must be present and equal.
    EXPECT_EQ(first->imageData(), root->images().store->load(first->fileName()));
    EXPECT_EQ(window().detailRoute(), Route::screenOf(QStringLiteral("MacGeneratedImageDetailView"), firstId));

    // The same file again: a second record and file, first in the list and selected.
    test::spinFor(std::chrono::milliseconds(5));
    // The short pause before this gives the second record a later time than the first, so that
    // "first in the list" has one right answer.
    ASSERT_EQ(importOutcome(jpeg), QString());
    ASSERT_EQ(history().count(), 2);
    EXPECT_NE(history().selectedId(), firstId);
    EXPECT_EQ(history().selectedRow(), 0);
    // The earlier record moved down to row 1 instead of being replaced: importing the same file
    // twice is not treated as a duplicate.
    EXPECT_EQ(history().history()->rows()[1].id, firstId);
    EXPECT_EQ(folderFiles().size(), 2);
}

TEST_F(AppRootImageStudioTest, DeletionsRemoveFilesOnlyOnceTheStoreForgotTheirRecords) {
    QAbstractItemModelTester tester(history().history(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    const QString photo = write(QStringLiteral("p.png"), encoded(noise(16), "PNG"));
    // The pause between the imports gives the three records different times, which fixes the row
    // order that the deletions below rely on.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(importOutcome(photo), QString());
        test::spinFor(std::chrono::milliseconds(3));
    }
    ASSERT_EQ(history().count(), 3);
    EXPECT_EQ(history().deleteAllTitle(), QStringLiteral("Delete all 3 images? This cannot be undone."));

    // Deleting a row that is not selected keeps the selection.
    const QString selected = history().selectedId();
    // The newest import is selected and sits in row 0, so row 2 is the oldest one and surely not
    // the selection.
    const QString other = history().history()->rows()[2].id;
    history().deleteRow(2);
    EXPECT_EQ(history().count(), 2);
    EXPECT_EQ(history().selectedId(), selected);
    EXPECT_FALSE(record(other));
    EXPECT_EQ(folderFiles().size(), 2);

    // A deletion the store refuses: said so, the record back at the next start, its file kept.
    refuseRecordDeletions();
    const QString kept = history().history()->rows()[1].id;
    // The file name is read before the attempt, because the record may no longer be available
    // through its id once the deletion has been tried.
    const QString keptFile = record(kept)->fileName();
    history().deleteRow(1);
    EXPECT_TRUE(history().deleteErrorMessage().startsWith(QStringLiteral("The image couldn't be deleted: ")))
        << history().deleteErrorMessage().toStdString();
    // The order matters here: the file may go only after the store has saved the deletion.
    // Otherwise a refused save would leave a record that points at nothing.
    EXPECT_TRUE(folderFiles().contains(keptFile));
    EXPECT_EQ(history().count(), 2);
    history().dismissDeleteError();
    // The same rule for the whole list: an error is shown, both files stay and both rows come
    // back. Only the selection is cleared, although nothing was deleted.
    history().deleteAll();
    EXPECT_FALSE(history().deleteErrorMessage().isEmpty());
    EXPECT_EQ(folderFiles().size(), 2);
    EXPECT_FALSE(window().selectedGeneratedImage());
    EXPECT_EQ(history().count(), 2);

    // The refused deletions stay undone: the next, unrelated save commits none of them.
    allowRecordDeletions();
    history().dismissDeleteError();
    QStringList before{selected, kept};
    before.sort();
    // This import saves the main context, and the trigger is gone by now. A deletion still pending
    // in that context from the refused attempts would go through here.
    ASSERT_EQ(importOutcome(photo), QString());
    EXPECT_EQ(history().count(), 3);
    ASSERT_TRUE(record(kept));
    // Read through a separate context, so the three ids are what was really saved: the two records
    // whose deletion was refused and the new import.
    const QStringList after = storedIds();
    EXPECT_EQ(after.size(), 3);
    for (const QString &id : before) EXPECT_TRUE(after.contains(id)) << id.toStdString();
    EXPECT_TRUE(folderFiles().contains(keptFile));
    EXPECT_EQ(folderFiles().size(), 3);
}

TEST_F(AppRootImageStudioTest, DeleteAllLeavesNoRecordsNorFilesAndClosesTheDetail) {
    const QString photo = write(QStringLiteral("p.png"), encoded(noise(16), "PNG"));
    // No pause is needed between these imports, since the test does not depend on which record
    // comes first.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(importOutcome(photo), QString());
    window().setSelectedSection(shell::MacSidebarSection::imageStudio);
    // The last import selected its record, so the detail is open before the deletion and the test
    // can see it close.
    EXPECT_EQ(window().detailRoute().screen, QStringLiteral("MacGeneratedImageDetailView"));
    history().deleteAll();
    EXPECT_EQ(history().count(), 0);
    EXPECT_TRUE(folderFiles().isEmpty());
    EXPECT_EQ(history().deleteErrorMessage(), QString());
    // With no record left to show, the detail column falls back to the composer and does not keep
    // a route to a deleted picture.
    EXPECT_EQ(window().detailRoute().screen, QStringLiteral("MacImageGenComposerView"));
    const auto left = window().context().fetch(store::FetchDescriptor<store::GeneratedImageRecord>());
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->empty());
}

TEST_F(AppRootImageStudioTest, DeleteAllTitlesCountInDigits) {
    const struct {
        qsizetype count;
        const char *title;
    } cases[] = {{1, "Delete all 1 image? This cannot be undone."},
                 {2, "Delete all 2 images? This cannot be undone."},
                 {10, "Delete all 10 images? This cannot be undone."}};
    // The count is passed in directly, so the plural for ten needs no ten imports. Only 1 takes
    // the singular.
    for (const auto &c : cases) EXPECT_EQ(ImageStudioHistoryViewModel::deleteAllTitle(c.count), QString::fromUtf8(c.title));
}

// The on-device placeholder model draws, the new record opens in the detail column (the one
// this generation stored, even when an older record carries a later time), and a variation of
// it brings the composer back with the image attached.
TEST_F(AppRootImageStudioTest, AGenerationOpensItsRecordAndAVariationReturnsToTheComposer) {
    // A restored record stamped in the future would win "the newest".
    auto later = store::GeneratedImageRecord::make(text::makeUUIDString(), QStringLiteral("from a restore"), QStringLiteral("local"),
                                                   QStringLiteral("placeholder"), QStringLiteral("Placeholder"),
                                                   store::fromQDateTime(QDateTime::currentDateTimeUtc().addDays(2)),
                                                   QStringLiteral("none.png"), 1, 1, false, std::nullopt);
    // The record is dated two days ahead and has no picture file. Code that opened the newest
    // record after a generation would open this one.
    window().context().insert(later);
    ASSERT_TRUE(window().context().save());
    window().setSelectedSection(shell::MacSidebarSection::imageStudio);
    auto &composer = *screens().composer();
    auto &studio = *screens().studio();
    composer.shown();
    // The model list arrives after shown() has been called, so the test waits for the menu before
    // it chooses from it.
    ASSERT_TRUE(test::runUntil([&] { return composer.modelBlock() == QStringLiteral("menu"); }, std::chrono::seconds(20)));
    composer.selectModel(QStringLiteral("placeholder"));
    EXPECT_EQ(composer.modelTitle(), studio.availableModels().front().name);
    EXPECT_FALSE(composer.canGenerate());
    // A prompt of blanks and line breaks counts as empty, so the button stays off.
    studio.setPrompt(QStringLiteral(" \n "));
    EXPECT_FALSE(composer.canGenerate());
    studio.setPrompt(QStringLiteral("a lighthouse at dusk"));
    ASSERT_TRUE(composer.canGenerate());
    composer.generateOrStop();
    ASSERT_TRUE(test::runUntil([&] { return window().selectedGeneratedImage() != nullptr; }, std::chrono::minutes(1)))
        << studio.errorText().toStdString();
    // The studio remembers which record it stored. Comparing the route with that id is what tells
    // the new picture from the one dated in the future.
    ASSERT_TRUE(studio.storedRecordId());
    EXPECT_EQ(window().detailRoute(), Route::screenOf(QStringLiteral("MacGeneratedImageDetailView"), *studio.storedRecordId()));
    EXPECT_EQ(window().selectedGeneratedImage()->prompt(), QStringLiteral("a lighthouse at dusk"));
    // The prompt is emptied after a successful run, so the next generation starts from a blank
    // field.
    EXPECT_EQ(studio.prompt(), QString());

    const QImage picture = QImage::fromData(*root->images().store->load(window().selectedGeneratedImage()->fileName()));
    screens().generateVariation(picture);
    EXPECT_EQ(window().detailRoute().screen, QStringLiteral("MacImageGenComposerView"));
    ASSERT_TRUE(studio.sourceImage());
    EXPECT_EQ(studio.sourceImage()->size(), picture.size());
    // No on-device model takes an image here: the block still shows it, without the slider.
    EXPECT_EQ(composer.sourceBlock(), QStringLiteral("attached"));
    EXPECT_FALSE(composer.showsStrength());
}

// The on-device model's intermediate pictures show above the button while it draws, and go
// when the run is stopped.
TEST_F(AppRootImageStudioTest, TheComposerShowsTheLivePreviewWhileTheTinyModelDraws) {
    const QString tiny = files.filePath(QStringLiteral("tiny-sd"));
    // The model is made on the spot by a Python script; without torch the test stops here with the
    // reason.
    ASSERT_TRUE(test::writeTinyDiffusersModel(tiny)) << "python3 with python3-torch is needed";
    auto &studio = *screens().studio();
    test::await(studio.importCustomModel(tiny));
    ASSERT_FALSE(studio.errorMessage()) << studio.errorText().toStdString();
    QQmlApplicationEngine engine;
    auto *w = openWindow(engine);
    ASSERT_NE(w, nullptr);
    window().setSelectedSection(shell::MacSidebarSection::imageStudio);
    // Looked up each time: the column's screen may be made again.
    const auto preview = [&] { return test::findItem(w->contentItem(), QStringLiteral("composer-preview")); };
    ASSERT_TRUE(test::runUntil([&] { return preview() != nullptr; }));
    // The preview item exists before any run but is hidden, so later checks have to look at its
    // visibility and not just at whether it is found.
    EXPECT_FALSE(preview()->isVisible());

    auto &composer = *screens().composer();
    composer.shown();
    ASSERT_TRUE(test::runUntil([&] { return studio.availableModels().size() == 2; }, std::chrono::seconds(20)));
    // The imported model's id is not fixed in the test. With exactly two models listed, the one
    // that is not the placeholder must be it.
    for (const auto &model : studio.availableModels())
        if (model.id != QStringLiteral("placeholder")) composer.selectModel(model.id);
    // Many steps make the run long enough to show a preview, have its picture taken and then be
    // stopped before it finishes.
    studio.setSteps(400);
    studio.setPrompt(QStringLiteral("a slow fox"));
    ASSERT_TRUE(test::runUntil([&] { return composer.canGenerate(); }, std::chrono::seconds(20)));
    composer.generateOrStop();
    ASSERT_TRUE(test::runUntil(
        [&] {
            auto *item = preview();
            return item && item->isVisible() && item->height() == 160;
        },
        std::chrono::minutes(1)))
        << studio.errorText().toStdString();
    shoot(w, QStringLiteral("imagestudio-preview"));
    // The same call starts and stops: while a generation runs, it ends that one and does not queue
    // another.
    composer.generateOrStop();
    ASSERT_TRUE(test::runUntil([&] { return !studio.isGenerating(); }, std::chrono::minutes(1)));
    EXPECT_TRUE(test::runUntil([&] {
        auto *item = preview();
        return item && !item->isVisible();
    }));
}

// The composer's blocks and labels over the window's studio.
// No chip for the other system's image creator; a remembered choice of it ("apple_playground")
// still reads, and the studio opens on the on-device provider instead.
TEST_F(AppRootImageStudioTest, TheOtherSystemsImageCreatorIsNotOfferedAndARememberedChoiceFallsBack) {
    // The root is destroyed in the middle of the test, so the wait that TearDown would do has to
    // happen here first.
    ASSERT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    root.reset();
    // Written while no root exists. The next root reads the remembered provider when it is built,
    // just as after a restart.
    defaults->setValue(studio::ImageStudioViewModel::providerKey, QStringLiteral("apple_playground"));
    root = test::makeRoot(test::privateEnvironment(defaults));
    // Fetched only now, from the new root; a reference taken before the reset would dangle.
    auto &composer = *screens().composer();
    EXPECT_EQ(screens().studio()->selectedProviderId(), QStringLiteral("local"));
    QStringList chips;
    for (const auto &chip : composer.providers()) chips << chip.toMap().value("id").toString();
    // The list is compared as a whole, so the order of the chips counts as well as the missing
    // one.
    EXPECT_EQ(chips, (QStringList{"local", "gemini", "openai", "ollama"}));
}

TEST_F(AppRootImageStudioTest, TheComposerShowsWhatTheChosenProviderAndFormAllow) {
    auto &composer = *screens().composer();
    auto &studio = *screens().studio();
    composer.shown();
    ASSERT_TRUE(test::runUntil([&] { return composer.modelBlock() == QStringLiteral("menu"); }, std::chrono::seconds(20)));
    EXPECT_TRUE(composer.isLocal());
    EXPECT_TRUE(composer.showsAdvanced());

    const struct {
        double strength;
        const char *text;
    } strengths[] = {{0.05, "5%"}, {0.65, "65%"}, {0.95, "95%"}};
    for (const auto &c : strengths) {
        studio.setStrength(c.strength);
        EXPECT_EQ(composer.strengthText(), QString::fromUtf8(c.text));
    }
    // Zero steps is the "choose for me" setting and has a label of its own; from 1 on the number
    // itself is shown.
    const struct {
        int steps;
        const char *label;
    } steps[] = {{0, "Steps: Auto"}, {1, "Steps: 1"}, {50, "Steps: 50"}};
    for (const auto &c : steps) {
        studio.setSteps(c.steps);
        EXPECT_EQ(composer.stepsLabel(), QString::fromUtf8(c.label));
    }
    // A model id that is not in the list is kept but gets no title and no check mark, so the menu
    // asks for a choice.
    studio.setSelectedModelText(QStringLiteral("not-listed"));
    EXPECT_EQ(composer.modelTitle(), QStringLiteral("Choose a model"));
    for (const auto &m : composer.models()) EXPECT_FALSE(m.toMap().value("checked").toBool());
    studio.setPrompt(QStringLiteral("x"));
    EXPECT_TRUE(composer.canGenerate()) << "the list is checked only when generating";

    // A photo to vary: an unreadable one is said and leaves the block; a readable one shows.
    EXPECT_EQ(composer.sourceBlock(), QStringLiteral("none")) << "the placeholder takes no image";
    composer.attachPhoto(QUrl::fromLocalFile(write(QStringLiteral("words.png"), "not a picture")));
    // The photo is read in the background, so the error appears only once the event loop has run.
    ASSERT_TRUE(test::runUntil([&] { return !composer.sourceImageImportError().isEmpty(); }));
    EXPECT_EQ(composer.sourceImageImportError(), imagestudio::couldNotRead);
    EXPECT_EQ(composer.sourceBlock(), QStringLiteral("none"));
    composer.dismissImportError();
    EXPECT_EQ(composer.sourceImageImportError(), QString());
    // The spy is set up before the call. Its wait() counts only a signal that arrives while it is
    // waiting, so the attachment has to finish through the event loop and not inside attachPhoto.
    QSignalSpy attached(&composer, &imagestudio::ImageGenComposerViewModel::photoAttachFinished);
    composer.attachPhoto(QUrl::fromLocalFile(write(QStringLiteral("r.jpg"), rotatedJPEG())));
    ASSERT_TRUE(attached.wait(10000));
    EXPECT_EQ(composer.sourceBlock(), QStringLiteral("attached"));
    // The attached photo is turned upright in the same way as an imported one: 20 × 40 and not 40
    // × 20.
    EXPECT_EQ(composer.sourceImage().size(), QSize(20, 40));
    composer.removeSource();
    EXPECT_EQ(composer.sourceBlock(), QStringLiteral("none"));

    // A cloud provider without its key: the chip warns and the model block says what is missing.
    composer.selectProvider(QStringLiteral("openai"));
    // Waits for the loading flag and not for the menu, because without a key the model block does
    // not become a menu.
    ASSERT_TRUE(test::runUntil([&] { return !studio.isLoadingModels(); }, std::chrono::seconds(20)));
    for (const auto &chip : composer.providers())
        if (chip.toMap().value("id") == "openai") EXPECT_FALSE(chip.toMap().value("isConfigured").toBool());
    EXPECT_EQ(composer.modelBlock(), QStringLiteral("missingKey"));
    EXPECT_EQ(composer.missingKeyText(), QStringLiteral("Add your OpenAI API key in Settings → Providers to use this provider."));
    EXPECT_FALSE(composer.isLocal());
    EXPECT_FALSE(composer.canGenerate());
    EXPECT_FALSE(composer.buttonEnabled());
}

TEST_F(AppRootImageStudioTest, ACustomServersPictureOpensInTheDetailColumn) {
    const QByteArray png = encoded(noise(8), "PNG");
    test::ScriptedServer server;
    // Plays the provider's server. The picture is captured by value, so the handler does not
    // depend on the local variable.
    server.setHandler([png](const test::ReceivedRequest &request) {
        if (request.target == "/v1/models") return test::Reply::text(200, R"({"data":[{"id":"pixel-1"}]})");
        // This case has to come before the general one for the same address. It sends the head of
        // a reply and then nothing, so the generation stays open until the test stops it.
        if (request.target == "/v1/images/generations" && request.body.contains("slow"))
            return test::Reply::closeDelimitedHead(200).silence();
        if (request.target == "/v1/images/generations")
            return test::Reply::text(200, QByteArray(R"({"data":[{"b64_json":")") + png.toBase64() + "\"}]}");
        qWarning() << "unexpected" << request.target;
        return test::Reply::text(404, "no");
    });
    // The base address already ends in /v1, which is why the handler sees /v1/models and
    // /v1/images/generations.
    auto provider = store::CustomProvider::make(text::makeUUIDString(), QStringLiteral("Pixels"), server.url(QStringLiteral("/v1")),
                                                true, store::currentDate());
    window().context().insert(provider);
    ASSERT_TRUE(window().context().save());
    // Saved here, with no chat screen open: the root's clients find its address all the same.
    auto &composer = *screens().composer();
    auto &studio = *screens().studio();
    composer.shown();
    // A custom provider is offered under its record id with a prefix, which keeps it apart from
    // the built-in ids such as "openai".
    const QString id = QStringLiteral("custom-") + provider->id();
    const auto chips = composer.providers();
    ASSERT_TRUE(std::any_of(chips.begin(), chips.end(), [&](const QVariant &c) { return c.toMap().value("id") == id; }));
    composer.selectProvider(id);
    ASSERT_TRUE(test::runUntil([&] { return composer.modelBlock() == QStringLiteral("menu"); }, std::chrono::seconds(20)));
    EXPECT_EQ(composer.modelTitle(), QStringLiteral("pixel-1"));
    // Counted at the server, so it measures the requests that were really sent and not what the
    // view model believes.
    const auto listings = [&] {
        const auto requests = server.requests();
        return std::count_if(requests.begin(), requests.end(), [](const auto &r) { return r.target == "/v1/models"; });
    };
    // A save that leaves the providers alone (every streamed chat reply is one) lists nothing again;
    // a changed provider does.
    // Listings already asked for (the screen shown, the provider chosen) land first: the count
    // holds still for 300 ms before it is the baseline.
    auto before = listings();
    // Ends as soon as two counts 300 ms apart agree, and gives up after 40 rounds, which is 12
    // seconds.
    for (int i = 0; i < 40; ++i) {
        test::spinFor(std::chrono::milliseconds(300));
        const auto now = listings();
        if (now == before) break;
        before = now;
    }
    window().context().insert(store::ChatThread::make());
    ASSERT_TRUE(window().context().save());
    // Nothing is supposed to happen here, so there is no event to wait for; the pause leaves a
    // wrong request the time to arrive.
    test::spinFor(std::chrono::milliseconds(300));
    EXPECT_EQ(listings(), before);
    // Only the name changes and the address stays the same, yet any change to a provider is enough
    // to ask for its models again.
    provider->setName(QStringLiteral("Pixels Renamed"));
    ASSERT_TRUE(window().context().save());
    EXPECT_TRUE(test::runUntil([&] { return listings() > before; }));
    // Stopped while the server is still drawing: no error, no record, nothing selected.
    studio.setPrompt(QStringLiteral("a slow pixel"));
    // The prompt contains the word that the server's silent case looks for. The spy is in place
    // before the start, so the end of this run cannot be missed.
    QSignalSpy finished(&composer, &imagestudio::ImageGenComposerViewModel::generationFinished);
    composer.generateOrStop();
    ASSERT_TRUE(test::runUntil([&] { return studio.isGenerating(); }));
    EXPECT_TRUE(composer.buttonEnabled()) << "a running generation can be stopped";
    // While a generation runs the two differ: the button is enabled because it stops the run, but
    // a new generation cannot be started.
    EXPECT_FALSE(composer.canGenerate());
    composer.generateOrStop();
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_FALSE(studio.isGenerating());
    EXPECT_EQ(studio.errorText(), QString());
    EXPECT_EQ(history().count(), 0);
    EXPECT_FALSE(window().selectedGeneratedImage());

    studio.setPrompt(QStringLiteral("a pixel"));
    composer.generateOrStop();
    ASSERT_TRUE(test::runUntil([&] { return window().selectedGeneratedImage() != nullptr; }, std::chrono::seconds(30)))
        << studio.errorText().toStdString();
    EXPECT_EQ(window().selectedGeneratedImage()->providerId(), id);
    // The stored file equals the served bytes exactly, so a PNG from a provider is kept as it came
    // and not encoded again.
    EXPECT_EQ(root->images().store->load(window().selectedGeneratedImage()->fileName()), png);
}

TEST_F(AppRootImageStudioTest, PinchesMultiplyAndSpringBackBelowOne) {
    // Worked through: 3.0 then 0.5 gives 1 × 3 × 0.5 = 1.5. A single 0.6 ends below one and
    // springs back to 1.0, so a following 2.0 gives 2.0 and not 1.2.
    const struct {
        std::vector<double> pinches;
        double scale;
    } cases[] = {{{3.0}, 3.0}, {{3.0, 0.5}, 1.5}, {{0.6}, 1.0}, {{0.6, 2.0}, 2.0}};
    for (const auto &c : cases) {
        // Declared before the viewer, whose callback holds a reference to it, so the counter
        // outlives the viewer.
        int dismissed = 0;
        auto viewer = imagestudio::ImageStudioScreens::makeViewer(noise(4), [&] { ++dismissed; });
        // Each factor is relative to the start of its own gesture. Ending the gesture settles the
        // scale, and the next pinch multiplies from there.
        for (const double p : c.pinches) {
            viewer->pinchChanged(p);
            viewer->pinchEnded();
        }
        EXPECT_DOUBLE_EQ(viewer->scale(), c.scale) << c.pinches.size();
        EXPECT_DOUBLE_EQ(viewer->lastScale(), c.scale);
        viewer->dismiss();
        EXPECT_EQ(dismissed, 1);
    }
}

TEST_F(AppRootImageStudioTest, TheViewerSavesAWholePNGAndShowsAFailedWrite) {
    auto viewer = imagestudio::ImageStudioScreens::makeViewer(noise(6), [] {});
    const QString path = files.filePath(QStringLiteral("Image.png"));
    viewer->saveTo(QUrl::fromLocalFile(path));
    // The write and the toast come through the event loop. Once the toast shows, the file must be
    // complete, so its size is read right after.
    ASSERT_TRUE(test::runUntil([&] { return viewer->showSavedToast(); }));
    EXPECT_EQ(QImage(path).size(), QSize(6, 6));
    // The toast goes away by itself. It has to be gone before the failing save, or the last check
    // could see the old one.
    EXPECT_TRUE(test::runUntil([&] { return !viewer->showSavedToast(); }, std::chrono::seconds(4)));
    // The parent folders do not exist, so the write fails; the viewer has to report that and show
    // no toast.
    viewer->saveTo(QUrl::fromLocalFile(files.filePath(QStringLiteral("no/such/folder/Image.png"))));
    EXPECT_TRUE(test::runUntil([&] { return !viewer->saveError().isEmpty(); }));
    EXPECT_FALSE(viewer->showSavedToast());
}

TEST_F(AppRootImageStudioTest, TheSectionShowsItsScreensAndTheDeleteKeyAsksFirst) {
    QQmlApplicationEngine engine;
    auto *w = openWindow(engine);
    ASSERT_NE(w, nullptr);
    window().setSelectedSection(shell::MacSidebarSection::imageStudio);
    QQuickItem *list = nullptr;
    // The assignment inside the condition is intended: the item is looked up until the screen is
    // loaded, and the pointer found is kept for the key tests below.
    ASSERT_TRUE(test::runUntil([&] { return (list = test::findItem(w->contentItem(), QStringLiteral("image-history-list"))); }));
    ASSERT_TRUE(test::runUntil([&] { return test::findItem(w->contentItem(), QStringLiteral("image-composer")); }));
    auto *empty = test::findItem(w->contentItem(), QStringLiteral("image-history-empty"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isVisible());
    ASSERT_TRUE(test::runUntil([&] { return test::findItem(w->contentItem(), QStringLiteral("generate-button")); }));
    shoot(w, QStringLiteral("imagestudio-empty"));

    const QString photo = write(QStringLiteral("p.png"), encoded(noise(32), "PNG"));
    ASSERT_EQ(importOutcome(photo), QString());
    // A key press moves the row (and the selection); an import then moves the row to the new record.
    history().select(0);
    // Key presses go to the item that has the focus, so the list must have it before each key
    // test.
    list->forceActiveFocus();
    QTest::keyClick(w, Qt::Key_Down);
    EXPECT_EQ(list->property("currentIndex").toInt(), 0) << "one row only";
    ASSERT_EQ(importOutcome(write(QStringLiteral("r.jpg"), rotatedJPEG())), QString());
    EXPECT_TRUE(test::runUntil([&] { return list->property("currentIndex").toInt() == 0; }));
    // With two rows the same key now has somewhere to go. It starts from the new record in row 0
    // and ends on row 1, and the selection has to follow.
    QTest::keyClick(w, Qt::Key_Down);
    EXPECT_TRUE(test::runUntil([&] { return history().selectedRow() == 1; })) << "the key moved the selection";
    EXPECT_FALSE(empty->isVisible());
    // Text from the store, a model or a server is shown as it stands: markup in a prompt fetches nothing.
    test::ScriptedServer watcher;
    // The reply does not matter; the server is there only to record whether anything asked it for
    // the picture.
    watcher.setHandler([](const test::ReceivedRequest &) { return test::Reply::text(404, "no"); });
    const QString markup = QStringLiteral("“x” could not start: <img src=\"%1\">").arg(watcher.url(QStringLiteral("/x.png")));
    auto marked = store::GeneratedImageRecord::make(text::makeUUIDString(), markup, QStringLiteral("local"), QStringLiteral("placeholder"),
                                                    QStringLiteral("Placeholder"), store::fromQDateTime(QDateTime::currentDateTimeUtc().addDays(-1)),
                                                    QStringLiteral("gone.png"), 1, 1, false, std::nullopt);
    // Dated a day back, this record sorts below the two imports, and its picture file does not
    // exist.
    window().context().insert(marked);
    ASSERT_TRUE(window().context().save());
    // The record was inserted past the view models, so the change is announced by hand to make the
    // history read the store again.
    window().services().storeWatch->announce();
    screens().studio()->setPrompt(markup);
    // Clearing the selection brings back the composer, so the markup is on the screen twice: in
    // the history row and in the prompt field.
    window().setSelectedGeneratedImage(nullptr);
    // Gives a picture request time to go out before the check that there was none.
    test::spinFor(std::chrono::milliseconds(400));
    EXPECT_TRUE(watcher.requests().empty());
    shoot(w, QStringLiteral("imagestudio-filled"));
    ASSERT_EQ(history().count(), 3);

    // The Delete key on the chosen row asks; nothing is gone until the answer.
    history().select(0);
    // The id is noted before the deletion, because afterwards the selection may be another record.
    const QString id = history().selectedId();
    list->forceActiveFocus();
    QTest::keyClick(w, Qt::Key_Delete);
    QQuickItem *confirm = nullptr;
    // The confirm button is looked up on each round, since it may not exist until the dialog
    // opens; being found is not enough, it has to be visible.
    ASSERT_TRUE(test::runUntil([&] {
        confirm = test::findItem(w->contentItem(), QStringLiteral("confirm-delete-one"));
        return confirm && confirm->isVisible();
    }));
    EXPECT_TRUE(record(id));
    EXPECT_EQ(history().count(), 3);
    // Emits the button's clicked signal by name, which runs the dialog's handler without needing
    // the button's position.
    QMetaObject::invokeMethod(confirm, "clicked");
    EXPECT_TRUE(test::runUntil([&] { return history().count() == 2; }));
    EXPECT_FALSE(record(id));
}

// The chat: a picture of the conversation opens full size and Escape closes it; the "Generate
// Image" sheet draws with the placeholder model, attaches the picture and closes, and the picture
// is in the studio's history too.
TEST_F(AppRootImageStudioTest, TheChatViewsItsPicturesAndAttachesAGeneratedOne) {
    auto thread = store::ChatThread::make();
    thread->setId(text::makeUUIDString());
    root->context().insert(thread);
    const auto picture = store::ChatAttachment::make(QStringLiteral("p.png"), QStringLiteral("image/png"),
                                                     QString::fromLatin1(encoded(noise(24), "PNG").toBase64()));
    auto asked = store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::user, QStringLiteral("look"),
                                          store::currentDate(), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                          std::nullopt, std::nullopt, std::nullopt, QList<store::ChatAttachment>{picture});
    // The message reaches the conversation only through this link, so it has to be set before the
    // save.
    asked->setThread(thread);
    root->context().insert(asked);
    ASSERT_TRUE(root->context().save().has_value());

    QQmlApplicationEngine engine;
    auto *w = openWindow(engine);
    ASSERT_NE(w, nullptr);
    window().selectThread(thread->id());
    chatwindow::MacChatView *screen = nullptr;
    // The cast gives null while the chat screen is missing or is another kind of object, so the
    // loop waits for the right one.
    ASSERT_TRUE(test::runUntil([&] { return (screen = qobject_cast<chatwindow::MacChatView *>(window().chatScreen())); }));
    ASSERT_TRUE(screen->canViewImages() && screen->canGenerateImages());
    QQuickItem *shown = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (shown = test::findItem(w->contentItem(), "attachment-image-" + picture.id)); }));
    // The picture is decoded after its item appears. A click before that might not have a picture
    // to open.
    ASSERT_TRUE(test::runUntil([&] { return shown->property("decoded").toBool(); }));
    // The centre of the item is translated into the window's coordinates, because the click is
    // sent to the window and not to the item.
    QTest::mouseClick(w, Qt::LeftButton, {}, shown->mapToScene(QPointF(shown->width() / 2, shown->height() / 2)).toPoint());
    ASSERT_TRUE(test::runUntil([&] { return screen->imageViewer() != nullptr; }));
    auto *viewer = qobject_cast<imagestudio::ImageViewerViewModel *>(screen->imageViewer());
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->image().size(), QSize(24, 24));
    QQuickItem *overlay = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        // The overlay may lie beside the window's content and not inside it, so the search starts
        // one level higher when there is a parent.
        overlay = test::findItem(w->contentItem()->parentItem() ? w->contentItem()->parentItem() : w->contentItem(),
                                 QStringLiteral("image-viewer"));
        // The focus is part of the condition because Escape is sent as a key press, which only the
        // focused item receives.
        return overlay && overlay->isVisible() && overlay->hasActiveFocus();
    }));
    shoot(w, QStringLiteral("imagestudio-viewer"));
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_TRUE(test::runUntil([&] { return screen->imageViewer() == nullptr; }));

    screen->openImageGenerator();
    auto *composer = qobject_cast<imagestudio::ImageGenComposerViewModel *>(screen->imageGenerator());
    ASSERT_TRUE(composer);
    EXPECT_NE(composer->studio(), screens().studio()) << "the sheet has a studio state of its own";
    ASSERT_TRUE(test::runUntil([&] { return composer->modelBlock() == QStringLiteral("menu"); }, std::chrono::seconds(20)));
    shoot(w, QStringLiteral("imagestudio-chat-sheet"));
    composer->studio()->setPrompt(QStringLiteral("a kite"));
    composer->generateOrStop();
    // The sheet closes by itself once the picture is attached, and the generator becomes null. The
    // composer pointer taken above is not used after this point.
    ASSERT_TRUE(test::runUntil([&] { return screen->imageGenerator() == nullptr; }, std::chrono::minutes(1)));
    const auto attached = screen->chatViewModel().attachments();
    ASSERT_EQ(attached.size(), 1);
    EXPECT_EQ(attached.front().fileName, QStringLiteral("generated_image.png"));
    EXPECT_EQ(attached.front().mimeType, QStringLiteral("image/png"));
    EXPECT_FALSE(attached.front().previewBase64);
    // The attachment carries the picture itself as base64 text, and it must decode as the PNG that
    // its type says it is.
    EXPECT_FALSE(QImage::fromData(QByteArray::fromBase64(attached.front().base64Data.toLatin1()), "PNG").isNull());
    // The sheet has its own studio state but shares the store, so the window's history shows the
    // new record.
    EXPECT_EQ(history().count(), 1);
    EXPECT_EQ(history().history()->rows()[0].prompt, QStringLiteral("a kite"));

    // Cancel attaches nothing.
    screen->openImageGenerator();
    ASSERT_TRUE(screen->imageGenerator());
    screen->closeImageGenerator();
    // Still the one picture from the first sheet: closing without generating neither adds an
    // attachment nor removes one.
    EXPECT_EQ(screen->chatViewModel().attachments().size(), 1);
}

}  // namespace
