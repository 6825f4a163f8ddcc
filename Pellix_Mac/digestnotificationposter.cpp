/*
 * Returns a callback that starts a main-thread task for each digest; the task waits for the
 * notification permission and schedules the notification only when that is granted, otherwise
 * ending silently.
 */
#include "Pellix_Mac/digestnotificationposter.h"

#include "async/taskhandle.h"
#include "tools/builtintimertool.h"

namespace pellix::app {

std::function<void(QString, QString, QString)> digestNotificationPoster(std::shared_ptr<tools::NotificationScheduler> notifications) {
    return [notifications](QString id, QString title, QString body) {
        async::spawnOnMain([=](std::stop_token) -> QCoro::Task<void> {
            const bool authorised = co_await notifications->ensureAuthorization();
            if (!authorised) co_return;
            co_await notifications->schedule(id, title, body, 0);
        });
    };
}

}  // namespace pellix::app
