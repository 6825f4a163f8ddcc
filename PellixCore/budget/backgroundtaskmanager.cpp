#include "budget/backgroundtaskmanager.h"

namespace pellix::budget {

BackgroundTaskManager::BackgroundTaskManager()
    : refreshTaskId(QStringLiteral(PELLIX_BUNDLE_ID) + QStringLiteral(".refresh")),
      processingTaskId(QStringLiteral(PELLIX_BUNDLE_ID) + QStringLiteral(".processing")) {}

}  // namespace pellix::budget
