#include "Pellix_Mac/shell/singleinstance.h"
#include "support/testsupport.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <gmock/gmock.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

using pellix::shell::DataRootLock;
using pellix::shell::SingleInstance;
using ::testing::ElementsAre;

namespace {

// A runtime folder of the test's own for the sockets, named by XDG_RUNTIME_DIR while it lives.
struct PrivateRuntime {
    explicit PrivateRuntime(QString folder) : path(std::move(folder)) {
        ok = QDir().mkpath(path) && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(path));
    }
    ~PrivateRuntime() { qunsetenv("XDG_RUNTIME_DIR"); }
    QString path;
    bool ok = false;
};

class SingleInstanceTest : public ::testing::Test {
protected:
    // handOff blocks, so the later launch runs on a thread of its own while this one serves.
    bool handOffFromAnotherProcess(const QStringList &arguments) {
        auto result = std::async(std::launch::async, [this, arguments] {
            SingleInstance later(path);
            return later.handOff(arguments);
        });
        while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
            pellix::test::spinFor(std::chrono::milliseconds(5));
        return result.get();
    }
    QTemporaryDir dir;
    QString path = dir.filePath("app.socket");
};

}  // namespace

TEST_F(SingleInstanceTest, ALaterLaunchHandsItsArgumentsToTheRunningOne) {
    SingleInstance first(path);
    ASSERT_TRUE(first.listen());
    QList<QStringList> received;
    QObject::connect(&first, &SingleInstance::argumentsReceived, [&](const QStringList &a) { received << a; });
    EXPECT_TRUE(handOffFromAnotherProcess({"pellix://pair?code=1", "--flag"}));
    ASSERT_TRUE(pellix::test::runUntil([&] { return !received.isEmpty(); }));
    EXPECT_THAT(received.front(), ElementsAre("pellix://pair?code=1", "--flag"));
}

TEST_F(SingleInstanceTest, WithNobodyRunningTheLaunchStaysAndItsSocketIsTheUsersAlone) {
    SingleInstance lone(path);
    EXPECT_FALSE(lone.handOff({"x"}, 200));
    ASSERT_TRUE(lone.listen());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "no access for group or others";
}

TEST_F(SingleInstanceTest, ASocketLeftByADeadProcessIsReplaced) {
    {
        SingleInstance crashed(path);
        ASSERT_TRUE(crashed.listen());
    }
    QFile stale(path);
    if (!stale.exists()) {  // closing removed it: leave a plain file in its place
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.close();
    }
    SingleInstance next(path);
    EXPECT_TRUE(next.listen());
}

TEST_F(SingleInstanceTest, MalformedMessagesAreDroppedWithoutArguments) {
    SingleInstance first(path);
    ASSERT_TRUE(first.listen());
    int received = 0;
    QObject::connect(&first, &SingleInstance::argumentsReceived, [&] { ++received; });
    auto sent = std::async(std::launch::async, [this] {
        QLocalSocket socket;
        socket.connectToServer(path);
        if (!socket.waitForConnected(2000)) return false;
        socket.write("{\"not\":\"a list\"}\n");
        socket.waitForBytesWritten(2000);
        socket.waitForDisconnected(2000);
        return true;
    });
    while (sent.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        pellix::test::spinFor(std::chrono::milliseconds(5));
    EXPECT_TRUE(sent.get());
    pellix::test::spinFor(std::chrono::milliseconds(30));
    EXPECT_EQ(received, 0);
}

// One socket per data root: every name of one folder (a link, "..", a bind mount) gives the
// same, every other folder its own, and a folder that cannot be looked at none.
TEST(SingleInstanceSocketName, EveryNameOfOneFolderGivesItsSocket) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("a/support")) && QDir().mkpath(dir.filePath("b/support")));
    const QString a = dir.filePath("a/support");
    const QString name = SingleInstance::socketName(a);
    EXPECT_TRUE(name.startsWith(u"pellix-app-") && name.endsWith(u".socket")) << name.toStdString();
    ASSERT_TRUE(QFile::link(dir.filePath("a"), dir.filePath("link")));
    QStringList same = {a + "/", dir.filePath("b/../a/support"), dir.filePath("link/support")};
    const QString bound = dir.filePath("bound");
    const bool mounted = QDir().mkpath(bound) && QProcess::execute("mount", {"--bind", dir.filePath("a"), bound}) == 0;
    const auto unmount = qScopeGuard([&] {
        if (mounted) QProcess::execute("umount", {bound});
    });
    if (mounted) same << bound + "/support";
    else std::printf("[ SKIPPED  ] a bind mount: not possible here\n");
    for (const QString &path : same) EXPECT_EQ(SingleInstance::socketName(path).toStdString(), name.toStdString()) << path.toStdString();
    EXPECT_NE(SingleInstance::socketName(dir.filePath("b/support")).toStdString(), name.toStdString());
    EXPECT_EQ(SingleInstance::socketName(dir.filePath("missing")).toStdString(), "");
}

