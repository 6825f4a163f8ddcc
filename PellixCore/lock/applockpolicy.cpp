/*
 * Decides from the instants it is handed whether content is locked, and keeps the user's lock
 * choices in the user defaults. A departure is noted on leaving the foreground, measured against
 * the delay on return, and then turned into a standing lock that lasts until unlocked() or
 * setEnabled() clears it. Stored choices are mapped back to a known delay when read.
 */
#include "lock/applockpolicy.h"

#include <QCoreApplication>

namespace pellix::lock {

std::optional<AppLockPolicy::Delay> AppLockPolicy::delayFromRawValue(qint64 seconds) {
    for (Delay d : allDelays)
        if (rawValue(d) == seconds) return d;
    return std::nullopt;
}

QString AppLockPolicy::title(Delay d) {
    switch (d) {
    case Delay::immediately: return QCoreApplication::translate("AppLock", "Immediately");
    case Delay::oneMinute: return QCoreApplication::translate("AppLock", "After 1 minute");
    case Delay::fiveMinutes: return QCoreApplication::translate("AppLock", "After 5 minutes");
    case Delay::fifteenMinutes: return QCoreApplication::translate("AppLock", "After 15 minutes");
    case Delay::oneHour: return QCoreApplication::translate("AppLock", "After 1 hour");
    }
    return {};
}

// An enabled policy starts locked whatever its delay, so a launch has to be unlocked first.
AppLockPolicy::AppLockPolicy(bool isEnabled, Delay delay)
    : m_isEnabled(isEnabled), m_delay(delay), m_isLocked(isEnabled) {}

// The instants are in milliseconds, the delay in seconds: 299,999 ms against 300 stays open,
// 300,000 ms is past. A negative difference counts as past too, so a clock set back to before the
// departure locks.
bool AppLockPolicy::pastDelay(Instant since, Instant at, double delaySeconds) {
    const double elapsed = static_cast<double>(at - since) / 1000.0;
    return elapsed < 0 || elapsed >= delaySeconds;
}

// Changes nothing: content can already count as locked while away, before didReturnToForeground()
// sets the standing lock.
bool AppLockPolicy::isContentLocked(Instant at) const {
    if (!m_isEnabled) return false;
    if (m_isLocked) return true;
    if (!m_backgroundedAt) return false;
    return pastDelay(*m_backgroundedAt, at, static_cast<double>(rawValue(m_delay)));
}

void AppLockPolicy::didLeaveForeground(Instant at) {
    // The earliest departure counts: repeated signals do not extend the grace period.
    if (!m_backgroundedAt) m_backgroundedAt = at;
}

bool AppLockPolicy::didReturnToForeground(Instant at) {
    if (m_isEnabled && m_backgroundedAt && pastDelay(*m_backgroundedAt, at, static_cast<double>(rawValue(m_delay))))
        m_isLocked = true;
    // Cleared whatever the outcome, since didLeaveForeground() would otherwise keep the old
    // instant at the next departure.
    m_backgroundedAt.reset();
    return m_isLocked;
}

void AppLockPolicy::unlocked() {
    m_isLocked = false;
    m_backgroundedAt.reset();
}

void AppLockPolicy::lockNow() {
    if (m_isEnabled) m_isLocked = true;
}

void AppLockPolicy::setEnabled(bool enabled) {
    m_isEnabled = enabled;
    m_isLocked = false;
    m_backgroundedAt.reset();
}

bool AppLockSettings::isEnabled() const { return m_defaults->boolValue(enabledKey, false); }

void AppLockSettings::setEnabled(bool enabled) { m_defaults->setValue(enabledKey, enabled); }

AppLockPolicy::Delay AppLockSettings::delay() const {
    if (!m_defaults->contains(delayKey)) return AppLockPolicy::Delay::immediately;
    const QVariant v = m_defaults->value(delayKey);
    bool ok = false;
    const qint64 seconds = v.toLongLong(&ok);
    if (!ok) return AppLockPolicy::Delay::immediately;
    // A number outside the table, such as 120, falls back to the strictest delay, as a missing or
    // non-numeric value does above.
    return AppLockPolicy::delayFromRawValue(seconds).value_or(AppLockPolicy::Delay::immediately);
}

void AppLockSettings::setDelay(AppLockPolicy::Delay d) {
    m_defaults->setValue(delayKey, AppLockPolicy::rawValue(d));
}

bool AppLockSettings::privacyBlur() const { return m_defaults->boolValue(privacyBlurKey, false); }

void AppLockSettings::setPrivacyBlur(bool on) { m_defaults->setValue(privacyBlurKey, on); }

}  // namespace pellix::lock
