#pragma once

#include "toolapproval/chattoolapprovalgate.h"
#include "toolapproval/computerusestate.h"

#include <QPointer>

#include <functional>
#include <memory>

namespace pellix::desktop {

// Option-Command-. (Control-Alt-period here): stops computer use at once. Keeps no state of its
// own; every press repeats all of its steps. Main thread only.
class ComputerUseKillSwitch {
public:
    static inline const QString reason =
        QStringLiteral("Stopped by the kill switch (") + toolapproval::ComputerUsePolicy::killSwitchKey + QStringLiteral(").");

    ComputerUseKillSwitch(std::shared_ptr<toolapproval::ComputerUsePolicy> policy, toolapproval::ChatToolApprovalGate *gate,
                          toolapproval::ComputerUseActivity *activity, std::function<void()> beep);

    // Runs after the kill; the launch work posts "computerUseKillSwitch" from it.
    void setOnKill(std::function<void()> onKill) { m_onKill = std::move(onKill); }
    void fire();

private:
    std::shared_ptr<toolapproval::ComputerUsePolicy> m_policy;
    QPointer<toolapproval::ChatToolApprovalGate> m_gate;
    QPointer<toolapproval::ComputerUseActivity> m_activity;
    std::function<void()> m_beep;
    std::function<void()> m_onKill;
};

}  // namespace pellix::desktop
