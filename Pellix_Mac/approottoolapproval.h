#pragma once

#include "Pellix_Mac/desktopintegration/askmymacpanel.h"
#include "Pellix_Mac/desktopintegration/computerusekillswitch.h"
#include "Pellix_Mac/desktopintegration/globalhotkeys.h"
#include "Pellix_Mac/desktopintegration/quickchattray.h"
#include "Pellix_Mac/settings/computerusesettingsviewmodel.h"
#include "computeruse/computerusetools.h"
#include "computeruse/macaccessibility.h"
#include "computeruse/x11desktop.h"
#include "toolapproval/chattoolapprovalgate.h"
#include "toolapproval/computerusestate.h"
#include "toolapproval/toolapprovalcoordinator.h"
#include "toolapproval/toolapprovalpolicy.h"
#include "toolapprovalviews/approvalpanels.h"

#include <QQmlEngine>

#include <memory>

namespace pellix::app {

// Built in this order, taken down in reverse: the windows go before what they show.
struct ToolApprovalServices {
    std::shared_ptr<toolapproval::ToolApprovalPolicy> policy;
    std::shared_ptr<toolapproval::ToolApprovalCoordinator> coordinator;
    std::shared_ptr<toolapproval::ComputerUsePolicy> computerUse;
    std::shared_ptr<computeruse::MacAccessibility> accessibility;
    std::shared_ptr<computeruse::ComputerUseTools> computerUseTools;
    toolapproval::ComputerUseActivity activity;
    std::unique_ptr<toolapproval::ChatToolApprovalGate> gate;
    QQmlEngine panelEngine;
    std::unique_ptr<toolapprovalviews::ToolApprovalPanelController> batchPanel;
    std::unique_ptr<toolapprovalviews::ToolRequestPanelController> requestPanel;
    std::unique_ptr<toolapprovalviews::ComputerUseIndicatorController> indicator;
    // The two system-wide keys; the kill switch stops computer use from any application.
    desktop::HotKeyRouter hotKeyRouter;
    std::unique_ptr<desktop::GlobalHotKeys> hotKeys;
    std::unique_ptr<desktop::ComputerUseKillSwitch> killSwitch;
    std::shared_ptr<computeruse::X11Desktop> x11;
    std::unique_ptr<settings::ComputerUseSettingsViewModel> settingsPane;
    // The quick chat, in the floating ask panel and beside the tray item.
    std::unique_ptr<desktop::AskMyMacPanel> askPanel;
    std::unique_ptr<desktop::QuickChatTray> tray;
};
}  // namespace pellix::app
