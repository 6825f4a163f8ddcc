// The local model screens in the assembled application: the real root over a private data
// root, the hub named by "localModels.huggingFaceBaseURL" a loopback server, the window's
// settings loading both screens.
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotimages.h"
#include "Pellix_Mac/appqmlmodules.h"
#include "Pellix_Mac/localmodelscreens/localmodelscreens.h"

#include "approotenvironment.h"
#include "settingswindow.h"
#include "imagegen/localimagemodelmanager.h"
#include "local/bytecountformat.h"
#include "local/localmodelcatalog.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "platform/keychainbackend.h"
#include "platform/paths.h"
#include "support/testsupport.h"
#include "testserver/scriptedserver.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>

using namespace pellix;
using localmodelscreens::LocalModelsViewModel;
using test::Reply;

namespace {

// A GGUF header without metadata or tensors, then padding: what the import and the download
// checks read as a model.
QByteArray tinyGGUF(qsizetype padding = 0) {
    // The fields stand in GGUF order: 4 bytes of magic, a 4-byte version, then two 8-byte counts,
    // tensors and metadata, both zero. That makes 24 bytes before the padding, so tinyGGUF(64) is
    // 88 bytes long. The explicit length keeps the literal's terminating zero out.
    QByteArray bytes("GGUF", 4);
    const quint32 version = 3;
    const quint64 zero = 0;
    bytes.append(reinterpret_cast<const char *>(&version), 4);
    bytes.append(reinterpret_cast<const char *>(&zero), 8);
    bytes.append(reinterpret_cast<const char *>(&zero), 8);
    return bytes + QByteArray(padding, 'p');
}

// Serves files by repository path; a path it does not know is a 404, and a slow file comes in
// small pieces.
struct Hub {
    test::ScriptedServer server;
    QHash<QByteArray, QByteArray> files;
    std::atomic<int> pauseMs{0};
    Hub() {
        // The handler captures this and looks files and pauseMs up at each request, so a test can
        // add a file or change the pace between two downloads without a new handler.
        server.setHandler([this](const test::ReceivedRequest &request) {
            const auto it = files.constFind(request.target);
            if (it == files.constEnd()) return Reply::text(404, "Entry not found");
            if (pauseMs == 0) return Reply::text(200, *it);
            // The length is announced before the slow body, so a client can work out a percentage
            // while the pieces are still coming.
            Reply r = Reply::closeDelimitedHead(200, {{"Content-Length", QByteArray::number(it->size())}});
            // mid() cuts the last piece short. 400,024 bytes make 49 pieces, which at 15 ms each
            // take about 0.7 s; 2,000,024 bytes make 245 pieces, which at 200 ms each take about
            // 49 s.
            for (qsizetype at = 0; at < it->size(); at += 8192) r.raw(it->mid(at, 8192)).pause(std::chrono::milliseconds(int(pauseMs)));
            return r.close();
        });
    }
};

class AppRootLocalModelsTest : public ::testing::Test {
protected:
    // Members are destroyed from last to first, and the order here relies on it: the testers go
    // before the screen whose models they watch, the screen before the root it came from, and the
    // root before the hub it may still be talking to.
    std::shared_ptr<platform::Defaults> defaults = platform::makeUserDefaults();
    Hub hub;
    std::unique_ptr<app::AppRoot> root;
    std::unique_ptr<LocalModelsViewModel> screen;
    std::unique_ptr<QAbstractItemModelTester> downloadedTester, catalogueTester;
    QTemporaryDir files;

    void SetUp() override {
        // Set before the root is made, so that nothing in it can read the setting while it still
        // lacks the loopback address.
        defaults->setValue(local::LocalModelCatalog::hubAddressKey, hub.server.url(QString()));
        root = test::makeRoot(test::privateEnvironment(defaults));
        screen = root->localModelScreens()->makeLanguageModels();
        downloadedTester = std::make_unique<QAbstractItemModelTester>(screen->downloaded());
        catalogueTester = std::make_unique<QAbstractItemModelTester>(screen->catalogue());
    }
    void TearDown() override {
        // Runs while the root and the hub are both still alive, so launch work ends before its
        // surroundings are destroyed. The root is null when SetUp did not get as far as making it.
        if (root) EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
    }

