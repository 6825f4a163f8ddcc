/*
 * Keeps the limits for computer use and tells whether it is going on now. The policy reads
 * settings from the defaults and guards the kill flag and the action count with a mutex; check
 * judges an action but does not count it, so recordAction has to follow a success. The activity
 * turns touches, changes of that count and pending approvals into one flag, which drops after a
 * quiet spell once refresh is called.
 */
#include "toolapproval/computerusestate.h"

#include <algorithm>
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

QStringList ComputerUsePolicy::list(const QString &key) const {
    const QVariant v = m_defaults->value(key);
    // An INI file reads an empty list back as one empty string.
    QStringList apps = v.canConvert<QStringList>() ? v.toStringList() : QStringList();
    apps.removeAll(QString());
    return apps;
}

void ComputerUsePolicy::setList(const QString &key, QStringList apps) {
    // std::unique drops neighbouring duplicates only, so the sort has to come first: b, a, b is
    // stored as a, b.
    std::sort(apps.begin(), apps.end());
    apps.erase(std::unique(apps.begin(), apps.end()), apps.end());
    m_defaults->setValue(key, apps);
}

int ComputerUsePolicy::maxActionsPerRun() const {
    const qint64 stored = m_defaults->intValue(maxActionsKey, 0);
    // Zero stands for "not set" and gives 40; a stored -5 gives 1, and a value beyond int is cut
    // to its maximum.
    return stored == 0 ? defaultMaxActions : int(std::clamp<qint64>(stored, 1, std::numeric_limits<int>::max()));
}

void ComputerUsePolicy::setMaxActionsPerRun(qint64 value) {
    m_defaults->setValue(maxActionsKey, std::clamp<qint64>(value, 1, std::numeric_limits<int>::max()));
}

ComputerUsePolicy::Verdict ComputerUsePolicy::check(const QString &action, const std::optional<QString> &role,
                                                    const std::optional<QString> &bundleId) const {
    // Held throughout, so a kill that lands during a check counts from the next one.
    std::lock_guard lock(m_mutex);
    if (!isEnabled()) return QStringLiteral("Computer Use is turned off in Settings.");
    if (m_killed)
        return QStringLiteral("Stopped by the kill switch (") + killSwitchKey +
               QStringLiteral("). Observe the screen again to continue.");
    const int budget = maxActionsPerRun();
    // With a budget of 40, the check after the 40th recorded action is refused.
    if (m_actionsUsed >= budget)
        return QStringLiteral("The action budget for this run (") + QString::number(budget) + QStringLiteral(") is used up.");
    if (bundleId && blockedApps().contains(*bundleId))
        return QStringLiteral("Acting in ") + *bundleId + QStringLiteral(" is blocked in Settings.");
    if (role == secureFieldRole && (action == QLatin1String("setValue") || action == QLatin1String("type")))
        return QStringLiteral("That is a secure (password) field. Pellix never types into secure fields.");
    return std::nullopt;
}

bool ComputerUsePolicy::requiresApproval(const std::optional<QString> &bundleId) const {
    // An unknown app needs approval, and an app on both lists does too, as the block-list is asked
    // last.
    if (!bundleId || !allowedApps().contains(*bundleId)) return true;
    return blockedApps().contains(*bundleId);
}

void ComputerUsePolicy::recordAction() {
    std::lock_guard lock(m_mutex);
    ++m_actionsUsed;
}

void ComputerUsePolicy::kill() {
    std::lock_guard lock(m_mutex);
    m_killed = true;
}

void ComputerUsePolicy::beginRun() {
    // Both fields change under one lock, so a check cannot see the kill lifted with the old count
    // still in place.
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
    // Goes active without asking the policy; the next refresh corrects this if computer use is off
    // or killed.
    setActive(true);
}

bool ComputerUseActivity::refresh(qint64 nowMs, const ComputerUsePolicy &policy, bool hasPendingComputerUseApproval) {
    const int actions = policy.actionsUsed();
    // Any difference counts as a touch, including the drop to zero when a new run begins.
    if (actions != m_lastSeenActions) {
        m_lastSeenActions = actions;
        m_lastTouchMs = nowMs;
    }
    // A touch at 1,000 ms still counts at 21,000 ms, exactly 20 s later, and no longer at 21,001.
    // A pending approval keeps it recent however old the touch is.
    const bool recent = hasPendingComputerUseApproval || (m_lastTouchMs && lingerSeconds >= secondsSinceLastTouch(nowMs));
    setActive(policy.isEnabled() && recent && !policy.isKilled());
    return m_isActive;
}

void ComputerUseActivity::stop() {
    // The last seen count stays, so the next refresh does not take old actions for new ones.
    m_lastTouchMs.reset();
    setActive(false);
}

double ComputerUseActivity::secondsSinceLastTouch(qint64 beforeMs) const {
    if (!m_lastTouchMs) return std::numeric_limits<double>::infinity();
    return double(beforeMs - *m_lastTouchMs) / 1000.0;
}

}  // namespace pellix::toolapproval
