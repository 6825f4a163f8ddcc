// Whether the display a launch names can be reached, asked of a real X server (Xvfb) and of a
// socket standing where a compositor's would: the one Qt would try first that answers is enough.
#include "Pellix_Mac/intentservice/intentcommandline.h"
#include "support/privatexserver.h"
#include "support/testsupport.h"

#include <QFile>
#include <QLocalServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using pellix::intentservice::unreachableDisplay;

namespace {

// The variables the check reads, set for one case and put back after it.
class Variables {
public:
    // Asks whether each variable is set before reading it, because qgetenv gives an empty array
    // both for an unset variable and for an empty one, and the destructor has to tell them apart.
    Variables() {
        for (const char *name : names)
            saved.push_back(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    }
    // Pairs names[i] with saved[i]. As a destructor it also runs when a failed ASSERT returns
    // early from the test, so later tests find the environment as it was.
    ~Variables() {
        for (size_t i = 0; i < std::size(names); ++i)
            if (saved[i]) qputenv(names[i], *saved[i]);
            else qunsetenv(names[i]);
    }
    // Unsets the listed names before applying the values, so a case sees nothing of the one before
    // it. A name outside the list would be set but neither cleared nor restored. A null QString
    // becomes an empty value, which leaves the variable set.
    void set(const std::vector<std::pair<const char *, QString>> &values) {
        for (const char *name : names) qunsetenv(name);
        for (const auto &[name, value] : values) qputenv(name, value.toUtf8());
    }

private:
    static constexpr const char *names[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE", "XDG_RUNTIME_DIR",
                                            "DBUS_SESSION_BUS_ADDRESS"};
    // One entry per name, in the order of names; nullopt stands for a variable that was not set.
    std::vector<std::optional<QByteArray>> saved;
};

}  // namespace

// Runs one table twice, with both servers up and then with them gone, so a case that passed thanks
// to a live server has to change its answer in the second pass.
TEST(DisplayCheck, AServerThatAnswersIsEnoughAndOneThatIsGoneIsNamed) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    // Each check connects and leaves: the server must not reset as its last client goes.
    pellix::test::PrivateXServer xvfb;
    const QString x = xvfb.start();
    ASSERT_FALSE(x.isEmpty());
    QLocalServer compositor;
    // A bare listening socket that speaks no Wayland: accepting a connection is enough to count as
    // an answer.
    ASSERT_TRUE(compositor.listen(runtime.filePath(QStringLiteral("wayland-test"))));
    const QString runtimePath = runtime.path();

    Variables variables;
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, QString>> set;
        QStringList arguments;
        std::optional<QString> whileUp, onceGone;  // what the check says with the servers up, and once they ended
    };
    const QString xNamed = QStringLiteral("DISPLAY is \u201C") + x + QStringLiteral("\u201D");
    const QString waylandNamed = QStringLiteral("WAYLAND_DISPLAY is \u201Cwayland-test\u201D");
    // An expected nullopt means that a display was reached or none is needed. With DISPLAY at
    // :9999 and a Wayland session type, wayland-test is looked up in XDG_RUNTIME_DIR and answers;
    // once it is closed both are named, the compositor first. Without the session type
    // WAYLAND_DISPLAY is passed over, so :9999 is named even while the compositor listens.
    const Case cases[] = {
        {"X11 by default", {{"DISPLAY", x}}, {}, std::nullopt, xNamed},
        {"X11 asked for", {{"DISPLAY", x}, {"QT_QPA_PLATFORM", QStringLiteral("xcb")}}, {}, std::nullopt, xNamed},
        {"Qt's -display over DISPLAY", {{"DISPLAY", QStringLiteral(":9999")}}, {QStringLiteral("-display"), x}, std::nullopt,
         QStringLiteral("-display is \u201C") + x + QStringLiteral("\u201D")},
        {"a Wayland session, its compositor first",
         {{"DISPLAY", QStringLiteral(":9999")}, {"WAYLAND_DISPLAY", QStringLiteral("wayland-test")},
          {"XDG_SESSION_TYPE", QStringLiteral("wayland")}, {"XDG_RUNTIME_DIR", runtimePath}},
         {}, std::nullopt, waylandNamed + QStringLiteral(" and DISPLAY is \u201C:9999\u201D")},
        {"a Wayland session whose X11 still answers",
         {{"DISPLAY", x}, {"WAYLAND_DISPLAY", QStringLiteral("wayland-gone")}, {"XDG_SESSION_TYPE", QStringLiteral("wayland")},
          {"XDG_RUNTIME_DIR", runtimePath}},
         {}, std::nullopt, QStringLiteral("WAYLAND_DISPLAY is \u201Cwayland-gone\u201D and ") + xNamed},
        {"Wayland by its socket's path", {{"WAYLAND_DISPLAY", runtime.filePath(QStringLiteral("wayland-test"))}, {"QT_QPA_PLATFORM", QStringLiteral("wayland")}},
         {}, std::nullopt, QStringLiteral("WAYLAND_DISPLAY is \u201C") + runtime.filePath(QStringLiteral("wayland-test")) + QStringLiteral("\u201D")},
        {"X11 only, though a compositor answers",
         {{"WAYLAND_DISPLAY", QStringLiteral("wayland-test")}, {"XDG_RUNTIME_DIR", runtimePath}, {"DISPLAY", QStringLiteral(":9999")}},
         {}, QStringLiteral("DISPLAY is \u201C:9999\u201D"), QStringLiteral("DISPLAY is \u201C:9999\u201D")},
        {"a platform that needs no display", {{"DISPLAY", QStringLiteral(":9999")}, {"QT_QPA_PLATFORM", QStringLiteral("offscreen")}},
         {}, std::nullopt, std::nullopt},
        {"X11, then a platform that needs none", {{"DISPLAY", QStringLiteral(":9999")}, {"QT_QPA_PLATFORM", QStringLiteral("xcb;offscreen")}},
         {}, std::nullopt, std::nullopt},
    };
    // The order matters: nothing starts the servers again once the second pass has ended them.
    for (const bool up : {true, false}) {
        if (!up) {
            ASSERT_TRUE(xvfb.stop());
            compositor.close();
        }
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (up ? ", servers up" : ", servers gone"));
            variables.set(c.set);
            EXPECT_EQ(unreachableDisplay(c.arguments), up ? c.whileUp : c.onceGone);
        }
    }
}

