#pragma once

#include "platform/defaults.h"

#include <QString>

#include <array>
#include <memory>
#include <optional>

namespace pellix::lock {

// Instants are milliseconds since 1970; elapsed time is their difference in seconds, negative
// when the clock was set back.
using Instant = qint64;

// Whether the content is locked, decided from the moments it is given: no clock, no storage.
class AppLockPolicy {
public:
    enum class Delay : qint64 { immediately = 0, oneMinute = 60, fiveMinutes = 300, fifteenMinutes = 900, oneHour = 3600 };
    static constexpr std::array<Delay, 5> allDelays{Delay::immediately, Delay::oneMinute, Delay::fiveMinutes,
                                                     Delay::fifteenMinutes, Delay::oneHour};
    static qint64 rawValue(Delay d) { return static_cast<qint64>(d); }
    static std::optional<Delay> delayFromRawValue(qint64 seconds);
    static QString title(Delay d);

    AppLockPolicy(bool isEnabled, Delay delay);

    bool isEnabled() const { return m_isEnabled; }
    Delay delay() const { return m_delay; }
    bool isLocked() const { return m_isLocked; }
    std::optional<Instant> awaySince() const { return m_backgroundedAt; }

    bool isContentLocked(Instant at) const;
    void didLeaveForeground(Instant at);
    bool didReturnToForeground(Instant at);
    void unlocked();
    void lockNow();
    void setEnabled(bool enabled);
    void setDelay(Delay d) { m_delay = d; }

    bool operator==(const AppLockPolicy &) const = default;

    // The shared rule of the policy and the published state.
    static bool pastDelay(Instant since, Instant at, double delaySeconds);

private:
    bool m_isEnabled;
    Delay m_delay;
    bool m_isLocked;
    std::optional<Instant> m_backgroundedAt;
};

// The user's three choices, read afresh from the user defaults on every access.
class AppLockSettings {
public:
    static inline const QString enabledKey = QStringLiteral("appLock.enabled");
    static inline const QString delayKey = QStringLiteral("appLock.delaySeconds");
    static inline const QString privacyBlurKey = QStringLiteral("appLock.privacyBlur");

    explicit AppLockSettings(std::shared_ptr<platform::Defaults> defaults) : m_defaults(std::move(defaults)) {}

    bool isEnabled() const;
    void setEnabled(bool enabled);
    AppLockPolicy::Delay delay() const;
    void setDelay(AppLockPolicy::Delay d);
    bool privacyBlur() const;
    void setPrivacyBlur(bool on);
    const std::shared_ptr<platform::Defaults> &defaults() const { return m_defaults; }

private:
    std::shared_ptr<platform::Defaults> m_defaults;
};

}  // namespace pellix::lock
