// Every bus the tests start: a Pellix the user registered (as the run command leaves it, in the
// user's data folder, or in a system data folder) is never started by activation, and a call
// that must find no Pellix finds none.
#include "support/privatesessionbus.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace pellix;
using namespace std::chrono_literals;

namespace {

// Sets a variable for one test and puts the old value back, since the decimal-comma run keeps
// the whole binary in one process.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const QByteArray &value) : m_name(name) {
        if (qEnvironmentVariableIsSet(name)) m_old = qgetenv(name);
        qputenv(name, value);
    }
    ~ScopedEnv() {
        if (m_old) qputenv(m_name, *m_old);
        else qunsetenv(m_name);
    }

private:
    const char *m_name;
    std::optional<QByteArray> m_old;
};

struct RegisteredPellix : ::testing::Test {
    QTemporaryDir dir;
    QString marker = dir.filePath(QStringLiteral("started"));
    // One registration where the user's data folder is, one where a system data folder is.
    ScopedEnv home{"XDG_DATA_HOME", dir.filePath(QStringLiteral("home")).toUtf8()};
    ScopedEnv system{"XDG_DATA_DIRS", dir.filePath(QStringLiteral("system")).toUtf8() + ":/usr/share"};

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        for (const QString folder : {QStringLiteral("home"), QStringLiteral("system")}) {
            const QString services = dir.filePath(folder + QStringLiteral("/dbus-1/services"));
            ASSERT_TRUE(QDir().mkpath(services));
            QFile f(services + QStringLiteral("/com.pellix.Pellix.service"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("[D-BUS Service]\nName=com.pellix.Pellix\nExec=/usr/bin/touch " + marker.toUtf8() + "\n");
        }
    }

    // gdbus asking the session bus of its environment for Pellix.
    static QStringList pingPellix() {
        return {QStringLiteral("gdbus"),     QStringLiteral("call"),        QStringLiteral("--session"),
                QStringLiteral("--dest"),    QStringLiteral("com.pellix.Pellix"), QStringLiteral("--object-path"),
                QStringLiteral("/"),         QStringLiteral("--method"),    QStringLiteral("org.freedesktop.DBus.Peer.Ping")};
    }

    void expectNothingStarted(const std::string &where) {
        // Activation would run the registered program at once; give it time to show.
        test::spinFor(300ms);
        EXPECT_FALSE(QFile::exists(marker)) << where << ": the registered Pellix was started";
    }
};

TEST_F(RegisteredPellix, NoTestBusStartsIt) {
    test::PrivateSessionBus bus{QStringLiteral("registered-pellix")};
    ASSERT_TRUE(bus.start());
    QProcess call;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address);
    call.setProcessEnvironment(env);
    QStringList args = pingPellix();
    call.start(args.takeFirst(), args);
    ASSERT_TRUE(call.waitForFinished(30000));
    EXPECT_NE(call.exitCode(), 0);
    EXPECT_TRUE(call.readAllStandardError().contains("ServiceUnknown"));
    expectNothingStarted("the private bus");

    // The wrappers the ctest entries run under.
    for (const QString script : {QStringLiteral("tools/run-with-session-bus.sh"), QStringLiteral("platform/run-with-keyring.sh")}) {
        QProcess wrapped;
        QStringList command{QStringLiteral(PELLIX_TESTS_DIR "/") + script};
        command << pingPellix();
        wrapped.start(QStringLiteral("sh"), command);
        ASSERT_TRUE(wrapped.waitForFinished(60000)) << script.toStdString();
        EXPECT_NE(wrapped.exitCode(), 0) << script.toStdString();
        EXPECT_TRUE(wrapped.readAllStandardError().contains("ServiceUnknown")) << script.toStdString();
        expectNothingStarted(script.toStdString());
    }
}

}  // namespace
