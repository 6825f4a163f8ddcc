// The application itself launched several times for one user: one instance per data root. A
// launch on another data root starts beside the running one; a launch on the same data root
// hands its arguments over, says so and ends, also where no display could be opened.
#include "Pellix_Mac/shell/singleinstance.h"

#include "approotenvironment.h"
#include "platform/paths.h"
#include "support/testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace pellix;
using pellix::shell::SingleInstance;

namespace {

// What a launch that handed its arguments over says, and nothing else.
const std::string handedOverLine = std::string(SingleInstance::handedOffText) + "\n";

class SingleInstanceLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(platform::DataFolders::ensurePrivateFolder(runtime()));
    }
    void TearDown() override {
        stopAll();
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) QProcess::execute(QStringLiteral("umount"), {*it});
    }
    // Ends every launch still running, and forgets them all.
    void stopAll() {
        for (auto &p : running) p->terminate();
        for (auto &p : running)
            if (!p->waitForFinished(10000)) {
                p->kill();
                p->waitForFinished(5000);
            }
        running.clear();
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
    // A launch on the data root given that hands a link over and opens no display (the platform
    // asks for X11 and none is set): it ends at once when the link was taken.
    QProcess *launchWithoutDisplay(QProcessEnvironment env) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return launch(env, {QStringLiteral("pellix://nothing-to-open")});
    }
    // The first launch on env's data root, running once it listens.
    QProcess *launchAndWaitForItsSocket(const QProcessEnvironment &env) {
        QProcess *first = launch(env);
        // A launch that hands over succeeds only once the first one listens.
        EXPECT_TRUE(test::runUntil([&] { return first->state() != QProcess::Running || probe(env) == 0; }, test::localRunLimit));
        EXPECT_EQ(first->state(), QProcess::Running) << first->readAll().toStdString();
        return first;
    }
    // Only handing over on env's data root: 0 when a Pellix took the arguments.
    int probe(QProcessEnvironment env) {
        env.insert(QString::fromLatin1(SingleInstance::handOffOnlyVariable), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(PELLIX_EXECUTABLE), QStringList{});
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished(5000);
            return -1;
        }
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    // Whether source could be bind-mounted at target (it needs root).
    bool bindMount(const QString &source, const QString &target) {
        if (!QDir().mkpath(target) || QProcess::execute(QStringLiteral("mount"), {QStringLiteral("--bind"), source, target}) != 0) return false;
        mounts.append(target);
        return true;
    }
    int stillRunning() const {
        int n = 0;
        for (const auto &p : running) n += p->state() != QProcess::NotRunning;
        return n;
    }
    // The launch's exit code once it ended by itself, or -1.
    static int endedWith(QProcess *p) {
        if (!test::runUntil([&] { return p->state() == QProcess::NotRunning; }, std::chrono::seconds(60))) return -1;
        return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    }

    QTemporaryDir home;
    std::vector<std::unique_ptr<QProcess>> running;
    QStringList mounts;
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
    EXPECT_EQ(again->readAll().toStdString(), handedOverLine);
    EXPECT_EQ(a->state(), QProcess::Running);
    EXPECT_EQ(b->state(), QProcess::Running);
    EXPECT_EQ(sockets().size(), 2);

    // Only handing over: on a running root it is taken; on a root where nothing runs the
    // launch says so by its code and starts nothing.
    struct Only {
        QString root;
        int code;
        std::string said;
    };
    for (const auto &[root, code, said] : {Only{QStringLiteral("root-b"), 0, handedOverLine},
                                           Only{QStringLiteral("root-c"), SingleInstance::notHandedOffExitCode, ""}}) {
        SCOPED_TRACE(root.toStdString());
        auto only = noDisplay;
        only.insert(QStringLiteral("PELLIX_DATA_ROOT"), home.filePath(root));
        only.insert(QString::fromLatin1(SingleInstance::handOffOnlyVariable), QStringLiteral("1"));
        QProcess *probe = launch(only);
        EXPECT_EQ(endedWith(probe), code) << probe->readAll().toStdString();
        EXPECT_EQ(probe->readAll().toStdString(), said);
        EXPECT_EQ(sockets().size(), 2);
    }
}

