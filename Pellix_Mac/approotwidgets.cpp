#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approottoolapproval.h"

#include "PellixWidgets_Mac/widgettraymenu.h"
#include "platform/clock.h"
#include "store/appgroupstoremigration.h"
#include "widgetdata/widgetappgroup.h"

namespace pellix::app {

void AppRoot::installWidgets() {
    widgetshost::WidgetRequestServices services;
    // Each request opens the shared store anew, so it sees only what was saved.
    services.openContainer = [] {
        return widgetdata::WidgetAppGroup::makeContainerOffThread(std::make_shared<store::LocalStoreFileManager>());
    };
    // The lock as the controller last published it; the app-group file is the user's to edit.
    services.lockState = [lock = std::weak_ptr<lock::AppLockController>(m_appLock)] {
        const auto controller = lock.lock();
        return controller ? controller->sharedState() : lock::AppLockSharedState{};
    };
    services.now = [clock = m_clock] { return clock->nowMs(); };
    // A widget's tap opens its application.
    m_widgets = std::make_unique<widgetshost::WidgetTrayMenu>(std::move(services), [this] { Q_EMIT raiseRequested(); });
    if (m_toolApproval && m_toolApproval->tray) m_toolApproval->tray->setContextMenu(m_widgets->menu());
    m_widgets->watchWakeAndClock();
    m_widgets->start();
}

}  // namespace pellix::app