    // The catalogue holds rows of other kinds too, hence the check of "kind". An unknown id gives
    // an empty map, whose values equal no state, so waiting on a state simply goes on until the
    // card exists.
    QVariantMap card(const QString &id) const {
        for (const auto &row : screen->catalogue()->rows())
            if (row.value("kind") == "card" && row.value("id") == id) return row;
        return {};
    }
    bool isDownloaded(const QString &id) const {
        for (const auto &row : screen->downloaded()->rows())
            if (row.value("id") == id) return true;
        return false;
    }
    // The custom model the hub alert adds for repository and file.
    QString addFromHub(const QString &repository, const QString &file) {
        // Adding also starts the download: the tests wait for its progress or its error without
        // calling download(). The hub's file and pace must therefore be set before this helper is
        // called.
        screen->setRepository(repository);
        screen->setFileName(file);
        EXPECT_TRUE(screen->addFromHub());
        // The new card is found by its name, the file name without its ending: "tiny-q4.gguf" is
        // looked for as "tiny-q4". The first match wins, so a test needs a name no other card has.
        for (const auto &row : screen->catalogue()->rows())
            if (row.value("kind") == "card" && row.value("name") == QString(file).remove(".gguf")) return row.value("id").toString();
        return {};
    }
    // The file is flushed and closed when f goes out of scope, so the returned path can be read at
    // once. Folders in the name must exist already, as opening a file does not create them.
    QString write(const QString &name, const QByteArray &bytes) {
        const QString path = files.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    // What an import left in the root's models folder under that name or as a part file.
    static QStringList leftIn(const QString &name) {
        const QDir models(QDir(platform::DataFolders::applicationSupport()).filePath(QStringLiteral("LocalModels")));
        // Hidden is needed for the part files, whose names begin with a dot, and System for a FIFO
        // or a link to a device, which Files alone would leave out.
        return models.entryList({name, QStringLiteral(".import-*")}, QDir::Files | QDir::Hidden | QDir::System);
    }
    QString errorAfterImport(const QString &path) {
        // An error left from an earlier import would otherwise be taken for this one's. An empty
        // result means that the import showed no error.
        screen->dismissError();
        screen->importFile(QUrl::fromLocalFile(path).toString());
        EXPECT_TRUE(test::runUntil([&] { return !screen->importing(); }, std::chrono::seconds(10)));
        return screen->showingError() ? screen->errorMessage() : QString();
    }
};

TEST_F(AppRootLocalModelsTest, AHubDownloadShowsItsProgressThenReadyToUseAndItsDeleteLowersBothCounts) {
    hub.files.insert("/test/tiny/resolve/main/tiny-q4.gguf", tinyGGUF(400'000));
    hub.pauseMs = 15;
    // The catalogue has entries of its own, so counts are compared with those at the start and not
    // with fixed numbers.
    const int total = screen->totalCount(), downloaded = screen->downloadedCount();
    EXPECT_TRUE(screen->hubMessage().contains(hub.server.url(QString())));
    const QString id = addFromHub("test/tiny", "tiny-q4.gguf");
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(screen->totalCount(), total + 1);
    EXPECT_EQ(card(id).value("title"), "Custom");
    // Made after the card was added, so a reset caused by the adding itself is not counted.
    QSignalSpy resets(screen->catalogue(), &QAbstractItemModel::modelReset);
    // Both conditions must hold in the same look at the card, which needs a transfer slow enough
    // to be caught halfway; the pause between pieces gives that time.
    ASSERT_TRUE(test::runUntil([&] { return card(id).value("state") == "downloading" && card(id).value("percent") != "0%"; },
                               std::chrono::seconds(20)));
    ASSERT_TRUE(test::runUntil([&] { return isDownloaded(id); }, std::chrono::seconds(30)));
    EXPECT_EQ(card(id).value("state"), "downloaded");
    EXPECT_EQ(resets.size(), 0);  // progress and the finish changed rows, never the whole list
    EXPECT_EQ(screen->downloadedCount(), downloaded + 1);
    EXPECT_EQ(screen->summaryText(), QStringLiteral("%1 of %2").arg(downloaded + 1).arg(total + 1));
    // Disk usage is measured apart from the download, so it may still be on its way when the card
    // already says downloaded.
    ASSERT_TRUE(test::runUntil([&] { return !screen->isMeasuring() && screen->diskUsage() != "0 bytes"; }));

    // Removing a custom model takes its card away as well, so the total falls along with the
    // downloaded count. Both are checked without waiting: the change is done when remove()
    // returns.
    screen->remove(id);
    EXPECT_EQ(screen->downloadedCount(), downloaded);
    EXPECT_EQ(screen->totalCount(), total);
    EXPECT_TRUE(card(id).isEmpty());
}

TEST_F(AppRootLocalModelsTest, ACancelStopsTheDownloadAndA404FailsWithRetry) {
    // At this size and pace the transfer would last about 49 s, so the cancel surely comes in the
    // middle of it.
    hub.files.insert("/test/slow/resolve/main/slow.gguf", tinyGGUF(2'000'000));
    hub.pauseMs = 200;
    const QString slow = addFromHub("test/slow", "slow.gguf");
    ASSERT_TRUE(test::runUntil([&] { return !hub.server.requests().empty(); }));
    screen->cancel(slow);
    EXPECT_EQ(card(slow).value("state"), "notDownloaded");
    // Longer than one 200 ms pause, so a piece arriving after the cancel has its chance to bring
    // the download back to life.
    test::spinFor(std::chrono::milliseconds(300));
    EXPECT_EQ(card(slow).value("state"), "notDownloaded");
    screen->remove(slow);

    hub.pauseMs = 0;
    // The hub has no file under this path yet, so its handler answers 404.
    const QString gone = addFromHub("test/gone", "gone.gguf");
    ASSERT_TRUE(test::runUntil([&] { return card(gone).value("state") == "error"; }, std::chrono::seconds(20)));
    EXPECT_TRUE(card(gone).value("message").toString().contains("404")) << card(gone).value("message").toString().toStdString();
    // Retry, once the hub has the file.
    hub.files.insert("/test/gone/resolve/main/gone.gguf", tinyGGUF(1000));
    screen->download(gone);
    ASSERT_TRUE(test::runUntil([&] { return isDownloaded(gone); }, std::chrono::seconds(20)));

    // A repository that would leave the hub's path shows the alert and stores nothing.
    const int total = screen->totalCount();
    screen->setRepository("../x");
    screen->setFileName("x.gguf");
    EXPECT_FALSE(screen->addFromHub());
    EXPECT_TRUE(screen->showingError());
    EXPECT_EQ(screen->totalCount(), total);
}

TEST_F(AppRootLocalModelsTest, ImportsTakeAGGUFFileAndRefuseWhatIsNotOne) {
    const QString tiny = write("tiny-import.gguf", tinyGGUF(64));
    const int total = screen->totalCount(), downloaded = screen->downloadedCount();
    EXPECT_EQ(errorAfterImport(tiny), "");
    // The exact list says two things: the copy kept its name, and no part file stayed beside it.
    EXPECT_EQ(leftIn("tiny-import.gguf"), QStringList{"tiny-import.gguf"});
    EXPECT_EQ(screen->downloadedCount(), downloaded + 1);
    EXPECT_EQ(screen->totalCount(), total + 1);
    QString id;
    for (const auto &row : screen->downloaded()->rows())
        if (row.value("name") == "tiny-import") id = row.value("id").toString();
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(card(id).value("parameterCount"), "?");
    // Reads the row afresh at each call, since the size text may be filled in after the import has
    // ended.
    const auto sizeText = [&] {
        for (const auto &row : screen->downloaded()->rows())
            if (row.value("id") == id) return row.value("sizeText").toString();
        return QString();
    };
    EXPECT_TRUE(test::runUntil([&] { return sizeText() == local::ByteCountFormat::file(tinyGGUF(64).size()); })) << sizeText().toStdString();

    struct Refused {
        const char *label;
        std::function<QString()> make;
        QString fileName;
    };
    // Each file is made only when its turn comes, inside the loop, so a failure in making it is
    // reported under its label.
    const std::vector<Refused> refused = {
        {"a text file named .gguf", [&] { return write("notes.gguf", "These are notes, not a model.\n"); }, "notes.gguf"},
        {"a link to /dev/zero", [&] {
             const QString link = files.filePath("zero.gguf");
             // Reading this link never reaches an end, so a copy begun before the check would grow
             // without limit.
             QFile::link("/dev/zero", link);
             return link;
         }, "zero.gguf"},
        {"a FIFO", [&] {
             // Opening a FIFO to read waits for a writer, and none ever comes here; the import has
             // to look at the kind of file first.
             const QString fifo = files.filePath("x.gguf");
             ::mkfifo(QFile::encodeName(fifo).constData(), 0600);
             return fifo;
         }, "x.gguf"},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.label);
        const QString message = errorAfterImport(r.make());
        EXPECT_FALSE(message.isEmpty());
        EXPECT_EQ(screen->errorTitle(), "Import Error");
        EXPECT_TRUE(leftIn(r.fileName).isEmpty()) << leftIn(r.fileName).join(' ').toStdString();  // refused before a copy
        EXPECT_EQ(screen->downloadedCount(), downloaded + 1);
        EXPECT_EQ(screen->totalCount(), total + 1);
    }

    // Another file under the name of the imported one: said so, nothing added.
    QTemporaryDir other;
    // A second folder lets the same file name exist twice. This one is 4,120 bytes against the 88
    // of the first, so the two differ in more than their place.
    QFile same(other.filePath("tiny-import.gguf"));
    ASSERT_TRUE(same.open(QIODevice::WriteOnly));
    same.write(tinyGGUF(4096));
    // Closed by hand because the import reads the file while this object is still in scope.
    same.close();
    EXPECT_TRUE(errorAfterImport(same.fileName()).contains("already imported"));
    EXPECT_EQ(screen->totalCount(), total + 1);
    screen->remove(id);
    EXPECT_EQ(screen->totalCount(), total);
    EXPECT_EQ(screen->downloadedCount(), downloaded);
}

// The window's settings load both screens for their categories; the image screen counts an
// imported model of the root's own manager.
TEST_F(AppRootLocalModelsTest, TheSettingsWindowShowsBothScreens) {
    // Local to the test, so the engine and its windows are gone before TearDown and before the
    // root they show.
    QQmlApplicationEngine engine;
    test::loadAppWindow(engine, *root);
    QQuickItem *panes = test::openSettingsPanes(engine);
    ASSERT_TRUE(panes);

    panes->setProperty("selected", QStringLiteral("Local Models"));
    QQuickItem *models = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (models = test::findItem(panes, "local-models-screen")); }));
    // The pane has a view model of its own, apart from the fixture's. The QPointer turns null when
    // that object is deleted, which is how its end is noticed below.
    QPointer<LocalModelsViewModel> shown = qobject_cast<LocalModelsViewModel *>(models->property("screen").value<QObject *>());
    ASSERT_TRUE(shown);