// One data root, whatever path names it: a launch by the variable naming the default folder, a
// link to it, a path with "..", or a bind mount of it hands its link to the Pellix that runs
// there unnamed, and ends.
TEST_F(SingleInstanceLaunch, OneDataRootRunsOnceWhateverPathNamesIt) {
    auto unnamed = environment({});
    unnamed.remove(QStringLiteral("PELLIX_DATA_ROOT"));
    QProcess *first = launchAndWaitForItsSocket(unnamed);
    ASSERT_EQ(first->state(), QProcess::Running);
    const QString folder = home.filePath(QStringLiteral("share/Pellix"));
    ASSERT_TRUE(QFileInfo(folder + QStringLiteral("/support")).isDir());

    struct Case {
        const char *name;
        std::function<QString()> reach;  // the path naming the data root; empty to skip
    };
    const Case cases[] = {
        {"the variable naming the default folder", [&] { return folder; }},
        {"a link", [&] {
             const QString link = home.filePath(QStringLiteral("link"));
             return QFile::link(folder, link) ? link : QString();
         }},
        {"a path through ..", [&] { return home.filePath(QStringLiteral("share/../share/Pellix")); }},
        {"a bind mount", [&] {
             const QString bound = home.filePath(QStringLiteral("bound"));
             return bindMount(folder, bound) ? bound : QString();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = c.reach();
        if (root.isEmpty()) {
            std::printf("[ SKIPPED  ] %s: not possible here\n", c.name);
            continue;
        }
        auto named = environment({});
        named.insert(QStringLiteral("PELLIX_DATA_ROOT"), root);
        QProcess *again = launchWithoutDisplay(named);
        EXPECT_EQ(endedWith(again), 0) << "it did not hand over: " << again->readAll().toStdString();
        EXPECT_EQ(again->readAll().toStdString(), handedOverLine);
        EXPECT_EQ(first->state(), QProcess::Running);
        EXPECT_EQ(sockets().size(), 1) << sockets().join(u' ').toStdString();
    }
}

// Launches at once on one data root, by its path and by a link: one runs, every other hands
// over and ends.
TEST_F(SingleInstanceLaunch, LaunchesAtOnceGiveOneInstance) {
    const auto env = environment(QStringLiteral("root-a"));
    ASSERT_TRUE(platform::DataFolders::ensurePrivateFolder(home.filePath(QStringLiteral("root-a"))));
    ASSERT_TRUE(QFile::link(home.filePath(QStringLiteral("root-a")), home.filePath(QStringLiteral("link-a"))));
    auto byLink = environment(QStringLiteral("link-a"));
    constexpr int launches = 6;
    for (int i = 0; i < launches; ++i) launch(i % 2 ? byLink : env);
    EXPECT_TRUE(test::runUntil([&] { return stillRunning() <= 1; }, test::localRunLimit));
    EXPECT_EQ(stillRunning(), 1) << "instances running on one data root";
    int handedOver = 0;
    for (const auto &p : running)
        if (p->state() == QProcess::NotRunning) {
            EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(p->exitCode(), 0) << p->readAll().toStdString();
            EXPECT_EQ(p->readAll().toStdString(), handedOverLine);
            ++handedOver;
        }
    EXPECT_EQ(handedOver, launches - 1);
    EXPECT_TRUE(test::runUntil([&] { return sockets().size() == 1; }));
    EXPECT_EQ(probe(byLink), 0);
}

// A socket folder someone else made first (a link to a folder open to all, another user's 0777
// folder, a folder of ours open to others), as the runtime folder or, with none, as pellix-<uid>
// in the temporary folder: it is not used, the socket lies in a folder of ours alone, and one
// data root still runs once.
TEST_F(SingleInstanceLaunch, APlantedSocketFolderIsRefused) {
    const QString open = home.filePath(QStringLiteral("open-to-all"));
    ASSERT_TRUE(QDir().mkpath(open));
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    const auto anothersFolder = [](const QString &path) {
        return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), 0777) == 0 &&
               ::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
    };
    const auto oursOpenToOthers = [](const QString &path) {
        return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), 0755) == 0;
    };

    struct Case {
        const char *name;
        bool asRuntime;  // else pellix-<uid> in the temporary folder, with no runtime folder
        std::function<bool(const QString &)> plant;  // false: not possible here
    };
    const Case cases[] = {
        {"a runtime folder that is a link", true, [&](const QString &at) { return QFile::link(open, at); }},
        {"another user's 0777 runtime folder", true, anothersFolder},
        {"a runtime folder of ours open to others", true, oursOpenToOthers},
        {"a link in the temporary folder", false, [&](const QString &at) { return QFile::link(open, at); }},
        {"another user's 0777 folder in the temporary folder", false, anothersFolder},
        {"a folder of ours open to others in the temporary folder", false, oursOpenToOthers},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString temp = home.filePath(QStringLiteral("tmp-%1").arg(++n));
        ASSERT_TRUE(QDir().mkpath(temp));
        ASSERT_EQ(::chmod(QFile::encodeName(temp).constData(), 01777), 0);
        const QString planted = c.asRuntime ? home.filePath(QStringLiteral("run-%1").arg(n))
                                            : QDir(temp).filePath(QStringLiteral("pellix-%1").arg(::geteuid()));
        if (!c.plant(planted)) {
            std::printf("[ SKIPPED  ] %s: not possible here\n", c.name);
            continue;
        }
        const QString root = QStringLiteral("planted-%1").arg(n);
        auto env = environment(root);
        if (c.asRuntime) env.insert(QStringLiteral("XDG_RUNTIME_DIR"), planted);
        else env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.insert(QStringLiteral("TMPDIR"), temp);
        QProcess *first = launchAndWaitForItsSocket(env);
        QProcess *again = launchWithoutDisplay(env);
        EXPECT_EQ(endedWith(again), 0) << "it did not hand over: " << again->readAll().toStdString();
        EXPECT_EQ(first->state(), QProcess::Running) << first->readAll().toStdString();
        for (const QString &folder : {open, planted})
            EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).join(u' ').toStdString(), "")
                << "made in " << folder.toStdString();
        // The socket the holder announced in its data root.
        QFile announced(home.filePath(root) + QStringLiteral("/instance.lock"));
        ASSERT_TRUE(announced.open(QIODevice::ReadOnly));
        const QString socket = QString::fromLocal8Bit(announced.readAll()).trimmed();
        struct stat folder {};
        ASSERT_EQ(::lstat(QFile::encodeName(QFileInfo(socket).absolutePath()).constData(), &folder), 0) << socket.toStdString();
        EXPECT_TRUE(S_ISDIR(folder.st_mode) && folder.st_uid == ::geteuid() && (folder.st_mode & 07777) == 0700) << socket.toStdString();
        first->terminate();
        EXPECT_TRUE(first->waitForFinished(30000));
    }
}

