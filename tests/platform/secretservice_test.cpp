// Runs against a real Secret Service: started by run-with-keyring.sh (a private D-Bus session
// with an unlocked GNOME keyring).
#include "platform/keychaininteraction.h"
#include "platform/keychainmanager.h"
#include "platform/logging.h"
#include "platform/mcpsecretstore.h"
#include "platform/secretservicekeychainbackend.h"
#include "support/keyringcontrol.h"

#include <QDirIterator>
#include <QScopeGuard>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace pellix::platform;

namespace {

const QString testService = QStringLiteral(PELLIX_BUNDLE_ID ".apikeys.test");

KeychainManager makeManager(std::shared_ptr<KeychainBackend> backend, bool cachesReads = false) {
    return KeychainManager(testService, KeychainAccessibility::afterFirstUnlockThisDeviceOnly, cachesReads,
                           std::move(backend), std::make_shared<SystemClock>());
}

}  // namespace

TEST(SecretService, SavesReadsAndDeletesAKey) {
    auto backend = std::make_shared<SecretServiceKeychainBackend>();
    KeychainManager manager = makeManager(backend);
    const QString account = QStringLiteral("openai");
    manager.deleteKey(account);
    EXPECT_EQ(manager.getKey(account), std::nullopt);
    EXPECT_FALSE(manager.hasKey(account));

    ASSERT_TRUE(manager.saveKey(QString::fromUtf8("sk-live-é🔑"), account));
    EXPECT_EQ(manager.getKey(account), QString::fromUtf8("sk-live-é🔑"));
    EXPECT_TRUE(manager.hasKey(account));

    ASSERT_TRUE(manager.saveKey(QStringLiteral("sk-second"), account));
    EXPECT_EQ(manager.getKey(account), QStringLiteral("sk-second"));

    ASSERT_TRUE(manager.saveKey(QString(), account));
    EXPECT_EQ(manager.getKey(account), QStringLiteral(""));
    EXPECT_TRUE(manager.hasKey(account));

    manager.deleteKey(account);
    EXPECT_EQ(manager.getKey(account), std::nullopt);
    EXPECT_FALSE(manager.hasKey(account));
    manager.deleteKey(account);  // a missing item is no error
}

TEST(SecretService, ServicesAndAccountsAreSeparate) {
    auto backend = std::make_shared<SecretServiceKeychainBackend>();
    ASSERT_EQ(backend->write(testService, QStringLiteral("a"), "one", KeychainAccessibility::afterFirstUnlockThisDeviceOnly),
              KeychainStatus::success);
    ASSERT_EQ(backend->write(testService + QStringLiteral(".other"), QStringLiteral("a"), "two",
                             KeychainAccessibility::afterFirstUnlockThisDeviceOnly),
              KeychainStatus::success);
    EXPECT_EQ(backend->read(testService, QStringLiteral("a")).data, QByteArray("one"));
    EXPECT_EQ(backend->read(testService + QStringLiteral(".other"), QStringLiteral("a")).data, QByteArray("two"));
    EXPECT_EQ(backend->read(testService, QStringLiteral("b")).status, KeychainStatus::itemNotFound);
    backend->remove(testService, QStringLiteral("a"));
    backend->remove(testService + QStringLiteral(".other"), QStringLiteral("a"));
}

TEST(SecretService, WritesFromManyThreadsLandInOrderPerAccount) {
    // Keys are saved per keystroke: the last write of each account must be the one that stays.
    auto backend = std::make_shared<SecretServiceKeychainBackend>();
    KeychainManager manager = makeManager(backend);
    constexpr int accounts = 4;
    constexpr int keystrokes = 15;
    std::vector<std::thread> typists;
    std::atomic<int> failures{0};
    for (int a = 0; a < accounts; ++a) {
        typists.emplace_back([&, a] {
            const QString account = QStringLiteral("typist-%1").arg(a);
            QString typed;
            for (int k = 0; k < keystrokes; ++k) {
                typed += QChar(u'a' + k);
                if (!manager.saveKey(typed, account))
                    ++failures;
            }
        });
    }
    for (std::thread &t : typists)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    for (int a = 0; a < accounts; ++a) {
        const QString account = QStringLiteral("typist-%1").arg(a);
        EXPECT_EQ(manager.getKey(account), QStringLiteral("abcdefghijklmno"));
        manager.deleteKey(account);
    }
}

