/*
 * Sends the agents' notification as plain method calls on the session bus and remembers the id the
 * server gave it. somethingNew() passes that id back so that the next one takes its place, and
 * clear() takes the id out and closes the notification. The mutex guards only the id and is not
 * held while a reply is awaited.
 */
#include "cloudagents/agentslocalnotifier.h"

#include "cloudagents/agentscopy.h"

#include <QCoroDBusPendingCall>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace pellix::cloudagents {

namespace {
// Used as the interface name too, which is the same string.
constexpr const char *service = "org.freedesktop.Notifications";
constexpr const char *path = "/org/freedesktop/Notifications";

QDBusMessage call(const char *method) {
    return QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path), QString::fromLatin1(service),
                                          QString::fromLatin1(method));
}
}  // namespace

bool AgentsLocalNotifier::serverPresent() {
    auto bus = QDBusConnection::sessionBus();
    // The order of the tests matters: the bus interface may be null without a connection.
    return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(QString::fromLatin1(service));
}

QCoro::Task<void> AgentsLocalNotifier::somethingNew() {
    if (!serverPresent()) co_return;
    uint replaces = 0;
    {
        // Copied in a block of its own, so the lock is released before the coroutine suspends. An
        // id of 0 replaces nothing.
        std::lock_guard guard(m_lock);
        replaces = m_shown;
    }
    QDBusMessage notify = call("Notify");
    // The types must match the Notify signature exactly: the id is unsigned, the urgency hint a
    // byte (hence uchar), and the timeout a signed int, where -1 leaves it to the server.
    notify << QStringLiteral("Pellix") << replaces << QString() << AgentsCopy::notificationTitle() << AgentsCopy::notificationText()
           << QStringList() << QVariantMap{{QStringLiteral("suppress-sound"), true}, {QStringLiteral("urgency"), QVariant::fromValue(uchar(0))}}
           << int(-1);
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(notify);
    co_await pending;
    const QDBusPendingReply<uint> reply = pending;
    if (reply.isError()) co_return;  // dropped, not retried
    std::lock_guard guard(m_lock);
    m_shown = reply.value();
}

void AgentsLocalNotifier::clear() {
    uint shown = 0;
    {
        std::lock_guard guard(m_lock);
        shown = m_shown;
        // Zeroed under the same lock that read it, so a second clear() finds 0 and sends nothing.
        m_shown = 0;
    }
    if (!shown || !QDBusConnection::sessionBus().isConnected()) return;
    QDBusMessage close = call("CloseNotification");
    close << shown;
    QDBusConnection::sessionBus().asyncCall(close);
}

}  // namespace pellix::cloudagents
