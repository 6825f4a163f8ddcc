// Companion-character downloads against a loopback server.
#include "imagetools/companioncharactermanager.h"

#include "local/fileintegrity.h"
#include "network/curltransport.h"
#include "fileserver.h"
#include "support/testsupport.h"
#include "support/usdzpackage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>


using namespace pellix;
using namespace pellix::imagetools;
using Kind = LocalToolModelDownloadState::Kind;

namespace {

// Built once and then shared, so the bytes served, the digest expected and the file compared at
// the end are the same data.
QByteArray usdz() {
    static const QByteArray data = test::usdzPackage(64 * 1024);
    return data;
}

// Serves the one character file under its release path.
struct ReleaseServer : test::OneFileServer {
    ReleaseServer() : OneFileServer("/character-nova-v1/nova.usdz", usdz()) {}
};

// The manager is declared last and so destroyed first, before the server it downloads from and the
// directory it writes to.
struct CharacterDownloads : ::testing::Test {
    ReleaseServer releases;
    QTemporaryDir root;
    QString sha = test::sha256Hex(usdz());
    std::unique_ptr<CompanionCharacterManager> manager;

    // The address ends at the release folder and the file name is a separate field. Together they
    // make /character-nova-v1/nova.usdz for nova, which is the path the server knows.
    store::CompanionCharacter character(const QString &id, const QString &sha256) const {
        return {id, id, QStringLiteral("A test character."), releases.server.url(QStringLiteral("/character-%1-v1").arg(id)),
                id + QStringLiteral(".usdz"), id + QStringLiteral(".json"), sha256};
    }
    store::CompanionCharacter nova() const { return character(QStringLiteral("nova"), sha); }

    void SetUp() override { makeManager(); }

    // Also plays the part of a restart: the old manager is gone before a new one reads the same
    // directory, so nothing carries over but the files.
    void makeManager() {
        manager.reset();
        CompanionCharacterManager::Options o;
        o.directory = root.filePath(QStringLiteral("support/CompanionCharacters"));
        o.transport = std::make_shared<network::CurlTransport>();
        // Two known characters, of which only nova is ever served. Ember shows the state of one
        // that was not fetched.
        o.characters = {nova(), character(QStringLiteral("ember"), sha)};
        manager = std::make_unique<CompanionCharacterManager>(std::move(o));
    }

    // Starts a download and waits for its end, whether good or bad. If one is already running for
    // the id, the new start is ignored and this only waits for the running one.
    LocalToolModelDownloadState download(const store::CompanionCharacter &c) {
        manager->downloadModel(c);
        EXPECT_TRUE(test::runUntil([&] { return !manager->isDownloading(c.id); }, std::chrono::seconds(30)));
        return manager->state(c.id);
    }
    // Lists what lies in the staging folder, hidden files included. A folder that does not exist
    // yet gives an empty list, so this can be asked at any time.
    QStringList staged() const {
        return QDir(QDir(manager->modelsDirectory()).filePath(QLatin1String(CompanionCharacterManager::stagingFolderName)))
            .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }
};

}  // namespace

TEST_F(CharacterDownloads, TheFileIsFetchedFromTheCharactersAddressCheckedAndInstalledUnderItsId) {
    // A slow answer keeps the transfer open long enough to see its staging file.
    releases.slow = true;
    manager->downloadModel(nova());
    manager->downloadModel(nova());  // ignored while the first runs
    ASSERT_TRUE(test::runUntil([&] { return !staged().isEmpty(); }));
    // The final name must not exist while the data is partial, or an unfinished file would pass
    // for a downloaded one.
    EXPECT_FALSE(QFile::exists(manager->modelFilePath(nova())));
    const auto state = download(nova());
    EXPECT_EQ(state.kind, Kind::downloaded) << state.message.toStdString();
    // Three starts were asked for by now, the last one inside download(), yet the server was
    // reached once.
    EXPECT_EQ(releases.hits, 1);
    EXPECT_EQ(releases.server.requests().front().target, releases.path);
    EXPECT_TRUE(manager->modelFilePath(nova()).endsWith(QStringLiteral("/CompanionCharacters/nova.usdz")));
    EXPECT_EQ(test::readFile(manager->modelFilePath(nova())), usdz());
    EXPECT_TRUE(staged().isEmpty());
    EXPECT_TRUE(manager->isDownloaded(nova()));
}

