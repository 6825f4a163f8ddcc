// Tool-weight downloads against a loopback server.
#include "imagetools/loadedtoolmodelcache.h"
#include "imagetools/localtoolmodelmanager.h"

#include "local/fileintegrity.h"
#include "network/curltransport.h"
#include "fileserver.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>


using namespace pellix;
using namespace pellix::imagetools;
using Kind = LocalToolModelDownloadState::Kind;

namespace {

// 256 KiB of noise from a fixed seed, made once, so that the served bytes and the digest belong
// together. The buffer starts uninitialised, and the loop writes each byte of it.
QByteArray weights() {
    static const QByteArray data = [] {
        QByteArray b(256 * 1024, Qt::Uninitialized);
        QRandomGenerator gen(11);
        for (auto &c : b) c = char(gen.bounded(256));
        return b;
    }();
    return data;
}


// Serves the one weight file under the hub's path.
struct WeightServer : test::OneFileServer {
    WeightServer() : OneFileServer("/owner/repo/resolve/main/model.safetensors", weights()) {}
};

// The manager comes after the server, the directory and the cache it works with, so it is
// destroyed before them.
struct ToolWeightDownloads : ::testing::Test {
    WeightServer hub;
    QTemporaryDir root;
    std::shared_ptr<LoadedToolModelCache> cache = LoadedToolModelCache::make(std::make_shared<neural::SerialNetworkThread>(1));
    std::unique_ptr<LocalToolModelManager> manager;
    // The id is one from the real catalogue, but the repository and the digest belong to the
    // loopback server. The digest is given in upper case, so the download succeeds only if the
    // comparison ignores case.
    ToolModelVariant variant{QStringLiteral("upscale-general-x4plus"), QStringLiteral("upscale"), QStringLiteral("General 4x"),
                             QString(), QStringLiteral("owner/repo"), QStringLiteral("model.safetensors"), 1,
                             QStringLiteral("MIT"), test::sha256Hex(weights()).toUpper()};
    // The state of the variant at each change signal, in order. It shows passing states, such as
    // progress, that are gone by the time a download has ended.
    std::vector<LocalToolModelDownloadState> seen;

    void SetUp() override { makeManager(); }

    // Called again within a test, it acts as a restart over the same folders. The old manager is
    // reset first, so that two never work on one directory at a time. The signal is connected
    // after construction, so states set while constructing are not in seen.
    void makeManager() {
        manager.reset();
        LocalToolModelManager::Options o;
        o.modelsDirectory = root.filePath(QStringLiteral("support/LocalToolModels"));
        o.legacyDirectory = root.filePath(QStringLiteral("documents/LocalToolModels"));
        o.transport = std::make_shared<network::CurlTransport>();
        o.hubBaseURL = hub.server.url(QString());
        o.cache = cache;
        manager = std::make_unique<LocalToolModelManager>(std::move(o));
        QObject::connect(manager.get(), &LocalToolModelManager::downloadStatesChanged,
                         [this] { seen.push_back(manager->state(variant.id)); });
    }

    // Returns the state after the running download has ended. A start during a running download is
    // ignored, so this can also be used to wait for one begun earlier.
    LocalToolModelDownloadState download() {
        manager->downloadModel(variant);
        EXPECT_TRUE(test::runUntil([&] { return !manager->isDownloading(variant.id); }, std::chrono::seconds(30)));
        return manager->state(variant.id);
    }
    QString installedPath() const { return manager->modelFilePath(variant); }
    // Hidden files are listed too, so a leftover with a leading dot would not be missed. A missing
    // folder reads as empty.
    QStringList staged() const {
        return QDir(QDir(manager->modelsDirectory()).filePath(QLatin1String(LocalToolModelManager::stagingFolderName)))
            .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }
};

}  // namespace

TEST_F(ToolWeightDownloads, AWholeFileIsCheckedAndInstalledUnderTheVariantsId) {
    EXPECT_EQ(manager->state(variant.id).kind, Kind::notDownloaded);
    const auto state = download();
    EXPECT_EQ(state.kind, Kind::downloaded) << state.message.toStdString();
    EXPECT_EQ(test::readFile(installedPath()), weights());
    // The hub's file is called model.safetensors. It is stored under the variant's id, which keeps
    // variants with the same remote name from overwriting each other.
    EXPECT_TRUE(installedPath().endsWith(QStringLiteral("/upscale-general-x4plus.safetensors")));
    EXPECT_TRUE(staged().isEmpty());
    ASSERT_FALSE(seen.empty());
    // The first signal must report a download at 0, so a listener sees the start before any
    // progress or result.
    EXPECT_EQ(seen.front(), (LocalToolModelDownloadState{Kind::downloading, 0}));
    EXPECT_TRUE(manager->isDownloaded(variant));
    // The request path is the repository, the resolve/main part and the file name, joined to the
    // base address.
    EXPECT_EQ(hub.server.requests().front().target, hub.path);
}