// With no runtime folder (a session that sets none): neither the Pellix that runs nor a launch
// that hands over says a word about it; the launch says only that it handed over.
TEST_F(SingleInstanceLaunch, WithNoRuntimeFolderNothingIsSaidOfIt) {
    auto env = environment(QStringLiteral("root-a"));
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    const QString temp = home.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(platform::DataFolders::ensurePrivateFolder(temp));
    env.insert(QStringLiteral("TMPDIR"), temp);
    QProcess *first = launchAndWaitForItsSocket(env);
    ASSERT_EQ(first->state(), QProcess::Running) << first->readAll().toStdString();
    QProcess *again = launchWithoutDisplay(env);
    EXPECT_EQ(endedWith(again), 0) << again->readAll().toStdString();
    EXPECT_EQ(again->readAll().toStdString(), handedOverLine);
    first->terminate();
    ASSERT_TRUE(first->waitForFinished(30000));
    const QString said = QString::fromUtf8(first->readAll());
    EXPECT_FALSE(said.contains(u"XDG_RUNTIME_DIR")) << said.toStdString();
}

// Where the data root's lock call fails for some launches only (a lock service that was down
// and is back, as NFS's), one Pellix still runs on it: a later launch, locked or not, hands its
// link to the one that answers on the root's socket, and launches started together leave one.
// The one that runs says its socket could not be made only when that is so.
TEST_F(SingleInstanceLaunch, WhereTheLockFailsForSomeLaunchesOneInstanceRuns) {
    struct Case {
        const char *name;
        bool firstFails, laterFails, together;
    };
    const Case cases[] = {
        {"the lock fails for the first launch, then works", true, false, false},
        {"the lock works for the first launch, then fails", false, true, false},
        {"the lock fails for both", true, true, false},
        {"the lock fails for both, launched together", true, true, true},
        {"the lock fails for both, launched together again", true, true, true},
        {"the lock fails for the first of two launched together", true, false, true},
        {"the lock works for both", false, false, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = QStringLiteral("flock-%1").arg(n++);
        auto env = environment(root);
        ASSERT_TRUE(platform::DataFolders::ensurePrivateFolder(home.filePath(root)));
        // The root's own socket, which every launch on it finds.
        const QString socket = QDir(runtime()).filePath(SingleInstance::socketName(home.filePath(root)));
        const auto locking = [&](bool fails) {
            auto e = env;
            if (fails) {
                e.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(PELLIX_FAILING_FLOCK));
                e.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
            }
            return e;
        };
        running.clear();
        QProcess *first = nullptr;
        QProcess *later = nullptr;
        if (c.together) {
            first = launch(locking(c.firstFails));
            later = launch(locking(c.laterFails));
            EXPECT_TRUE(test::runUntil([&] { return stillRunning() <= 1; }, test::localRunLimit));
            EXPECT_EQ(stillRunning(), 1) << "instances running on one data root";
            if (first->state() == QProcess::NotRunning) std::swap(first, later);
        } else {
            first = launch(locking(c.firstFails));
            ASSERT_TRUE(test::runUntil([&] { return QFile::exists(socket) || first->state() != QProcess::Running; }, test::localRunLimit));
            ASSERT_EQ(first->state(), QProcess::Running) << first->readAll().toStdString();
            // No display to open: a launch that does not hand over ends with the no-desktop code.
            later = launchWithoutDisplay(locking(c.laterFails));
        }
        EXPECT_EQ(endedWith(later), 0) << "it did not hand over: " << later->readAll().toStdString();
        EXPECT_EQ(later->readAll().toStdString(), handedOverLine);
        EXPECT_EQ(first->state(), QProcess::Running);
        EXPECT_TRUE(QFile::exists(socket));
        // A third launch still reaches the one that runs.
        EXPECT_EQ(probe(env), 0);
        first->terminate();
        EXPECT_TRUE(first->waitForFinished(30000));
        const QString said = QString::fromUtf8(first->readAll());
        EXPECT_FALSE(said.contains(u"Links opened later cannot reach this window")) << said.toStdString();
    }
}

