// The image detail view, its tool sheet and mask editor in the assembled application: the real
// root over a private data root, the window's selection and store, the image folder, the tools'
// downloads from a loopback hub, and the screens loaded offscreen.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/appqmlmodules.h"
#include "Pellix_Mac/approotimages.h"
#include "Pellix_Mac/approotimagetools.h"
#include "Pellix_Mac/imagestudio/generatedimagedetailviewmodel.h"
#include "Pellix_Mac/imagestudio/imagestudioscreens.h"
#include "Pellix_Mac/imagestudio/maskdrawingmodel.h"

#include "approotenvironment.h"
#include "settingswindow.h"
#include "budget/aiconsentmanager.h"
#include "design/peltheme.h"
#include "imagegen/generatedimagestore.h"
#include "imagetools/loadedtoolmodelcache.h"
#include "imagetools/localtoolmodelmanager.h"
#include "imagetools/imagerecipes.h"
#include "imagetools/networktools.h"
#include "local/localmodelcatalog.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "platform/keychainbackend.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"
#include "store/generatedimagerecord.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "studio/imagestudioviewmodel.h"
#include "support/testsupport.h"
#include "testserver/scriptedserver.h"
#include "text/textutil.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QQuickView>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>

using namespace pellix;
using imagestudio::GeneratedImageDetailViewModel;
using imagestudio::ImageToolSheetViewModel;
using imagestudio::MaskDrawingModel;
using test::Reply;

