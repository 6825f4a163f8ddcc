/*
 * Assembles tool approval and Computer Use inside one heap object and gives it to the root at the
 * end. The policy and the gate share one test for which calls need review, and the policy passes
 * Computer Use reviews on to the gate, whose questions the batch panel shows. Callbacks hold weak
 * pointers or QPointers to most parts, so one that outlives its part refuses or answers empty. The
 * order matters: the controllers take plain pointers to the gate, the activity and the panel
 * engine, which must exist first.
 */
#include "Pellix_Mac/approot.h"

#include "Pellix_Mac/approottoolapproval.h"
#include "lockviews/applockwindowhider.h"
#include "computeruse/desktopapps.h"
#include "design/peldesignmodule.h"
#include "toolapprovalviews/toolpermissionssettingsmodel.h"
#include "toolapproval/autonomoustoolclassifier.h"
#include "toolapproval/computerusetools.h"
#include "tools/builtinimagetool.h"
#include "tools/mcpclientmanager.h"
#include "tools/toolregistry.h"
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickView>

namespace pellix::app {

void AppRoot::installToolApproval() {
    auto t = std::make_unique<ToolApprovalServices>();
    t->computerUse = std::make_shared<toolapproval::ComputerUsePolicy>(m_defaults);
    // Under Wayland there is no X server: the front application comes from the bus alone.
    const std::weak_ptr<toolapproval::ComputerUsePolicy> policy = t->computerUse;
    t->x11 = computeruse::X11Desktop::connect();
    t->accessibility = std::make_shared<computeruse::MacAccessibility>(t->x11, [policy] {
        const auto p = policy.lock();
        // A policy that is gone counts as killed, so accessibility stops when there is no one left
        // to ask.
        return !p || p->isKilled();
    });
    computeruse::ComputerUseTools::Config computerUseConfig;
    computerUseConfig.applicationFolders = computeruse::DesktopApps::applicationFolders();
    computerUseConfig.shortcutsFolder = computeruse::DesktopApps::shortcutsFolder();
    computerUseConfig.describeImage = [](QString base64) -> QCoro::Task<QString> {
        auto task = tools::BuiltInImageTool::describeImage(std::move(base64));
        co_return co_await std::move(task);
    };
    t->computerUseTools = std::make_shared<computeruse::ComputerUseTools>(t->computerUse, t->accessibility, computerUseConfig);
    if (m_tools) {
        // Weak, because the registry keeps the hook: a shared pointer here would keep the tools
        // alive after these services are gone.
        const std::weak_ptr<computeruse::ComputerUseTools> cu = t->computerUseTools;
        tools::ToolRegistry::ComputerUse hook;
        hook.isAvailable = [cu] {
            const auto tools = cu.lock();
            return tools && tools->isAvailable();
        };
        hook.definitions = &computeruse::ComputerUseTools::definitions;
        hook.execute = [cu](QString name, QString arguments, std::stop_token stop) -> QCoro::Task<QString> {
            const auto tools = cu.lock();
            // When the tools are gone the caller gets a JSON error as the tool's result, not an
            // exception.
            if (!tools) co_return QStringLiteral("{\"error\":\"Computer Use is turned off in Settings.\"}");
            auto task = tools->execute(std::move(name), std::move(arguments), std::move(stop));
            co_return co_await std::move(task);
        };
        m_tools->setComputerUse(std::move(hook));
    }
    // An action in an app on the allow-list (and not on the block-list) runs without review.
    const std::weak_ptr<computeruse::ComputerUseTools> reviewTools = t->computerUseTools;
    const std::weak_ptr<toolapproval::ComputerUsePolicy> reviewPolicy = t->computerUse;
    // One closure, copied into both the policy and the gate, so the two can't disagree on whether
    // a call needs review.
    const auto needsReview = [reviewTools, reviewPolicy](const QString &name, const QString &arguments) {
        // The inner lambda captures by reference, which holds only while requiresApproval is
        // running.
        return toolapproval::AutonomousToolClassifier::requiresApproval(name, arguments, [&] {
            const auto tools = reviewTools.lock();
            const auto rules = reviewPolicy.lock();
            // True means the target app needs no approval. For an app the rules clear,
            // requiresApproval gives false and this gives true. If the tools or the rules are gone
            // it gives false, so the exemption is not granted.
            return tools && rules && !rules->requiresApproval(tools->targetBundleId(name, arguments));
        });
    };
    const std::weak_ptr<tools::MCPClientManager> manager = m_mcpManager;
    t->policy = std::make_shared<toolapproval::ToolApprovalPolicy>(
        m_defaults, [manager](const QString &toolName) -> std::optional<toolapproval::ToolServerInfo> {
            // The manager is locked for each lookup. If it is gone, the tool is reported as having
            // no server information.
            if (auto m = manager.lock()) return m->serverInfo(toolName);
            return std::nullopt;
        },
        needsReview);
    t->coordinator = toolapproval::ToolApprovalCoordinator::install(*t->policy);
    t->gate = std::make_unique<toolapproval::ChatToolApprovalGate>(m_clock, t->computerUse, &t->activity, needsReview);
    // The panels, the indicator and the tray below share this engine, so the design module goes in
    // before any of them receives it.
    design::installDesign(t->panelEngine);

    t->gate->setEnabled(true);
    t->batchPanel = std::make_unique<toolapprovalviews::ToolApprovalPanelController>(t->gate.get(), &t->panelEngine);
    const std::weak_ptr<computeruse::ComputerUseTools> describer = t->computerUseTools;
    t->batchPanel->model().setDescriber([describer](const QString &name, const QString &arguments) {
        const auto tools = describer.lock();
        // Without live tools the description falls back to the static describe of the toolapproval
        // class of the same name, which needs no object.
        return tools ? tools->describe(name, arguments) : toolapproval::ComputerUseTools::describe(name, arguments);
    });
    t->batchPanel->start();
    ToolApprovalServices *services = t.get();
    t->indicator = std::make_unique<toolapprovalviews::ComputerUseIndicatorController>(
        m_clock, t->computerUse, &t->activity, t->gate.get(),
        // Stop fires the kill switch, made just below.
        [services] {
            // Read through the services at the moment of the press, because killSwitch is still
            // null when this closure is made. The plain pointer stays good after the hand-over at
            // the end: moving a unique_ptr changes the owner, not the object's address.
            if (services->killSwitch) services->killSwitch->fire();
        },
        &t->panelEngine);
    t->indicator->start();
    // The policy is shared and can outlive the gate, so its reviewer watches the gate through a
    // QPointer instead of a plain pointer.
    const QPointer<toolapproval::ChatToolApprovalGate> gate(t->gate.get());
    t->policy->setComputerUseReviewer(
        [gate](QString name, QString arguments, std::stop_token stop) -> QCoro::Task<std::optional<QString>> {
            // With the gate gone, the action gets a refusal text instead of an empty optional.
            if (!gate) co_return toolapproval::ChatToolApprovalGate::refusalJSON(toolapproval::ChatToolApprovalGate::gateOffComputerUseText);
            co_return co_await gate->review(std::move(name), std::move(arguments), std::move(stop));
        });
    t->requestPanel = std::make_unique<toolapprovalviews::ToolRequestPanelController>(t->coordinator, &t->panelEngine);
    t->requestPanel->start();
    // An approval is never shown (or pressed blind) behind the lock; it waits for the unlock.
    new lockviews::AppLockWindowHider(
        m_appLock,
        {[panel = QPointer(t->batchPanel.get())]() -> QWindow * { return panel ? panel->panel() : nullptr; },
         [panel = QPointer(t->requestPanel.get())]() -> QWindow * { return panel ? panel->panel() : nullptr; }},
        t->batchPanel.get());
    t->hotKeys = std::make_unique<desktop::GlobalHotKeys>(t->hotKeyRouter);
    // The kill switch keeps this plain pointer for its beep, so the hot keys have to be there
    // whenever it fires.
    desktop::GlobalHotKeys *keys = t->hotKeys.get();
    t->killSwitch = std::make_unique<desktop::ComputerUseKillSwitch>(t->computerUse, t->gate.get(), &t->activity,
                                                                     [keys] { keys->beep(); });
    settings::ComputerUseSettingsViewModel::Hooks paneHooks;
    paneHooks.isTrusted = &computeruse::MacAccessibility::isTrusted;
    paneHooks.requestTrust = &computeruse::MacAccessibility::requestTrust;
    const std::weak_ptr<computeruse::X11Desktop> x11 = t->x11;
    paneHooks.frontApp = [x11]() -> std::optional<settings::ComputerUseSettingsViewModel::App> {
        const auto desktop = x11.lock();
        // No X connection and no active window both end as nullopt, so the pane is simply given no
        // front app.
        const auto window = desktop ? desktop->activeWindow() : std::nullopt;
        // Our own windows never count as the last other application.
        if (!window || !window->appId || window->pid == QCoreApplication::applicationPid()) return std::nullopt;
        // The app id also serves as the name when the window has no class name: id "editor"
        // without a class gives "editor" twice.
        return settings::ComputerUseSettingsViewModel::App{*window->appId, window->className.value_or(*window->appId)};
    };
    paneHooks.ownBundleId = QGuiApplication::desktopFileName();
    t->settingsPane = std::make_unique<settings::ComputerUseSettingsViewModel>(t->computerUse, std::move(paneHooks));
    // Both shortcut flags get the same answer, so without a display they are false together.
    t->settingsPane->setShortcutState(t->hotKeys->hasDisplay(), t->hotKeys->hasDisplay());
    t->askPanel = std::make_unique<desktop::AskMyMacPanel>(&t->panelEngine);
    t->tray = std::make_unique<desktop::QuickChatTray>(&t->panelEngine, makeQuickChat(nullptr));
    // The lock screen's pointer is taken now, so it has to be made before this method runs; one
    // made later would not reach the ask panel or the tray.
    t->askPanel->setAppLockScreen(m_appLockScreen.get());
    t->tray->setAppLockScreen(m_appLockScreen.get());
    // Settings › Privacy & Data › Tool permissions: the remembered answers and their revokes.
    m_toolPermissions = std::make_unique<toolapprovalviews::ToolPermissionsSettingsModel>(t->policy);
    // Handed over last, so code reading m_toolApproval does not find a half-wired set.
    m_toolApproval = std::move(t);
}

}  // namespace pellix::app
