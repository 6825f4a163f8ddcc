#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace pellix::tools {
class NotificationScheduler;
}

namespace pellix::app {

// The digest's announcement over the desktop's notification service: shown at once, and only
// when the service is there to show it. Apart from the root, so that its tests link this alone.
std::function<void(QString, QString, QString)> digestNotificationPoster(std::shared_ptr<tools::NotificationScheduler> notifications);

}  // namespace pellix::app