TEST(SecretService, TheItemIsVisibleToOtherSecretServiceClients) {
    // secret-tool reads the same item, so the value really sits in the keyring.
    auto backend = std::make_shared<SecretServiceKeychainBackend>();
    KeychainManager manager = makeManager(backend);
    ASSERT_TRUE(manager.saveKey(QStringLiteral("sk-outside"), QStringLiteral("gemini")));
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("server"), testService,
                QStringLiteral("user"), QStringLiteral("gemini")});
    ASSERT_TRUE(tool.waitForFinished(10000));
    EXPECT_EQ(tool.exitCode(), 0);
    const QByteArray listed = tool.readAllStandardOutput() + tool.readAllStandardError();
    EXPECT_TRUE(listed.contains("gemini")) << listed.toStdString();
    manager.deleteKey(QStringLiteral("gemini"));
}

TEST(SecretService, MCPSecretsRoundTrip) {
    const MCPSecretStore store(std::make_shared<KeychainManager>(
        MCPSecretStore::service() + QStringLiteral(".test"), KeychainAccessibility::afterFirstUnlockThisDeviceOnly, true,
        std::make_shared<SecretServiceKeychainBackend>(), std::make_shared<SystemClock>()));
    const QHash<QString, QString> pairs{{QStringLiteral("TOKEN"), QStringLiteral("abc")}};
    ASSERT_TRUE(store.save(pairs, QStringLiteral("SERVER-1")));
    EXPECT_EQ(store.load(QStringLiteral("SERVER-1")), pairs);
    EXPECT_TRUE(store.save({}, QStringLiteral("SERVER-1")));
    EXPECT_EQ(store.load(QStringLiteral("SERVER-1")), std::nullopt);
}

TEST(SecretService, WithPromptsOffAnUnlockedKeyringStillWorks) {
    KeychainInteraction::setPromptsAllowed(false);
    auto backend = std::make_shared<SecretServiceKeychainBackend>();
    KeychainManager manager = makeManager(backend);
    EXPECT_TRUE(manager.saveKey(QStringLiteral("v"), QStringLiteral("quiet")));
    EXPECT_EQ(manager.getKey(QStringLiteral("quiet")), QStringLiteral("v"));
    manager.deleteKey(QStringLiteral("quiet"));
    KeychainInteraction::setPromptsAllowed(true);
}

namespace {
QStringList heard;
// Every message of every level that reaches the handler: what the user's console would show.
void keep(QtMsgType, const QMessageLogContext &, const QString &message) { heard << message; }
}  // namespace

// A locked keyring with prompts off: the reads of a start are refused without a word on the
// console (nothing was asked), under the application's own logging set-up; a save the user
// asked for says why it failed.
TEST(SecretService, WithPromptsOffALockedKeyringRefusesReadsQuietly) {
    KeychainInteraction::setPromptsAllowed(false);
    KeychainManager manager = makeManager(std::make_shared<SecretServiceKeychainBackend>());
    ASSERT_TRUE(manager.saveKey(QStringLiteral("v"), QStringLiteral("locked-read")));
    ASSERT_TRUE(pellix::test::lockKeyring());
    heard.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keep);
    installLogging();
    const auto restore = qScopeGuard([&] {
        qInstallMessageHandler(previous);
        EXPECT_TRUE(pellix::test::unlockKeyring(QStringLiteral(PELLIX_PLATFORM_UNLOCK)));
        manager.deleteKey(QStringLiteral("locked-read"));
        KeychainInteraction::setPromptsAllowed(true);
    });
    for (int i = 0; i < 3; ++i) EXPECT_EQ(manager.getKey(QStringLiteral("locked-read")), std::nullopt);
    EXPECT_TRUE(heard.isEmpty()) << heard.join(u'\n').toStdString();
    EXPECT_FALSE(manager.saveKey(QStringLiteral("w"), QStringLiteral("locked-write")));
    ASSERT_FALSE(heard.isEmpty());
    EXPECT_TRUE(heard.front().contains(u"Keychain is locked and prompts are off; refusing")) << heard.join(u'\n').toStdString();
}

