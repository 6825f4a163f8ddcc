// The application itself on an X server, a session bus and an accessibility bus of the test's own,
// read as a screen reader reads it: over AT-SPI, by the names a person hears.
#include "support/markedprocesses.h"
#include "support/privatexserver.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <signal.h>
#include <unistd.h>

using namespace pellix;
using namespace std::chrono_literals;

namespace {

// What one read of the tree gave.
struct Tree {
    QStringList applications;  // every application on the accessibility bus, by name
    QStringList names;         // the application's nodes, in tree order
    int nodes = 0;     // the application's own node among them
    bool done = false;  // the step asked for
    QString failure;  // the reader's own errors
};

std::string describe(const Tree &tree) {
    QStringList named;
    for (const QString &n : tree.names)
        if (!n.isEmpty() && !named.contains(n)) named << n;
    return QStringLiteral("applications [%1]; %2 nodes below Pellix; names [%3]%4")
        .arg(tree.applications.join(QStringLiteral(", ")))
        .arg(std::max(0, tree.nodes - 1))
        .arg(named.join(QStringLiteral(" | ")), tree.failure.isEmpty() ? QString() : QStringLiteral("; reader: ") + tree.failure)
        .toStdString();
}

class ScreenReader : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_FALSE(x.start().isEmpty()) << "no Xvfb";
        const QString busFolder = dir.filePath(QStringLiteral("bus"));
        for (const QString &folder : {dir.filePath(QStringLiteral("runtime")), busFolder, dir.filePath(QStringLiteral("home"))}) {
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        }
        // A session bus that names no service folder: nothing the system or the user installed
        // is started on it; the accessibility bus's launcher is started here by hand.
        QFile config(dir.filePath(QStringLiteral("session.conf")));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                    "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig><type>session</type>"
                                    "<listen>unix:dir=%1</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                    "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                                    "</policy></busconfig>\n")
                         .arg(busFolder)
                         .toUtf8());
        config.close();

        env = QProcessEnvironment::systemEnvironment();
        for (const char *gone : {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "QT_ACCESSIBILITY",
                                 "NO_AT_BRIDGE", "QT_QPA_PLATFORMTHEME", "PELLIX_HAND_OFF_ONLY", "LD_PRELOAD"})
            env.remove(QString::fromLatin1(gone));
        env.insert(QStringLiteral("DISPLAY"), x.display());
        env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("home/config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("home/share")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("home/cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
        // The launcher reads no desktop settings from a settings service.
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
        env.insert(mark.section(u'=', 0, 0), mark.section(u'=', 1));

        bus.setProcessEnvironment(env);
        bus.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        ASSERT_TRUE(bus.waitForStarted(5000));
        ASSERT_TRUE(test::runUntil([&] { return bus.canReadLine(); }, 10s)) << "the session bus gave no address";
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(bus.readLine().trimmed()));

        // The accessibility bus, with its registry started on it as the first reader asks.
        accessibilityBus.setProcessEnvironment(env);
        accessibilityBus.setProcessChannelMode(QProcess::ForwardedChannels);
        accessibilityBus.start(QStringLiteral(PELLIX_ATSPI_BUS_LAUNCHER), {QStringLiteral("--launch-immediately")});
        ASSERT_TRUE(accessibilityBus.waitForStarted(5000)) << "no " PELLIX_ATSPI_BUS_LAUNCHER;
    }

    void TearDown() override {
        if (app.state() != QProcess::NotRunning) {
            app.terminate();
            if (!app.waitForFinished(20000)) app.kill();
            app.waitForFinished(5000);
        }
        accessibilityBus.terminate();
        accessibilityBus.waitForFinished(3000);
        // Everything this test started, however deep: the processes whose environment carries its mark.
        for (int signal : {SIGTERM, SIGKILL}) {
            std::vector<pid_t> left = marked();
            for (const pid_t pid : left) ::kill(pid, signal);
            if (!test::runUntil([&] { return marked().empty(); }, 5s)) continue;
            break;
        }
        accessibilityBus.waitForFinished(3000);
        bus.waitForFinished(3000);
    }

    std::vector<pid_t> marked() const { return test::processesMarked(mark); }

    void launch() {
        auto appEnv = env;
        appEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        appEnv.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        // As a screen reader that is on asks of every application.
        appEnv.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        appEnv.insert(QStringLiteral("PELLIX_DATA_ROOT"), dir.filePath(QStringLiteral("data")));
        appEnv.insert(QStringLiteral("PELLIX_NO_KEYCHAIN_UI"), QStringLiteral("1"));
        app.setProcessEnvironment(appEnv);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(QStringLiteral(PELLIX_EXECUTABLE), {});
        ASSERT_TRUE(app.waitForStarted(5000));
    }

    // One read of Pellix's tree; step: what is done on it ("press:NAME", "enter:NAME").
    Tree read(const QString &step = {}) {
        QProcess reader;
        reader.setProcessEnvironment(env);
        QStringList arguments{QStringLiteral(PELLIX_APP_TEST_SOURCE_DIR "/tests/app/accessibletree.py"), QStringLiteral("Pellix")};
        if (!step.isEmpty()) arguments << step;
        reader.start(QStringLiteral(PELLIX_ATSPI_PYTHON), arguments);
        Tree tree;
        if (!reader.waitForStarted(5000) || !reader.waitForFinished(60000)) {
            reader.kill();
            reader.waitForFinished(5000);
            tree.failure = QStringLiteral("the reader did not end");
            return tree;
        }
        const QJsonObject read = QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
        if (read.isEmpty()) tree.failure = QString::fromUtf8(reader.readAllStandardError()).trimmed().right(400);
        for (const auto &e : read.value(QStringLiteral("errors")).toArray()) tree.failure += e.toString() + u' ';
        for (const auto &a : read.value(QStringLiteral("applications")).toArray()) tree.applications << a.toString();
        for (const auto &n : read.value(QStringLiteral("nodes")).toArray()) tree.names << n.toObject().value(QStringLiteral("name")).toString();
        tree.nodes = int(tree.names.size());
        tree.done = read.value(QStringLiteral("done")).toBool();
        return tree;
    }

    // Reads until the tree holds name (the bridge registers a window a moment after it shows).
    bool readsName(const QString &name, Tree &tree) {
        (void)test::runUntil([&] {
            tree = read();
            return tree.names.contains(name) || app.state() != QProcess::Running;
        }, 120s);
        return tree.names.contains(name);
    }

    QTemporaryDir dir;
    const QString mark = QStringLiteral("PELLIX_SCREEN_READER_MARK=") + dir.path();
    test::PrivateXServer x;
    QProcess bus, accessibilityBus, app;
    QProcessEnvironment env;
};

}  // namespace

