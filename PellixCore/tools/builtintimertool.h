#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace pellix::tools {

// Posts a notification after a delay. The desktop's notification service cannot schedule,
// so the live one keeps a timer while the application runs.
class NotificationScheduler {
public:
    virtual ~NotificationScheduler() = default;
    // Whether notifications may be posted at all (a notification service is there).
    virtual QCoro::Task<bool> ensureAuthorization() = 0;
    // Nothing when scheduled, else why not.
    virtual QCoro::Task<std::optional<QString>> schedule(QString identifier, QString title, QString body,
                                                         double seconds) = 0;
};

// org.freedesktop.Notifications on the session bus; the body is plain text, escaped where the
// server reads markup.
class FreedesktopNotificationScheduler final : public QObject, public NotificationScheduler {
public:
    using QObject::QObject;
    QCoro::Task<bool> ensureAuthorization() override;
    QCoro::Task<std::optional<QString>> schedule(QString identifier, QString title, QString body, double seconds) override;
};

namespace BuiltInTimerTool {
QString durationText(qint64 seconds);
QCoro::Task<QString> setTimer(std::shared_ptr<NotificationScheduler> scheduler, qint64 seconds, QString label);
}  // namespace BuiltInTimerTool

}  // namespace pellix::tools
