// An install's own keychain items beside other installs' on one keychain, the take-over of the
// items an earlier build kept under bare names, and the install file that names the install.
#include "platform/installidentity.h"
#include "platform/installscopedkeychainbackend.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include <sys/stat.h>

using namespace pellix::platform;

namespace {

const QString service = QStringLiteral("pellix.test.plus.sync");
const QString ringKey = QStringLiteral("plus.sync.keyring");
const QString installA = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
const QString installB = QStringLiteral("0E984725-C51C-4BF4-9960-E1C80E27ABA0");
constexpr auto accessible = KeychainAccessibility::afterFirstUnlockThisDeviceOnly;

// The user's keychain; writes to the names given fail, as a refusing Secret Service would.
class SharedKeychain final : public KeychainBackend {
public:
    KeychainReadResult read(const QString &s, const QString &a) override { return items.read(s, a); }
    KeychainStatus write(const QString &s, const QString &a, const QByteArray &data, KeychainAccessibility how) override {
        if (refusedWrites.contains(a)) return KeychainStatus::failed;
        return items.write(s, a, data, how);
    }
    KeychainStatus remove(const QString &s, const QString &a) override { return items.remove(s, a); }

    QByteArray value(const QString &account) {
        const auto r = items.read(service, account);
        return r.status == KeychainStatus::success ? r.data : QByteArray("<none>");
    }
    InMemoryKeychainBackend items;
    QSet<QString> refusedWrites;
};

class InstallScope : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(keychain->items.write(service, ringKey, "made by the earlier build", accessible), KeychainStatus::success);
    }
    InstallScopedKeychainBackend install(const QString &id, bool owns) { return InstallScopedKeychainBackend(keychain, id, owns); }
    QString scoped(const QString &id) const { return InstallScopedKeychainBackend::scopedAccount(ringKey, id); }

    std::shared_ptr<SharedKeychain> keychain = std::make_shared<SharedKeychain>();
};

}  // namespace

TEST_F(InstallScope, EachInstallSeesOnlyItsOwnItems) {
    auto a = install(installA, false);
    auto b = install(installB, false);
    EXPECT_EQ(a.write(service, ringKey, "ring of A", accessible), KeychainStatus::success);
    EXPECT_EQ(b.read(service, ringKey).status, KeychainStatus::itemNotFound);
    EXPECT_EQ(b.remove(service, ringKey), KeychainStatus::itemNotFound);
    EXPECT_EQ(a.read(service, ringKey).data, "ring of A");
    EXPECT_EQ(keychain->value(scoped(installA)), "ring of A");
    // An install that does not own the bare items never reads, writes or removes them.
    EXPECT_EQ(a.remove(service, ringKey), KeychainStatus::success);
    EXPECT_EQ(keychain->value(ringKey), "made by the earlier build");
}

TEST_F(InstallScope, TheOwnerTakesABareItemOverOnItsFirstRead) {
    auto a = install(installA, true);
    const auto first = a.read(service, ringKey);
    EXPECT_EQ(first.status, KeychainStatus::success);
    EXPECT_EQ(first.data, "made by the earlier build");
    EXPECT_EQ(keychain->value(scoped(installA)), "made by the earlier build");
    EXPECT_EQ(keychain->value(ringKey), "<none>");
    EXPECT_EQ(install(installB, false).read(service, ringKey).status, KeychainStatus::itemNotFound);
    // A later bare item (a downgraded build's) is no longer looked at.
    keychain->items.write(service, ringKey, "written later", accessible);
    EXPECT_EQ(a.read(service, ringKey).data, "made by the earlier build");
}

