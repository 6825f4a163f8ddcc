#pragma once

#include <QString>

namespace pellix::budget {

// Names the two system background tasks. This desktop has no system task scheduler: features
// schedule their periodic work themselves, so registering and scheduling do nothing.
class BackgroundTaskManager {
public:
    BackgroundTaskManager();

    const QString refreshTaskId;
    const QString processingTaskId;

    void registerTasks() {}
    void scheduleAllTasks() {}
};

}  // namespace pellix::budget
