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
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <cstdio>
#include <set>
#include <thread>

#include <fcntl.h>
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

namespace {

bool succeeds(const char *program, const QStringList &arguments) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QString::fromLatin1(program), arguments);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The install file at path with what it records of its folder changed.
void rewritePlace(const QString &path, const std::function<void(nlohmann::json &)> &change) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    auto json = nlohmann::json::parse(f.readAll().toStdString());
    f.close();
    change(json["place"]);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray::fromStdString(json.dump()));
}

// The folder's birth time as the file system keeps it; 0 where it keeps none.
qint64 birthOf(const QString &folder) {
    struct statx born {};
    if (::statx(AT_FDCWD, QFile::encodeName(folder).constData(), 0, STATX_BTIME, &born) != 0 || !(born.stx_mask & STATX_BTIME)) return 0;
    return qint64(born.stx_btime.tv_sec) * 1000000000 + born.stx_btime.tv_nsec;
}

// Folders mounted by a test, unmounted before its folders go.
struct Mounts {
    ~Mounts() {
        for (auto it = points.rbegin(); it != points.rend(); ++it) succeeds("umount", {*it});
    }
    // Whether the mount could be made (it needs root; elsewhere the case is skipped).
    bool mount(const QStringList &arguments) {
        if (!succeeds("mount", arguments)) return false;
        points.append(arguments.last());
        return true;
    }
    QStringList points;
};

}  // namespace

// The install is the folder, not its spelling: reached through a link, a path with "..", a bind
// mount and its own path after it, a renamed parent, a move within its file system, or a file
// system whose id changed at boot, it keeps its id and what it owns, and leaves nothing.
TEST(InstallIdentityFile, TheSameFolderUnderAnyNameKeepsItsInstall) {
    QTemporaryDir dir(QDir(qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath())).filePath(QStringLiteral("install-XXXXXX")));
    ASSERT_TRUE(dir.isValid());
    Mounts mounts;
    QString where = dir.filePath(QStringLiteral("parent/root"));
    const auto made = InstallIdentity::loadOrMake(where + QStringLiteral("/install.json"), [] { return true; });
    ASSERT_TRUE(made);
    ASSERT_TRUE(made->ownsBareItems);
    const auto file = [&](const QString &folder) { return folder + QStringLiteral("/install.json"); };

    struct Case {
        const char *name;
        std::function<std::optional<QString>()> reach;  // the name the folder is reached by; none to skip
    };
    const Case cases[] = {
        {"a link", [&]() -> std::optional<QString> {
             const QString link = dir.filePath(QStringLiteral("link"));
             if (!QFile::link(where, link)) return std::nullopt;
             return link;
         }},
        {"a path through ..", [&]() -> std::optional<QString> { return dir.filePath(QStringLiteral("parent/../parent/root")); }},
        {"a bind mount", [&]() -> std::optional<QString> {
             const QString bound = dir.filePath(QStringLiteral("bound"));
             if (!QDir().mkpath(bound) || !mounts.mount({QStringLiteral("--bind"), where, bound})) return std::nullopt;
             return bound;
         }},
        {"its own path after the bind mount", [&]() -> std::optional<QString> { return where; }},
        {"a renamed parent", [&]() -> std::optional<QString> {
             if (!mounts.points.isEmpty()) succeeds("umount", {mounts.points.takeLast()});
             if (!QDir().rename(dir.filePath(QStringLiteral("parent")), dir.filePath(QStringLiteral("renamed")))) return std::nullopt;
             return where = dir.filePath(QStringLiteral("renamed/root"));
         }},
        {"moved within its file system", [&]() -> std::optional<QString> {
             if (!QDir().rename(where, dir.filePath(QStringLiteral("moved")))) return std::nullopt;
             return where = dir.filePath(QStringLiteral("moved"));
         }},
        {"a file system id changed at boot", [&]() -> std::optional<QString> {
             rewritePlace(file(where), [](auto &place) { place["fileSystem"] = place["fileSystem"].template get<quint64>() ^ 0x5a5au; });
             return where;
         }},
        {"a file system id changed, no birth time recorded", [&]() -> std::optional<QString> {
             rewritePlace(file(where), [](auto &place) {
                 place.erase("birthNs");
                 place["fileSystem"] = place["fileSystem"].template get<quint64>() ^ 0x5a5au;
             });
             return where;
         }},
        // Its birth time, which no copy carries, still names it.
        {"a file system id changed and mounted elsewhere", [&]() -> std::optional<QString> {
             if (birthOf(where) == 0) return std::nullopt;
             rewritePlace(file(where), [](auto &place) {
                 place["fileSystem"] = place["fileSystem"].template get<quint64>() ^ 0x5a5au;
                 place["path"] = "/media/elsewhere/root";
             });
             return where;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto name = c.reach();
        if (!name) {
            std::printf("[ SKIPPED  ] %s: not possible here\n", c.name);
            continue;
        }
        int left = 0;
        const auto again = InstallIdentity::loadOrMake(file(*name), [] { return false; }, [&] { return ++left > 0; });
        ASSERT_TRUE(again);
        EXPECT_EQ(again->id.toStdString(), made->id.toStdString());
        EXPECT_TRUE(again->ownsBareItems);
        EXPECT_EQ(left, 0) << "the state was left";
        // Recorded as it is reached now.
        const auto kept = InstallIdentity::load(file(*name));
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->place, InstallIdentity::placeOf(*name));
    }
}