// A launch that finds its data root held, by any name of the folder, never runs beside the
// holder: it waits while the holder starts and hands over once it listens, runs once the holder
// ends before that, and gives up on a holder that never answers. A copy of the data root is a
// root of its own, whatever socket its original announced.
TEST(SingleInstanceClaim, ALaunchOnAHeldDataRootWaitsForTheHolder) {
    using Launch = SingleInstance::Launch;
    QTemporaryDir dir;
    const QString root = dir.filePath("root");
    auto holder = std::make_unique<DataRootLock>(root, true);
    ASSERT_EQ(SingleInstance::claim(*holder, {}, false), Launch::runs);
    ASSERT_TRUE(holder->isHeld());
    ASSERT_TRUE(QFile::link(root, dir.filePath("link")));
    const auto later = [&](const char *name, std::chrono::milliseconds patience) {
        return std::async(std::launch::async, [path = dir.filePath(name), patience] {
            DataRootLock lock(path, false);
            return SingleInstance::claim(lock, {"pellix://open"}, false, patience);
        });
    };
    const auto waits = [](std::future<Launch> &f) {
        pellix::test::spinFor(std::chrono::milliseconds(400));
        return f.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
    };
    const auto outcome = [](std::future<Launch> &f) {
        EXPECT_TRUE(pellix::test::runUntil([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return f.get();
    };

    // Between the lock and the listen.
    for (const char *name : {"root", "link", "link/../root"}) {
        SCOPED_TRACE(name);
        auto launch = later(name, std::chrono::seconds(20));
        EXPECT_TRUE(waits(launch)) << "it did not wait for the holder";
        SingleInstance server(dir.filePath("app.socket"));
        QStringList received;
        QObject::connect(&server, &SingleInstance::argumentsReceived, [&](const QStringList &a) { received = a; });
        ASSERT_TRUE(server.listen());
        ASSERT_TRUE(holder->announce(server.socketPath()));
        EXPECT_EQ(outcome(launch), Launch::handedOff);
        EXPECT_TRUE(pellix::test::runUntil([&] { return !received.isEmpty(); }));
        EXPECT_EQ(received, QStringList{"pellix://open"});
        ASSERT_TRUE(holder->announce({}));
    }

    // A holder that does not listen, or one that takes the arguments and never answers.
    auto silent = later("link", std::chrono::milliseconds(300));
    EXPECT_EQ(outcome(silent), Launch::unanswered);
    QLocalServer mute;
    ASSERT_TRUE(mute.listen(dir.filePath("mute.socket")));
    ASSERT_TRUE(holder->announce(mute.fullServerName()));
    auto unheard = later("link", std::chrono::milliseconds(300));
    EXPECT_EQ(outcome(unheard), Launch::unanswered);

    // The copy's lock file names the original's socket.
    ASSERT_EQ(QProcess::execute("cp", {"-a", root, dir.filePath("copy")}), 0);
    DataRootLock copy(dir.filePath("copy"), false);
    EXPECT_EQ(SingleInstance::claim(copy, {}, false, std::chrono::milliseconds(300)), Launch::runs);
    EXPECT_EQ(copy.holdersSocket(), QString());

    // The holder ends before it listens: the waiting launch is the one.
    ASSERT_TRUE(holder->announce({}));
    auto next = later("link", std::chrono::seconds(20));
    EXPECT_TRUE(waits(next));
    holder.reset();
    EXPECT_EQ(outcome(next), Launch::runs);
}

// A data root that cannot be locked (a file system that keeps no locks, or a lock file that
// cannot be opened) still runs once: the later launch finds the first on the socket named by the
// folder, hands its arguments over and ends; it runs unlocked only when nobody listens there, and
// gives up on one that takes them and never answers.
TEST(SingleInstanceClaim, WhereTheRootCannotBeLockedTheLaunchHandsOverToTheOneListening) {
    using Launch = SingleInstance::Launch;
    QTemporaryDir dir;
    const PrivateRuntime runtime(dir.filePath("run"));
    ASSERT_TRUE(runtime.ok);

    struct Case {
        const char *name;
        DataRootLock::LockCall lock;
        bool lockFileIsAFolder;
    };
    const Case cases[] = {
        {"flock: ENOLCK", [](int, int) { errno = ENOLCK; return -1; }, false},
        {"flock: ENOSYS", [](int, int) { errno = ENOSYS; return -1; }, false},
        {"flock: EINVAL", [](int, int) { errno = EINVAL; return -1; }, false},
        {"the lock file cannot be opened", nullptr, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = dir.filePath(QStringLiteral("root%1").arg(n++));
        ASSERT_TRUE(QDir().mkpath(root));
        if (c.lockFileIsAFolder) ASSERT_TRUE(QDir().mkpath(QDir(root).filePath(DataRootLock::fileName)));
        const QString socket = SingleInstance::socketPathFor(root);
        ASSERT_TRUE(socket.startsWith(runtime.path)) << socket.toStdString();
        const auto claim = [&](bool handOffOnly, std::chrono::milliseconds patience) {
            auto launch = std::async(std::launch::async, [&, handOffOnly, patience] {
                DataRootLock lock(root, false, c.lock);
                const Launch launched = SingleInstance::claim(lock, {"pellix://open", "--new"}, handOffOnly, patience);
                return std::pair(launched, lock.isHeld());
            });
            EXPECT_TRUE(pellix::test::runUntil(
                [&] { return launch.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
            return launch.get();
        };

        // Nobody runs yet: this launch is the first, unlocked; a launch that only hands over ends.
        EXPECT_EQ(claim(false, std::chrono::seconds(20)), std::pair(Launch::runs, false));
        EXPECT_EQ(claim(true, std::chrono::seconds(20)), std::pair(Launch::notHandedOff, false));

        // The first runs, unlocked, on the root's socket as the application listens.
        {
            SingleInstance first(socket);
            QList<QStringList> received;
            QObject::connect(&first, &SingleInstance::argumentsReceived, [&](const QStringList &a) { received << a; });
            ASSERT_TRUE(first.listen());
            for (const bool handOffOnly : {false, true}) {
                EXPECT_EQ(claim(handOffOnly, std::chrono::seconds(20)).first, Launch::handedOff);
                ASSERT_TRUE(pellix::test::runUntil([&] { return !received.isEmpty(); }));
                EXPECT_EQ(received.takeFirst(), (QStringList{"pellix://open", "--new"}));
            }
        }

        // One that takes the arguments and never answers.
        QLocalServer mute;
        ASSERT_TRUE(mute.listen(socket));
        EXPECT_EQ(claim(false, std::chrono::milliseconds(300)).first, Launch::unanswered);
    }
}

// Where the lock call fails for some launches only (a lock service that was down and is back,
// as NFS's), the root's own socket decides: a launch finds an instance that answers there,
// locked or not, and hands its arguments over; launches that meet at the socket at once leave
// one listening; a socket is never taken from an instance that answers on it.
TEST(SingleInstanceClaim, WhereTheLockFailsForSomeLaunchesOnlyTheSocketDecides) {
    using Launch = SingleInstance::Launch;
    QTemporaryDir dir;
    const PrivateRuntime runtime(dir.filePath("run"));
    ASSERT_TRUE(runtime.ok);
    const DataRootLock::LockCall failing = [](int, int) {
        errno = ENOLCK;
        return -1;
    };
    const DataRootLock::LockCall works = nullptr;
    struct Case {
        const char *name;
        DataRootLock::LockCall first, later;
    };
    const Case cases[] = {
        {"the lock fails for the first launch, then works", failing, works},
        {"the lock works for the first launch, then fails", works, failing},
        {"the lock fails for both", failing, failing},
        {"the lock works for both", works, works},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = dir.filePath(QStringLiteral("root%1").arg(n++));
        ASSERT_TRUE(QDir().mkpath(root));
        const QString socket = SingleInstance::socketPathFor(root);
        // A launch's claim on a thread of its own, while this one serves; its lock lives on.
        const auto claim = [&](DataRootLock &lock, const QStringList &arguments) {
            auto launch = std::async(std::launch::async, [&] { return SingleInstance::claim(lock, arguments, false, std::chrono::seconds(20)); });
            EXPECT_TRUE(pellix::test::runUntil([&] { return launch.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
            return launch.get();
        };
        const auto startRunning = [&](DataRootLock &lock, SingleInstance &instance) {
            ASSERT_EQ(claim(lock, {}), Launch::runs);
            ASSERT_EQ(instance.listenOrHandOff({}), Launch::runs);
            ASSERT_TRUE(instance.isListening());
            if (lock.isHeld()) ASSERT_TRUE(lock.announce(instance.socketPath()));
        };

        // The first runs and listens; the later one's claim finds it.
        {
            DataRootLock firstLock(root, false, c.first);
            SingleInstance first(socket);
            QStringList received;
            QObject::connect(&first, &SingleInstance::argumentsReceived, [&](const QStringList &a) { received = a; });
            ASSERT_NO_FATAL_FAILURE(startRunning(firstLock, first));
            DataRootLock laterLock(root, false, c.later);
            EXPECT_EQ(claim(laterLock, {"pellix://open"}), Launch::handedOff);
            EXPECT_TRUE(pellix::test::runUntil([&] { return !received.isEmpty(); }));
            EXPECT_EQ(received, QStringList{"pellix://open"});
        }

        // Both claims come before either listens (two locks that work cannot: the later one waits
        // for the holder): the later one to listen hands over to the first.
        if (c.first == works && c.later == works) continue;
        {
            DataRootLock firstLock(root, false, c.first);
            auto laterLock = std::make_unique<DataRootLock>(root, false, c.later);
            SingleInstance first(socket), later(socket);
            QStringList received;
            QObject::connect(&first, &SingleInstance::argumentsReceived, [&](const QStringList &a) { received = a; });
            EXPECT_EQ(claim(firstLock, {}), Launch::runs);
            EXPECT_EQ(claim(*laterLock, {"pellix://open"}), Launch::runs);
            ASSERT_EQ(first.listenOrHandOff({}), Launch::runs);
            auto handing = std::async(std::launch::async, [&] { return later.listenOrHandOff({"pellix://open"}, std::chrono::seconds(20)); });
            EXPECT_TRUE(pellix::test::runUntil([&] { return handing.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
            EXPECT_EQ(handing.get(), Launch::handedOff);
            EXPECT_FALSE(later.isListening());
            EXPECT_TRUE(pellix::test::runUntil([&] { return !received.isEmpty(); }));
            EXPECT_EQ(received, QStringList{"pellix://open"});
            // The launch that handed over ends; the first still has its socket, and a third
            // launch reaches it.
            laterLock.reset();
            DataRootLock thirdLock(root, false, c.later);
            received.clear();
            EXPECT_EQ(claim(thirdLock, {"pellix://third"}), Launch::handedOff);
            EXPECT_TRUE(pellix::test::runUntil([&] { return !received.isEmpty(); }));
            EXPECT_EQ(received, QStringList{"pellix://third"});
        }
    }

    // Launches that meet at the socket at the same moment: one listens, every other finds it
    // answering, trial after trial.
    const QString socket = SingleInstance::socketPathFor(dir.filePath("root0"));
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(trial);
        constexpr int launches = 3;
        std::latch ready(launches), done(launches);
        std::atomic<int> listening = 0, answered = 0;
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = 0; i < launches; ++i) {
            threads.emplace_back(QThread::create([&] {
                SingleInstance instance(socket);
                ready.arrive_and_wait();
                if (instance.listen()) ++listening;
                else if (instance.isAnswered()) ++answered;
                done.arrive_and_wait();  // the one listening stays until every other has asked
            }));
            threads.back()->start();
        }
        for (auto &t : threads) ASSERT_TRUE(t->wait(20000));
        EXPECT_EQ(listening.load(), 1);
        EXPECT_EQ(answered.load(), launches - 1);
    }
}

// What the data root names is asked only when it is a socket of this user's in a folder of this
// user's alone, through both files that name one: the holder's lock file and the runner file.
TEST(SingleInstanceClaim, OnlyASocketOfTheUsersOwnIsTakenFromTheDataRoot) {
    QTemporaryDir dir;
    const QString root = dir.filePath("root");
    DataRootLock lock(root, true);
    ASSERT_TRUE(lock.tryHold());
    const auto folder = [&](const char *name, QFile::Permissions mode) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(QDir().mkpath(path) && QFile::setPermissions(path, mode));
        return path;
    };
    const auto owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QString own = folder("own", owner);
    const QString open = folder("open", owner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    ASSERT_TRUE(QFile::link(own, dir.filePath("link")));
    std::vector<std::unique_ptr<QLocalServer>> servers;
    const auto socketIn = [&](const QString &in, const char *name) {
        servers.push_back(std::make_unique<QLocalServer>());
        EXPECT_TRUE(servers.back()->listen(QDir(in).filePath(name)));
        return servers.back()->fullServerName();
    };
    QFile plain(QDir(own).filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();

    struct Case {
        const char *name;
        QString path;
        bool trusted;
    };
    std::vector<Case> cases = {
        {"a socket of ours in a folder of ours", socketIn(own, "good.socket"), true},
        {"a socket in a folder open to others", socketIn(open, "open.socket"), false},
        {"a socket reached through a linked folder", dir.filePath("link/") + QFileInfo(socketIn(own, "linked.socket")).fileName(), false},
        {"a regular file", plain.fileName(), false},
        {"a path that names nothing", QDir(own).filePath("gone.socket"), false},
        {"a relative path", QStringLiteral("own/good.socket"), false},
    };
    const QString anothers = socketIn(own, "anothers.socket");
    if (::chown(QFile::encodeName(anothers).constData(), 65534, 65534) == 0) cases.push_back({"another user's socket", anothers, false});
    else std::printf("[ SKIPPED  ] another user's socket: not possible here\n");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString expected = c.trusted ? c.path : QString();
        ASSERT_TRUE(lock.announce(c.path));
        EXPECT_EQ(lock.holdersSocket(), expected);
        ASSERT_TRUE(lock.announceRunner(c.path));
        EXPECT_EQ(lock.runnersSocket(), expected);
    }

    // The runner file is the user's alone, and one that is a link is not followed.
    const QString runner = QDir(root).filePath(DataRootLock::runnerFileName);
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(runner).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const QString elsewhere = dir.filePath("elsewhere");
    {
        QFile f(elsewhere);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QFile::encodeName(cases.front().path) + '\n');
    }
    ASSERT_TRUE(QFile::remove(runner) && QFile::link(elsewhere, runner));
    EXPECT_EQ(lock.runnersSocket(), QString());
}
