/*
 * Wires up the launch services in a fixed order, then awaits the due agents and the digest. Folder
 * notifications and the price refresh run as tasks of their own, so neither holds up the launch.
 */
#include "Pellix_Mac/shell/launchwork.h"

#include "async/taskhandle.h"

namespace pellix::shell {

void handleFolderChange(const LaunchServices &services, const QString &path) {
    if (!services.runAgentsBoundTo) return;
    // The callable and the path are copied into the closure, because the references passed in need
    // not last as long as the task.
    async::spawnOnMain([run = services.runAgentsBoundTo, path](std::stop_token) -> QCoro::Task<void> {
        co_await run(path);
    });
}

QCoro::Task<void> runLaunchWork(LaunchServices services, AppStartup &startup, AppNotificationCenter &center) {
    services.repairModelSelection();
    // The hook is set before the key that fires the kill switch is registered. It holds center by
    // reference, so center must outlive it.
    services.setKillSwitchHook([&center] { center.post(AppNotifications::computerUseKillSwitch); });
    services.registerHotKey(HotKeyID::killSwitch, LaunchKeys::periodKey, LaunchKeys::optionCommand,
                            services.fireKillSwitch);
    services.installAskPanelContent();
    services.registerHotKey(HotKeyID::askPanel, LaunchKeys::spaceKey, LaunchKeys::shiftCommand,
                            services.toggleAskPanel);
    async::spawnOnMain([refresh = services.refreshPrices](std::stop_token) -> QCoro::Task<void> {
        co_await refresh();
    });
    services.startKnowledgeIndex();
    startup.folderObserver().start([services](const QString &path) { handleFolderChange(services, path); });
    services.onTerminate([&startup] { startup.folderObserver().stop(); });
    services.rescanAllFolders();
    co_await services.runDueAgents();
    // The digest starts only once the due agents have finished.
    co_await services.generateDigest();
}

}  // namespace pellix::shell