// A launch with no session bus to use says so to libdbus, which would otherwise start one for the
// display; a bus set, or a user bus of this user's in the runtime folder, is left to be used.
TEST(DisplayCheck, OnlyALaunchWithNoBusToUseRefusesTheAutolaunchedOne) {
    QTemporaryDir runtime, empty, fileThere;
    ASSERT_TRUE(runtime.isValid() && empty.isValid() && fileThere.isValid());
    QLocalServer bus;
    ASSERT_TRUE(bus.listen(runtime.filePath(QStringLiteral("bus"))));
    // Opening for writing creates the file under the name the socket would have, so a check for
    // mere existence would take it for a bus.
    QFile notASocket(fileThere.filePath(QStringLiteral("bus")));
    ASSERT_TRUE(notASocket.open(QIODevice::WriteOnly));
    notASocket.close();
    // Also undoes what the function under test writes to DBUS_SESSION_BUS_ADDRESS, which would
    // otherwise stay for later tests in this process.
    Variables variables;
    // The address at /nowhere is left alone though nothing here listens on it. The last case sets
    // the variable to an empty value, which counts as no bus.
    const struct {
        const char *what;
        std::vector<std::pair<const char *, QString>> set;
        bool refused;
    } cases[] = {
        {"a bus set", {{"DISPLAY", QStringLiteral(":7")}, {"DBUS_SESSION_BUS_ADDRESS", QStringLiteral("unix:path=/nowhere")}}, false},
        {"a user bus in the runtime folder", {{"DISPLAY", QStringLiteral(":7")}, {"XDG_RUNTIME_DIR", runtime.path()}}, false},
        {"an empty runtime folder", {{"DISPLAY", QStringLiteral(":7")}, {"XDG_RUNTIME_DIR", empty.path()}}, true},
        {"a file that is no socket where the bus would be", {{"DISPLAY", QStringLiteral(":7")}, {"XDG_RUNTIME_DIR", fileThere.path()}}, true},
        {"no runtime folder", {{"DISPLAY", QStringLiteral(":7")}}, true},
        {"an empty address", {{"DISPLAY", QStringLiteral(":7")}, {"DBUS_SESSION_BUS_ADDRESS", QString()}}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        variables.set(c.set);
        // Read after the case is set and before the call, which may replace it. In the user bus
        // case it is empty and stays so: the call does not write the socket's address there.
        const QByteArray before = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        EXPECT_EQ(pellix::intentservice::refuseSessionBusAutolaunch(), c.refused);
        EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"), c.refused ? QByteArray("disabled:") : before);
    }
}