namespace {

// The buffer writes straight into the byte array, so the PNG is complete in memory once save
// returns. PNG is lossless, which lets the tests compare stored pixels with the picture they
// started from.
QByteArray pngOf(const QImage &image) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// A picture constructed from a size and format has uninitialised pixels, so the fill is needed
// before anything reads it. Used as a source without a subject, its even ground makes the
// background tool fail on purpose.
QImage flat(int w, int h, QColor colour) {
    QImage p(w, h, QImage::Format_RGBA8888_Premultiplied);
    p.fill(colour);
    return p;
}

// A striped warm disc on a flat ground: a subject the background tool finds.
QImage disc(int w, int h) {
    // The disc's centre lies at 45% of the width and 55% of the height, its radius is 0.3 of the
    // shorter side. At 300 by 200 that is centre (135, 110) and radius 60, so a probe at (135,
    // 110) hits the subject and one at (5, 5) the ground.
    QImage p = flat(w, h, QColor(40, 90, 160));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (std::hypot(x - w * 0.45, y - h * 0.55) <= std::min(w, h) * 0.3)
                p.setPixelColor(x, y, QColor(((x + y) / 6) % 2 ? 230 : 170, 40 + (x * 7 + y * 3) % 60, 30));
    return p;
}

// Serves weight files by repository path; a slow file comes in small pieces.
struct Hub {
    test::ScriptedServer server;
    // Keyed by the exact request target, leading slash included. A target without an entry is
    // answered with 404, which is how a test gets a failed download.
    QHash<QByteArray, QByteArray> files;
    std::atomic<int> hits{0};
    // Read again for every request, so a test can switch from whole replies to slow ones while the
    // server runs.
    std::atomic<int> pauseMs{0};
    Hub() {
        // The handler keeps a pointer to this Hub, so the object has to stay where it was built
        // for as long as the server answers.
        server.setHandler([this](const test::ReceivedRequest &request) {
            ++hits;
            const auto it = files.constFind(request.target);
            if (it == files.constEnd()) return Reply::text(404, "Entry not found");
            if (pauseMs == 0) return Reply::text(200, *it);
            // The length is announced up front although the body follows in pieces. A 64 KiB file
            // makes 16 pieces of 4096 bytes, and with a pause of 200 ms after each one the reply
            // lasts about 3.2 seconds, long enough to act during the download.
            Reply r = Reply::closeDelimitedHead(200, {{"Content-Length", QByteArray::number(it->size())}});
            for (qsizetype at = 0; at < it->size(); at += 4096) r.raw(it->mid(at, 4096)).pause(std::chrono::milliseconds(int(pauseMs)));
            return r.close();
        });
    }
};

// Random weights of a tiny network in the tools' layout, written by the PyTorch reference of the
// image-tools tests.
QByteArray referenceWeights(nlohmann::json request, QTemporaryDir &dir, const char *script = "reference.py") {
    // The script learns from the request where to write. It reads the JSON from its standard input
    // and leaves weights.safetensors in the given folder, so two calls that share a folder would
    // use the same file name.
    request["dir"] = dir.path().toStdString();
    QProcess python;
    python.start(QStringLiteral(PELLIX_TORCH_PYTHON), {QStringLiteral(PELLIX_IMAGETOOLS_FIXTURES "/") + QLatin1String(script)});
    EXPECT_TRUE(python.waitForStarted(10000));
    python.write(QByteArray::fromStdString(request.dump()));
    // Closing the channel gives the script its end of input. Without it, a script that reads to
    // the end would wait until the time-out.
    python.closeWriteChannel();
    // Up to five minutes are allowed for the run. The script's error output becomes the failure
    // message, so a broken Python set-up shows its own reason in the test log.
    EXPECT_TRUE(python.waitForFinished(300000) && python.exitCode() == 0) << python.readAllStandardError().toStdString();
    QFile f(dir.filePath(QStringLiteral("weights.safetensors")));
    // A missing file yields an empty array rather than a stop here, so callers must assert that
    // the result is not empty before they use it.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The upscaler at the tiny sizes of those weights, its variants checked against the served file.
class TinyUpscale : public imagetools::UpscaleToolProvider {
public:
    // The four numbers per variant agree with blocks, nf, gc and scale in the request that made
    // the weights: 1, 4, 2 and 2 for the x2 file. If one side changes, the other has to follow, or
    // the tensors no longer fit the network.
    TinyUpscale(imagetools::ToolNetworks networks, QString digest)
        : UpscaleToolProvider(std::move(networks), {{QStringLiteral("upscale-general-x4plus"), {1, 4, 2, 4}},
                                                    {QStringLiteral("upscale-general-x2plus"), {1, 4, 2, 2}}}),
          m_digest(std::move(digest)) {}
    // Starts from the provider's own list, so ids and names stay the real ones and just the
    // checksum is exchanged. Every variant gets the same digest, so a served file can match for
    // one of them at a time.
    QList<imagetools::ToolModelVariant> availableVariants() const override {
        auto variants = UpscaleToolProvider::availableVariants();
        for (auto &v : variants) v.sha256 = m_digest;
        return variants;
    }

private:
    QString m_digest;
};

// Shared ground for the tests below: a root over private defaults, a loopback hub for weights and
// helpers that put records and pictures in the root's own store. Members are destroyed in reverse
// order, so the root goes before the hub it downloads from, and the hub before the defaults.
class AppRootImageDetailTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::Defaults> defaults = platform::makeUserDefaults();
    Hub hub;
    std::unique_ptr<app::AppRoot> root;
    // Target folder for pictures saved by the user's command. It lies outside the image store, so
    // it never affects the count from imageFiles().
    QTemporaryDir files;

    void SetUp() override {
        // The address is set before the root is built, so the root finds the loopback hub from its
        // first read of the defaults onwards. Set afterwards, a value read during construction
        // would still be the usual one.
        defaults->setValue(local::LocalModelCatalog::hubAddressKey, hub.server.url(QString()));
        root = test::makeRoot(test::privateEnvironment(defaults));
        qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    }
    void TearDown() override {
        // Launch work may still use the root's services, so the test waits for it before the root
        // is destroyed. The check covers a SetUp that ended before the root existed.
        if (root) EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    }

    store::ModelContext &context() { return root->context(); }
    const std::shared_ptr<imagegen::GeneratedImageStore> &images() { return root->images().store; }

    // Stores the file first and then a record that names it, the order the application's data
    // needs: a saved record always has its picture on disk. The size comes from the picture
    // itself, so the two cannot disagree.
    std::shared_ptr<store::GeneratedImageRecord> addRecord(const QString &prompt, const QImage &picture,
                                                           const QString &model = QStringLiteral("Model X")) {
        const auto name = images()->save(pngOf(picture));
        // A failed save is reported here but does not end the helper, which goes on with an empty
        // file name.
        EXPECT_TRUE(name.has_value());
        auto record = store::GeneratedImageRecord::make(
            text::makeUUIDString(), prompt, QStringLiteral("local"), QStringLiteral("placeholder"), model, store::currentDate(),
            name.value_or(QString()), picture.width(), picture.height(), false, std::nullopt);
        context().insert(record);
        // Saved, not merely inserted, because some tests look at the table through SQLite
        // connections of their own, and these see committed rows only.
        EXPECT_TRUE(context().save().has_value());
        return record;
    }
    // Newest first, so front() is the record that a tool or recipe has just added. A failed fetch
    // reads as an empty list, which then shows up as a wrong count in the caller.
    std::vector<std::shared_ptr<store::GeneratedImageRecord>> records() {
        store::FetchDescriptor<store::GeneratedImageRecord> all;
        all.sortBy = {{QStringLiteral("createdAt"), false}};
        return context().fetch(all).value_or(std::vector<std::shared_ptr<store::GeneratedImageRecord>>());
    }
    // Counts the files directly in the image folder. Compared before and after a run, it shows a
    // leftover result file that no record mentions.
    qsizetype imageFiles() { return QDir(images()->directory()).entryList(QDir::Files).size(); }

    // The detail view of a record chosen in the window, its picture loaded.
    GeneratedImageDetailViewModel *open(const std::shared_ptr<store::GeneratedImageRecord> &record) {
        root->mainWindow()->setSelectedSection(shell::MacSidebarSection::imageStudio);
        root->mainWindow()->setSelectedGeneratedImage(record);
        auto *detail = root->imageStudioScreens()->detail();
        // Null when the selection produced no detail view. Callers assert on the result, since
        // this helper cannot end their test.
        if (!detail) return nullptr;
        // No QML view exists in most of these tests, so the helper sends the signal that a shown
        // view would send. The picture is not loaded before it, and tools and recipes stay closed
        // until it is.
        detail->appeared();
        EXPECT_TRUE(test::runUntil([&] { return detail->imageLoaded(); }));
        return detail;
    }
};

// The cases fix the rules of suggestedFileName. Slashes, colons, tabs and line breaks each turn
// into one space, so "a//b" keeps two, while a CR LF pair counts as one character. The ends are
// then trimmed, a blank rest becomes "Image", and at most 40 characters are kept before ".png".
TEST(ImageDetailNames, SuggestedNamesKeepWholeCharacters) {
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");  // one grapheme, 8 UTF-16 units
    const struct {
        QString prompt, name;
    } cases[] = {
        {QStringLiteral("sunset/beach: day 1"), QStringLiteral("sunset beach  day 1.png")},
        {QStringLiteral("a//b"), QStringLiteral("a  b.png")},
        {QStringLiteral(" / : \n\n/ "), QStringLiteral("Image.png")},
        {QString(), QStringLiteral("Image.png")},
        {QString(100, QLatin1Char('x')), QString(40, QLatin1Char('x')) + QStringLiteral(".png")},
        {QStringLiteral("  padded  "), QStringLiteral("padded.png")},
        {QStringLiteral("tab\there"), QStringLiteral("tab here.png")},
        {QStringLiteral("one\r\ntwo"), QStringLiteral("one two.png")},
        // The 40th character is a family emoji: it is kept whole, never cut inside.
        {QString(39, QLatin1Char('y')) + family + QStringLiteral("zzz"), QString(39, QLatin1Char('y')) + family + QStringLiteral(".png")},
        {QString(40, QLatin1Char('y')) + family, QString(40, QLatin1Char('y')) + QStringLiteral(".png")},
    };
    // Length is counted in graphemes, not UTF-16 units. 39 letters and the 8-unit emoji give 47
    // units and are kept whole, while after 40 letters the emoji is the 41st character and is
    // dropped entirely.
    for (const auto &c : cases)
        EXPECT_EQ(imagestudio::suggestedFileName(c.prompt), c.name) << c.prompt.toStdString();
}

// Walks one detail view through its life: absent without a selection, there but empty after it,
// loaded after appeared(), then saving, failing and being replaced. The steps build on each other,
// so their order matters.
TEST_F(AppRootImageDetailTest, TheDetailViewFollowsTheSelectionLoadsAndSaves) {
    auto record = addRecord(QStringLiteral("sunset/beach: day 1"), flat(64, 48, Qt::red));
    auto *screens = root->imageStudioScreens();
    ASSERT_TRUE(screens);
    EXPECT_FALSE(screens->detail()) << "nothing selected: the composer shows";
    root->mainWindow()->setSelectedSection(shell::MacSidebarSection::imageStudio);
    root->mainWindow()->setSelectedGeneratedImage(record);
    // A guarded pointer, because the view model belongs to the screens and is destroyed when the
    // selection changes. It turns null then, which is checked further down.
    QPointer<GeneratedImageDetailViewModel> detail = screens->detail();
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->recordId(), record->id());
    EXPECT_EQ(detail->sizeText(), QStringLiteral("64\u00d748"));
    EXPECT_EQ(detail->modelName(), QStringLiteral("Model X"));
    EXPECT_EQ(detail->suggestedName(), QStringLiteral("sunset beach  day 1.png"));
    // The root's tools, in the menu's order.
    QStringList tools;
    for (const auto &row : detail->toolRows()) tools << row.toMap().value("id").toString();
    // The order is part of the expectation: these rows feed the menu directly, so reordering the
    // root's tools changes what the user sees.
    EXPECT_EQ(tools, (QStringList{"colorize", "removeObject", "restoreFaces", "upscale", "deblur", "removeBackground"}));
    QStringList recipes;
    for (const auto &row : detail->recipeRows()) recipes << row.toMap().value("name").toString();
    EXPECT_EQ(recipes, (QStringList{"Rescue Old Photo", "Sharpen & Enhance", "Colorize & Upscale", "Restore Portrait"}));
    // Before the picture loads: no tools.
    detail->openTool(QStringLiteral("removeBackground"));
    EXPECT_FALSE(detail->openToolSheet());
    detail->appeared();
    ASSERT_TRUE(test::runUntil([&] { return detail->imageLoaded(); }));
    EXPECT_EQ(detail->image().size(), QSize(64, 48));
    // Share › Copy Image: the full picture on the clipboard.
    detail->copyImage();
    // Read without waiting, so copyImage() has to fill the clipboard before it returns.
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(64, 48));

    // Saved whole through the save panel's path; the toast goes 2 s later.
    const QString target = files.filePath(QStringLiteral("out.png"));
    // The path is passed as a file URL here, as a save panel hands it over. The failing save below
    // passes a plain path, so both forms have to be accepted.
    detail->saveToFile(QUrl::fromLocalFile(target).toString());
    // Waits for either outcome. With the toast alone as the condition, a failed write would use up
    // the whole time-out before the test could say why.
    ASSERT_TRUE(test::runUntil([&] { return detail->showSavedToast() || detail->saveError(); }));
    EXPECT_FALSE(detail->saveError());
    QImageReader reader(target);
    EXPECT_EQ(reader.format(), "png");
    EXPECT_EQ(reader.read().size(), QSize(64, 48));
    EXPECT_TRUE(test::runUntil([&] { return !detail->showSavedToast(); }, std::chrono::seconds(5)));
    // A write that fails says so and shows no toast.
    detail->saveToFile(files.filePath(QStringLiteral("no-such-folder/out.png")));
    ASSERT_TRUE(test::runUntil([&] { return detail->saveError().has_value(); }));
    EXPECT_FALSE(detail->showSavedToast());
    // A failed save must leave nothing behind, so the missing parent folder is not created on the
    // way.
    EXPECT_FALSE(QFileInfo::exists(files.filePath(QStringLiteral("no-such-folder"))));
    detail->dismissSaveError();
    EXPECT_FALSE(detail->saveError());

    // Another record: a new view, fresh state.
    auto other = addRecord(QStringLiteral("other"), flat(8, 8, Qt::blue));
    // Changing the selection builds a new view model instead of refilling the old one. That is why
    // the new one starts without a picture although the old one had loaded its own.
    root->mainWindow()->setSelectedGeneratedImage(other);
    ASSERT_TRUE(screens->detail());
    EXPECT_EQ(screens->detail()->recordId(), other->id());
    EXPECT_FALSE(screens->detail()->imageLoaded());
    // The old object may outlive the switch by some turns of the event loop, so its end is polled
    // instead of checked at once.
    EXPECT_TRUE(test::runUntil([&] { return !detail; })) << "the old view is let go";
    // Close clears the selection.
    screens->detail()->close();
    // Closing works through the window's selection, and the detail view vanishes as a consequence.
    // The view model that close() was called on must not be used after this point.
    EXPECT_FALSE(root->mainWindow()->selectedGeneratedImage());
    EXPECT_FALSE(screens->detail());
}