TEST_F(InstallScope, TheOwnersWriteOrDeleteLeavesNoBareItemToComeBack) {
    struct Case {
        const char *name;
        std::function<void(InstallScopedKeychainBackend &)> change;
        QByteArray after;  // what a read then finds
    };
    const Case cases[] = {
        {"write", [](InstallScopedKeychainBackend &a) { EXPECT_EQ(a.write(service, ringKey, "new ring", accessible), KeychainStatus::success); },
         "new ring"},
        {"delete", [](InstallScopedKeychainBackend &a) { EXPECT_EQ(a.remove(service, ringKey), KeychainStatus::success); }, "<none>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        keychain->items.write(service, ringKey, "made by the earlier build", accessible);
        auto a = install(installA, true);
        c.change(a);
        EXPECT_EQ(keychain->value(ringKey), "<none>");
        const auto read = a.read(service, ringKey);
        EXPECT_EQ(read.status == KeychainStatus::success ? read.data : QByteArray("<none>"), c.after);
        a.remove(service, ringKey);
    }
}

TEST_F(InstallScope, ABareItemThatCannotBeKeptUnderItsNewNameIsStillReadWhereItStands) {
    keychain->refusedWrites.insert(scoped(installA));
    auto a = install(installA, true);
    EXPECT_EQ(a.read(service, ringKey).data, "made by the earlier build");
    EXPECT_EQ(keychain->value(ringKey), "made by the earlier build");
    keychain->refusedWrites.clear();
    EXPECT_EQ(a.read(service, ringKey).data, "made by the earlier build");
    EXPECT_EQ(keychain->value(ringKey), "<none>");
    EXPECT_EQ(keychain->value(scoped(installA)), "made by the earlier build");
}

TEST_F(InstallScope, ALockedKeychainIsNeverTakenForAMissingItem) {
    keychain->items.setAvailable(false);
    auto a = install(installA, true);
    EXPECT_EQ(a.read(service, ringKey).status, KeychainStatus::failed);
    EXPECT_EQ(a.remove(service, ringKey), KeychainStatus::failed);
    keychain->items.setAvailable(true);
    EXPECT_EQ(a.read(service, ringKey).data, "made by the earlier build");
}

TEST(InstallScopedNames, TheBareNameComesBackOnlyForTheSameInstall) {
    const QString name = InstallScopedKeychainBackend::scopedAccount(QStringLiteral("user"), installA);
    EXPECT_EQ(InstallScopedKeychainBackend::bareAccount(name, installA), QStringLiteral("user"));
    EXPECT_EQ(InstallScopedKeychainBackend::bareAccount(name, installB), std::nullopt);
    EXPECT_EQ(InstallScopedKeychainBackend::bareAccount(QStringLiteral("user"), installA), std::nullopt);
}

TEST(InstallIdentityFile, MadeOncePrivateAndOwnershipDecidedThen) {
    QTemporaryDir dir(QDir(qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath())).filePath(QStringLiteral("install-XXXXXX")));
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("support/install.json"));
    int asked = 0;
    const auto made = InstallIdentity::loadOrMake(path, [&] { ++asked; return true; });
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->ownsBareItems);
    EXPECT_EQ(made->id, made->id.toUpper());
    EXPECT_EQ(made->id.size(), 36);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Kept: the same id, and the ownership is not asked again (the data root's state may have changed).
    const auto again = InstallIdentity::loadOrMake(path, [&] { ++asked; return false; });
    EXPECT_EQ(again, made);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(InstallIdentity::load(path), made);
}

TEST(InstallIdentityFile, AFileThatDoesNotReadIsReplacedByOneThatOwnsNothing) {
    QTemporaryDir dir(QDir(qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath())).filePath(QStringLiteral("install-XXXXXX")));
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("install.json"));
    for (const QByteArray &broken : {QByteArray("not json"), QByteArray(R"({"v":2,"installId":"6F9619FF-8B86-D011-B42D-00C04FC964FF","ownsBareItems":true})"),
                                     QByteArray(R"({"v":1,"installId":"6f9619ff-8b86-d011-b42d-00c04fc964ff","ownsBareItems":true})"),
                                     QByteArray(R"({"v":1,"installId":"6F9619FF-8B86-D011-B42D-00C04FC964FF"})"),
                                     QByteArray(R"({"v":1,"installId":"6F9619FF-8B86-D011-B42D-00C04FC964FF","ownsBareItems":true,"place":"here"})"),
                                     QByteArray(R"({"v":1,"installId":"6F9619FF-8B86-D011-B42D-00C04FC964FF","ownsBareItems":true,"place":{"path":"/x","fileSystem":1,"inode":-2}})")}) {
        SCOPED_TRACE(broken.toStdString());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(broken);
        f.close();
        EXPECT_EQ(InstallIdentity::load(path), std::nullopt);
        const auto made = InstallIdentity::loadOrMake(path, [] { return true; });
        ASSERT_TRUE(made);
        EXPECT_FALSE(made->ownsBareItems);
        EXPECT_EQ(InstallIdentity::load(path), made);
    }
    // Where no file can be kept there is no identity.
    EXPECT_EQ(InstallIdentity::loadOrMake(path + QStringLiteral("/below-a-file/install.json"), [] { return false; }), std::nullopt);
}

