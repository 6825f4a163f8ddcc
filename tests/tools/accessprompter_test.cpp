// The consent question as a desktop notification with buttons, and the timer's notification,
// against a notification service on a private session bus (run-with-session-bus.sh), reached
// over its own connection.
#include "platform/defaults.h"
#include "support/testsupport.h"
#include "tools/builtintimertool.h"
#include "tools/personaldataaccess.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTimer>
#include <QVariantMap>

#include <gtest/gtest.h>

using namespace pellix::tools;
using pellix::test::await;

namespace {

// Answers each question the way the test scripts it: a button, a dismissal, or nothing.
class NotificationService final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // QDBusConnection is a handle to a shared connection, so the copy sends its signals over the
    // same connection that the object is registered on.
    explicit NotificationService(QDBusConnection bus) : m_bus(bus) {}
    QStringList capabilities = {"body", "actions"};
    QString reply;  // "allow", "deny", "dismiss", or empty: leave the question open
    QStringList actions;
    QString body;
    QList<uint> closedIds;
    // Ids start at 1, so 0 doubles as "nothing was shown yet".
    uint lastId = 0;

public Q_SLOTS:
    QStringList GetCapabilities() { return capabilities; }
    // Records what was asked and returns the id straight away; the scripted answer follows as a
    // signal, as with a real notification service.
    uint Notify(const QString &, uint, const QString &, const QString &, const QString &text, const QStringList &buttons,
                const QVariantMap &, int) {
        body = text;
        actions = buttons;
        const uint id = ++lastId;
        // The answer has to leave after this method returns: the caller learns the id from the
        // reply and cannot match a signal to its question before that.
        QTimer::singleShot(0, this, [this, id] {
            // Code 2 means "dismissed by the user" in the notification specification. The uint()
            // matters, since a plain int would be sent as another D-Bus type.
            if (reply == "dismiss") emitSignal("NotificationClosed", {id, uint(2)});
            else if (!reply.isEmpty()) emitSignal("ActionInvoked", {id, reply});
        });
        return id;
    }
    void CloseNotification(uint id) { closedIds << id; }

private:
    // Signals are built by hand because the class declares none and only its slots are exported.
    // Path and interface must match what SetUp() registers.
    void emitSignal(const char *name, const QVariantList &arguments) {
        auto signal = QDBusMessage::createSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications", name);
        signal.setArguments(arguments);
        m_bus.send(signal);
    }
    QDBusConnection m_bus;
};

class AccessPrompterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "needs a session bus (run-with-session-bus.sh)";
        ASSERT_TRUE(serviceBus.isConnected());
        // The object is registered before the name, so that a call finds it as soon as the name
        // has an owner.
        ASSERT_TRUE(serviceBus.registerObject("/org/freedesktop/Notifications", &service, QDBusConnection::ExportAllSlots));
        // Fails when another service on the bus already owns the name, so the test stops before
        // its questions could reach a real desktop.
        ASSERT_TRUE(serviceBus.registerService("org.freedesktop.Notifications"));
    }
    // The connection is dropped by name too: connectToBus() hands back an existing connection for
    // a known name, and the next test should start with a fresh one.
    void TearDown() override {
        serviceBus.unregisterService("org.freedesktop.Notifications");
        serviceBus.unregisterObject("/org/freedesktop/Notifications");
        QDBusConnection::disconnectFromBus("notification-service");
    }
    // True, false, or nothing when the question failed.
    std::optional<bool> ask(PersonalDataKind kind, std::stop_token stop = {}) {
        try {
            return await(prompter.ask(kind, stop));
        } catch (const std::exception &) {
            return std::nullopt;
        }
    }
    // Must come before service, which is built from it.
    QDBusConnection serviceBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "notification-service");
    NotificationService service{serviceBus};
    FreedesktopAccessPrompter prompter;
};

}  // namespace