    EXPECT_EQ(shown->totalCount(), screen->totalCount());

    const QString bundle = files.filePath("bundle");
    for (const char *name : {"unet/config.json", "text_encoder/config.json", "vae/config.json", "tokenizer/vocab.json",
                             "tokenizer/merges.txt"}) {
        // write() makes no folders, so each part's folder is created first.
        QDir().mkpath(QFileInfo(bundle + "/" + name).absolutePath());
        write(QStringLiteral("bundle/") + name, "{}");
    }
    // Imported before the image pane is opened, so the screen has to find a model that was already
    // there.
    const auto imported = test::await(root->images().models->importCustomModel(bundle, QStringLiteral("Mine")));
    panes->setProperty("selected", QStringLiteral("Local Image Models"));
    QQuickItem *images = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (images = test::findItem(panes, "local-image-models-screen")); }));
    // The language screen went with its pane: it no longer follows the manager.
    EXPECT_TRUE(test::runUntil([&] { return shown.isNull(); }));
    auto *imageScreen = qobject_cast<localmodelscreens::LocalImageModelsViewModel *>(images->property("screen").value<QObject *>());
    ASSERT_TRUE(imageScreen);
    EXPECT_GE(imageScreen->downloadedCount(), 1);
    // The row is found by the id the import returned, so another ready model cannot stand in for
    // it.
    EXPECT_TRUE(test::runUntil([&] { return test::findItem(images, "ready-" + imported.id) != nullptr; }));
    root->images().models->remove(imported);
}

}  // namespace