// The hand-over has two halves that both have to happen: the picture becomes the studio's source
// image, and the selection is cleared so that the window's route turns to the composer. The size
// of 32 by 16 shows that the full picture was passed.
TEST_F(AppRootImageDetailTest, GenerateVariationHandsThePictureToTheComposer) {
    auto record = addRecord(QStringLiteral("fox"), flat(32, 16, Qt::green));
    auto *detail = open(record);
    ASSERT_TRUE(detail);
    detail->generateVariation();
    EXPECT_FALSE(root->mainWindow()->selectedGeneratedImage());
    EXPECT_EQ(root->mainWindow()->detailRoute().screen, QStringLiteral("MacImageGenComposerView"));
    const auto source = root->imageStudioScreens()->studio()->sourceImage();
    ASSERT_TRUE(source);
    EXPECT_EQ(source->size(), QSize(32, 16));
}

// Deleting asks first; the file goes only after the record's deletion was saved.
TEST_F(AppRootImageDetailTest, DeleteRemovesTheFileOnlyAfterTheRecordsDeletionWasSaved) {
    auto record = addRecord(QStringLiteral("to delete"), flat(16, 16, Qt::yellow));
    // Worked out while the record exists, because its file name cannot be asked for once the
    // record is deleted.
    const QString file = QDir(images()->directory()).filePath(record->fileName());
    auto *detail = open(record);
    ASSERT_TRUE(detail);
    detail->setShowingDeleteConfirm(true);
    detail->setShowingDeleteConfirm(false);  // "Cancel"
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_EQ(root->mainWindow()->selectedGeneratedImage(), record);

    // The store refuses the deletion: the failure shows and both the record and its file stay.
    // With a busy time-out: the tray's widgets open the same store for their first timelines.
    SQLite::Database raw(context().container()->path().toStdString(), SQLite::OPEN_READWRITE, 5000);
    // The trigger makes SQLite itself reject the deletion, so the real error path of the store
    // runs. Fetches and inserts are unaffected, since it fires for deletions from this one table.
    raw.exec("CREATE TRIGGER refuse_delete BEFORE DELETE ON \"GeneratedImageRecord\" BEGIN SELECT RAISE(ABORT, 'refused'); END");
    detail->setShowingDeleteConfirm(true);
    detail->confirmDelete();
    // The question closes as soon as it is answered, even when the deletion then fails. The
    // failure is shown through deleteError instead.
    EXPECT_FALSE(detail->showingDeleteConfirm());
    ASSERT_TRUE(detail->deleteError());
    EXPECT_EQ(*detail->deleteError(), QStringLiteral("Your changes couldn't be saved."));
    // Guards the order of the two deletions. Had the file been removed before the save, the
    // refused deletion would leave a record without its picture.
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_EQ(root->mainWindow()->selectedGeneratedImage(), record);
    EXPECT_EQ(root->imageStudioScreens()->detail(), detail);
    // A connection of its own reads what was committed, not what the context holds in memory. The
    // count of 1 therefore proves that the row is still in the database, and the same reader sees
    // 0 after the second attempt.
    SQLite::Database reader(context().container()->path().toStdString(), SQLite::OPEN_READONLY, 5000);
    EXPECT_EQ(reader.execAndGet("SELECT COUNT(*) FROM \"GeneratedImageRecord\"").getInt(), 1);

    // Once the store takes it, the record and then the file go, and the view with them.
    raw.exec("DROP TRIGGER refuse_delete");
    detail->dismissDeleteError();
    // Works without asking again, and takes effect before it returns, so the checks below need no
    // wait.
    detail->confirmDelete();
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(root->mainWindow()->selectedGeneratedImage());
    EXPECT_FALSE(root->imageStudioScreens()->detail());
    EXPECT_EQ(reader.execAndGet("SELECT COUNT(*) FROM \"GeneratedImageRecord\"").getInt(), 0);
}

// A tool's result becomes a new record credited to the tool; a run whose source record went
// meanwhile stores nothing and leaves no file, also when the sheet closed before it ended.
TEST_F(AppRootImageDetailTest, AToolResultBecomesANewRecordUnlessTheSourceWentMeanwhile) {
    // The disc gives the background tool something to find. This tool needs no weights, so the
    // test can run it directly on the root's own services.
    auto record = addRecord(QStringLiteral("a red fox"), disc(160, 120));
    auto *detail = open(record);
    ASSERT_TRUE(detail);
    detail->openTool(QStringLiteral("removeBackground"));
    ImageToolSheetViewModel *sheet = detail->openToolSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->title(), QStringLiteral("Remove Background"));
    EXPECT_FALSE(sheet->showsModelSection());
    EXPECT_EQ(sheet->statusKind(), QString());
    EXPECT_FALSE(sheet->maskDrawing());
    EXPECT_TRUE(sheet->canRun());
    // The duration of this first run is kept as the measure for the last part, which has to
    // outwait a run that reports nothing.
    const auto started = std::chrono::steady_clock::now();
    sheet->runTool();
    EXPECT_TRUE(sheet->isRunning());
    EXPECT_FALSE(sheet->canRun());
    // Counts the source as well: two records mean that the result was saved. From here on the
    // sheet has closed, and its pointer is no longer used.
    ASSERT_TRUE(test::runUntil([&] { return records().size() == 2; }, test::localRunLimit));
    const auto firstRun = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    EXPECT_FALSE(detail->openToolSheet()) << "a successful run closes the sheet";
    const auto made = records().front();
    EXPECT_EQ(made->prompt(), QStringLiteral("Remove Background \u2014 a red fox"));
    EXPECT_EQ(made->modelName(), QStringLiteral("Remove Background (Model X)"));
    // The new record names the provider of its source, while prompt and model name put the tool's
    // title in front of or around the source's own text.
    EXPECT_EQ(made->providerId(), QStringLiteral("local"));
    EXPECT_EQ(QSize(int(made->width()), int(made->height())), QSize(160, 120));
    EXPECT_TRUE(made->imageData().has_value());
    EXPECT_TRUE(QFile::exists(QDir(images()->directory()).filePath(made->fileName())));
    EXPECT_EQ(root->mainWindow()->selectedGeneratedImage(), record) << "the view keeps the source";

    // A failed run shows its sentence in the sheet, which stays; the next run clears it at once.
    auto plain = addRecord(QStringLiteral("plain"), flat(64, 64, Qt::gray));
    // Selecting the second record replaces the first detail view, so the earlier pointer is stale
    // until it is fetched again below.
    auto *flatDetail = open(plain);
    ASSERT_TRUE(flatDetail);
    flatDetail->openTool(QStringLiteral("removeBackground"));
    ImageToolSheetViewModel *failing = flatDetail->openToolSheet();
    ASSERT_TRUE(failing);
    failing->runTool();
    ASSERT_TRUE(test::runUntil([&] { return !failing->isRunning(); }, std::chrono::minutes(1)));
    // One flat colour has no foreground, so the tool fails in a predictable way without any faked
    // provider.
    EXPECT_EQ(failing->errorMessage(), QStringLiteral("No clear subject found to separate from the background."));
    EXPECT_EQ(flatDetail->openToolSheet(), failing);
    failing->runTool();
    // Checked before the event loop turns again, which shows that runTool() itself clears the old
    // message rather than the end of the new run.
    EXPECT_FALSE(failing->errorMessage());
    ASSERT_TRUE(test::runUntil([&] { return !failing->isRunning(); }, std::chrono::minutes(1)));
    // Two sources and the one result of the first run. Neither failed attempt added a record.
    EXPECT_EQ(records().size(), 3u) << "a failed run stores nothing";
    // Going back to the first record builds a new view model, which needs its own appeared()
    // before tools can be opened.
    root->mainWindow()->setSelectedGeneratedImage(record);
    detail = root->imageStudioScreens()->detail();
    ASSERT_TRUE(detail);
    detail->appeared();
    ASSERT_TRUE(test::runUntil([&] { return detail->imageLoaded(); }));

    // Cancelled sheet, then the source is deleted while the tool still runs.
    detail->openTool(QStringLiteral("removeBackground"));
    // The sheet is cancelled right after the start. The run is not stopped by that, so its result
    // still arrives later and has to be dropped because the record is gone.
    detail->openToolSheet()->runTool();
    detail->openToolSheet()->cancel();
    EXPECT_FALSE(detail->openToolSheet());
    // Taken before the deletion, so the expected end value is exactly one lower. A result file
    // written for the deleted record would make up for the removed one and show as an unchanged
    // count.
    const qsizetype before = imageFiles();
    ASSERT_TRUE(root->mainWindow()->deleteGeneratedImage(record).has_value());
    EXPECT_FALSE(root->imageStudioScreens()->detail());
    // The run ends on the pool in about the time the first one took; wait well past that.
    test::spinFor(std::max(std::chrono::milliseconds(1000), 4 * firstRun));
    // What remains is the plain picture and the first run's result.
    EXPECT_EQ(records().size(), 2u) << "nothing stored for the deleted record";
    EXPECT_EQ(imageFiles(), before - 1) << "only the deleted record's file went; no result file stayed";
}

