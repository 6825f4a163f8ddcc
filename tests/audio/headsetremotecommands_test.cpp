/*
 * Tests the player over real D-Bus: each test gets its own dbus-daemon, the commands object
 * registers on a connection to it, and playerctl runs as a separate process against the same
 * address. The object answers from the test thread's event loop, so the tests wait by running that
 * loop, and a press is seen as a counter raised by the callback.
 */
#include "audio/headsetremotecommands.h"

#include "support/testbus.h"
#include "support/testsupport.h"

#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::audio;
using namespace pellix::test;
using namespace std::chrono_literals;

// The player on a private session bus, driven by playerctl as a desktop's media keys would.
class HeadsetTest : public ::testing::Test {
protected:
    void SetUp() override {
        daemon.setProgram("dbus-daemon");
        daemon.setArguments(sessionBusArguments());
        daemon.start();
        ASSERT_TRUE(daemon.waitForStarted(5000));
        // The first line the daemon prints is taken as the address, so a complete line has to be
        // there before anything can connect.
        ASSERT_TRUE(runUntil([&] { return daemon.canReadLine(); }, 5s));
        address = QString::fromUtf8(daemon.readLine().trimmed());
        bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "headset-test"));
        ASSERT_TRUE(bus->isConnected());
    }
    void TearDown() override {
        // Qt closes a named connection only when the last handle to it is gone, so ours goes
        // first, then the name, then the daemon.
        bus.reset();
        QDBusConnection::disconnectFromBus("headset-test");
        daemon.terminate();
        daemon.waitForFinished(5000);
    }

    // Runs playerctl while this thread's loop answers the bus; its output, trimmed.
    QString playerctl(const QStringList &args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", address);
        p.setProcessEnvironment(env);
        p.start("playerctl", args);
        // waitForFinished would block the loop that has to answer playerctl's calls, and each side
        // would wait for the other.
        EXPECT_TRUE(runUntil([&] { return p.state() == QProcess::NotRunning; }, 10s));
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    QProcess daemon;
    QString address;
    std::unique_ptr<QDBusConnection> bus;
};

TEST_F(HeadsetTest, EachCommandIsOnePressAndActivatingTwiceRegistersOnce) {
    int presses = 0;
    HeadsetRemoteCommands commands([&] { ++presses; }, *bus);
    commands.activate("first title");
    commands.activate("Pellix voice conversation");
    const QStringList players = playerctl({"-l"}).split('\n', Qt::SkipEmptyParts);
    // Dropping the first three dotted fields turns org.mpris.MediaPlayer2.pellix into pellix, the
    // short form playerctl prints.
    EXPECT_EQ(players, QStringList{HeadsetRemoteCommands::serviceName().section('.', 3)});
    EXPECT_EQ(playerctl({"-p", "pellix", "metadata", "xesam:title"}), "Pellix voice conversation");
    int expected = 0;
    for (const char *command : {"play-pause", "play", "pause"}) {
        playerctl({"-p", "pellix", command});
        ++expected;
        EXPECT_TRUE(runUntil([&] { return presses == expected; }, 3s)) << command;
    }
    // The wait above ends as soon as the count is reached, so a late extra press would show only
    // here.
    spinFor(200ms);
    EXPECT_EQ(presses, 3);
    playerctl({"-p", "pellix", "stop"});
    spinFor(200ms);
    EXPECT_EQ(presses, 3) << "stop is not a press";

    commands.deactivate();
    EXPECT_TRUE(playerctl({"-l"}).split('\n', Qt::SkipEmptyParts).filter("pellix").isEmpty());
}

TEST_F(HeadsetTest, ADroppedPlayerLeavesTheBus) {
    int presses = 0;
    {
        HeadsetRemoteCommands commands([&] { ++presses; }, *bus);
        commands.activate("Pellix voice conversation");
        ASSERT_FALSE(playerctl({"-l"}).isEmpty());
    }
    EXPECT_TRUE(playerctl({"-l"}).split('\n', Qt::SkipEmptyParts).filter("pellix").isEmpty());
    playerctl({"-p", "pellix", "play-pause"});
    spinFor(200ms);
    EXPECT_EQ(presses, 0);
}