TEST_F(ToolWeightDownloads, FailuresEndInTheStateAndLeaveTheOldFile) {
    struct Case {
        const char *name;
        int status;
        std::optional<QString> sha;
        QString message;
    };
    const QString old = QStringLiteral("the earlier weights");
    const std::vector<Case> cases{
        {"404", 404, variant.sha256, QStringLiteral("Download failed with HTTP 404.")},
        {"500", 500, variant.sha256, QStringLiteral("Download failed with HTTP 500.")},
        {"digest", 200, QString(64, QLatin1Char('0')), local::FileIntegrity::Failure::mismatch({}, {}).errorDescription()},
    };
    for (const Case &c : cases) {
        // Restores the earlier weights before each case, so one case cannot hide damage done by
        // another.
        test::writeFile(installedPath(), old.toUtf8());
        hub.status = c.status;
        // The digest case serves the right bytes with status 200 and expects another digest, so
        // only the check after the transfer can fail it.
        variant.sha256 = c.sha;
        const auto state = download();
        EXPECT_EQ(state.kind, Kind::error) << c.name;
        EXPECT_EQ(state.message, c.message) << c.name;
        // A failed download must leave the installed weights usable, so the swap may happen only
        // after status and digest are good.
        EXPECT_EQ(test::readFile(installedPath()), old.toUtf8()) << c.name;
        EXPECT_TRUE(staged().isEmpty()) << c.name;
    }
    // An address that is no URL fails before any transfer.
    LocalToolModelManager::Options o;
    // Folders of its own keep this second manager away from the files of the fixture's manager.
    o.modelsDirectory = root.filePath(QStringLiteral("other"));
    o.legacyDirectory = root.filePath(QStringLiteral("none"));
    o.transport = std::make_shared<network::CurlTransport>();
    o.hubBaseURL = QStringLiteral("not a url");
    LocalToolModelManager invalid(std::move(o));
    invalid.downloadModel(variant);
    // The failure is also reported through the state, after the download has ended, and not by an
    // exception from downloadModel.
    ASSERT_TRUE(test::runUntil([&] { return !invalid.isDownloading(variant.id); }));
    EXPECT_EQ(invalid.state(variant.id), (LocalToolModelDownloadState{Kind::error, 0, QStringLiteral("Invalid download URL.")}));
}

TEST_F(ToolWeightDownloads, CancelBeforeTheTransferStartsAndASecondStartIsIgnored) {
    // No event loop runs between these two calls, so the cancel arrives before the download can do
    // any work. The pause below would let a task that was not stopped reach the server and raise
    // hits.
    manager->downloadModel(variant);
    manager->cancelDownload(variant);  // the task has not started yet
    test::spinFor(std::chrono::milliseconds(200));
    EXPECT_EQ(manager->state(variant.id).kind, Kind::notDownloaded);
    EXPECT_FALSE(QFile::exists(installedPath()));
    EXPECT_EQ(hub.hits, 0);

    hub.slow = true;
    manager->downloadModel(variant);
    manager->downloadModel(variant);
    // While it runs, the transfer lies in the staging folder beside the models, never under the name.
    ASSERT_TRUE(test::runUntil([&] { return !staged().isEmpty(); }));
    // An unfinished file under the final name would be taken for a finished one at the next
    // refresh, which goes by the files on disk.
    EXPECT_FALSE(QFile::exists(installedPath()));
    // This asks for the download a third time, which is ignored as well. It waits for the first to
    // finish, and the single hit confirms that.
    EXPECT_EQ(download().kind, Kind::downloaded);
    EXPECT_EQ(hub.hits, 1);
    // A state between start and end with a fraction above 0 shows that progress is reported while
    // data arrives.
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const auto &s) { return s.kind == Kind::downloading && s.fraction > 0; }));
}