// Where the data root keeps no locks (NFS without its lock service: the lock call fails on the
// root alone), a later launch whose runtime folder differs from the first's, or that has none
// (as from su or cron), finds the one that runs from the data root itself and hands its link
// over; a runner file left by a Pellix that is gone is passed over and replaced, and one that
// names a socket in a folder open to others is never asked.
TEST_F(SingleInstanceLaunch, WhereTheRootKeepsNoLocksALaunchFromAnotherRuntimeFolderFindsTheOneThatRuns) {
    // A launch's socket folder: a runtime folder of its own, or none and a temporary folder of its own.
    struct Folder {
        bool runtime;
        QString name;
    };
    enum class Left { nothing, stale, openFolder };
    struct Case {
        const char *name;
        bool firstFails, laterFails;
        Folder first, later;
        Left left;  // what the runner file names before the first launch
    };
    const Folder a{true, QStringLiteral("run-a")}, b{true, QStringLiteral("run-b")}, none{false, QStringLiteral("tmp-c")};
    const Case cases[] = {
        {"the lock fails for both, runtime folders differ", true, true, a, b, Left::nothing},
        {"the lock fails for both, the later has no runtime folder", true, true, a, none, Left::nothing},
        {"the lock fails for both, the first has no runtime folder", true, true, none, b, Left::nothing},
        {"the lock works for the first, then fails, runtime folders differ", false, true, a, b, Left::nothing},
        {"the lock fails for the first, then works, runtime folders differ", true, false, a, b, Left::nothing},
        {"the lock fails for both, a runner file left by one that is gone", true, true, a, b, Left::stale},
        {"the lock fails for both, a runner file naming a socket in a folder open to others", true, true, a, b, Left::openFolder},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = QStringLiteral("nolocks-%1").arg(n++);
        const QString rootPath = home.filePath(root);
        ASSERT_TRUE(platform::DataFolders::ensurePrivateFolder(rootPath));
        const QString runnerFile = QDir(rootPath).filePath(QLatin1String(shell::DataRootLock::runnerFileName));
        const auto envFor = [&](const Folder &f, bool fails) {
            auto e = environment(root);
            const QString folder = home.filePath(QStringLiteral("%1-%2").arg(f.name).arg(n));
            EXPECT_TRUE(platform::DataFolders::ensurePrivateFolder(folder));
            if (f.runtime) {
                e.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder);
            } else {
                e.remove(QStringLiteral("XDG_RUNTIME_DIR"));
                e.insert(QStringLiteral("TMPDIR"), folder);
            }
            if (fails) {
                e.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(PELLIX_FAILING_FLOCK));
                e.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
            }
            return e;
        };

        // What a Pellix that is gone left, or a socket of the test's in a folder others may write to.
        QLocalServer planted;
        const auto leave = [&](const QString &socket) {
            QFile file(runnerFile);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QFile::encodeName(socket) + '\n');
        };
        const auto runnersSocket = [&] {
            QFile file(runnerFile);
            return file.open(QIODevice::ReadOnly) ? QFile::decodeName(file.readAll()).trimmed() : QString();
        };
        if (c.left == Left::stale) {
            // The socket file of a Pellix that was killed: nobody listens on it.
            const QString gone = home.filePath(QStringLiteral("gone-%1").arg(n));
            ASSERT_TRUE(platform::DataFolders::ensurePrivateFolder(gone));
            const QByteArray dead = QFile::encodeName(QDir(gone).filePath(QStringLiteral("pellix-app-gone.socket")));
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            ASSERT_LT(size_t(dead.size()), sizeof(address.sun_path));
            std::memcpy(address.sun_path, dead.constData(), size_t(dead.size()));
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
            ::close(fd);
            ASSERT_NO_FATAL_FAILURE(leave(QFile::decodeName(dead)));
        } else if (c.left == Left::openFolder) {
            const QString open = home.filePath(QStringLiteral("open-%1").arg(n));
            ASSERT_TRUE(QDir().mkpath(open));
            ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0755), 0);
            ASSERT_TRUE(planted.listen(QDir(open).filePath(QStringLiteral("pellix-app-planted.socket"))));
            ASSERT_NO_FATAL_FAILURE(leave(planted.fullServerName()));
        }

        running.clear();
        const auto firstEnv = envFor(c.first, c.firstFails);
        QProcess *first = launchAndWaitForItsSocket(firstEnv);
        ASSERT_EQ(first->state(), QProcess::Running) << first->readAll().toStdString();
        // The runner file names the socket it listens on, readable by the user alone.
        const QString folder = firstEnv.value(c.first.runtime ? QStringLiteral("XDG_RUNTIME_DIR") : QStringLiteral("TMPDIR"));
        EXPECT_TRUE(test::runUntil([&] { return runnersSocket().startsWith(folder + u'/'); }, std::chrono::seconds(10)))
            << "the runner file names " << runnersSocket().toStdString();
        struct stat file {};
        EXPECT_EQ(::stat(QFile::encodeName(runnerFile).constData(), &file), 0);
        EXPECT_EQ(file.st_mode & 07777, 0600u);

        QProcess *later = launchWithoutDisplay(envFor(c.later, c.laterFails));
        EXPECT_EQ(endedWith(later), 0) << "it did not hand over: " << later->readAll().toStdString();
        EXPECT_EQ(later->readAll().toStdString(), handedOverLine);
        EXPECT_EQ(first->state(), QProcess::Running);
        // A third launch from yet another folder, with no runtime folder, still reaches it.
        EXPECT_EQ(probe(envFor({false, QStringLiteral("tmp-third")}, true)), 0);
        if (c.left == Left::openFolder) EXPECT_FALSE(planted.hasPendingConnections()) << "the planted socket was asked";
        first->terminate();
        EXPECT_TRUE(first->waitForFinished(30000));
    }
}

