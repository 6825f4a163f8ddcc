#include "toolapproval/computerusestate.h"

#include <limits>

namespace pellix::toolapproval {

bool ComputerUsePolicy::isKilled() const {
    std::lock_guard lock(m_mutex);
    return m_killed;
}

int ComputerUsePolicy::actionsUsed() const {
    std::lock_guard lock(m_mutex);
    return m_actionsUsed;
}

void ComputerUsePolicy::countAction() {
    std::lock_guard lock(m_mutex);
    ++m_actionsUsed;
}

void ComputerUsePolicy::kill() {
    std::lock_guard lock(m_mutex);
    m_killed = true;
}

void ComputerUsePolicy::beginRun() {
    std::lock_guard lock(m_mutex);
    m_killed = false;
    m_actionsUsed = 0;
}

void ComputerUseActivity::setActive(bool active) {
    if (m_isActive == active) return;
    m_isActive = active;
    Q_EMIT isActiveChanged();
}

void ComputerUseActivity::touch(qint64 nowMs) {
    m_lastTouchMs = nowMs;
    setActive(true);
}

bool ComputerUseActivity::refresh(qint64 nowMs, const ComputerUsePolicy &policy, bool hasPendingComputerUseApproval) {
    const int actions = policy.actionsUsed();
    if (actions != m_lastSeenActions) {
        m_lastSeenActions = actions;
        m_lastTouchMs = nowMs;
    }
    const bool recent = hasPendingComputerUseApproval || (m_lastTouchMs && lingerSeconds >= secondsSinceLastTouch(nowMs));
    setActive(policy.isEnabled() && recent && !policy.isKilled());
    return m_isActive;
}

void ComputerUseActivity::stop() {
    m_lastTouchMs.reset();
    setActive(false);
}

double ComputerUseActivity::secondsSinceLastTouch(qint64 beforeMs) const {
    if (!m_lastTouchMs) return std::numeric_limits<double>::infinity();
    return double(beforeMs - *m_lastTouchMs) / 1000.0;
}

}  // namespace pellix::toolapproval