// Run in a process of its own with no session bus (see CMakeLists.txt).
TEST(NoSecretService, SavingFailsAndNothingIsWrittenToDisk) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath(QStringLiteral("no-bus")).toUtf8());
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    for (const bool prompts : {true, false}) {
        SCOPED_TRACE(prompts ? "prompts on" : "prompts off");
        KeychainInteraction::setPromptsAllowed(prompts);
        KeychainManager manager(testService, KeychainAccessibility::afterFirstUnlockThisDeviceOnly, true,
                                std::make_shared<SecretServiceKeychainBackend>(std::chrono::seconds(20)),
                                std::make_shared<SystemClock>());
        EXPECT_FALSE(manager.saveKey(QStringLiteral("sk-plain"), QStringLiteral("openai")));
        EXPECT_EQ(manager.getKey(QStringLiteral("openai")), std::nullopt);
        EXPECT_FALSE(manager.hasKey(QStringLiteral("openai")));
    }
    KeychainInteraction::setPromptsAllowed(true);
    QDirIterator files(home.path(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    QStringList written;
    while (files.hasNext())
        written << files.next();
    EXPECT_TRUE(written.isEmpty()) << written.join(u' ').toStdString();
}

// Run in a process of its own with no session bus (see CMakeLists.txt): with prompts off, the
// line that says why nothing was read or kept names the missing keychain, never a locked one.
TEST(NoSecretService, WithPromptsOffTheLineSaysThereIsNoKeychain) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath(QStringLiteral("no-bus")).toUtf8());
    KeychainInteraction::setPromptsAllowed(false);
    heard.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keep);
    installLogging();
    QLoggingCategory::setFilterRules(QStringLiteral("pellix.platform.debug=true"));
    const auto restore = qScopeGuard([&] {
        qInstallMessageHandler(previous);
        installLogging();
        KeychainInteraction::setPromptsAllowed(true);
    });
    KeychainManager manager = makeManager(std::make_shared<SecretServiceKeychainBackend>(std::chrono::seconds(20)));
    EXPECT_EQ(manager.getKey(QStringLiteral("openai")), std::nullopt);
    EXPECT_FALSE(manager.saveKey(QStringLiteral("sk-plain"), QStringLiteral("openai")));
    const std::string said = heard.join(u'\n').toStdString();
    EXPECT_TRUE(heard.contains(QStringLiteral("There is no keychain: no session bus; not reading \"openai\""))) << said;
    EXPECT_TRUE(heard.contains(QStringLiteral("There is no keychain: no session bus; refusing \"openai\""))) << said;
    for (const QString &line : heard) EXPECT_FALSE(line.contains(u"locked")) << line.toStdString();
}

// Run in a process of its own with no session bus (see CMakeLists.txt): a bare X session, where
// prompts stay on. The keychain is known absent: a read asks nothing and says nothing, and a
// refused save says why in one line.
TEST(NoSecretService, WithPromptsOnAReadSaysNothingAndASaveSaysThereIsNoKeychain) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    KeychainInteraction::setPromptsAllowed(true);
    heard.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keep);
    installLogging();
    const auto restore = qScopeGuard([&] {
        qInstallMessageHandler(previous);
        installLogging();
    });
    KeychainManager manager = makeManager(std::make_shared<SecretServiceKeychainBackend>(std::chrono::seconds(20)));
    for (const char *account : {"ollama", "paired-devices", "openrouter"})
        EXPECT_EQ(manager.getKey(QString::fromLatin1(account)), std::nullopt) << account;
    EXPECT_TRUE(heard.isEmpty()) << heard.join(u'\n').toStdString();
    EXPECT_FALSE(manager.saveKey(QStringLiteral("sk-plain"), QStringLiteral("openai")));
    const std::string said = heard.join(u'\n').toStdString();
    EXPECT_TRUE(heard.contains(QStringLiteral("There is no keychain: no session bus; refusing \"openai\""))) << said;
    for (const QString &line : heard) EXPECT_FALSE(line.contains(u"Keychain call failed")) << said;
}
