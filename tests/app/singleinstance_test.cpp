#include "Pellix_Mac/shell/singleinstance.h"
#include "support/testsupport.h"

#include <QDir>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <gmock/gmock.h>

#include <sys/stat.h>

#include <future>
#include <thread>

using pellix::shell::SingleInstance;
using ::testing::ElementsAre;

namespace {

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

// One socket per data root: spellings of one folder share it, every other folder has its own,
// and the default root keeps the name earlier builds listened on.
TEST(SingleInstanceSocketName, EachDataRootHasASocketOfItsOwn) {
    EXPECT_EQ(SingleInstance::socketName({}), QStringLiteral("pellix-app.socket"));
    const QString a = SingleInstance::socketName(QStringLiteral("/srv/pellix/a"));
    EXPECT_TRUE(a.startsWith(u"pellix-app-") && a.endsWith(u".socket")) << a.toStdString();
    for (const char *same : {"/srv/pellix/a/", "/srv/pellix/./a", "/srv/pellix/b/../a", "//srv/pellix/a"})
        EXPECT_EQ(SingleInstance::socketName(QString::fromLatin1(same)), a) << same;
    for (const char *other : {"/srv/pellix/b", "/srv/pellix/a2", "/srv/pellix", "/srv/pellix/A"})
        EXPECT_NE(SingleInstance::socketName(QString::fromLatin1(other)), a) << other;
    // A relative root is the folder it names from where Pellix starts.
    EXPECT_EQ(SingleInstance::socketName(QStringLiteral("rel")), SingleInstance::socketName(QDir::current().filePath(QStringLiteral("rel"))));
}