namespace {

// A launch's environment for a data root where the lock call fails (a file system that keeps no
// locks): flock on the root's lock file fails as where NFS's lock service is down.
QProcessEnvironment withoutLocks(QProcessEnvironment env) {
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(PELLIX_FAILING_FLOCK));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
    return env;
}

// Whether path is a socket of this user's, not a link: what a Pellix that listens there leaves.
bool isOwnSocketFile(const QString &path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid();
}

// A socket of the user's that takes connections and never answers (an audio server's, an agent's),
// keeping what it was sent.
struct SilentSocket {
    QLocalServer server;
    std::vector<std::unique_ptr<QLocalSocket>> peers;
    QByteArray received;
    int connections = 0;
    bool listen(const QString &path) {
        QObject::connect(&server, &QLocalServer::newConnection, [this] {
            while (QLocalSocket *s = server.nextPendingConnection()) {
                ++connections;
                peers.emplace_back(s);
                QObject::connect(s, &QLocalSocket::readyRead, [this, s] { received += s->readAll(); });
            }
        });
        return server.listen(path);
    }
};

}  // namespace

// Where the data root keeps no locks, two launches started together leave one running, whatever
// their socket folders: from two runtime folders, or one with none (as from su or cron). Each
// trial is a fresh root; the launch that does not run hands over and ends.
TEST_F(SingleInstanceLaunch, WhereTheRootKeepsNoLocksLaunchesStartedTogetherRunOnceWhateverTheirFolders) {
    struct Case {
        const char *name;
        bool secondHasRuntime;
    };
    const Case cases[] = {{"two runtime folders", true}, {"the second with no runtime folder", false}};
    constexpr int trials = 16, atOnce = 4;
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int bothRan = 0, handedOver = 0;
        for (int first = 0; first < trials; first += atOnce) {
            stopAll();
            struct Trial {
                QProcess *a, *b;
                QString socketA, socketB;
            };
            std::vector<Trial> batch;
            for (int i = 0; i < atOnce; ++i, ++n) {
                const QString root = QStringLiteral("together-%1").arg(n);
                ASSERT_TRUE(platform::DataFolders::ensurePrivateFolder(home.filePath(root)));
                const QString name = SingleInstance::socketName(home.filePath(root));
                const QString runA = home.filePath(QStringLiteral("together-run-%1-a").arg(n));
                const QString folderB = home.filePath(QStringLiteral("together-%1-%2-b").arg(c.secondHasRuntime ? "run" : "tmp").arg(n));
                ASSERT_TRUE(platform::DataFolders::ensurePrivateFolder(runA) && platform::DataFolders::ensurePrivateFolder(folderB));
                auto envA = withoutLocks(environment(root)), envB = envA;
                envA.insert(QStringLiteral("XDG_RUNTIME_DIR"), runA);
                QString socketB = QDir(folderB).filePath(name);
                if (c.secondHasRuntime) {
                    envB.insert(QStringLiteral("XDG_RUNTIME_DIR"), folderB);
                } else {
                    envB.remove(QStringLiteral("XDG_RUNTIME_DIR"));
                    envB.insert(QStringLiteral("TMPDIR"), folderB);
                    socketB = QDir(folderB).filePath(QStringLiteral("pellix-%1/").arg(::geteuid()) + name);
                }
                QProcess *a = launch(envA);
                QProcess *b = launch(envB);
                batch.push_back({a, b, QDir(runA).filePath(name), socketB});
            }
            // A trial is settled once one of its launches ended, or both listen.
            const auto settled = [](const Trial &t) {
                return t.a->state() == QProcess::NotRunning || t.b->state() == QProcess::NotRunning ||
                       (isOwnSocketFile(t.socketA) && isOwnSocketFile(t.socketB));
            };
            EXPECT_TRUE(test::runUntil([&] { return std::all_of(batch.begin(), batch.end(), settled); }, test::localRunLimit));
            for (const Trial &t : batch) {
                if (t.a->state() == QProcess::Running && t.b->state() == QProcess::Running) {
                    ++bothRan;
                    continue;
                }
                QProcess *ended = t.a->state() == QProcess::NotRunning ? t.a : t.b;
                QProcess *runs = ended == t.a ? t.b : t.a;
                EXPECT_EQ(endedWith(ended), 0) << ended->readAll().toStdString();
                EXPECT_EQ(ended->readAll().toStdString(), handedOverLine);
                EXPECT_EQ(runs->state(), QProcess::Running) << runs->readAll().toStdString();
                ++handedOver;
            }
        }
        std::printf("[ TRIALS   ] %s: both ran in %d of %d trials, one handed over in %d\n", c.name, bothRan, trials, handedOver);
        EXPECT_EQ(bothRan, 0) << "of " << trials << " trials";
        EXPECT_EQ(handedOver, trials);
    }
}

