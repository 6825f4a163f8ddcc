// Run by run-with-keyring.sh: a private D-Bus session with an unlocked GNOME keyring. The built
// executable is started by that bus for a command-line ask (`pellix --background`, from a service
// file in the session's data folder), reads the provider's key from the Secret Service and sends
// it to a scripted OpenAI server.
#include "budget/aiconsentmanager.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/defaults.h"
#include "platform/keychainmanager.h"
#include "platform/secretservicekeychainbackend.h"
#include "support/testsupport.h"
#include "testserver/scriptedserver.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

using namespace pellix;

namespace {

const QString serviceName = QStringLiteral("com.pellix.Pellix");

struct IntentsKeyring : ::testing::Test {
    QTemporaryDir home;
    QDBusConnection bus = QDBusConnection::sessionBus();
    void TearDown() override {
        // The background Pellix the bus started, ended by its own process id.
        const auto pid = bus.interface()->servicePid(serviceName);
        if (pid.isValid() && pid.value() > 0) {
            ::kill(pid_t(pid.value()), SIGTERM);
            test::runUntil([&] { return ::kill(pid_t(pid.value()), 0) != 0; }, std::chrono::seconds(10));
        }
    }
};

}  // namespace

TEST_F(IntentsKeyring, ABackgroundPellixStartedByTheBusAsksWithTheKeyFromTheSecretService) {
    ASSERT_TRUE(bus.isConnected());
    ASSERT_TRUE(home.isValid());
    ASSERT_FALSE(bus.interface()->isServiceRegistered(serviceName).value()) << "nothing owns the name yet";

    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &) {
        return test::Reply::text(200, R"({"id":"r1","object":"chat.completion","model":"m","choices":[{"index":0,)"
                                      R"("message":{"role":"assistant","content":"From the keyring."},"finish_reason":"stop"}]})",
                                 {{"Content-Type", "application/json"}});
    });

    // The key where the live keychain keeps it: the Secret Service of this session.
    const QString key = QStringLiteral("sk-kept-in-the-keyring-7f3a");
    auto keys = platform::KeychainManager::apiKeys(std::make_shared<platform::SecretServiceKeychainBackend>(),
                                                   std::make_shared<platform::SystemClock>());
    ASSERT_TRUE(keys->saveKey(key, QStringLiteral("openai")));

    // A data root of this test's: OpenAI at the scripted server, cloud use allowed.
    const QString dataRoot = home.filePath(QStringLiteral("data"));
    ASSERT_TRUE(platform::DataFolders::ensurePrivateFolder(dataRoot + QStringLiteral("/support")));
    {
        platform::SettingsDefaults settings(dataRoot + QStringLiteral("/support/settings.ini"));
        settings.setValue(QStringLiteral("providers.endpoint.openai"), server.url(QStringLiteral("/v1")));
        settings.setValue(budget::AIConsentManager::consentKey, true);
        settings.sync();
    }

    // What the bus starts for the name, and the environment it starts it with.
    const QString services = QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(QStringLiteral("dbus-1/services"));
    ASSERT_FALSE(qEnvironmentVariable("XDG_DATA_HOME").isEmpty()) << "run by run-with-keyring.sh";
    ASSERT_TRUE(QDir().mkpath(services));
    QFile file(QDir(services).filePath(QStringLiteral("com.pellix.Pellix.service")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[D-BUS Service]\nName=com.pellix.Pellix\nExec=\"" PELLIX_EXECUTABLE "\" --background\n");
    file.close();
    qDBusRegisterMetaType<QMap<QString, QString>>();
    auto update = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                 QStringLiteral("org.freedesktop.DBus"), QStringLiteral("UpdateActivationEnvironment"));
    update << QVariant::fromValue(QMap<QString, QString>{{QStringLiteral("PELLIX_DATA_ROOT"), dataRoot},
                                                         {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")},
                                                         {QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software")}});
    const auto updated = bus.call(update);
    ASSERT_NE(updated.type(), QDBusMessage::ErrorMessage) << updated.errorMessage().toStdString();

    QProcess ask;
    ask.start(QStringLiteral(PELLIX_EXECUTABLE),
              {QStringLiteral("--ask"), QStringLiteral("Where is the key?"), QStringLiteral("provider=openai")});
    ASSERT_TRUE(ask.waitForStarted(5000));
    ask.closeWriteChannel();
    ASSERT_TRUE(test::runUntil([&] { return ask.state() == QProcess::NotRunning; }, std::chrono::seconds(180)));
    const QString err = QString::fromUtf8(ask.readAllStandardError());
    EXPECT_EQ(ask.exitCode(), 0) << err.toStdString();
    EXPECT_EQ(QString::fromUtf8(ask.readAllStandardOutput()), u"From the keyring.\n") << err.toStdString();

    // The bus started it, and the key the server saw is the keyring's.
    EXPECT_TRUE(bus.interface()->isServiceRegistered(serviceName).value());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/v1/chat/completions");
    EXPECT_EQ(requests[0].header("authorization").value_or(QByteArray()), "Bearer " + key.toUtf8());
    keys->deleteKey(QStringLiteral("openai"));
}
