/*
 * Carries out one press as a fixed sequence: the policy is killed before anything else, and the
 * beep comes last.
 */
#include "Pellix_Mac/desktopintegration/computerusekillswitch.h"

#include "Pellix_Mac/desktopintegration/globalhotkeys.h"

namespace pellix::desktop {

ComputerUseKillSwitch::ComputerUseKillSwitch(std::shared_ptr<toolapproval::ComputerUsePolicy> policy,
                                             toolapproval::ChatToolApprovalGate *gate,
                                             toolapproval::ComputerUseActivity *activity, std::function<void()> beep)
    : m_policy(std::move(policy)), m_gate(gate), m_activity(activity), m_beep(std::move(beep)) {}

void ComputerUseKillSwitch::fire() {
    qCInfo(lcHotKeys, "computer-use kill switch fired");
    m_policy->kill();
    // The gate and the activity are held as QPointers and read as null once destroyed, so a later
    // press skips them.
    if (m_gate) m_gate->cancelAll(reason);
    if (m_activity) m_activity->stop();
    if (m_onKill) m_onKill();
    if (m_beep) m_beep();
}

}  // namespace pellix::desktop