// The sheet's variant, download and run on the root's downloads, cache, store and context.
TEST_F(AppRootImageDetailTest, UpscaleRunsAfterALoopbackWeightDownload) {
    QTemporaryDir dir;
    // Scale 2 matches the x2plus variant selected later, and the picture of 24 by 16 must
    // therefore come out as 48 by 32.
    const QByteArray weights =
        referenceWeights({{"net", "rrdb"}, {"blocks", 1}, {"nf", 4}, {"gc", 2}, {"scale", 2}, {"h", 4}, {"w", 4}}, dir);
    ASSERT_FALSE(weights.isEmpty());
    // The key is the path the hub client asks for: repository, then resolve/main, then the file. A
    // different spelling would be answered with 404.
    hub.files.insert("/mlx-community/Real-ESRGAN-x2plus/resolve/main/model.safetensors", weights);
    const auto &tools = root->imageTools();
    // The provider gets the root's own downloads and cache, so just the network's size and the
    // checksum differ from the real tool. The digest is computed from the very bytes that the hub
    // serves.
    auto upscale = std::make_shared<TinyUpscale>(imagetools::ToolNetworks{tools.models, tools.cache},
                                                 QString::fromLatin1(QCryptographicHash::hash(weights, QCryptographicHash::Sha256).toHex()));
    auto record = addRecord(QStringLiteral("a red fox"), flat(24, 16, Qt::darkCyan));
    // The view model is assembled by hand because the root's list holds the full-size upscaler.
    // Storing, loading and downloads still go through the root's objects.
    GeneratedImageDetailViewModel::Services services;
    services.storing = {&context(), images(), {}, {}};
    // The store is held by shared pointer, but the context is owned by the root, so it is captured
    // as a guarded pointer that turns null with it.
    services.fullImage = [store = images(), ctx = QPointer<store::ModelContext>(&context())](QString id, QString file) {
        return store->fullImage(std::move(id), std::move(file), ctx);
    };
    services.tools = {upscale};
    services.toolModels = tools.models;
    GeneratedImageDetailViewModel detail(imagestudio::GeneratedImageInfo::from(*record), std::move(services), {});
    detail.appeared();
    ASSERT_TRUE(test::runUntil([&] { return detail.imageLoaded(); }));
    detail.openTool(QStringLiteral("upscale"));
    ImageToolSheetViewModel *sheet = detail.openToolSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->showsModelSection());
    EXPECT_EQ(sheet->variantRows().size(), 2);
    EXPECT_EQ(sheet->selectedVariantId(), QStringLiteral("upscale-general-x4plus")) << "the first variant, once shown";
    // The x4 variant is preselected and has no file on the hub, so the test must switch before it
    // downloads.
    sheet->setSelectedVariantId(QStringLiteral("upscale-general-x2plus"));
    EXPECT_EQ(sheet->statusKind(), QStringLiteral("download"));
    EXPECT_TRUE(sheet->statusText().startsWith(QStringLiteral("Download General 2x ("))) << sheet->statusText().toStdString();
    EXPECT_FALSE(sheet->canRun());
    sheet->download();
    // The state changes inside download(), which blocks Run at once and leaves no moment for a
    // second start.
    EXPECT_EQ(sheet->statusKind(), QStringLiteral("downloading"));
    EXPECT_FALSE(sheet->canRun());
    // Leaves the loop on success and on failure alike, and the next assertion prints the status
    // text if it was a failure.
    ASSERT_TRUE(test::runUntil([&] { return sheet->statusKind() != QLatin1String("downloading"); }, std::chrono::seconds(30)));
    ASSERT_EQ(sheet->statusKind(), QStringLiteral("ready")) << sheet->statusText().toStdString();
    EXPECT_EQ(sheet->statusText(), QStringLiteral("General 2x ready"));
    EXPECT_GE(hub.hits.load(), 1);
    ASSERT_TRUE(sheet->canRun());
    sheet->runTool();
    ASSERT_TRUE(test::runUntil([&] { return records().size() == 2; }, test::localRunLimit));
    const auto made = records().front();
    EXPECT_EQ(made->prompt(), QStringLiteral("Upscale — a red fox"));
    EXPECT_EQ(made->modelName(), QStringLiteral("Upscale (Model X)"));
    EXPECT_EQ(QSize(int(made->width()), int(made->height())), QSize(48, 32));
    QImage stored;
    // The stored file is decoded again, because the size in the record alone would not show that
    // the right picture was written.
    ASSERT_TRUE(stored.loadFromData(*images()->load(made->fileName())));
    EXPECT_EQ(stored.size(), QSize(48, 32));
    EXPECT_FALSE(detail.openToolSheet());
}

// The screens in the application's window, light and dark: the detail view with its picture,
// then its tool sheet over it.
TEST_F(AppRootImageDetailTest, TheDetailViewAndItsToolSheetShowInTheWindow) {
    // The prompt carries markup on purpose. The text item below has to be plain text, or a prompt
    // could format itself instead of being shown as typed.
    auto record = addRecord(QStringLiteral("A lighthouse at dusk, <b>not bold</b>"), disc(640, 420));
    QQmlApplicationEngine engine;
    test::loadAppWindow(engine, *root);
    ASSERT_EQ(engine.rootObjects().size(), 1);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().front());
    ASSERT_TRUE(window);
    window->resize(1180, 760);
    root->mainWindow()->setSelectedSection(shell::MacSidebarSection::imageStudio);
    root->mainWindow()->setSelectedGeneratedImage(record);
    QQuickItem *view = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (view = test::findItem(window->contentItem(), QStringLiteral("generated-image-detail"))); }));
    auto *detail = root->imageStudioScreens()->detail();
    ASSERT_TRUE(detail);
    // Nothing here calls appeared(), unlike in open(). The load succeeds only if the QML view
    // makes that call when it is shown.
    ASSERT_TRUE(test::runUntil([&] { return detail->imageLoaded(); })) << "the view asks for its picture when shown";
    QQuickItem *save = test::findItem(view, QStringLiteral("detail-save"));
    ASSERT_TRUE(save);
    ASSERT_TRUE(test::runUntil([&] { return save->isVisible(); }));
    auto *prompt = qobject_cast<QQuickItem *>(test::findItem(view, QStringLiteral("detail-prompt")));
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->property("textFormat").toInt(), int(Qt::PlainText));
    const QString folder = qEnvironmentVariable("PELLIX_SCREENSHOTS", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
    // Takes one picture per colour scheme. The assertions inside return from the lambda alone, so
    // it has to return void and a failure in it does not end the test.
    const auto shoot = [&](const QString &name) {
        for (int dark = 0; dark < 2; ++dark) {
            root->theme()->setColorSchemeSetting(dark ? QStringLiteral("dark") : QStringLiteral("light"));
            ASSERT_TRUE(test::runUntil([&] { return root->theme()->dark() == bool(dark); }));
            // The theme object reports the new scheme before the window has been painted with it.
            // The short spin lets frames pass so that the grab shows the new colours.
            test::spinFor(std::chrono::milliseconds(120));
            const QImage shot = window->grabWindow();
            ASSERT_FALSE(shot.isNull());
            EXPECT_TRUE(shot.save(QDir(folder).filePath(name + (dark ? "-dark.png" : "-light.png"))));
        }
    };
    shoot(QStringLiteral("image-detail"));
    detail->openTool(QStringLiteral("upscale"));
    QQuickItem *sheet = nullptr;
    // The sheet was opened on the view model, so finding its item shows that the QML follows that
    // state. It must also be visible, as an item can exist before it is shown.
    ASSERT_TRUE(test::runUntil([&] { return (sheet = test::findItem(window->contentItem(), QStringLiteral("image-tool-sheet"))) && sheet->isVisible(); }));
    QQuickItem *run = test::findItem(sheet, QStringLiteral("tool-sheet-run"));
    ASSERT_TRUE(run);
    EXPECT_FALSE(run->isEnabled()) << "no weights yet";
    EXPECT_TRUE(test::findItem(sheet, QStringLiteral("tool-sheet-download"))->isVisible());
    shoot(QStringLiteral("image-tool-sheet"));
    detail->openToolSheet()->cancel();
    // After cancelling, the item has to leave the tree and not merely be hidden, so the search
    // itself must come back empty.
    EXPECT_TRUE(test::runUntil([&] { return !test::findItem(window->contentItem(), QStringLiteral("image-tool-sheet")); }));
}