namespace {

constexpr const char *launchFile = "PELLIX_TEST_INSTALL_FILE";
constexpr const char *launchGo = "PELLIX_TEST_INSTALL_GO";
constexpr const char *launchLeft = "PELLIX_TEST_INSTALL_LEFT";

// Each line of the file at path.
QStringList linesOf(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Starts launches children of this binary on the install file at path, all let go at once;
// the ids they got. The children note each time they leave a copied root's state in leftLog.
std::set<QString> launchAtOnce(const QString &path, const QString &go, const QString &leftLog, int launches) {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(launchFile, path);
    environment.insert(launchGo, go);
    environment.insert(launchLeft, leftLog);
    // A sharded run's shard would leave the child's one test to another shard.
    for (const char *name : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE"}) environment.remove(name);
    std::vector<std::unique_ptr<QProcess>> children;
    for (int i = 0; i < launches; ++i) {
        auto child = std::make_unique<QProcess>();
        child->setProcessEnvironment(environment);
        child->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=InstallIdentityLaunch.OneLaunchInAChildProcess")});
        children.push_back(std::move(child));
    }
    std::set<QString> ids;
    for (auto &child : children) EXPECT_TRUE(child->waitForStarted(30000));
    QFile word(go);
    EXPECT_TRUE(word.open(QIODevice::WriteOnly));
    word.close();
    for (auto &child : children) {
        EXPECT_TRUE(child->waitForFinished(120000));
        const QString out = QString::fromUtf8(child->readAllStandardOutput());
        EXPECT_EQ(child->exitCode(), 0) << out.toStdString();
        const qsizetype at = out.indexOf(QStringLiteral("install="));
        EXPECT_GE(at, 0) << out.toStdString();
        if (at >= 0) ids.insert(out.mid(at + 8, 36));
    }
    return ids;
}

}  // namespace

// One launch: runs only as a child of the test below. At the word it opens the install file
// given, as a launch of the application does, and prints the id it got.
TEST(InstallIdentityLaunch, OneLaunchInAChildProcess) {
    const QString path = qEnvironmentVariable(launchFile);
    if (path.isEmpty()) GTEST_SKIP() << "a launch of InstallIdentityFile.LaunchesAtOnceAgreeOnOneInstall";
    const QString go = qEnvironmentVariable(launchGo);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!QFileInfo::exists(go) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const QString left = qEnvironmentVariable(launchLeft);
    const auto identity = InstallIdentity::loadOrMake(path, [] { return false; }, [&] {
        QFile log(left);
        return log.open(QIODevice::Append) && log.write("left\n") == 5;
    });
    ASSERT_TRUE(identity);
    std::printf("install=%s\n", qPrintable(identity->id));
    std::fflush(stdout);
}

// Many launches of one data root at the same moment, fresh or just copied: every one gets the
// id the file keeps, and a copy leaves the state it carried once.
TEST(InstallIdentityFile, LaunchesAtOnceAgreeOnOneInstall) {
    QTemporaryDir dir(QDir(qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath())).filePath(QStringLiteral("launches-XXXXXX")));
    ASSERT_TRUE(dir.isValid());
    const QString fresh = dir.filePath(QStringLiteral("fresh/support/install.json"));
    const std::set<QString> ids = launchAtOnce(fresh, dir.filePath(QStringLiteral("go-fresh")), dir.filePath(QStringLiteral("left-fresh")), 40);
    const auto kept = InstallIdentity::load(fresh);
    ASSERT_TRUE(kept);
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.size(), 1u) << ids.size() << " installs for one data root";
    EXPECT_EQ(ids.begin()->toStdString(), kept->id.toStdString());
    EXPECT_TRUE(linesOf(dir.filePath(QStringLiteral("left-fresh"))).isEmpty());

    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), dir.filePath(QStringLiteral("fresh")), dir.filePath(QStringLiteral("copy"))}), 0);
    const QString copied = dir.filePath(QStringLiteral("copy/support/install.json"));
    const std::set<QString> copyIds = launchAtOnce(copied, dir.filePath(QStringLiteral("go-copy")), dir.filePath(QStringLiteral("left-copy")), 40);
    const auto copy = InstallIdentity::load(copied);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->id, kept->id);
    ASSERT_FALSE(copyIds.empty());
    EXPECT_EQ(copyIds.size(), 1u) << copyIds.size() << " installs for one copied data root";
    EXPECT_EQ(copyIds.begin()->toStdString(), copy->id.toStdString());
    EXPECT_EQ(linesOf(dir.filePath(QStringLiteral("left-copy"))).size(), 1);
    EXPECT_EQ(InstallIdentity::load(fresh), kept);
}

