// The application itself launched several times for one user: one instance per data root. A
// launch on another data root starts beside the running one; a launch on the same data root
// hands its arguments over and ends, also where no display could be opened.
#include "Pellix_Mac/shell/singleinstance.h"

#include "approotenvironment.h"
#include "platform/paths.h"
#include "support/testsupport.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace pellix;
using pellix::shell::SingleInstance;

namespace {

class SingleInstanceLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(platform::DataFolders::ensurePrivateFolder(runtime()));
    }
    void TearDown() override {
        for (auto &p : running) {
            p->terminate();
            if (!p->waitForFinished(10000)) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }
    QString runtime() const { return home.filePath(QStringLiteral("run")); }
    // A home of the test's own, one runtime folder for every launch, no session bus, no display.
    QProcessEnvironment environment(const QString &dataRoot) const {
        auto env = QProcessEnvironment::systemEnvironment();
        for (const char *gone : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", SingleInstance::handOffOnlyVariable})
            env.remove(QString::fromLatin1(gone));
        env.insert(QStringLiteral("PELLIX_DATA_ROOT"), home.filePath(dataRoot));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("share")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("PELLIX_NO_KEYCHAIN_UI"), QStringLiteral("1"));
        return env;
    }
    QProcess *launch(const QProcessEnvironment &env, const QStringList &arguments = {}) {
        running.push_back(std::make_unique<QProcess>());
        QProcess *p = running.back().get();
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(QStringLiteral(PELLIX_EXECUTABLE), arguments);
        EXPECT_TRUE(p->waitForStarted(5000));
        return p;
    }
    QStringList sockets() const {
        return QDir(runtime()).entryList({QStringLiteral("pellix-app*.socket")}, QDir::System | QDir::Files);
    }
    // The launch's exit code once it ended by itself, or -1.
    static int endedWith(QProcess *p) {
        if (!test::runUntil([&] { return p->state() == QProcess::NotRunning; }, std::chrono::seconds(60))) return -1;
        return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    }

    QTemporaryDir home;
    std::vector<std::unique_ptr<QProcess>> running;
};

}  // namespace

TEST_F(SingleInstanceLaunch, TwoDataRootsRunAtOnceAndALaunchOnTheSameRootIsHandedOver) {
    QProcess *a = launch(environment(QStringLiteral("root-a")));
    ASSERT_TRUE(test::runUntil([&] { return sockets().size() == 1 || a->state() != QProcess::Running; }, test::localRunLimit))
        << a->readAll().toStdString();
    ASSERT_EQ(a->state(), QProcess::Running) << a->readAll().toStdString();

    QProcess *b = launch(environment(QStringLiteral("root-b")));
    EXPECT_TRUE(test::runUntil([&] { return sockets().size() == 2 || b->state() != QProcess::Running; }, test::localRunLimit));
    EXPECT_EQ(b->state(), QProcess::Running) << "the second data root's launch ended: " << b->readAll().toStdString();
    EXPECT_EQ(sockets().size(), 2) << sockets().join(u' ').toStdString();

    // A launch on root A, with no display to open (the platform asks for X11 and none is
    // set): its link goes to A and it ends at once, with no socket or window of its own.
    auto noDisplay = environment(QStringLiteral("root-a"));
    noDisplay.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess *again = launch(noDisplay, {QStringLiteral("pellix://nothing-to-open")});
    EXPECT_EQ(endedWith(again), 0) << again->readAll().toStdString();
    EXPECT_EQ(a->state(), QProcess::Running);
    EXPECT_EQ(b->state(), QProcess::Running);
    EXPECT_EQ(sockets().size(), 2);

    // Only handing over: on a running root it is taken; on a root where nothing runs the
    // launch says so by its code and starts nothing.
    for (const auto &[root, code] : {std::pair{QStringLiteral("root-b"), 0},
                                     std::pair{QStringLiteral("root-c"), SingleInstance::notHandedOffExitCode}}) {
        SCOPED_TRACE(root.toStdString());
        auto only = noDisplay;
        only.insert(QStringLiteral("PELLIX_DATA_ROOT"), home.filePath(root));
        only.insert(QString::fromLatin1(SingleInstance::handOffOnlyVariable), QStringLiteral("1"));
        QProcess *probe = launch(only);
        EXPECT_EQ(endedWith(probe), code) << probe->readAll().toStdString();
        EXPECT_EQ(sockets().size(), 2);
    }
}