// Each of the root's tools in its sheet: which sections show and when Run is enabled.
TEST_F(AppRootImageDetailTest, EachToolsSheetShowsItsSectionsAndRunsOnlyWithItsWeights) {
    auto record = addRecord(QStringLiteral("tools"), flat(16, 16, Qt::gray));
    auto *detail = open(record);
    ASSERT_TRUE(detail);
    const auto &models = root->imageTools().models;
    const struct {
        const char *tool;
        bool modelSection;
        const char *statusBefore;
        bool canRunBefore;
    } cases[] = {
        {"colorize", true, "download", false},
        {"restoreFaces", false, "download", false},
        {"upscale", true, "download", false},
        {"deblur", false, "download", false},
        {"removeBackground", false, "", true},
    };
    for (const auto &c : cases) {
        // Adds the tool's id to every failure inside the loop, where the line alone would not tell
        // which case failed.
        SCOPED_TRACE(c.tool);
        detail->openTool(QString::fromLatin1(c.tool));
        ImageToolSheetViewModel *sheet = detail->openToolSheet();
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->showsModelSection(), c.modelSection);
        EXPECT_EQ(sheet->statusKind(), QString::fromLatin1(c.statusBefore));
        EXPECT_EQ(sheet->canRun(), c.canRunBefore);
        EXPECT_FALSE(sheet->hasPromptField());
        EXPECT_FALSE(sheet->maskDrawing());
        // The background tool has no variant and so skips this part. It could run from the start.
        if (const auto variant = sheet->currentVariant()) {
            // Weights on disk for the chosen variant: ready, and Run is enabled.
            QFile weights(models->modelFilePath(*variant));
            ASSERT_TRUE(weights.open(QIODevice::WriteOnly));
            // Seven arbitrary bytes are enough for the ready state, so it follows from the file at
            // the variant's path and not from its contents. Run is therefore not pressed here.
            weights.write("weights");
            weights.close();
            // The file appeared without a download, so the manager has to look at the disk again
            // before the sheet can report ready.
            models->refreshDownloadStates();
            EXPECT_EQ(sheet->statusKind(), QStringLiteral("ready"));
            EXPECT_EQ(sheet->statusText(), variant->displayName + QStringLiteral(" ready"));
            EXPECT_TRUE(sheet->canRun());
        }
        // Closes the sheet so that the next round opens its own, and proves that cancel works
        // without a run.
        sheet->cancel();
        EXPECT_FALSE(detail->openToolSheet());
    }

    // Remove Object: Run needs the mask as well as the weights; a fill prompt of blanks is no
    // prompt, a real one needs a downloaded on-device model of 2 or more steps instead.
    detail->openTool(QStringLiteral("removeObject"));
    ImageToolSheetViewModel *remove = detail->openToolSheet();
    ASSERT_TRUE(remove);
    EXPECT_TRUE(remove->showsModelSection());
    EXPECT_EQ(remove->variantRows().size(), 4);
    ASSERT_TRUE(remove->maskDrawing());
    EXPECT_TRUE(remove->hasPromptField());
    {
        // The inner block ends the file's life before the states are refreshed, so the bytes are
        // flushed and the file is closed by then.
        QFile weights(models->modelFilePath(*remove->currentVariant()));
        ASSERT_TRUE(weights.open(QIODevice::WriteOnly));
        weights.write("weights");
    }
    models->refreshDownloadStates();
    EXPECT_EQ(remove->statusKind(), QStringLiteral("ready"));
    EXPECT_FALSE(remove->canRun()) << "no mask yet";
    // White marks what is to be replaced. The mask has the picture's size, so the whole picture is
    // selected here.
    remove->setMask(flat(16, 16, Qt::white).convertToFormat(QImage::Format_Grayscale8));
    EXPECT_TRUE(remove->canRun());
    remove->setInpaintPrompt(QStringLiteral("  \n "));
    EXPECT_FALSE(remove->usesPromptFill());
    EXPECT_EQ(remove->statusKind(), QStringLiteral("ready"));
    EXPECT_TRUE(remove->promptFooter().startsWith(QStringLiteral("Leave blank")));
    // A prompt moves the work from the tool's network to an on-device image model. The ready
    // status disappears, and Run now depends on such a model, which this data root lacks, although
    // the tool's weights are present.
    remove->setInpaintPrompt(QStringLiteral(" a boat "));
    EXPECT_TRUE(remove->usesPromptFill());
    EXPECT_EQ(remove->statusKind(), QString()) << "the fill needs no tool weights";
    EXPECT_TRUE(remove->promptFooter().startsWith(QStringLiteral("Uses your downloaded on-device image model")));
    EXPECT_FALSE(remove->canRun()) << "no on-device image model in this data root";
    remove->setMask(std::nullopt);
    EXPECT_FALSE(remove->canRun());
    remove->cancel();

    // The fill's model check over on-device models of 1 and of 2 steps.
    for (const int steps : {1, 2}) {
        // One downloaded model with a chosen number of steps is all the check looks at. With 1
        // step Run stays off, with 2 it is enabled.
        imagegen::ImageModelEntry entry;
        entry.id = QStringLiteral("m%1").arg(steps);
        entry.recommendedSteps = steps;
        ImageToolSheetViewModel::Services s;
        // The provider is looked up by id, so the test does not depend on the order of the root's
        // list.
        for (const auto &tool : root->imageTools().tools)
            if (tool->id() == QLatin1String("removeObject")) s.provider = tool;
        ASSERT_TRUE(s.provider);
        s.models = models;
        s.downloadedImageModels = [entry] { return QList<imagegen::ImageModelEntry>{entry}; };
        // Present, so the sheet has its prompt field; Run is not pressed here.
        s.promptFill = [](QImage, QImage, QString, double) -> QCoro::Task<QImage> { co_return QImage(); };
        ImageToolSheetViewModel fill(std::move(s), flat(16, 16, Qt::gray), {});
        fill.setMask(flat(16, 16, Qt::white));
        fill.setInpaintPrompt(QStringLiteral("a boat"));
        EXPECT_EQ(fill.canRun(), steps >= 2) << steps;
    }

    // A download the hub does not have ends in its error with Retry; one in progress can be
    // cancelled, which brings the download button back.
    detail->openTool(QStringLiteral("colorize"));
    ImageToolSheetViewModel *sheet = detail->openToolSheet();
    // The loop above wrote weights for the preselected variant, so another one is chosen that is
    // neither on disk nor on the hub yet.
    sheet->setSelectedVariantId(QStringLiteral("colorize-artistic"));
    EXPECT_EQ(sheet->statusKind(), QStringLiteral("download"));
    sheet->download();
    ASSERT_TRUE(test::runUntil([&] { return sheet->statusKind() == QLatin1String("error"); }));
    EXPECT_FALSE(sheet->statusText().isEmpty());
    EXPECT_FALSE(sheet->canRun());
    // Set before the retry, so the reply takes about 3 seconds and the cancel falls within the
    // download. The contents are never checked, because the transfer does not finish.
    hub.pauseMs = 200;
    hub.files.insert("/mlx-community/DDColor-artistic-fp16/resolve/main/model.safetensors", QByteArray(64 * 1024, 'w'));
    sheet->download();  // Retry
    ASSERT_TRUE(test::runUntil([&] { return sheet->statusKind() == QLatin1String("downloading"); }));
    EXPECT_FALSE(sheet->canRun());
    sheet->cancelDownload();
    // Checked without waiting: cancelling resets the state itself and does not depend on the
    // server noticing.
    EXPECT_EQ(sheet->statusKind(), QStringLiteral("download"));
}

