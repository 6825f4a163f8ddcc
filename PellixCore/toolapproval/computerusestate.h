#pragma once

#include "platform/defaults.h"

#include <QObject>

#include <memory>
#include <mutex>
#include <optional>

namespace pellix::toolapproval {

// The run state of computer use that the gate re-arms and the indicator reads: the switch in
// the settings, the kill switch and the count of actions in this run. The kill switch and the
// running calls interleave, so the counters have their own lock.
class ComputerUsePolicy {
public:
    static inline const QString enabledKey = QStringLiteral("computerUse.enabled");

    explicit ComputerUsePolicy(std::shared_ptr<platform::Defaults> defaults) : m_defaults(std::move(defaults)) {}

    bool isEnabled() const { return m_defaults->boolValue(enabledKey, false); }
    bool isKilled() const;
    int actionsUsed() const;
    void countAction();
    void kill();
    // A new stretch of computer use: clears the kill and the count.
    void beginRun();

private:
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
