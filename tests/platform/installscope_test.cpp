// An install's own keychain items beside other installs' on one keychain, the take-over of the
// items an earlier build kept under bare names, and the install file that names the install.
#include "platform/installidentity.h"
#include "platform/installscopedkeychainbackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
                                     QByteArray(R"({"v":1,"installId":"6F9619FF-8B86-D011-B42D-00C04FC964FF"})")}) {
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