TEST_F(AccessPrompterTest, ButtonsAnswerAndADismissalDecidesNothing) {
    service.reply = "allow";
    EXPECT_EQ(ask(PersonalDataKind::events), true);
    EXPECT_EQ(service.body, "Pellix would like to access your calendars.");
    // The list alternates key and label. Only the key, "allow" or "deny", comes back when a button
    // is pressed.
    EXPECT_EQ(service.actions, QStringList({"allow", "Allow", "deny", "Don’t Allow"}));
    service.reply = "deny";
    EXPECT_EQ(ask(PersonalDataKind::contacts), false);
    EXPECT_EQ(service.body, "Pellix would like to access your contacts.");

    // Through the consent: a dismissed question stores nothing, so the next call asks again.
    auto defaults = std::make_shared<pellix::platform::InMemoryDefaults>();
    // Puts the consent store in front of the same prompter, so that the stored decision can be
    // checked as well as the answer.
    PersonalDataAccess access(defaults, [this](PersonalDataKind kind, std::stop_token stop) {
        return prompter.ask(kind, stop);
    });
    service.reply = "dismiss";
    EXPECT_FALSE(await(access.hasFullAccess(PersonalDataKind::reminders)));
    EXPECT_FALSE(defaults->contains(PersonalDataAccess::key(PersonalDataKind::reminders)));
    service.reply = "allow";
    EXPECT_TRUE(await(access.hasFullAccess(PersonalDataKind::reminders)));
    EXPECT_EQ(defaults->stringValue("tools.access.reminders"), "fullAccess");
}

TEST_F(AccessPrompterTest, AStoppedCallTakesItsQuestionBack) {
    service.reply.clear();  // nobody answers
    std::stop_source stop;
    // The stop comes while ask() is waiting, because await runs the event loop that fires this
    // timer.
    QTimer::singleShot(200, [&] { stop.request_stop(); });
    EXPECT_EQ(ask(PersonalDataKind::events, stop.get_token()), std::nullopt);
    // ask() may return before the service has handled the request to close, so the loop spins
    // until the id arrives.
    ASSERT_TRUE(pellix::test::runUntil([&] { return !service.closedIds.isEmpty(); }));
    EXPECT_EQ(service.closedIds, QList<uint>{service.lastId});
}

TEST_F(AccessPrompterTest, NotificationsWithoutButtonsCannotAsk) {
    // Without "actions" the buttons cannot be shown. The scripted "allow" would answer any
    // question that got through, so an empty result shows that none did.
    service.capabilities = {"body"};
    service.reply = "allow";
    EXPECT_EQ(ask(PersonalDataKind::events), std::nullopt);
    EXPECT_EQ(service.lastId, 0u);  // nothing was shown
}

// A label the model wrote reads as itself: escaped for a server that reads markup, as it is for one that does not.
TEST_F(AccessPrompterTest, ATimersLabelIsNeverMarkup) {
    // With "body-markup" the characters &, < and > are escaped while the quotes stay; without it
    // the label must arrive unchanged, or the user would read "&lt;".
    const QString label = R"(Tea <img src="http://127.0.0.1:9/x"> & <b>biscuits</b>)";
    const struct {
        QStringList capabilities;
        QString shown;
    } cases[] = {
        {{"body", "body-markup"}, R"(Tea &lt;img src="http://127.0.0.1:9/x"&gt; &amp; &lt;b&gt;biscuits&lt;/b&gt;)"},
        {{"body"}, label},
    };
    FreedesktopNotificationScheduler scheduler;
    // One scheduler serves both cases, so it has to follow the capabilities as they change between
    // the two calls.
    for (const auto &c : cases) {
        service.capabilities = c.capabilities;
        // The delay is 0, but the notification may still come after schedule() returns. A higher
        // id marks the new one, so the body of the previous case is not read by mistake.
        const uint before = service.lastId;
        EXPECT_EQ(await(scheduler.schedule("timer", "Pellix Timer", label, 0)), std::nullopt);
        ASSERT_TRUE(pellix::test::runUntil([&] { return service.lastId > before; })) << c.capabilities.join(',').toStdString();
        EXPECT_EQ(service.body, c.shown) << c.capabilities.join(',').toStdString();
    }
}

#include "accessprompter_test.moc"