TEST_F(ToolWeightDownloads, RefreshFollowsTheDiskAndDeleteStopsADownloadAndDropsTheNetwork) {
    // Uses a real catalogue entry, whose id a refresh knows. The file's content does not matter,
    // since a refresh does not check digests: the word used here is enough to count as downloaded.
    const ToolModelVariant deblur = *ToolModelCatalog::variant(QStringLiteral("deblur-nafnet-gopro"));
    test::writeFile(manager->modelFilePath(deblur), "weights");
    EXPECT_FALSE(manager->isDownloaded(deblur));  // only the states are read
    manager->refreshDownloadStates();
    EXPECT_TRUE(manager->isDownloaded(deblur));
    QFile::remove(manager->modelFilePath(deblur));
    // The file is gone but the state is not: isDownloaded answers from memory, and a change on
    // disk shows only after a refresh.
    EXPECT_TRUE(manager->isDownloaded(deblur));
    manager->refreshDownloadStates();
    EXPECT_EQ(manager->state(deblur.id).kind, Kind::notDownloaded);

    // A cancelled download of a file on disk reads as not downloaded until the next refresh.
    test::writeFile(installedPath(), "weights");
    manager->refreshDownloadStates();
    // Nothing is running here, yet the cancel still resets the state. It leaves the file alone,
    // which is why the next refresh finds it again.
    manager->cancelDownload(variant);
    EXPECT_EQ(manager->state(variant.id).kind, Kind::notDownloaded);
    manager->refreshDownloadStates();
    EXPECT_EQ(manager->state(variant.id).kind, Kind::downloaded);

    struct Net {};
    std::function<std::shared_ptr<Net>()> build = [] { return std::make_shared<Net>(); };
    std::function<int(Net &)> body = [](Net &) { return 1; };
    // Puts a network into the cache under the variant's id, so that deleting the weights has
    // something to unload.
    test::await(cache->withModel<Net, int>(variant.id, build, body));
    hub.slow = true;
    manager->downloadModel(variant);
    // The delete should meet a transfer that has reached the server, which is the case where a
    // late result could put the file back.
    ASSERT_TRUE(test::runUntil([&] { return hub.hits > 0; }));
    manager->deleteModel(variant);
    // The state and the running flag are settled before deleteModel returns, whereas the cached
    // network goes later and has to be polled for.
    EXPECT_EQ(manager->state(variant.id).kind, Kind::notDownloaded);
    EXPECT_FALSE(manager->isDownloading(variant.id));
    EXPECT_TRUE(test::runUntil([&] { return !test::await(cache->isCached(variant.id)); }));
    // Leaves time for a transfer that was not stopped to finish, which would bring back the file
    // or change the state.
    test::spinFor(std::chrono::milliseconds(300));
    EXPECT_FALSE(QFile::exists(installedPath()));
    EXPECT_EQ(manager->state(variant.id).kind, Kind::notDownloaded);
}

TEST_F(ToolWeightDownloads, LegacyItemsMoveInWithoutOverwritingAndLeftoverStagingIsCleared) {
    const QString legacy = root.filePath(QStringLiteral("documents/LocalToolModels"));
    ASSERT_TRUE(QDir().mkpath(legacy));
    // Exists only in the legacy folder, so it is moved. The next file also exists in the models
    // folder, where the installed copy wins.
    test::writeFile(legacy + QStringLiteral("/colorize-artistic.safetensors"), "moved");
    test::writeFile(legacy + QStringLiteral("/upscale-general-x4plus.safetensors"), "legacy");
    test::writeFile(installedPath(), "kept");
    const QString stagingDir = QDir(manager->modelsDirectory()).filePath(QLatin1String(LocalToolModelManager::stagingFolderName));
    ASSERT_TRUE(QDir().mkpath(stagingDir));
    // Stands for a download cut off by the end of an earlier run. No transfer owns it any more, so
    // the new manager clears it.
    test::writeFile(stagingDir + QStringLiteral("/half.safetensors.download"), "half");
    // The move and the clearing happen while the manager is built, so no further call is needed
    // before the checks.
    makeManager();
    // The folder goes although one of its files was not moved: the legacy copy of an already
    // installed model is dropped with it.
    EXPECT_FALSE(QFileInfo::exists(legacy));
    EXPECT_EQ(test::readFile(installedPath()), QByteArray("kept"));
    EXPECT_EQ(test::readFile(QDir(manager->modelsDirectory()).filePath(QStringLiteral("colorize-artistic.safetensors"))), QByteArray("moved"));
    EXPECT_TRUE(staged().isEmpty());
    // The moved file already counts as downloaded, so the states are read from the disk after the
    // move and not before it.
    EXPECT_EQ(manager->state(QStringLiteral("colorize-artistic")).kind, Kind::downloaded);

    // Only weight files move: a pipe or a link planted there stays, and so does the folder.
    ASSERT_TRUE(QDir().mkpath(legacy));
    const QString pipe = legacy + QStringLiteral("/colorize-modelscope.safetensors");
    // Opening a pipe to read blocks until something writes to it, so treating it as a weight file
    // could hang the start.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    test::writeFile(root.filePath(QStringLiteral("outside")), "outside");
    // The link has a valid weight name and leads to an existing file outside the folder, so a
    // check that follows links would take it for a regular file.
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("outside")), legacy + QStringLiteral("/colorize-paper-tiny.safetensors")));
    makeManager();
    for (const char *id : {"colorize-modelscope", "colorize-paper-tiny"}) {
        EXPECT_FALSE(QFileInfo::exists(QDir(manager->modelsDirectory()).filePath(QLatin1String(id) + QStringLiteral(".safetensors"))))
            << id;
        EXPECT_EQ(manager->state(QLatin1String(id)).kind, Kind::notDownloaded) << id;
    }
    // The folder still holds the pipe and the link, so it must not be removed along with them.
    EXPECT_TRUE(QFileInfo::exists(legacy));
}