// What is not this data root's Pellix never stops a launch, nor is handed its link: a runner file
// naming a socket of the user's that never answers (the lock working, or failing), an
// instance.lock another user made and holds, and at the launch's own socket path a link to a
// socket of the user's elsewhere, or another user's socket. The launch runs as at once as it can,
// and a later launch hands over to it.
TEST_F(SingleInstanceLaunch, WhatIsNotThisRootsPellixNeverStopsALaunchNorHearsItsLink) {
    enum class Plant { runnerFile, anothersHeldLock, linkAtOwnSocket, anothersSocketAtOwnSocket };
    struct Case {
        const char *name;
        Plant plant;
        bool lockFails;
    };
    const Case cases[] = {
        {"a runner file naming a silent socket of the user's", Plant::runnerFile, false},
        {"a runner file naming a silent socket of the user's, the lock failing", Plant::runnerFile, true},
        {"an instance.lock another user made and holds", Plant::anothersHeldLock, false},
        {"a link at the launch's own socket path to a silent socket of the user's", Plant::linkAtOwnSocket, false},
        {"another user's silent socket at the launch's own socket path", Plant::anothersSocketAtOwnSocket, false},
    };
    const QByteArray link = "pellix://signin?token=never-for-another-program";
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        stopAll();
        const QString root = QStringLiteral("planted-root-%1").arg(n++);
        const QString rootPath = home.filePath(root);
        ASSERT_TRUE(platform::DataFolders::ensurePrivateFolder(rootPath));
        const QString ownSocket = QDir(runtime()).filePath(SingleInstance::socketName(rootPath));
        const QString elsewhere = home.filePath(QStringLiteral("elsewhere-%1").arg(n));
        ASSERT_TRUE(platform::DataFolders::ensurePrivateFolder(elsewhere));
        SilentSocket silent;
        platform::FileDescriptor heldLock;
        bool possible = true;
        switch (c.plant) {
        case Plant::runnerFile: {
            ASSERT_TRUE(silent.listen(QDir(elsewhere).filePath(QStringLiteral("agent.socket"))));
            QFile runner(QDir(rootPath).filePath(QLatin1String(shell::DataRootLock::runnerFileName)));
            ASSERT_TRUE(runner.open(QIODevice::WriteOnly));
            runner.write(QFile::encodeName(silent.server.fullServerName()) + '\n');
            break;
        }
        case Plant::anothersHeldLock: {
            const QByteArray lock = QFile::encodeName(QDir(rootPath).filePath(QLatin1String(shell::DataRootLock::fileName)));
            heldLock = platform::FileDescriptor(::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
            ASSERT_TRUE(heldLock.isOpen());
            possible = ::fchown(heldLock.get(), 65534, 65534) == 0;
            ASSERT_EQ(::flock(heldLock.get(), LOCK_EX | LOCK_NB), 0);
            break;
        }
        case Plant::linkAtOwnSocket:
            ASSERT_TRUE(silent.listen(QDir(elsewhere).filePath(QStringLiteral("agent.socket"))));
            ASSERT_TRUE(QFile::link(silent.server.fullServerName(), ownSocket));
            break;
        case Plant::anothersSocketAtOwnSocket:
            ASSERT_TRUE(silent.listen(ownSocket));
            possible = ::chown(QFile::encodeName(ownSocket).constData(), 65534, 65534) == 0;
            break;
        }
        if (!possible) {
            std::printf("[ SKIPPED  ] %s: not possible here (%s)\n", c.name, std::strerror(errno));
            continue;
        }
        auto env = environment(root);
        if (c.lockFails) env = withoutLocks(env);
        QElapsedTimer clock;
        clock.start();
        QProcess *launched = launch(env, {QString::fromLatin1(link)});
        // Running once it listens on its own socket, a socket of the user's where the planted one was.
        EXPECT_TRUE(test::runUntil([&] { return isOwnSocketFile(ownSocket) || launched->state() != QProcess::Running; }, test::localRunLimit));
        const auto took = std::chrono::milliseconds(clock.elapsed());
        EXPECT_EQ(launched->state(), QProcess::Running) << "it ended: " << launched->readAll().toStdString();
        // Not the 30 s a launch gives a Pellix that takes its arguments to answer.
        EXPECT_LT(took, std::chrono::seconds(30));
        std::printf("[ RUNS     ] %s: %s after %lld ms\n", c.name, launched->state() == QProcess::Running ? "listening" : "ended",
                    static_cast<long long>(took.count()));
        test::spinFor(std::chrono::milliseconds(200));
        EXPECT_FALSE(silent.received.contains("never-for-another-program"))
            << "the planted socket was handed the link: " << silent.received.toStdString();
        EXPECT_EQ(probe(env), 0) << "a later launch did not reach the one that runs";
        EXPECT_EQ(launched->state(), QProcess::Running);
        EXPECT_FALSE(launched->readAll().contains("Handed over"));
    }
}