// Remove Object on the root's own tool with a mask painted on the sheet's editor: the painted top
// of the photo changes, its mirrored bottom does not.
TEST_F(AppRootImageDetailTest, RemoveObjectFillsThePaintedRegion) {
    QTemporaryDir dir;
    nlohmann::json channels = nlohmann::json::object();
    // One entry per halving of the resolution, from 256 down to 4. 256 and 128 get 8 channels,
    // while 64, 32, 16, 8 and 4 get 16, which keeps the network small enough for a test.
    for (int r = 256; r >= 4; r /= 2) channels[std::to_string(r)] = r >= 128 ? 8 : 16;
    const QByteArray weights =
        referenceWeights({{"net", "migan"}, {"resolution", 256}, {"channels", channels}, {"dtype", "F16"}}, dir, "reference_inpaint.py");
    ASSERT_FALSE(weights.isEmpty());
    const auto &models = root->imageTools().models;
    const auto variant = *imagetools::ToolModelCatalog::variant(QStringLiteral("removeobject-migan-256"));
    {
        QFile f(models->modelFilePath(variant));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(weights);
    }
    models->refreshDownloadStates();
    QImage photo(300, 300, QImage::Format_RGBA8888_Premultiplied);
    // Colours change from pixel to pixel and differ between rows, so both a fill and an accidental
    // flip alter the values measured below.
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x) photo.setPixelColor(x, y, QColor((x * 7) % 256, (y * 5) % 256, (x + y) % 256));
    auto record = addRecord(QStringLiteral("a beach"), photo);
    auto *detail = open(record);
    ASSERT_TRUE(detail);
    detail->openTool(QStringLiteral("removeObject"));
    ImageToolSheetViewModel *sheet = detail->openToolSheet();
    ASSERT_TRUE(sheet);
    sheet->setSelectedVariantId(variant.id);
    ASSERT_EQ(sheet->statusKind(), QStringLiteral("ready"));
    EXPECT_FALSE(sheet->canRun()) << "nothing painted yet";
    // A stroke along the top of a 300-point canvas showing the 300-pixel photo.
    MaskDrawingModel *mask = sheet->maskDrawing();
    ASSERT_TRUE(mask);
    // Fourteen points from x = 20 to x = 280, all at height 30. They form one stroke until
    // endStroke() closes it.
    for (int x = 20; x <= 280; x += 20) mask->addPoint(x, 30);
    // The canvas size belongs to the stroke, since points are turned into pixels by it. Here 300
    // points meet 300 pixels, so the coordinates carry over unchanged.
    mask->endStroke(300, 300);
    // The mask is drawn in the background, so it reaches the sheet after endStroke() has returned.
    // Run becoming available shows its arrival.
    ASSERT_TRUE(test::runUntil([&] { return sheet->canRun(); }));
    ASSERT_TRUE(sheet->mask());
    // Row 270 is about the mirror of row 30. The pair of probes would catch a mask turned upside
    // down, which a single probe at the painted place could miss.
    EXPECT_EQ(qGray(sheet->mask()->pixel(150, 30)), 255);
    EXPECT_EQ(qGray(sheet->mask()->pixel(150, 270)), 0);
    sheet->runTool();
    ASSERT_TRUE(test::runUntil([&] { return records().size() == 2; }, test::localRunLimit));
    const auto made = records().front();
    EXPECT_EQ(made->prompt(), QStringLiteral("Remove Object \u2014 a beach"));
    QImage out;
    ASSERT_TRUE(out.loadFromData(*images()->load(made->fileName())));
    ASSERT_EQ(out.size(), photo.size());
    // Mean change per pixel, summed over red, green and blue, for the rows from y0 up to but not
    // including y1. The columns 40 to 259 avoid the stroke's round ends: 16 rows of 220 columns
    // make 3520 pixels.
    const auto difference = [&](int y0, int y1) {
        qint64 total = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 40; x < 260; ++x) {
                const QColor a = out.pixelColor(x, y), b = photo.pixelColor(x, y);
                total += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
            }
        return double(total) / ((y1 - y0) * 220);
    };
    EXPECT_GT(difference(22, 38), 20.0) << "the painted band was filled";
    // Rows 262 to 277 are the exact mirror of rows 22 to 37 in a picture of 300 rows. The small
    // allowance leaves room for slight changes outside the mask.
    EXPECT_LT(difference(262, 278), 3.0) << "its mirror image was kept";
}

// The index counts from zero and the text from one, so index 1 of 4 reads "Step 2 of 4". The line
// is made from the tool's id and not its title: the first letter is raised and the rest lowered,
// which turns restoreFaces into Restorefaces.
TEST(ImageDetailNames, RecipeStepLinesCapitaliseTheToolsId) {
    const struct {
        int index, count;
        const char *tool, *line;
    } cases[] = {{0, 4, "deblur", "Step 1 of 4: Deblur"},
                 {1, 4, "restoreFaces", "Step 2 of 4: Restorefaces"},
                 {3, 4, "upscale", "Step 4 of 4: Upscale"},
                 {0, 1, "removeObject", "Step 1 of 1: Removeobject"}};
    for (const auto &c : cases) EXPECT_EQ(imagestudio::recipeStepLine(c.index, c.count, QString::fromLatin1(c.tool)), QString::fromLatin1(c.line));
}

