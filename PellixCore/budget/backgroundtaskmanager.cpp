#include "budget/backgroundtaskmanager.h"

namespace pellix::budget {

BackgroundTaskManager::BackgroundTaskManager()
    : refreshTaskId(QStringLiteral(PELLIX_BUNDLE_ID) + QStringLiteral(".refresh")),
      processingTaskId(QStringLiteral(PELLIX_BUNDLE_ID) + QStringLiteral(".processing")) {}

BackgroundTaskManager &BackgroundTaskManager::shared() {
    static BackgroundTaskManager *instance = new BackgroundTaskManager();  // never released
    return *instance;
}

}  // namespace pellix::budget
