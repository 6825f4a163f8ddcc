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

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <string_view>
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

// A socket is Pellix only once it answers the launch's greeting as the Pellix of the launch's
// data root: nothing else is handed the arguments (a sign-in link among them), and the launch
// does not wait on it for the answer it gives a Pellix that took them.
TEST_F(SingleInstanceTest, OnlyThisRootsPellixIsHandedTheArguments) {
    const QString identity = QStringLiteral("0123456789abcdef");
    const QByteArray link = "pellix://signin?token=for-pellix-alone";
    struct Heard {
        QByteArray bytes;
        int arguments = 0;
    };
    enum class Kind { silent, answersAtOnce, anotherRoot, linkToThisRoot, anothersSocket, thisRoot };
    struct Case {
        const char *name;
        Kind kind;
        bool handed;
    };
    const Case cases[] = {
        {"a socket that never answers", Kind::silent, false},
        {"a socket that answers anything at once", Kind::answersAtOnce, false},
        {"a Pellix of another data root", Kind::anotherRoot, false},
        {"a link to a Pellix of this root", Kind::linkToThisRoot, false},
        {"a Pellix of this root whose socket is another user's", Kind::anothersSocket, false},
        {"a Pellix of this root", Kind::thisRoot, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString at = dir.filePath(QStringLiteral("case-%1.socket").arg(n));
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere-%1").arg(n++));
        ASSERT_TRUE(QDir().mkpath(elsewhere) && QFile::setPermissions(elsewhere, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        Heard heard;
        QLocalServer plain;
        std::vector<std::unique_ptr<QLocalSocket>> peers;
        QObject::connect(&plain, &QLocalServer::newConnection, [&] {
            while (QLocalSocket *peer = plain.nextPendingConnection()) {
                peers.emplace_back(peer);
                if (c.kind == Kind::answersAtOnce) peer->write("ok\n{\"pellix\":\"0123456789abcdef\"}\n");
                QObject::connect(peer, &QLocalSocket::readyRead, [&, peer] { heard.bytes += peer->readAll(); });
            }
        });
        std::unique_ptr<SingleInstance> pellix;
        const auto pellixAt = [&](const QString &path, const QString &of) {
            pellix = std::make_unique<SingleInstance>(path, of);
            QObject::connect(pellix.get(), &SingleInstance::argumentsReceived, [&] { ++heard.arguments; });
            return pellix->listen();
        };
        bool possible = true;
        switch (c.kind) {
        case Kind::silent:
        case Kind::answersAtOnce: ASSERT_TRUE(plain.listen(at)); break;
        case Kind::anotherRoot: ASSERT_TRUE(pellixAt(at, QStringLiteral("fedcba9876543210"))); break;
        case Kind::linkToThisRoot:
            ASSERT_TRUE(pellixAt(QDir(elsewhere).filePath(QStringLiteral("pellix.socket")), identity));
            ASSERT_TRUE(QFile::link(pellix->socketPath(), at));
            break;
        case Kind::anothersSocket:
            ASSERT_TRUE(pellixAt(at, identity));
            possible = ::chown(QFile::encodeName(at).constData(), 65534, 65534) == 0;
            break;
        case Kind::thisRoot: ASSERT_TRUE(pellixAt(at, identity)); break;
        }
        if (!possible) {
            std::printf("[ SKIPPED  ] %s: not possible here\n", c.name);
            continue;
        }
        const auto started = std::chrono::steady_clock::now();
        auto handing = std::async(std::launch::async, [&] {
            SingleInstance later(at, identity);
            return later.handOff({QString::fromLatin1(link)}, 20000);
        });
        while (handing.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) pellix::test::spinFor(std::chrono::milliseconds(5));
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(handing.get(), c.handed);
        pellix::test::spinFor(std::chrono::milliseconds(50));
        EXPECT_EQ(heard.arguments, c.handed ? 1 : 0);
        EXPECT_FALSE(heard.bytes.contains("for-pellix-alone")) << heard.bytes.toStdString();
        // Not the 20 s given a Pellix that took the arguments to answer.
        EXPECT_LT(took, std::chrono::seconds(5));
    }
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
// root of its own, whatever socket its original announced, and its Pellix is not this root's.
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
        SingleInstance server(dir.filePath("app.socket"), SingleInstance::rootIdentity(root));
        QStringList received;
        QObject::connect(&server, &SingleInstance::argumentsReceived, [&](const QStringList &a) { received = a; });
        ASSERT_TRUE(server.listen());
        ASSERT_TRUE(holder->announce(server.socketPath()));
        EXPECT_EQ(outcome(launch), Launch::handedOff);
        EXPECT_TRUE(pellix::test::runUntil([&] { return !received.isEmpty(); }));
        EXPECT_EQ(received, QStringList{"pellix://open"});
        ASSERT_TRUE(holder->announce({}));
    }

    // A holder that does not listen, one whose socket never answers, and a Pellix of another
    // root at the name the holder wrote: the launch gives up, and none is handed the link.
    auto silent = later("link", std::chrono::milliseconds(300));
    EXPECT_EQ(outcome(silent), Launch::unanswered);
    QLocalServer mute;
    ASSERT_TRUE(mute.listen(dir.filePath("mute.socket")));
    ASSERT_TRUE(holder->announce(mute.fullServerName()));
    auto unheard = later("link", std::chrono::milliseconds(300));
    EXPECT_EQ(outcome(unheard), Launch::unanswered);
    ASSERT_TRUE(QDir().mkpath(dir.filePath("other")));
    SingleInstance other(dir.filePath("other.socket"), SingleInstance::rootIdentity(dir.filePath("other")));
    int heard = 0;
    QObject::connect(&other, &SingleInstance::argumentsReceived, [&] { ++heard; });
    ASSERT_TRUE(other.listen());
    ASSERT_TRUE(holder->announce(other.socketPath()));
    auto elsewhere = later("link", std::chrono::milliseconds(1500));
    EXPECT_EQ(outcome(elsewhere), Launch::unanswered);
    EXPECT_EQ(heard, 0) << "a Pellix of another root was handed the link";

    // The copy's lock file names the original's socket, and its claim the original's process.
    ASSERT_EQ(QProcess::execute("cp", {"-a", root, dir.filePath("copy")}), 0);
    DataRootLock copy(dir.filePath("copy"), false);
    EXPECT_EQ(SingleInstance::claim(copy, {}, false, std::chrono::milliseconds(300)), Launch::runs);
    EXPECT_EQ(copy.holdersSocket(), QString());
    EXPECT_TRUE(copy.hasClaim());

    // The holder ends before it listens: the waiting launch is the one.
    ASSERT_TRUE(holder->announce({}));
    auto next = later("link", std::chrono::seconds(20));
    EXPECT_TRUE(waits(next));
    holder.reset();
    EXPECT_EQ(outcome(next), Launch::runs);
}

// A data root that cannot be locked (a file system that keeps no locks, or a lock file that
// cannot be opened or is another user's) still runs once: its claim is taken by the first launch,
// a later one finds the first on the root's socket, hands its arguments over and ends, and gives
// up on a claimant whose socket never answers. A silent socket there holds nobody up while
// nobody has the claim.
TEST(SingleInstanceClaim, WhereTheRootCannotBeLockedTheClaimHoldsAndTheLaunchHandsOverToItsHolder) {
    using Launch = SingleInstance::Launch;
    QTemporaryDir dir;
    const PrivateRuntime runtime(dir.filePath("run"));
    ASSERT_TRUE(runtime.ok);

    enum class LockFile { plain, folder, anothers };
    struct Case {
        const char *name;
        DataRootLock::LockCall lock;
        LockFile lockFile;
    };
    const Case cases[] = {
        {"flock: ENOLCK", [](int, int) { errno = ENOLCK; return -1; }, LockFile::plain},
        {"flock: ENOSYS", [](int, int) { errno = ENOSYS; return -1; }, LockFile::plain},
        {"flock: EINVAL", [](int, int) { errno = EINVAL; return -1; }, LockFile::plain},
        {"the lock file cannot be opened", nullptr, LockFile::folder},
        {"the lock file is another user's, held", nullptr, LockFile::anothers},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = dir.filePath(QStringLiteral("root%1").arg(n++));
        ASSERT_TRUE(QDir().mkpath(root));
        pellix::platform::FileDescriptor anothers;
        if (c.lockFile == LockFile::folder) {
            ASSERT_TRUE(QDir().mkpath(QDir(root).filePath(DataRootLock::fileName)));
        }
        if (c.lockFile == LockFile::anothers) {
            anothers = pellix::platform::FileDescriptor(::open(QFile::encodeName(QDir(root).filePath(DataRootLock::fileName)).constData(),
                                                               O_RDWR | O_CREAT | O_CLOEXEC, 0600));
            ASSERT_EQ(::flock(anothers.get(), LOCK_EX | LOCK_NB), 0);
            if (::fchown(anothers.get(), 65534, 65534) != 0) {
                std::printf("[ SKIPPED  ] %s: not possible here\n", c.name);
                continue;
            }
        }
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

        // A silent socket at the root's socket, nobody holding the claim: the launch runs at once.
        {
            QLocalServer mute;
            ASSERT_TRUE(mute.listen(socket));
            const auto started = std::chrono::steady_clock::now();
            EXPECT_EQ(claim(false, std::chrono::seconds(20)).first, Launch::runs);
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        }

        // The first runs with the claim, unlocked, on the root's socket as the application listens.
        {
            DataRootLock firstLock(root, false, c.lock);
            ASSERT_EQ(SingleInstance::claim(firstLock, {}, false), Launch::runs);
            ASSERT_TRUE(firstLock.hasClaim());
            SingleInstance first(socket, SingleInstance::rootIdentity(root));
            QList<QStringList> received;
            QObject::connect(&first, &SingleInstance::argumentsReceived, [&](const QStringList &a) { received << a; });
            ASSERT_TRUE(first.listen());
            for (const bool handOffOnly : {false, true}) {
                EXPECT_EQ(claim(handOffOnly, std::chrono::seconds(20)).first, Launch::handedOff);
                ASSERT_TRUE(pellix::test::runUntil([&] { return !received.isEmpty(); }));
                EXPECT_EQ(received.takeFirst(), (QStringList{"pellix://open", "--new"}));
            }
        }

        // A claimant whose socket never answers.
        DataRootLock held(root, false, c.lock);
        ASSERT_EQ(SingleInstance::claim(held, {}, false), Launch::runs);
        QLocalServer mute;
        ASSERT_TRUE(mute.listen(socket));
        EXPECT_EQ(claim(false, std::chrono::milliseconds(300)).first, Launch::unanswered);
    }
}

// Where the lock call fails for some launches only (a lock service that was down and is back,
// as NFS's), the root's claim decides: a launch finds the claimant, locked or not, hands its
// arguments over once it listens, and a third launch reaches it too.
TEST(SingleInstanceClaim, WhereTheLockFailsForSomeLaunchesOnlyTheClaimDecides) {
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
        // A later launch's claim on a thread of its own, while this one serves.
        const auto later = [&](DataRootLock::LockCall call, const QStringList &arguments) {
            return std::async(std::launch::async, [&, call, arguments] {
                DataRootLock lock(root, false, call);
                return SingleInstance::claim(lock, arguments, false, std::chrono::seconds(20));
            });
        };
        const auto outcome = [](std::future<Launch> &f) {
            EXPECT_TRUE(pellix::test::runUntil([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
            return f.get();
        };

        DataRootLock firstLock(root, false, c.first);
        ASSERT_EQ(SingleInstance::claim(firstLock, {}, false), Launch::runs);
        ASSERT_EQ(firstLock.isHeld(), c.first == works);
        // Before the first listens: the later one waits for it, and hands over once it does.
        auto waiting = later(c.later, {"pellix://open"});
        pellix::test::spinFor(std::chrono::milliseconds(400));
        EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "it did not wait for the first";
        SingleInstance first(socket, SingleInstance::rootIdentity(root));
        QStringList received;
        QObject::connect(&first, &SingleInstance::argumentsReceived, [&](const QStringList &a) { received = a; });
        ASSERT_EQ(first.listenOrHandOff({}), Launch::runs);
        ASSERT_TRUE(first.isListening());
        if (firstLock.isHeld()) {
            ASSERT_TRUE(firstLock.announce(first.socketPath()));
        }
        ASSERT_TRUE(firstLock.announceRunner(first.socketPath()));
        EXPECT_EQ(outcome(waiting), Launch::handedOff);
        EXPECT_TRUE(pellix::test::runUntil([&] { return !received.isEmpty(); }));
        EXPECT_EQ(received, QStringList{"pellix://open"});
        // A third launch reaches it; a socket is never taken from it.
        received.clear();
        auto third = later(c.later, {"pellix://third"});
        EXPECT_EQ(outcome(third), Launch::handedOff);
        EXPECT_TRUE(pellix::test::runUntil([&] { return !received.isEmpty(); }));
        EXPECT_EQ(received, QStringList{"pellix://third"});
        SingleInstance again(socket, SingleInstance::rootIdentity(root));
        auto listening = std::async(std::launch::async, [&] { return again.listen(); });
        EXPECT_TRUE(pellix::test::runUntil([&] { return listening.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        EXPECT_FALSE(listening.get());
        EXPECT_TRUE(again.isAnswered());
    }

    // Launches that meet at the claim at the same moment, the lock failing for each: one takes
    // it, every other finds it held, trial after trial.
    const QString root = dir.filePath("together");
    ASSERT_TRUE(QDir().mkpath(root));
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(trial);
        constexpr int launches = 4;
        std::latch ready(launches), done(launches);
        std::atomic<int> taken = 0, held = 0;
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = 0; i < launches; ++i) {
            threads.emplace_back(QThread::create([&] {
                DataRootLock lock(root, false, failing);
                ready.arrive_and_wait();
                const DataRootLock::Claim claim = lock.claim(true);
                if (claim == DataRootLock::Claim::taken) ++taken;
                else if (claim == DataRootLock::Claim::heldHere) ++held;
                done.arrive_and_wait();  // the one that took it keeps it until every other has looked
            }));
            threads.back()->start();
        }
        for (auto &t : threads) ASSERT_TRUE(t->wait(20000));
        EXPECT_EQ(taken.load(), 1);
        EXPECT_EQ(held.load(), launches - 1);
        // Given up as its holder ends: the folder is left empty, free for the next.
        EXPECT_EQ(QDir(QDir(root).filePath(DataRootLock::claimName)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 0);
    }
}

// The root's claim is held only by the live process its entry names. An entry whose process is
// gone, whose id a later process reuses, that dates from before this computer's last start, that
// came with a copy of the root, that names nothing, or that is another user's, is cleared and the
// claim taken; a live process's holds (here, or on another computer, unless this process holds
// the lock that one would hold too); what else has the claim's name goes.
TEST(SingleInstanceClaim, AClaimIsHeldOnlyByTheLiveProcessItNames) {
    using Claim = DataRootLock::Claim;
    QTemporaryDir dir;
    const QString root = dir.filePath("root");
    ASSERT_TRUE(QDir().mkpath(root));
    const QString folder = QDir(root).filePath(DataRootLock::claimName);
    const DataRootLock::LockCall failing = [](int, int) {
        errno = ENOLCK;
        return -1;
    };
    const auto entries = [&] { return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System); };
    // This process's own entry, as the claim writes it, field by field.
    QStringList own;
    {
        DataRootLock lock(root, false, failing);
        ASSERT_EQ(lock.claim(true), Claim::taken);
        ASSERT_EQ(entries().size(), 1);
        own = entries().front().split(u'.');
        ASSERT_EQ(own.size(), 6) << entries().front().toStdString();
        EXPECT_EQ(own[3].toLongLong(), qint64(::getpid()));
    }
    EXPECT_TRUE(entries().isEmpty()) << "the claim was not given up";
    // A live process of the test's own, and its start time as the kernel gives it.
    QProcess sleeper;
    sleeper.start("sleep", {"60"});
    ASSERT_TRUE(sleeper.waitForStarted(5000));
    const auto cleanup = qScopeGuard([&] {
        sleeper.kill();
        sleeper.waitForFinished(5000);
    });
    QFile stat(QStringLiteral("/proc/%1/stat").arg(sleeper.processId()));
    ASSERT_TRUE(stat.open(QIODevice::ReadOnly));
    const QByteArray statLine = stat.readAll();
    const QString started = QString::fromLatin1(statLine.mid(statLine.lastIndexOf(')') + 2).split(' ').at(19));
    const auto entryOf = [&](int field, const QString &value) {
        QStringList e = own;
        e[3] = QString::number(sleeper.processId());
        e[4] = started;
        if (field >= 0) e[field] = value;
        return e.join(u'.');
    };

    enum class Put { entry, file, link };
    struct Case {
        const char *name;
        Put put;
        QString entry;
        bool lockWorks;
        Claim expected;
    };
    const std::vector<Case> cases = {
        {"a live process of this computer", Put::entry, entryOf(-1, {}), false, Claim::heldHere},
        {"a live process of this computer, the lock working", Put::entry, entryOf(-1, {}), true, Claim::heldHere},
        {"a process that is gone", Put::entry, entryOf(3, QStringLiteral("999999999")), false, Claim::taken},
        {"a process whose id a later one reuses", Put::entry, entryOf(4, QString::number(started.toULongLong() + 1)), false, Claim::taken},
        {"a process from before this computer's last start", Put::entry, entryOf(1, QStringLiteral("0123456789abcdef")), false, Claim::taken},
        {"a process of another computer", Put::entry, entryOf(0, QStringLiteral("0123456789abcdef")), false, Claim::heldElsewhere},
        {"a process of another computer, this one holding the lock", Put::entry, entryOf(0, QStringLiteral("0123456789abcdef")), true,
         Claim::taken},
        {"a process of another root (the root copied)", Put::entry, entryOf(5, QStringLiteral("12345")), false, Claim::taken},
        {"an entry that names nothing", Put::entry, QStringLiteral("left-by-hand"), false, Claim::taken},
        {"another user's entry naming a live process", Put::entry, entryOf(-1, {}), false, Claim::taken},
        {"a file at the claim's name", Put::file, {}, false, Claim::taken},
        {"a link at the claim's name", Put::link, {}, false, Claim::taken},
    };
    const QString target = dir.filePath("target");
    ASSERT_TRUE(QDir().mkpath(target));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto plant = [&] {
            if (QProcess::execute("rm", {"-rf", folder}) != 0) return false;
            if (c.put == Put::file) {
                QFile file(folder);
                return file.open(QIODevice::WriteOnly);
            }
            if (c.put == Put::link) return QFile::link(target, folder);
            QFile entry(QDir(folder).filePath(c.entry));
            if (!QDir().mkpath(folder) || !entry.open(QIODevice::WriteOnly)) return false;
            entry.close();
            return !std::string_view(c.name).starts_with("another user's") ||
                   ::chown(QFile::encodeName(entry.fileName()).constData(), 65534, 65534) == 0;
        };
        const auto lockFor = [&] {
            auto lock = std::make_unique<DataRootLock>(root, false, c.lockWorks ? nullptr : failing);
            EXPECT_EQ(lock->tryHold(), c.lockWorks);
            return lock;
        };
        if (!plant()) {
            std::printf("[ SKIPPED  ] %s: not possible here\n", c.name);
            continue;
        }
        auto lock = lockFor();
        EXPECT_EQ(lock->claim(true), c.expected);
        EXPECT_EQ(lock->hasClaim(), c.expected == Claim::taken);
        if (c.expected == Claim::taken) {
            EXPECT_EQ(entries().size(), 1) << entries().join(u' ').toStdString();
            lock.reset();
            EXPECT_TRUE(entries().isEmpty()) << entries().join(u' ').toStdString();
        } else {
            lock.reset();
            EXPECT_EQ(entries(), QStringList{c.entry}) << "the holder's entry went";
        }
        // Only looked at (a launch that only hands over): a live claimant holds, else nobody does.
        ASSERT_TRUE(plant());
        EXPECT_EQ(lockFor()->claim(false), c.expected == Claim::taken ? Claim::free : c.expected);
        EXPECT_TRUE(QDir(target).isEmpty()) << "written through the link";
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