TEST_F(CharacterDownloads, FailuresEndInTheStateAndKeepTheOlderFile) {
    struct Case {
        const char *name;
        int status;
        QString sha;
        QString message;
    };
    // Taken from the checker itself, so the test does not repeat the wording. The real digests
    // differ from the empty ones given here, so the equality also requires a message that does not
    // quote them.
    const QString mismatch = local::FileIntegrity::Failure::mismatch({}, {}).errorDescription();
    const std::vector<Case> cases{
        {"digest", 200, QString(64, QLatin1Char('0')), mismatch},
        // Every character is checked: a missing digest is no pass.
        {"no digest", 200, QString(), mismatch},
        {"404", 404, sha, QStringLiteral("Download failed with HTTP 404.")},
    };
    for (const Case &c : cases) {
        // Written anew in each round, so that each case starts with an older file to protect.
        test::writeFile(manager->modelFilePath(nova()), "the older verified file");
        releases.status = c.status;
        // The id stays nova while the digest changes, so the check has to use the character passed
        // in and not the catalogue's entry.
        const auto state = download(character(QStringLiteral("nova"), c.sha));
        EXPECT_EQ(state.kind, Kind::error) << c.name;
        EXPECT_EQ(state.message, c.message) << c.name;
        // The older file survives only if the new one replaces it after the status and the digest
        // have passed.
        EXPECT_EQ(test::readFile(manager->modelFilePath(nova())), QByteArray("the older verified file")) << c.name;
        EXPECT_TRUE(staged().isEmpty()) << c.name;
    }
}

TEST_F(CharacterDownloads, RefreshFollowsTheDiskForCatalogueCharactersOnly) {
    test::writeFile(manager->modelFilePath(nova()), usdz());
    // This id is not in the catalogue, so the file must not turn into a state.
    test::writeFile(QDir(manager->modelsDirectory()).filePath(QStringLiteral("stranger.usdz")), usdz());
    makeManager();  // a file already there is downloaded at once
    EXPECT_TRUE(manager->isDownloaded(nova()));
    EXPECT_EQ(manager->state(QStringLiteral("ember")).kind, Kind::notDownloaded);
    EXPECT_FALSE(manager->downloadStates().contains(QStringLiteral("stranger")));
    // One state each for nova and ember, whether or not a file exists.
    EXPECT_EQ(manager->downloadStates().size(), 2);

    QFile::remove(manager->modelFilePath(nova()));
    EXPECT_TRUE(manager->isDownloaded(nova()));  // only the states are read
    manager->refreshDownloadStates();
    EXPECT_EQ(manager->state(nova().id).kind, Kind::notDownloaded);
    // An error stays through a refresh that finds no file.
    releases.status = 500;
    EXPECT_EQ(download(nova()).kind, Kind::error);
    manager->refreshDownloadStates();
    EXPECT_EQ(manager->state(nova().id).kind, Kind::error);
}

TEST_F(CharacterDownloads, CancelAndDeleteStopARunningDownload) {
    releases.slow = true;
    manager->downloadModel(nova());
    // Waits until the server has seen the request, so the cancel meets a running transfer and not
    // one still waiting to start.
    ASSERT_TRUE(test::runUntil([&] { return releases.hits > 0; }));
    manager->cancelDownload(nova());
    // Checked without running the event loop in between: cancelling updates the state and the
    // running flag before it returns.
    EXPECT_EQ(manager->state(nova().id).kind, Kind::notDownloaded);
    EXPECT_FALSE(manager->isDownloading(nova().id));

    // Puts a file under the final name, so the delete has both an installed file and a running
    // transfer to deal with.
    test::writeFile(manager->modelFilePath(nova()), "old");
    manager->downloadModel(nova());
    // The counter also holds the cancelled request, so the second transfer shows as more than 1.
    ASSERT_TRUE(test::runUntil([&] { return releases.hits > 1; }));
    manager->deleteModel(nova());
    EXPECT_EQ(manager->state(nova().id).kind, Kind::notDownloaded);
    EXPECT_FALSE(manager->isDownloading(nova().id));
    // The stopped transfer neither puts the file back nor leaves its staging copy.
    test::spinFor(std::chrono::milliseconds(500));
    EXPECT_FALSE(QFile::exists(manager->modelFilePath(nova())));
    EXPECT_EQ(manager->state(nova().id).kind, Kind::notDownloaded);
    // The staging copy is cleared as the stopped transfer winds down, which may be later than
    // deleteModel returns, so this waits.
    EXPECT_TRUE(test::runUntil([&] { return staged().isEmpty(); }));
}