// Found in another folder, the file came with a data root copied there (cp -a, a tar restored,
// a copy onto another file system, a folder that only shares the inode number): that data root
// becomes an install of its own, owning no bare items, once it has left the state it carried.
TEST(InstallIdentityFile, AFileFromAnotherFolderMakesANewInstall) {
    QTemporaryDir dir(QDir(qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath())).filePath(QStringLiteral("install-XXXXXX")));
    ASSERT_TRUE(dir.isValid());
    std::optional<QTemporaryDir> shared;
    Mounts mounts;
    const auto fileIn = [&](const QString &folder) { return folder + QStringLiteral("/install.json"); };
    const QString original = dir.filePath(QStringLiteral("original"));
    const auto made = InstallIdentity::loadOrMake(fileIn(original), [] { return true; });
    ASSERT_TRUE(made);
    ASSERT_TRUE(made->place);
    EXPECT_EQ(made->place, InstallIdentity::placeOf(original));
    const auto copyTo = [&](const QString &folder) -> std::optional<QString> {
        if (!succeeds("cp", {QStringLiteral("-a"), original, folder})) return std::nullopt;
        return folder;
    };

    // State that cannot be left: no identity, and the file stays for the next launch to try again.
    const auto stuck = copyTo(dir.filePath(QStringLiteral("stuck")));
    ASSERT_TRUE(stuck);
    EXPECT_EQ(InstallIdentity::loadOrMake(fileIn(*stuck), [] { return true; }, [] { return false; }), std::nullopt);
    EXPECT_EQ(InstallIdentity::load(fileIn(*stuck)), made);

    struct Case {
        const char *name;
        std::function<std::optional<QString>()> carry;  // the folder the file is found in; none to skip
    };
    const Case cases[] = {
        {"copied", [&] { return copyTo(dir.filePath(QStringLiteral("copy"))); }},
        {"a tar restored", [&]() -> std::optional<QString> {
             const QString archive = dir.filePath(QStringLiteral("root.tar"));
             const QString restored = dir.filePath(QStringLiteral("restored"));
             if (!succeeds("tar", {QStringLiteral("-C"), original, QStringLiteral("-cpf"), archive, QStringLiteral(".")}) ||
                 !QDir().mkpath(restored) || !succeeds("tar", {QStringLiteral("-C"), restored, QStringLiteral("-xpf"), archive}))
                 return std::nullopt;
             return restored;
         }},
        {"copied onto another file system", [&]() -> std::optional<QString> {
             const QString other = dir.filePath(QStringLiteral("other"));
             if (QDir().mkpath(other) && mounts.mount({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), QStringLiteral("size=4m"),
                                                       QStringLiteral("none"), other}))
                 return copyTo(other + QStringLiteral("/copy"));
             shared.emplace(QStringLiteral("/dev/shm/install-copy-XXXXXX"));
             if (!shared->isValid()) return std::nullopt;
             return copyTo(shared->filePath(QStringLiteral("copy")));
         }},
        // A folder of the same inode number that is not the one recorded: the original, as it
        // would be if it were another, born at another time or, with no birth time recorded,
        // under another path on a file system of another id.
        {"born at another time", [&]() -> std::optional<QString> {
             if (birthOf(original) == 0) return std::nullopt;
             rewritePlace(fileIn(original), [&](auto &place) { place["birthNs"] = birthOf(original) + 1; });
             return original;
         }},
        {"born at another time on a file system of another id", [&]() -> std::optional<QString> {
             if (birthOf(original) == 0) return std::nullopt;
             rewritePlace(fileIn(original), [&](auto &place) {
                 place["birthNs"] = birthOf(original) + 1;
                 place["fileSystem"] = place["fileSystem"].template get<quint64>() ^ 0x5a5au;
             });
             return original;
         }},
        {"no birth time, another path and file system", [&]() -> std::optional<QString> {
             rewritePlace(fileIn(original), [](auto &place) {
                 place.erase("birthNs");
                 place["fileSystem"] = place["fileSystem"].template get<quint64>() ^ 0x5a5au;
                 place["path"] = "/media/elsewhere/original";
             });
             return original;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = c.carry();
        if (!folder) {
            std::printf("[ SKIPPED  ] %s: not possible here\n", c.name);
            continue;
        }
        const auto before = InstallIdentity::load(fileIn(*folder));
        ASSERT_TRUE(before);
        int left = 0;
        const auto leave = [&] { return ++left > 0; };
        const auto again = InstallIdentity::loadOrMake(fileIn(*folder), [] { return true; }, leave);
        ASSERT_TRUE(again);
        EXPECT_NE(again->id, before->id);
        EXPECT_FALSE(again->ownsBareItems);
        EXPECT_EQ(again->place, InstallIdentity::placeOf(*folder));
        EXPECT_EQ(left, 1);
        EXPECT_EQ(InstallIdentity::loadOrMake(fileIn(*folder), [] { return true; }, leave), again);
        EXPECT_EQ(left, 1);
    }
}

