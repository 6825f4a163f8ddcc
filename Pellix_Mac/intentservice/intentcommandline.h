#pragma once

#include <QDBusConnection>
#include <QIODevice>
#include <QStringList>
#include <QTextStream>

#include <optional>

namespace pellix::intentservice {

// The command line's exit codes; refused also stands for a run that failed. noDesktop: a launch
// of the application where no window can open.
enum class CommandLineExit { ok = 0, refused = 1, usage = 2, unreachable = 3, noDesktop = 4 };

// Whether arguments (without the program name) ask for the command line rather than the app.
bool isIntentCommandLine(const QStringList &arguments);

// Whether arguments ask for the usage ("--help", "-h") or hold an option Pellix does not know:
// answered at once, with no display, no bus and no running Pellix.
bool isAnsweredAtOnce(const QStringList &arguments);
// The usage on out (0), or which option is unknown and the usage on err (2).
int answerAtOnce(const QStringList &arguments, QTextStream &out, QTextStream &err);

// Whether the application's windows can open here: a display is set (DISPLAY, WAYLAND_DISPLAY,
// Qt's -display among arguments), or a platform other than X11's is chosen (QT_QPA_PLATFORM,
// Qt's -platform among arguments).
bool hasDesktopSession(const QStringList &arguments);
// That Pellix needs a desktop session, on err; the exit code.
int answerNoDesktopSession(QTextStream &err);
// Where a display is set: whether the ones Qt would try, in its order, cannot be reached (the X
// server of DISPLAY or Qt's -display, the Wayland socket of WAYLAND_DISPLAY); then which, as the
// launch named them ("DISPLAY is “:99”"). Nothing when one answers or a platform needs none.
std::optional<QString> unreachableDisplay(const QStringList &arguments);
// That the display named cannot be reached, on err; the no-desktop exit code.
int answerUnreachableDisplay(const QString &named, QTextStream &err);

// With no session bus to use (DBUS_SESSION_BUS_ADDRESS empty and no user bus at
// $XDG_RUNTIME_DIR/bus), this process and what it starts are told there is none: libdbus would
// otherwise start a bus for the X display, with an accessibility bus and a keyring, that outlive
// Pellix. True when it did so.
bool refuseSessionBusAutolaunch();
// What is then missing, in one line.
inline constexpr const char *noSessionBusText =
    "No session bus: API keys cannot be saved this run, and notifications, computer use, calendars and contacts, "
    "requests from other programs and screen readers are unavailable.";

// Runs one "--run", "--ask", "--list" or "--entities" command against the running Pellix on
// bus: no window, no store. Values are read by the intent's declaration; "-" reads in.
// A run waits as long as it takes.
int runIntentCommandLine(const QStringList &arguments, std::optional<QDBusConnection> bus, QTextStream &out,
                         QTextStream &err, QIODevice &in);

}  // namespace pellix::intentservice