// The file names the folder it was made in. Found in another folder, it came with a data root
// copied or moved there: that data root becomes an install of its own, owning no bare items,
// once it has left the state it carried.
TEST(InstallIdentityFile, AFileFromAnotherFolderMakesANewInstall) {
    QTemporaryDir dir(QDir(qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath())).filePath(QStringLiteral("install-XXXXXX")));
    ASSERT_TRUE(dir.isValid());
    const auto fileIn = [&](const char *folder) { return dir.filePath(QLatin1String(folder) + QStringLiteral("/install.json")); };
    const auto made = InstallIdentity::loadOrMake(fileIn("original"), [] { return true; });
    ASSERT_TRUE(made);
    ASSERT_TRUE(made->place);
    EXPECT_EQ(made->place, InstallIdentity::placeOf(dir.filePath(QStringLiteral("original"))));
    const auto copyTo = [&](const char *folder) {
        return QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), dir.filePath(QStringLiteral("original")), dir.filePath(QLatin1String(folder))}) == 0;
    };

    // State that cannot be left: no identity, and the file stays for the next launch to try again.
    ASSERT_TRUE(copyTo("stuck"));
    EXPECT_EQ(InstallIdentity::loadOrMake(fileIn("stuck"), [] { return true; }, [] { return false; }), std::nullopt);
    EXPECT_EQ(InstallIdentity::load(fileIn("stuck")), made);

    struct Case {
        const char *name;
        const char *folder;
        std::function<bool()> carry;
    };
    const Case cases[] = {
        {"copied", "copy", [&] { return copyTo("copy"); }},
        {"moved", "moved", [&] { return QDir().rename(dir.filePath(QStringLiteral("original")), dir.filePath(QStringLiteral("moved"))); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.carry());
        int left = 0;
        const auto leave = [&] { return ++left > 0; };
        const auto again = InstallIdentity::loadOrMake(fileIn(c.folder), [] { return true; }, leave);
        ASSERT_TRUE(again);
        EXPECT_NE(again->id, made->id);
        EXPECT_FALSE(again->ownsBareItems);
        EXPECT_EQ(again->place, InstallIdentity::placeOf(dir.filePath(QLatin1String(c.folder))));
        EXPECT_EQ(left, 1);
        EXPECT_EQ(InstallIdentity::loadOrMake(fileIn(c.folder), [] { return true; }, leave), again);
        EXPECT_EQ(left, 1);
    }
}

// A file of the build before names no folder: it is taken for the one it lies in, id and
// ownership kept, and a later copy of that data root is told apart.
TEST(InstallIdentityFile, AFileOfAnEarlierBuildIsTakenForItsFolder) {
    QTemporaryDir dir(QDir(qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath())).filePath(QStringLiteral("install-XXXXXX")));
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("install.json"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"v":1,"installId":"6F9619FF-8B86-D011-B42D-00C04FC964FF","ownsBareItems":true})");
    f.close();
    const auto kept = InstallIdentity::loadOrMake(path, [] { return false; }, [] { return false; });
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->id, installA);
    EXPECT_TRUE(kept->ownsBareItems);
    EXPECT_EQ(kept->place, InstallIdentity::placeOf(dir.path()));
    EXPECT_EQ(InstallIdentity::load(path), kept);
}