// A four-step recipe on the runner over tiny networks and the root's downloads: its steps show
// in turn and it ends in one new record; a run whose record goes meanwhile stores nothing; a
// step naming no tool ends in the alert.
TEST_F(AppRootImageDetailTest, AFourStepRecipeAddsOneRecordUnlessItsRecordWentMeanwhile) {
    // Two folders, because the script uses the same file name for each set of weights.
    QTemporaryDir dir1, dir2;
    const QByteArray x2 =
        referenceWeights({{"net", "rrdb"}, {"blocks", 1}, {"nf", 4}, {"gc", 2}, {"scale", 2}, {"h", 4}, {"w", 4}}, dir1);
    const QByteArray naf = referenceWeights(
        {{"net", "nafnet"}, {"width", 4}, {"enc", {1, 1}}, {"middle", 1}, {"dec", {1, 1}}, {"h", 8}, {"w", 8}}, dir2);
    ASSERT_FALSE(x2.isEmpty() || naf.isEmpty());
    const auto &tools = root->imageTools();
    // The files go where a finished download would put them, so the runner finds its models
    // present and the hub is not needed. Each file closes at the end of its round, before the
    // states are refreshed.
    for (const auto &[id, bytes] : {std::pair{"upscale-general-x2plus", x2}, std::pair{"deblur-nafnet-gopro", naf}}) {
        QFile f(tools.models->modelFilePath(*imagetools::ToolModelCatalog::variant(QString::fromLatin1(id))));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    tools.models->refreshDownloadStates();
    const imagetools::ToolNetworks networks{tools.models, tools.cache};
    // The runner holds two small providers of its own, while the sheet's tools below are the
    // root's. Recipe steps are resolved against this list, which has no tool named "sharpen".
    auto runner = std::make_shared<imagetools::ImageRecipeRunner>(
        std::vector<std::shared_ptr<imagetools::ImageToolProvider>>{
            std::make_shared<TinyUpscale>(networks, QString()),
            std::make_shared<imagetools::DeblurToolProvider>(
                networks, imagetools::DeblurToolProvider::Table{{QStringLiteral("deblur-nafnet-gopro"), {4, {1, 1}, 1, {1, 1}}}})},
        tools.models);
    using Step = imagetools::ImageToolRecipe::Step;
    const Step deblur{QStringLiteral("deblur"), QStringLiteral("deblur-nafnet-gopro")};
    const Step upscale{QStringLiteral("upscale"), QStringLiteral("upscale-general-x2plus")};
    // Deblurring keeps the size and upscaling doubles it, so 16 by 12 becomes 32 by 24 after the
    // second step and 64 by 48 at the end.
    const QList<imagetools::ImageToolRecipe> recipes{
        {QStringLiteral("twice"), QStringLiteral("Sharpen Twice"), {}, QStringLiteral("sparkles"), {deblur, upscale, deblur, upscale}},
        {QStringLiteral("broken"), QStringLiteral("Broken"), {}, QStringLiteral("sparkles"), {deblur, Step{QStringLiteral("sharpen"), {}}}}};
    auto record = addRecord(QStringLiteral("a red fox"), flat(16, 12, Qt::darkGreen));
    GeneratedImageDetailViewModel::Services services;
    services.storing = {&context(), images(), {}, {}};
    services.fullImage = [store = images(), ctx = QPointer<store::ModelContext>(&context())](QString id, QString file) {
        return store->fullImage(std::move(id), std::move(file), ctx);
    };
    services.tools = tools.tools;
    services.toolModels = tools.models;
    // The view model receives id, name and icon only. The steps stay with the runner, and the id
    // ties the two together.
    for (const auto &r : recipes) services.recipes.push_back({r.id, r.name, r.iconSystemName});
    // Runner and recipes are captured by value, so a run still has both after this scope's
    // services were moved into the view model.
    services.runRecipe = [runner, recipes](QString id, QImage image, GeneratedImageDetailViewModel::StepReport onStep) {
        imagetools::ImageToolRecipe chosen;
        for (const auto &r : recipes)
            if (r.id == id) chosen = r;
        // Translates the runner's report into the form the view model takes: index, count and the
        // step's tool id, from which the progress line is made.
        return runner->run(chosen, std::move(image), [onStep](int index, int count, const Step &step) { onStep(index, count, step.toolId); });
    };
    GeneratedImageDetailViewModel detail(imagestudio::GeneratedImageInfo::from(*record), std::move(services), {});
    QStringList lines;
    // The signal may come more than once for the same text, so a line is recorded only when it
    // differs from the last one. The check for a running recipe keeps the text after the end out
    // of the list.
    QObject::connect(&detail, &GeneratedImageDetailViewModel::changed, [&] {
        if (detail.isRunningRecipe() && (lines.isEmpty() || lines.back() != detail.recipeProgressText())) lines << detail.recipeProgressText();
    });
    detail.runRecipe(QStringLiteral("twice"));
    EXPECT_FALSE(detail.isRunningRecipe()) << "no picture yet: nothing runs";
    detail.appeared();
    ASSERT_TRUE(test::runUntil([&] { return detail.imageLoaded(); }));

    detail.runRecipe(QStringLiteral("twice"));
    ASSERT_TRUE(detail.isRunningRecipe());
    EXPECT_EQ(detail.runningRecipeName(), QStringLiteral("Sharpen Twice"));
    // Shown from the start of the run until the first step reports, so the progress text is never
    // blank in between.
    EXPECT_EQ(detail.recipeProgressText(), QStringLiteral("Preparing\u2026"));
    detail.runRecipe(QStringLiteral("broken"));  // one run at a time
    EXPECT_EQ(detail.runningRecipeName(), QStringLiteral("Sharpen Twice"));
    detail.openTool(QStringLiteral("removeBackground"));
    EXPECT_FALSE(detail.openToolSheet()) << "the tools menu is disabled during a run";
    ASSERT_TRUE(test::runUntil([&] { return !detail.isRunningRecipe(); }, test::localRunLimit));
    EXPECT_FALSE(detail.recipeError()) << detail.recipeErrorText().toStdString();
    EXPECT_EQ(lines, (QStringList{"Preparing\u2026", "Step 1 of 4: Deblur", "Step 2 of 4: Upscale", "Step 3 of 4: Deblur",
                                  "Step 4 of 4: Upscale"}));
    // One new record beside the source for four steps, so the results in between were not stored.
    ASSERT_EQ(records().size(), 2u);
    const auto made = records().front();
    EXPECT_EQ(made->prompt(), QStringLiteral("Sharpen Twice \u2014 a red fox"));
    EXPECT_EQ(made->modelName(), QStringLiteral("Sharpen Twice (Model X)"));
    EXPECT_EQ(QSize(int(made->width()), int(made->height())), QSize(64, 48));

    // The record goes while the recipe runs: the run ends, and nothing is stored, no file left.
    detail.runRecipe(QStringLiteral("twice"));
    // Waits for a step line, so the deletion falls into a run that is really under way and not
    // into its preparation.
    ASSERT_TRUE(test::runUntil([&] { return detail.recipeProgressText().startsWith(QStringLiteral("Step")); }));
    // This local count hides the fixture's temporary folder of the same name for the rest of the
    // test.
    const qsizetype files = imageFiles();
    ASSERT_TRUE(root->mainWindow()->deleteGeneratedImage(record).has_value());
    ASSERT_TRUE(test::runUntil([&] { return !detail.isRunningRecipe(); }, test::localRunLimit));
    EXPECT_FALSE(detail.recipeError());
    // The first run's result is all that is left, as the source was deleted and the second run
    // stored nothing. The run ends without an alert, so a vanished record is not treated as an
    // error.
    EXPECT_EQ(records().size(), 1u);
    EXPECT_EQ(imageFiles(), files - 1);

    // A step naming no tool: the runner's sentence in the alert; OK clears it.
    detail.runRecipe(QStringLiteral("broken"));
    ASSERT_TRUE(test::runUntil([&] { return !detail.isRunningRecipe(); }, std::chrono::minutes(1)));
    EXPECT_EQ(detail.recipeError(), QStringLiteral("Unknown tool \u201csharpen\u201d in recipe."));
    detail.dismissRecipeError();
    EXPECT_FALSE(detail.recipeError());
    EXPECT_EQ(records().size(), 1u);
}

// ---- The mask editor, driven by the mouse on its canvas.

// The editor loaded offscreen over a model of its own; every report is kept.
struct MaskRig {
    // Kept in order of arrival. An empty entry is a report too: it says that there is no mask, as
    // after Clear.
    std::vector<std::optional<QImage>> reports;
    // Declared before the view, so the view is destroyed first and its QML never refers to a model
    // that is gone.
    std::unique_ptr<MaskDrawingModel> model;
    QQuickView view;

    explicit MaskRig(const QImage &source, MaskDrawingModel::Options options = {}) {
        // The callback stores into this object, so a rig has to stay where it was constructed.
        model = std::make_unique<MaskDrawingModel>(
            source, [this](std::optional<QImage> mask) { reports.push_back(std::move(mask)); }, std::move(options));
        // The design has to be installed in the engine, and the initial properties set, before
        // setSource() loads the component. Afterwards would be too late for both.
        design::installDesign(*view.engine());
        view.setInitialProperties({{QStringLiteral("model"), QVariant::fromValue(model.get())}});
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(300, 460);
        view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Pellix/ImageStudio/qml/MacMaskDrawingView.qml")));
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        // The tests below count in canvas points, and their numbers hold for a canvas of exactly
        // 300 by 300. Another layout fails here instead of giving confusing probe results.
        EXPECT_TRUE(canvas() && canvas()->width() == 300 && canvas()->height() == 300);
    }
    QQuickItem *canvas() { return test::findItem(view.rootObject(), QStringLiteral("mask-canvas")); }
    // The tests speak in canvas coordinates, but mouse events need window positions, so each point
    // is mapped through the canvas.
    QPoint at(double x, double y) { return canvas()->mapToScene(QPointF(x, y)).toPoint(); }
    void click(double x, double y) { QTest::mouseClick(&view, Qt::LeftButton, {}, at(x, y)); }
    // Needs at least one point. The first is pressed, the others are moved to, and the last is
    // also where the button is released.
    void stroke(const std::vector<QPointF> &points) {
        QTest::mousePress(&view, Qt::LeftButton, {}, at(points.front().x(), points.front().y()));
        for (size_t i = 1; i < points.size(); ++i) QTest::mouseMove(&view, at(points[i].x(), points[i].y()));
        QTest::mouseRelease(&view, Qt::LeftButton, {}, at(points.back().x(), points.back().y()));
    }
    // The next report, once it came.
    std::optional<QImage> next(size_t count) {
        // The count is the number of reports expected so far, starting at 1, not an index.
        // Returning on "at least" means that later, unwanted reports have to be ruled out by the
        // tests themselves.
        EXPECT_TRUE(test::runUntil([&] { return reports.size() >= count; })) << "report " << count;
        return reports.size() >= count ? reports[count - 1] : std::nullopt;
    }
};

// Without a mask the answer is -1, which equals neither black nor white, so a missing report fails
// every probe instead of passing as unpainted.
int grey(const std::optional<QImage> &mask, int x, int y) { return mask ? qGray(mask->pixel(x, y)) : -1; }

// A 900-pixel photo on the 300-point canvas: 3 pixels per point, so the default brush of 30
// points is 90 pixels wide.
TEST_F(AppRootImageDetailTest, StrokesClicksAndErasingBecomeTheMask) {
    MaskRig rig(flat(900, 900, Qt::gray));
    EXPECT_TRUE(rig.reports.empty()) << "nothing is reported on screen";
    EXPECT_FALSE(test::findItem(rig.view.rootObject(), QStringLiteral("mask-subjects"))->isVisible())
        << "no detector: no subject row";

    // A stroke along the top: white at the top, never at the mirrored bottom.
    rig.stroke({{30, 30}, {100, 30}, {200, 30}, {270, 30}});
    auto mask = rig.next(1);
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->size(), QSize(900, 900));
    EXPECT_EQ(mask->format(), QImage::Format_Grayscale8);
    // The stroke's middle is at 30 points, which is row 90, and half the brush is 45 pixels, so
    // rows 45 to 135 are white. 48 and 132 lie just inside, 40 and 140 just outside, and 810 is
    // the mirrored row.
    struct Probe {
        int x, y, value;
    } top[] = {{450, 90, 255}, {450, 48, 255}, {450, 132, 255}, {450, 40, 0}, {450, 140, 0}, {450, 810, 0}, {450, 450, 0}};
    for (const Probe &p : top) EXPECT_EQ(grey(mask, p.x, p.y), p.value) << p.x << "," << p.y;
    ASSERT_EQ(rig.model->strokes().size(), 1u);
    EXPECT_GE(rig.model->strokes().front().points.size(), 4u);

    // A click without movement: a filled circle of the brush's diameter, over the earlier stroke.
    rig.click(150, 150);
    mask = rig.next(2);
    // The circle has its centre at pixel (450, 450) and a radius of 45. A distance of 40 is inside
    // and one of 50 outside, and the last probe shows that the earlier stroke is still there.
    const Probe dot[] = {{450, 450, 255}, {490, 450, 255}, {450, 410, 255}, {500, 450, 0}, {450, 500, 0}, {450, 90, 255}};
    for (const Probe &p : dot) EXPECT_EQ(grey(mask, p.x, p.y), p.value) << p.x << "," << p.y;
    EXPECT_EQ(rig.model->strokes().back().points.size(), 1u);

    // An erasing click with a 10-point brush (30 pixels) clears the dot's middle only.
    rig.model->setIsErasing(true);
    // The requested 5 lies below the allowed range and is raised to the minimum, so the erasing
    // brush is wider than asked for.
    rig.model->setBrushSize(5);
    EXPECT_EQ(rig.model->brushSize(), MaskDrawingModel::minimumBrush);
    rig.click(150, 150);
    mask = rig.next(3);
    // The eraser's radius is 15 pixels: the point 10 pixels from the middle is cleared, the one 30
    // pixels away is still white. Strokes apply in order, so an eraser affects what was painted
    // before it.
    const Probe erased[] = {{450, 450, 0}, {460, 450, 0}, {480, 450, 255}, {450, 90, 255}};
    for (const Probe &p : erased) EXPECT_EQ(grey(mask, p.x, p.y), p.value) << p.x << "," << p.y;

    // The strokes as the overlay draws them (the erasing one leaves no trace).
    const QImage shot = rig.view.grabWindow();
    const QString folder = qEnvironmentVariable("PELLIX_SCREENSHOTS", qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath()));
    EXPECT_TRUE(shot.save(QDir(folder).filePath(QStringLiteral("mask-editor.png"))));

    // Clear: no mask, at once.
    QQuickItem *clear = test::findItem(rig.view.rootObject(), QStringLiteral("mask-clear"));
    ASSERT_TRUE(clear);
    QTest::mouseClick(&rig.view, Qt::LeftButton, {}, clear->mapToScene(QPointF(clear->width() / 2, clear->height() / 2)).toPoint());
    // An assertion without a wait. Clear has to report within the click itself, unlike strokes,
    // whose masks arrive later.
    ASSERT_EQ(rig.reports.size(), 4u);
    EXPECT_FALSE(rig.reports.back());
    EXPECT_TRUE(rig.model->strokes().empty());
}