// A fresh data root opens on the consent view: its buttons are read by their names, and the one
// a person presses there through the screen reader leads to the main window; its New Chat button,
// pressed so too, offers a default chat, which opens with its composer's send button.
TEST_F(ScreenReader, TheWindowsAreReadByTheNamesTheirControlsAreSpoken) {
    ASSERT_NO_FATAL_FAILURE(launch());
    Tree tree;
    const auto reads = [&](const QString &name) {
        const bool read = readsName(name, tree);
        EXPECT_TRUE(read) << "never read " << name.toStdString() << ": " << describe(tree) << "\n" << app.readAll().toStdString();
        return read;
    };
    const auto does = [&](const QString &step) {
        const Tree acted = read(step);
        EXPECT_TRUE(acted.done) << step.toStdString() << ": " << describe(acted);
        return acted.done;
    };
    if (!reads(QStringLiteral("I Understand & Agree"))) return;
    std::printf("[ READ     ] the consent view: %s\n", describe(tree).c_str());
    if (!does(QStringLiteral("press:I Understand & Agree")) || !reads(QStringLiteral("New Chat"))) return;
    if (!does(QStringLiteral("press:New Chat")) || !reads(QStringLiteral("Default Chat"))) return;
    if (!does(QStringLiteral("enter:Default Chat")) || !reads(QStringLiteral("Send"))) return;
    std::printf("[ READ     ] the main window with a chat: %s\n", describe(tree).c_str());
    EXPECT_FALSE(tree.names.contains(QStringLiteral("I Understand & Agree"))) << "the consent view stayed";
}
