// The cloud agents' notification in dunst, a real notification server, on a private display
// and session bus (run-with-session-bus.sh): one notification, replaced by the next, closed by clear().
#include "cloudagents/agentslocalnotifier.h"
#include "computeruse/desktopsession.h"
#include "support/testsupport.h"
#include "text/json.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>

#include <gtest/gtest.h>

using namespace pellix;
using namespace std::chrono_literals;

namespace {

// Runs dunst's command-line client. If it does not finish within five seconds, or cannot start,
// the result is an empty array.
QByteArray dunstctl(const QStringList &args) {
    QProcess ctl;
    ctl.start(QStringLiteral("dunstctl"), args);
    if (!ctl.waitForFinished(5000)) return {};
    return ctl.readAllStandardOutput().trimmed();
}

// toInt() gives 0 for text that is not a number, so an empty answer also counts as 0.
int displayed() { return dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}).toInt(); }

// Summary and body of each notification in dunst's history.
QList<std::pair<QString, QString>> history() {
    QList<std::pair<QString, QString>> out;
    const auto json = text::parseJson(dunstctl({QStringLiteral("history")}));
    // dunst nests its answer: "data" is an array whose first item is the list of notifications,
    // and each field wraps its value in another "data". Output of another shape gives an empty
    // list.
    if (json && json->contains("data") && (*json)["data"].is_array() && !(*json)["data"].empty())
        for (const auto &n : (*json)["data"][0])
            out.append({QString::fromStdString(n["summary"]["data"].get<std::string>()),
                        QString::fromStdString(n["body"]["data"].get<std::string>())});
    return out;
}

}  // namespace

TEST(AgentsNotifierDunst, OneNotificationReplacedThenClosed) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run under run-with-session-bus.sh";
    test::DesktopSession session(test::DesktopSession::Bus::none);
    ASSERT_TRUE(session.ok()) << session.error().toStdString();
    cloudagents::AgentsLocalNotifier notifier;
    // The same call is repeated after dunst has started and must then return true, so the answer
    // follows the server's presence at the time of the call.
    EXPECT_FALSE(notifier.requestAuthorizationIfNeeded());
    test::await(notifier.somethingNew());  // no server: nothing, no failure

    QProcess dunst;
    dunst.start(QStringLiteral("dunst"), {});
    ASSERT_TRUE(dunst.waitForStarted(5000));
    // A started process has not yet claimed its name on the bus. Without this wait the next call
    // could still find no server.
    ASSERT_TRUE(test::runUntil([] {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value();
    }));
    EXPECT_TRUE(notifier.requestAuthorizationIfNeeded());

    test::await(notifier.somethingNew());
    ASSERT_TRUE(test::runUntil([] { return displayed() == 1; }, 10s));
    test::await(notifier.somethingNew());
    // That no second notification appears can only be shown by watching for a while, here one
    // second.
    EXPECT_FALSE(test::runUntil([] { return displayed() > 1; }, 1s));
    EXPECT_EQ(displayed(), 1);

    notifier.clear();
    ASSERT_TRUE(test::runUntil([] { return displayed() == 0; }, 10s));
    // Read after clear(), because dunst puts a notification into its history once it is closed.
    // One entry for two calls shows that the second replaced the first.
    const auto shown = history();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0], std::make_pair(QStringLiteral("Pellix"), QStringLiteral("You have new results")));
    dunst.terminate();
    if (!dunst.waitForFinished(3000)) dunst.kill();
}