// Clear while a stroke's mask is still being drawn: only Clear's empty report arrives.
TEST_F(AppRootImageDetailTest, ClearDuringARasterisationDropsItsResult) {
    // Both semaphores are declared before the rig, so they outlive it. One tells the test that a
    // drawing has begun, the other holds the drawing until the test lets it go.
    QSemaphore started, gate;
    MaskDrawingModel::Options options;
    // Wraps the real rasteriser, so the pictures are genuine and only their timing is controlled.
    // It has to run off the test's thread, which would otherwise block on the gate it is meant to
    // open.
    options.render = [&](int w, int h, QSizeF canvas, std::vector<studio::MaskRasterizer::Stroke> strokes,
                         std::optional<QImage> seeded) {
        started.release();
        gate.acquire();
        return studio::MaskRasterizer::render(w, h, canvas, strokes, seeded);
    };
    MaskRig rig(flat(600, 400, Qt::gray), std::move(options));
    rig.click(150, 150);
    ASSERT_TRUE(test::runUntil([&] { return started.available() > 0; }));
    // The drawing is held at this point, so its result cannot have arrived yet. Clear's own empty
    // report comes first.
    rig.model->clear();
    gate.release();
    // An absence cannot be waited for, so a fixed time gives the dropped drawing the chance to
    // report wrongly.
    test::spinFor(std::chrono::milliseconds(200));
    // Two strokes in quick succession: only the later rebuild reports, whichever ends first.
    rig.click(100, 100);
    rig.click(200, 200);
    // The count is never taken back, so it is the total: one drawing for the cleared click and two
    // for the later ones. Both later ones are now held together, and their order of finishing is
    // left open.
    ASSERT_TRUE(test::runUntil([&] { return started.available() >= 3; }));
    gate.release(2);
    ASSERT_TRUE(test::runUntil([&] { return rig.reports.size() >= 2; }));
    test::spinFor(std::chrono::milliseconds(200));
    ASSERT_EQ(rig.reports.size(), 2u);
    EXPECT_FALSE(rig.reports[0]) << "the cleared rasterisation never reports";
    ASSERT_TRUE(rig.reports[1]);
    // 2 pixels per point; the photo sits 50 points down the canvas.
    EXPECT_EQ(grey(rig.reports[1], 200, 100), 255) << "both later strokes are in the one report";
    // Canvas point (200, 200) is pixel (400, 300): both are doubled after 50 is taken off the
    // height. The cleared click at (150, 150) would be pixel (300, 200), well away from both
    // strokes with their radius of 30 pixels.
    EXPECT_EQ(grey(rig.reports[1], 400, 300), 255);
    EXPECT_EQ(grey(rig.reports[1], 300, 200), 0) << "the cleared stroke is gone";
}

// The background tool's detector offers its subject; choosing it reports its mask alone; Clear
// while a choice is still being computed keeps it from landing.
TEST_F(AppRootImageDetailTest, ASubjectIsOfferedChosenAndClearedWhileComputing) {
    QSemaphore gate;
    // Atomic because the test sets it while a mask may be computed on another thread. It stays off
    // for the first choice, which has to complete.
    std::atomic<bool> holding{false};
    MaskDrawingModel::Options options;
    options.detector = [&, real = imagestudio::foregroundSubjectDetector()](const QImage &image) -> std::optional<imagestudio::SubjectLift> {
        auto lift = real(image);
        // No subject found is passed on unchanged, as there is no mask function to wrap.
        if (!lift) return lift;
        // The capture copies the original function before the assignment replaces it, so the inner
        // call reaches the real one and not this wrapper again.
        lift->mask = [&, mask = lift->mask](int instance) {
            if (holding) gate.acquire();
            return mask(instance);
        };
        return lift;
    };
    MaskRig rig(disc(300, 200), std::move(options));
    rig.model->appeared();
    // Detection runs in the background after appeared(), hence the generous limit. No subjects are
    // offered until it ends.
    ASSERT_TRUE(test::runUntil([&] { return !rig.model->subjects().isEmpty(); }, std::chrono::seconds(30)));
    const auto subjects = rig.model->subjects();
    ASSERT_EQ(subjects.size(), 1);
    EXPECT_EQ(subjects.front().toMap().value("label").toString(), QStringLiteral("Select object 1"));
    QQuickItem *button = test::findItem(rig.view.rootObject(), QStringLiteral("mask-subject-1"));
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->isVisible());
    // The row is laid out below the canvas on the next frame.
    ASSERT_TRUE(test::runUntil([&] { return button->mapToScene(QPointF(0, 0)).y() >= 300; }));
    // A stroke comes first so that the choice has something to replace. Its report is awaited,
    // which makes the subject's mask reliably the second one.
    rig.stroke({{10, 10}, {20, 10}});
    ASSERT_TRUE(rig.next(1));
    QTest::mouseClick(&rig.view, Qt::LeftButton, {}, button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
    const auto mask = rig.next(2);
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->size(), QSize(300, 200));
    EXPECT_EQ(grey(mask, 135, 110), 255) << "the disc's middle";
    // The stroke's first point lies near this corner, so black here means the subject's mask
    // stands alone and was not added to the painting.
    EXPECT_EQ(grey(mask, 5, 5), 0) << "the earlier stroke was dropped";
    EXPECT_TRUE(rig.model->hasSubjectMask());
    EXPECT_TRUE(rig.model->strokes().empty());

    // From now on the mask function waits at the gate. The choice is made, given time to get
    // there, overtaken by Clear and then released.
    holding = true;
    rig.model->selectSubject(1);
    test::spinFor(std::chrono::milliseconds(100));
    rig.model->clear();
    gate.release();
    test::spinFor(std::chrono::milliseconds(300));
    EXPECT_FALSE(rig.model->hasSubjectMask());
    // The stroke, the first choice and Clear make three. A fourth would be the overtaken choice
    // landing after all.
    ASSERT_EQ(rig.reports.size(), 3u);
    EXPECT_FALSE(rig.reports.back());
    EXPECT_EQ(rig.model->subjects().size(), 1) << "the buttons stay";
}

}  // namespace
