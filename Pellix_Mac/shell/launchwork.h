#pragma once

#include "Pellix_Mac/shell/appstartup.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

namespace pellix::shell {

// The two system-wide key combinations; the registered id is the position plus one.
enum class HotKeyID { askPanel, killSwitch };
inline quint32 carbonId(HotKeyID id) { return quint32(id) + 1; }

// What the launch work drives. The root fills it with the live services (or, where a service
// arrives with a later screen, a stand-in that does nothing); tests record the calls.
struct LaunchServices {
    std::function<void()> repairModelSelection;
    std::function<void(std::function<void()> onKill)> setKillSwitchHook;
    std::function<void()> fireKillSwitch;
    // The returned status is not looked at: a combination held elsewhere just does nothing.
    std::function<int(HotKeyID id, quint32 keyCode, quint32 modifiers, std::function<void()> action)> registerHotKey;
    std::function<void()> installAskPanelContent;
    std::function<void()> toggleAskPanel;
    std::function<QCoro::Task<void>()> refreshPrices;  // background origin; the result is ignored
    std::function<void()> startKnowledgeIndex;
    std::function<void()> rescanAllFolders;
    std::function<void(std::function<void()> block)> onTerminate;
    std::function<QCoro::Task<void>(QString path)> runAgentsBoundTo;
    std::function<QCoro::Task<void>()> runDueAgents;
    std::function<QCoro::Task<void>()> generateDigest;  // force off
};

namespace LaunchKeys {
inline constexpr quint32 periodKey = 47;
inline constexpr quint32 spaceKey = 49;
inline constexpr quint32 optionCommand = 0x900;
inline constexpr quint32 shiftCommand = 0x300;
}  // namespace LaunchKeys

// The launch work: everything up to the rescan runs without suspending, so the hot keys and
// both observers are in place before the first await.
QCoro::Task<void> runLaunchWork(LaunchServices services, AppStartup &startup, AppNotificationCenter &center);

// One standing-agent run per folder notification, started on its own and not awaited.
void handleFolderChange(const LaunchServices &services, const QString &path);

}  // namespace pellix::shell