// Files of earlier builds: one that names no folder is taken for the one it lies in; one that
// names the folder by path, file system and inode alone is kept where that inode is, under
// another path too. Id and ownership are kept, and the folder is recorded as it is now.
TEST(InstallIdentityFile, AFileOfAnEarlierBuildIsTakenForItsFolder) {
    QTemporaryDir dir(QDir(qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath())).filePath(QStringLiteral("install-XXXXXX")));
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("install.json"));
    const auto seen = InstallIdentity::placeOf(dir.path());
    ASSERT_TRUE(seen);
    nlohmann::json placeOnly = {{"path", "/home/someone/.local/share/Pellix/support"}, {"fileSystem", seen->fileSystem}, {"inode", seen->inode}};
    const std::pair<const char *, std::string> files[] = {
        {"no folder", R"({"v":1,"installId":"6F9619FF-8B86-D011-B42D-00C04FC964FF","ownsBareItems":true})"},
        {"path, file system and inode",
         R"({"v":1,"installId":"6F9619FF-8B86-D011-B42D-00C04FC964FF","ownsBareItems":true,"place":)" + placeOnly.dump() + "}"},
    };
    for (const auto &[name, bytes] : files) {
        SCOPED_TRACE(name);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray::fromStdString(bytes));
        f.close();
        const auto kept = InstallIdentity::loadOrMake(path, [] { return false; }, [] { return false; });
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->id, installA);
        EXPECT_TRUE(kept->ownsBareItems);
        EXPECT_EQ(kept->place, InstallIdentity::placeOf(dir.path()));
        EXPECT_EQ(InstallIdentity::load(path), kept);
    }
}
