/*
 * Sets timers that end in a desktop notification sent over the session bus. setTimer asks the
 * scheduler whether notifications can be posted, then schedules one and reports the outcome as
 * JSON. The live scheduler arms a timer in this process; when it fires, it asks the server for its
 * capabilities and posts the notification from that reply. The answer to the tool call is
 * therefore given long before anything is shown.
 */
#include "tools/builtintimertool.h"

#include "text/json.h"
#include "toolsafety/toolresultjson.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>
#include <QUuid>
#include <QVariantMap>

#include <cstdio>

namespace pellix::tools {

using text::Json;

namespace {
// The service name doubles as the interface name in the calls below.
constexpr const char *service = "org.freedesktop.Notifications";
constexpr const char *path = "/org/freedesktop/Notifications";

// Notification bodies may carry a small markup; these three make any text read as itself.
QString notificationMarkupEscaped(QString text) {
    // The ampersand has to go first. Done last, it would turn the "&lt;" made from "<" into
    // "&amp;lt;".
    text.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    text.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    text.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return text;
}
}  // namespace

QCoro::Task<bool> FreedesktopNotificationScheduler::ensureAuthorization() {
    auto bus = QDBusConnection::sessionBus();
    // Nobody is asked for permission: being allowed means that the bus is connected and the
    // service name is registered on it now.
    co_return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(QString::fromLatin1(service));
}

QCoro::Task<std::optional<QString>> FreedesktopNotificationScheduler::schedule(QString identifier, QString title,
                                                                               QString body, double seconds) {
    if (!QDBusConnection::sessionBus().isConnected())
        co_return QStringLiteral("The desktop notification service is not reachable.");
    Q_UNUSED(identifier);
    // Whole milliseconds, so 1.5 seconds gives 1500. With this object as context, destroying the
    // scheduler drops its pending timers. The lambda copies the title and body, since the
    // coroutine has ended by then.
    QTimer::singleShot(qint64(seconds * 1000), this, [title, body] {
        auto bus = QDBusConnection::sessionBus();
        // The watcher has no parent and deletes itself once the reply is in.
        auto *asked = new QDBusPendingCallWatcher(
            bus.asyncCall(QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                         QString::fromLatin1(service), QStringLiteral("GetCapabilities"))));
        QObject::connect(asked, &QDBusPendingCallWatcher::finished, asked, [title, body](QDBusPendingCallWatcher *call) {
            call->deleteLater();
            // An error reply does not stop the notification. The server is then taken to read
            // markup, so the body is escaped.
            const QDBusPendingReply<QStringList> capabilities = *call;
            // The body is a label a model wrote: a server that reads markup in bodies gets it escaped.
            const bool markup = capabilities.isError() || capabilities.value().contains(QStringLiteral("body-markup"));
            QDBusMessage notify = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                                 QString::fromLatin1(service), QStringLiteral("Notify"));
            // The order is fixed by the Notify call: application, replaced id, icon, summary,
            // body, actions, hints, timeout. An id of 0 replaces no earlier notification, and -1
            // leaves the timeout to the server.
            notify << QStringLiteral("Pellix") << uint(0) << QString() << title
                   << (markup ? notificationMarkupEscaped(body) : body) << QStringList()
                   << QVariantMap{{QStringLiteral("sound-name"), QStringLiteral("message-new-instant")},
                                  {QStringLiteral("category"), QStringLiteral("TIMER")}}
                   << int(-1);
            // The reply is not awaited, so an error at this point reaches nobody.
            QDBusConnection::sessionBus().asyncCall(notify);
        });
    });
    // Success means that the timer is armed, not that the notification was shown.
    co_return std::nullopt;
}

namespace BuiltInTimerTool {

// There is no hour part: 59 gives "59s", 60 gives "1m 0s" and 3725 gives "62m 5s".
QString durationText(qint64 seconds) {
    if (seconds < 60) return QString::number(seconds % 60) + QLatin1Char('s');
    return QString::number(seconds / 60) + QStringLiteral("m ") + QString::number(seconds % 60) + QLatin1Char('s');
}

QCoro::Task<QString> setTimer(std::shared_ptr<NotificationScheduler> scheduler, qint64 seconds, QString label) {
    const QString duration = durationText(seconds);
    auto asking = scheduler->ensureAuthorization();
    const bool allowed = co_await std::move(asking);
    // Nothing has been scheduled at this point. The duration and label are returned so that the
    // model can say which timer failed.
    if (!allowed)
        co_return ToolResultJSON::encode(Json{{"status", "Timer not set"},
                                              {"error", "Notifications are not authorized. Enable notifications for "
                                                        "Pellix in Settings to use timers/reminders."},
                                              {"duration", duration.toStdString()},
                                              {"label", label.toStdString()}});
    // An empty label would make an empty notification body.
    const QString body = label.isEmpty() ? QStringLiteral("Your timer is done!") : label;
    // Zero, one and negative counts all wait one second.
    const double interval = seconds < 2 ? 1.0 : double(seconds);
    // A fresh UUID keeps two timers with the same label apart.
    const QString identifier = QStringLiteral("pellix_timer_") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    auto scheduling = scheduler->schedule(identifier, QStringLiteral("Pellix Timer"), body, interval);
    const auto failure = co_await std::move(scheduling);
    // A value here is the reason for failure; an empty optional means scheduled.
    if (failure) {
        std::fprintf(stderr, "[Pellix] Timer notification error: %s\n", qPrintable(*failure));
        co_return ToolResultJSON::encode(Json{{"status", "Timer not set"},
                                              {"error", failure->toStdString()},
                                              {"duration", duration.toStdString()},
                                              {"label", label.toStdString()}});
    }
    co_return ToolResultJSON::encode(
        Json{{"status", "Timer set"}, {"duration", duration.toStdString()}, {"label", label.toStdString()}});
}

}  // namespace BuiltInTimerTool
}  // namespace pellix::tools
