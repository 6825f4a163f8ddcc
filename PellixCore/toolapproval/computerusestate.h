#pragma once

#include "platform/defaults.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

namespace pellix::toolapproval {

// The user's computer-use settings (read from the defaults on every access) and the state of
// the current run: the kill switch and the count of actions. The kill switch and the running
// calls interleave, so the run state has its own lock.
class ComputerUsePolicy {
public:
    static inline const QString enabledKey = QStringLiteral("computerUse.enabled");
    static inline const QString allowedAppsKey = QStringLiteral("computerUse.allowedApps");
    static inline const QString blockedAppsKey = QStringLiteral("computerUse.blockedApps");
    static inline const QString maxActionsKey = QStringLiteral("computerUse.maxActions");
    static constexpr int defaultMaxActions = 40;
    static inline const QString secureFieldRole = QStringLiteral("AXSecureTextField");
    // The key the launch registers for the kill switch on this desktop, as every text names it.
    static inline const QString killSwitchKey = QStringLiteral("Ctrl+Alt+.");

    // Nothing: allow; otherwise the sentence returned to the model.
    using Verdict = std::optional<QString>;

    explicit ComputerUsePolicy(std::shared_ptr<platform::Defaults> defaults) : m_defaults(std::move(defaults)) {}

    bool isEnabled() const { return m_defaults->boolValue(enabledKey, false); }
    void setEnabled(bool enabled) { m_defaults->setValue(enabledKey, enabled); }
    QStringList allowedApps() const { return list(allowedAppsKey); }
    void setAllowedApps(const QStringList &apps) { setList(allowedAppsKey, apps); }
    QStringList blockedApps() const { return list(blockedAppsKey); }
    void setBlockedApps(const QStringList &apps) { setList(blockedAppsKey, apps); }
    // A stored 0 or nothing reads as 40; values below 1 are stored as 1.
    int maxActionsPerRun() const;
    void setMaxActionsPerRun(qint64 value);

    bool isKilled() const;
    int actionsUsed() const;
    // One action that succeeded; observations, refusals and failures are not counted.
    void recordAction();
    void kill();
    // A new run: clears the kill and the count.
    void beginRun();

    // The verdict for one action about to run. `role` is the target's accessibility role when
    // known, `bundleId` the app of the latest snapshot.
    Verdict check(const QString &action, const std::optional<QString> &role,
                  const std::optional<QString> &bundleId) const;
    // Only an app on the allow-list and not on the block-list runs without review.
    bool requiresApproval(const std::optional<QString> &bundleId) const;

private:
    QStringList list(const QString &key) const;
    void setList(const QString &key, QStringList apps);

    std::shared_ptr<platform::Defaults> m_defaults;
    mutable std::mutex m_mutex;
    bool m_killed = false;
    int m_actionsUsed = 0;
};

// Whether computer use counts as active now: the indicator's state. Main thread only.
// Times are milliseconds since 1970.
class ComputerUseActivity : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isActive READ isActive NOTIFY isActiveChanged)

public:
    using QObject::QObject;
    static constexpr double lingerSeconds = 20;

    bool isActive() const { return m_isActive; }
    std::optional<qint64> lastTouchMs() const { return m_lastTouchMs; }
    void touch(qint64 nowMs);
    bool refresh(qint64 nowMs, const ComputerUsePolicy &policy, bool hasPendingComputerUseApproval);
    void stop();
    // Infinite when there has been no touch.
    double secondsSinceLastTouch(qint64 beforeMs) const;

Q_SIGNALS:
    void isActiveChanged();

private:
    void setActive(bool active);

    bool m_isActive = false;
    std::optional<qint64> m_lastTouchMs;
    int m_lastSeenActions = 0;
};

}  // namespace pellix::toolapproval
